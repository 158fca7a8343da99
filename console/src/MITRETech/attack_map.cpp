/*
 * Loads the attack map's YAML into technique rules, and keeps the parsed rules in a cache file as
 * a length-prefixed text so that later loads can skip the YAML. parse_attack_map checks the
 * document's shape and hands each sequence element to read_rule. load_attack_map_cached asks
 * check_note for a note on the map's text and compares it with the start of the cache file. When
 * they agree and the rest decodes as a whole, the cached rules are returned. Otherwise the map is
 * parsed, and the note plus encode_rules' output is written back.
 */
#include "MITRETech/attack_map.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "check_note/check_note.hpp"
#include "config/yaml_record.hpp"
#include "text/text_file.hpp"

namespace cti::mitretech {

namespace {

// The node must be a map holding only the three listed keys, and all three are required; `path`
// places any error inside the document.
Result<TechRule> read_rule(const YAML::Node& node, std::string_view source, std::string path) {
  if (!node.IsMap()) {
    return tl::unexpected(config::invalid_type(node, "struct TechRule", path));
  }
  TRY_ASSIGN(const auto fields,
             config::RecordFields::read(node, source, "struct TechRule", {"technique_id", "technique_name", "phrases"},
                                        std::move(path)));
  TechRule rule;
  TRY_ASSIGN(const YAML::Node id, fields.required("technique_id"));
  TRY_ASSIGN(rule.technique_id, config::read_string(id, fields.path_of("technique_id")));
  TRY_ASSIGN(const YAML::Node name, fields.required("technique_name"));
  TRY_ASSIGN(rule.technique_name, config::read_string(name, fields.path_of("technique_name")));
  TRY_ASSIGN(const YAML::Node phrases, fields.required("phrases"));
  TRY_ASSIGN(rule.phrases, config::read_string_list(phrases, source, fields.path_of("phrases")));
  return rule;
}

// Each count and each string's length is written in decimal and ended by a newline; a string's
// bytes follow its length as they are.
void encode_count(std::string& out, std::size_t count) {
  out += std::to_string(count);
  out += '\n';
}

void encode_text(std::string& out, std::string_view text) {
  encode_count(out, text.size());
  out += text;
}

// Reads the decimal digits at the front of `in`, which a newline must follow directly, and moves
// `in` past that newline. For "12\nab" this gives 12 and leaves "ab"; empty input, "12" alone or
// "x\n" give none.
std::optional<std::size_t> decode_count(std::string_view& in) {
  std::size_t count = 0;
  const auto [end, ec] = std::from_chars(in.data(), in.data() + in.size(), count);
  if (ec != std::errc() || end == in.data() + in.size() || *end != '\n') {
    return std::nullopt;
  }
  in.remove_prefix(static_cast<std::size_t>(end - in.data()) + 1);
  return count;
}

// Fails when fewer bytes remain than the length claims: "3\nabcd" gives "abc" and leaves "d", but
// "5\nab" fails.
std::optional<std::string> decode_text(std::string_view& in) {
  const auto size = decode_count(in);
  if (!size || *size > in.size()) {
    return std::nullopt;
  }
  std::string text(in.substr(0, *size));
  in.remove_prefix(*size);
  return text;
}

// Gives none when the file cannot be opened or the read fails, so the caller treats either case as
// a cache miss.
std::optional<std::string> read_cache_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    return std::nullopt;
  }
  return std::move(content).str();
}

} // namespace

// For one rule with id "T1", name "X" and the single phrase "a", the output is
// "1\n2\nT11\nX1\n1\na".
std::string encode_rules(const std::vector<TechRule>& rules) {
  std::string out;
  encode_count(out, rules.size());
  for (const TechRule& rule : rules) {
    encode_text(out, rule.technique_id);
    encode_text(out, rule.technique_name);
    encode_count(out, rule.phrases.size());
    for (const std::string& phrase : rule.phrases) {
      encode_text(out, phrase);
    }
  }
  return out;
}

