/*
 * Reads YAML text into records strictly, reporting each failure with a path to the offending value
 * and a 1-based position. `load_single_document` parses the text, `RecordFields::read` collects
 * the listed keys of one mapping, and `required`, `optional` and `path_of` then serve those values
 * and their paths to the readers of nested values. The free readers turn nodes into strings,
 * string lists or key/value pairs. The source text travels beside the nodes so that a null node's
 * position can show whether it was written empty or as an explicit null.
 */
#include "config/yaml_record.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

namespace cti::config {

namespace {

std::string position(const YAML::Mark& mark) {
  if (mark.is_null()) {
    return "";
  }
  return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

Error error_at(const std::string& path, std::string_view problem, const YAML::Mark& mark) {
  return Error{fmt::format("{}{}{}", path.empty() ? "" : path + ": ", problem, position(mark)), {}};
}

std::string describe(const YAML::Node& node) {
  switch (node.Type()) {
  case YAML::NodeType::Map:
    return "map";
  case YAML::NodeType::Sequence:
    return "sequence";
  case YAML::NodeType::Scalar:
    return fmt::format("string \"{}\"", node.Scalar());
  case YAML::NodeType::Null:
    return "null";
  default:
    // Reached for an undefined node, such as one taken from a missing map key.
    return "nothing";
  }
}

// The YAML library turns "~", "null" and an empty value all into a null node; the text at the
// node's position tells them apart.
bool explicit_null_at(std::string_view source, int pos) {
  // A mark without a position has a negative pos, so such a null counts as empty, not explicit.
  if (pos < 0 || static_cast<std::size_t>(pos) >= source.size()) {
    return false;
  }
  const std::string_view rest = source.substr(static_cast<std::size_t>(pos));
  for (std::string_view token : {"~", "null", "Null", "NULL"}) {
    if (rest.starts_with(token)) {
      const std::string_view after = rest.substr(token.size());
      // The token must be followed by the end of text, whitespace, a comma, a closing bracket or a
      // comment mark; otherwise the text is not this null, and the first matching token decides.
      return after.empty() || std::string_view(" \t\r\n,]}#").find(after.front()) != std::string_view::npos;
    }
  }
  return false;
}

} // namespace

Result<std::optional<YAML::Node>> load_single_document(std::string_view text) {
  std::vector<YAML::Node> documents;
  try {
    // yaml-cpp throws on a syntax error with the failing mark, which becomes the position of the
    // returned error.
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& e) {
    return tl::unexpected(error_at("", e.msg, e.mark));
  }
  // Holds for empty text and for text with only comments.
  if (documents.empty()) {
    return std::optional<YAML::Node>{};
  }
  if (documents.size() > 1) {
    return fail("deserializing from YAML containing more than one document is not supported");
  }
  return std::optional<YAML::Node>(documents.front());
}

bool is_empty_value(const YAML::Node& node, std::string_view source) {
  // An explicit null returns false here, so callers go on to reject it by type, for example
  // "invalid type: null, expected a sequence".
  return node.IsNull() && !explicit_null_at(source, node.Mark().pos);
}

Error invalid_type(const YAML::Node& node, std::string_view expected, const std::string& path) {
  return error_at(path, fmt::format("invalid type: {}, expected {}", describe(node), expected), node.Mark());
}

Result<RecordFields> RecordFields::read(const YAML::Node& node, std::string_view source, std::string_view record,
                                        std::initializer_list<std::string_view> fields, std::string path) {
  RecordFields out;
  out.mark_ = node.Mark();
  out.path_ = std::move(path);
  // An empty value gives a record with no fields, so `required` later reports each field as
  // missing.
  if (is_empty_value(node, source)) {
    return out;
  }
  if (!node.IsMap()) {
    return tl::unexpected(invalid_type(node, record, out.path_));
  }
  for (auto it = node.begin(); it != node.end(); ++it) {
    // Non-scalar keys and keys not listed are skipped silently; names must match exactly, case
    // included.
    if (!it->first.IsScalar() || std::find(fields.begin(), fields.end(), it->first.Scalar()) == fields.end()) {
      continue;
    }
    const std::string& name = it->first.Scalar();
    // A second occurrence of a listed key is found by the lookup over the fields kept so far and
    // is reported at the second key's position.
    if (out.optional(name)) {
      return tl::unexpected(error_at(out.path_, fmt::format("duplicate field `{}`", name), it->first.Mark()));
    }
    out.fields_.emplace_back(name, it->second);
  }
  return out;
}

Result<YAML::Node> RecordFields::required(std::string_view name) const {
  if (auto value = optional(name)) {
    return *value;
  }
  // The error points at the record's own mark, since the field has no position of its own.
  return tl::unexpected(error_at(path_, fmt::format("missing field `{}`", name), mark_));
}

std::optional<YAML::Node> RecordFields::optional(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (key == name) {
      return value;
    }
  }
  return std::nullopt;
}

// On a record at "feeds[2]", `path_of("url")` gives "feeds[2].url".
std::string RecordFields::path_of(std::string_view name) const { return field_path(path_, name); }

Result<std::string> read_string(const YAML::Node& node, const std::string& path) {
  if (!node.IsScalar()) {
    return tl::unexpected(invalid_type(node, "a string", path));
  }
  return node.Scalar();
}

Result<std::optional<std::string>> read_optional_string(const YAML::Node& node, const std::string& path) {
  // This reader does not get the source, so an explicit null and an empty value both read as none.
  if (node.IsNull()) {
    return std::optional<std::string>{};
  }
  return read_string(node, path).map([](std::string text) { return std::optional<std::string>(std::move(text)); });
}

Result<std::vector<std::string>> read_string_list(const YAML::Node& node, std::string_view source,
                                                  const std::string& path) {
  std::vector<std::string> out;
  if (is_empty_value(node, source)) {
    return out;
  }
  if (!node.IsSequence()) {
    return tl::unexpected(invalid_type(node, "a sequence", path));
  }
  out.reserve(node.size());
  for (std::size_t i = 0; i < node.size(); ++i) {
    // Each element's errors carry the indexed path, e.g. "tags[1]", and the first bad element ends
    // the read.
    TRY_ASSIGN(std::string text, read_string(node[i], index_path(path, i)));
    out.push_back(std::move(text));
  }
  return out;
}

Result<std::vector<std::pair<std::string, YAML::Node>>> read_mapping(const YAML::Node& node, std::string_view source,
                                                                     const std::string& path) {
  std::vector<std::pair<std::string, YAML::Node>> out;
  if (is_empty_value(node, source)) {
    return out;
  }
  if (!node.IsMap()) {
    return tl::unexpected(invalid_type(node, "a map", path));
  }
  std::unordered_set<std::string> seen;
  for (auto it = node.begin(); it != node.end(); ++it) {
    // Key errors use the mapping's own path; the values are returned as raw nodes for the caller
    // to read.
    TRY_ASSIGN(std::string key, read_string(it->first, path));
    // Keys are compared after conversion to text, so differently quoted spellings of one key count
    // as a repeat.
    if (!seen.insert(key).second) {
      return tl::unexpected(error_at(path, fmt::format("duplicate entry with key \"{}\"", key), it->first.Mark()));
    }
    out.emplace_back(std::move(key), it->second);
  }
  return out;
}

std::string field_path(const std::string& path, std::string_view name) {
  // An empty path yields the bare name, as for top-level fields.
  return path.empty() ? std::string(name) : fmt::format("{}.{}", path, name);
}

// On an empty path the result is just "[0]".
std::string index_path(const std::string& path, std::size_t index) { return fmt::format("{}[{}]", path, index); }

} // namespace cti::config
