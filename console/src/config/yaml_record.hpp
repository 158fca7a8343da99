#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "util/error.hpp"

namespace cti::config {

// Strict reading of YAML documents into records: keys match exactly, keys a record does not
// list are ignored, a listed key may appear once, and a value of the wrong kind is an error.
// yaml-cpp reads an empty value and an explicit null ("~", "null") alike, so the
// readers also take the document's text to tell them apart: an empty unquoted value reads as
// an empty sequence or mapping, an explicit null only as an absent optional field.
// Errors read "<path>: <problem> at line L column C", the path naming the offending field.

// Parses `text` as a stream that must hold exactly one document. None when it holds no
// document at all (empty, or only comments).
Result<std::optional<YAML::Node>> load_single_document(std::string_view text);

// True when `node` is an empty unquoted value (not an explicit null).
bool is_empty_value(const YAML::Node& node, std::string_view source);

// "invalid type: <what node is>, expected <expected>" at `node`.
Error invalid_type(const YAML::Node& node, std::string_view expected, const std::string& path);

// The listed fields of a mapping read as the record `record` (for example "struct Feeds").
class RecordFields {
public:
  // Fails when `node` is neither a mapping nor an empty value, or repeats a listed key.
  static Result<RecordFields> read(const YAML::Node& node, std::string_view source, std::string_view record,
                                   std::initializer_list<std::string_view> fields, std::string path);

  // The value of `name`, or the "missing field" error.
  Result<YAML::Node> required(std::string_view name) const;
  // The value of `name` when the key is present.
  std::optional<YAML::Node> optional(std::string_view name) const;
  // The path of field `name`, for errors about its value.
  std::string path_of(std::string_view name) const;

private:
  YAML::Mark mark_;
  std::string path_;
  std::vector<std::pair<std::string, YAML::Node>> fields_;
};

// A scalar as text; any other kind (null included) is an error.
Result<std::string> read_string(const YAML::Node& node, const std::string& path);

// A scalar as text, none for a null or empty value.
Result<std::optional<std::string>> read_optional_string(const YAML::Node& node, const std::string& path);

// A sequence of scalars; an empty unquoted value is the empty list.
Result<std::vector<std::string>> read_string_list(const YAML::Node& node, std::string_view source,
                                                  const std::string& path);

// The pairs of a mapping with text keys, in file order; an empty unquoted value is the empty
// mapping; a repeated key is an error.
Result<std::vector<std::pair<std::string, YAML::Node>>> read_mapping(const YAML::Node& node, std::string_view source,
                                                                     const std::string& path);

// `path` extended by a field name or a sequence index, in the error path form.
std::string field_path(const std::string& path, std::string_view name);
std::string index_path(const std::string& path, std::size_t index);

} // namespace cti::config