std::optional<std::vector<TechRule>> decode_rules(std::string_view text) {
  const auto count = decode_count(text);
  if (!count) {
    return std::nullopt;
  }
  std::vector<TechRule> rules;
  // Every rule takes at least a few bytes, so a damaged count cannot reserve more than the text holds.
  rules.reserve(std::min(*count, text.size()));
  for (std::size_t i = 0; i < *count; ++i) {
    TechRule rule;
    auto id = decode_text(text);
    // Each decode runs only if the one before it succeeded, so the single check below covers all
    // three.
    auto name = id ? decode_text(text) : std::nullopt;
    const auto phrases = name ? decode_count(text) : std::nullopt;
    if (!phrases) {
      return std::nullopt;
    }
    rule.technique_id = std::move(*id);
    rule.technique_name = std::move(*name);
    rule.phrases.reserve(std::min(*phrases, text.size()));
    for (std::size_t j = 0; j < *phrases; ++j) {
      auto phrase = decode_text(text);
      if (!phrase) {
        return std::nullopt;
      }
      rule.phrases.push_back(std::move(*phrase));
    }
    rules.push_back(std::move(rule));
  }
  // Bytes left over mean `text` is not a whole encoding, so the result is rejected.
  if (!text.empty()) {
    return std::nullopt;
  }
  return rules;
}

Result<std::vector<TechRule>> parse_attack_map(std::string_view text) {
  try {
    TRY_ASSIGN(const auto document, config::load_single_document(text));
    // Input with no document at all is an error, unlike a document that holds an empty value.
    if (!document) {
      return fail("EOF while parsing a value");
    }
    const YAML::Node& root = *document;
    std::vector<TechRule> rules;
    if (config::is_empty_value(root, text)) {
      return rules;
    }
    if (!root.IsSequence()) {
      return tl::unexpected(config::invalid_type(root, "a sequence", ""));
    }
    rules.reserve(root.size());
    for (std::size_t i = 0; i < root.size(); ++i) {
      // Each element's error path carries its index, so a failure names the rule that caused it.
      TRY_ASSIGN(TechRule rule, read_rule(root[i], text, config::index_path("", i)));
      rules.push_back(std::move(rule));
    }
    return rules;
  } catch (const YAML::Exception& e) {
    return fail(e.what());
  }
}

Result<std::vector<TechRule>> load_attack_map(const std::string& path) {
  TRY_ASSIGN(const std::string text, read_attack_map(path));
  return parse_attack_map_file(text);
}

Result<std::vector<TechRule>> load_attack_map_cached(const std::string& path, const std::filesystem::path& cache) {
  TRY_ASSIGN(const std::string text, read_attack_map(path));
  // Without a note the cache is neither read nor written.
  const std::optional<std::string> note = check_note::note_for(text);
  if (!note) {
    return parse_attack_map_file(text);
  }
  // The note ends with a newline; the encoded rules follow it.
  if (const auto cached = read_cache_file(cache); cached && cached->starts_with(*note)) {
    // A cache that fails to decode falls through to a fresh parse, which then overwrites it.
    if (auto rules = decode_rules(std::string_view(*cached).substr(note->size()))) {
      return std::move(*rules);
    }
  }
  TRY_ASSIGN(std::vector<TechRule> rules, parse_attack_map_file(text));
  // The result of this write is not checked, so a failure to save the cache never fails the load.
  check_note::record(cache, *note + encode_rules(rules));
  return rules;
}

Result<std::string> read_attack_map(const std::string& path) {
  return text::read_text_file(path).map_error(context("failed to read attack map yaml at '" + path + "'"));
}

Result<std::vector<TechRule>> parse_attack_map_file(std::string_view text) {
  return parse_attack_map(text).map_error(context("failed to parse attack_map.yaml"));
}

} // namespace cti::mitretech
