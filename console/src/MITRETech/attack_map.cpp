#include "MITRETech/attack_map.hpp"

#include "config/yaml_record.hpp"
#include "text/text_file.hpp"

namespace cti::mitretech {

namespace {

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

} // namespace

Result<std::vector<TechRule>> parse_attack_map(std::string_view text) {
  try {
    TRY_ASSIGN(const auto document, config::load_single_document(text));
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

Result<std::string> read_attack_map(const std::string& path) {
  return text::read_text_file(path).map_error(context("failed to read attack map yaml at '" + path + "'"));
}

Result<std::vector<TechRule>> parse_attack_map_file(std::string_view text) {
  return parse_attack_map(text).map_error(context("failed to parse attack_map.yaml"));
}

} // namespace cti::mitretech
