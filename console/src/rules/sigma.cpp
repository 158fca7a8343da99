#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "config/yaml_record.hpp"
#include "rules/rule_text.hpp"
#include "rules/rules_in_text.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace cti::rules {

namespace {

// A window around a "detection:" line: at most this many lines before it, and up to (not
// including) this many after it.
constexpr std::size_t k_lines_before_detection = 40;
constexpr std::size_t k_lines_after_detection = 200;
// A window with this many ":" or fewer is too small to be a rule.
constexpr std::size_t k_min_colons_exclusive = 5;
// YAML documents are graphs once aliases come in; a check that visits more nodes than this
// gives up and counts the text as no rule.
constexpr std::size_t k_max_nodes_visited = 100'000;

constexpr std::array<std::string_view, 6> k_title_block_ends{"\n```",  "\n---",         "\nrule ",
                                                             "\nalert ", "\nprivate rule ", "\nglobal rule "};

// Leading white space of a title line stays on that line (see the YARA header pattern).
const text::Regex& fence_pattern() {
  static const text::Regex pattern = text::Regex::fixed(R"((?s)```(?:yaml|yml)\s*(.*?)\s*```)");
  return pattern;
}

const text::Regex& title_line_pattern() {
  static const text::Regex pattern = text::Regex::fixed(R"((?mi)^[^\S\n]*title\s*:\s*.+$)");
  return pattern;
}

const text::Regex& title_value_pattern() {
  static const text::Regex pattern = text::Regex::fixed(R"((?mi)^[^\S\n]*title\s*:\s*["']?([^"'\n\r]+)["']?\s*$)");
  return pattern;
}

// Plain scalars that YAML's core schema reads as booleans or numbers rather than strings.
const text::Regex& non_string_plain_scalar() {
  static const text::Regex pattern = text::Regex::fixed(
      R"(^(?:true|True|TRUE|false|False|FALSE|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)"
      R"(|[-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$)");
  return pattern;
}

bool is_string(const YAML::Node& node) {
  if (!node.IsScalar()) {
    return false;
  }
  const std::string& tag = node.Tag();
  if (tag == "?") {
    return !non_string_plain_scalar().is_match(node.Scalar());
  }
  return tag == "!" || tag == "tag:yaml.org,2002:str";
}

// What makes two mapping keys the same key: the kind of scalar and its text. Keys that are
// collections are never taken for repeats.
std::string key_identity(const YAML::Node& key) {
  if (key.IsNull()) {
    return "null";
  }
  if (key.IsScalar()) {
    return (is_string(key) ? "s:" : "v:" + key.Tag() + ":") + key.Scalar();
  }
  return "node:" + std::to_string(key.Mark().pos);
}

// True when some mapping of the document repeats a key, which YAML does not allow but the
// library accepts; also true when the document is too large to check.
bool repeats_a_key(const YAML::Node& root) {
  std::vector<YAML::Node> pending{root};
  std::size_t visited = 0;
  while (!pending.empty()) {
    if (++visited > k_max_nodes_visited) {
      return true;
    }
    const YAML::Node node = pending.back();
    pending.pop_back();
    if (node.IsSequence()) {
      for (const YAML::Node& element : node) {
        pending.push_back(element);
      }
    } else if (node.IsMap()) {
      std::set<std::string> keys;
      for (const auto& pair : node) {
        if (!keys.insert(key_identity(pair.first)).second) {
          return true;
        }
        pending.push_back(pair.first);
        pending.push_back(pair.second);
      }
    }
  }
  return false;
}

// `text` as exactly one well-formed YAML document; none for anything else. Every failure of
// the YAML library stays in here, so no article can stop an ingest.
std::optional<YAML::Node> read_one_document(std::string_view text) {
  try {
    auto document = config::load_single_document(text);
    if (!document || !*document || repeats_a_key(**document)) {
      return std::nullopt;
    }
    return **document;
  } catch (...) {
    return std::nullopt;
  }
}

// The value of the string key `name` in the mapping `map`.
std::optional<YAML::Node> value_of(const YAML::Node& map, std::string_view name) {
  for (const auto& pair : map) {
    if (is_string(pair.first) && pair.first.Scalar() == name) {
      return pair.second;
    }
  }
  return std::nullopt;
}

// The segment from a title line up to the first block end in it.
std::string_view cut_title_block(std::string_view segment) {
  std::size_t end = segment.size();
  for (const std::string_view block_end : k_title_block_ends) {
    end = std::min(end, segment.find(block_end));
  }
  return segment.substr(0, end);
}

void add_fenced_blocks(std::vector<std::string>& rules, std::string_view text) {
  for (const text::Captures& fence : fence_pattern().captures_all(text)) {
    const std::string_view block = text::trim(fence.str(1));
    if (looks_like_sigma(block)) {
      rules.push_back(normalize_newlines(block));
    }
  }
}

void add_title_blocks(std::vector<std::string>& rules, std::string_view unified) {
  std::vector<std::size_t> starts;
  for (const text::Match& title : title_line_pattern().find_all(unified)) {
    starts.push_back(title.start);
  }
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : unified.size();
    std::string rule = normalize_newlines(cut_title_block(unified.substr(starts[i], end - starts[i])));
    if (looks_like_sigma(rule)) {
      rules.push_back(std::move(rule));
    }
  }
}

void add_detection_windows(std::vector<std::string>& rules, std::string_view text) {
  const std::vector<std::string_view> lines = text::lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!text::trim_start(lines[i]).starts_with("detection:")) {
      continue;
    }
    const std::size_t first = i < k_lines_before_detection ? 0 : i - k_lines_before_detection;
    std::size_t end = std::min(i + k_lines_after_detection, lines.size());
    // Two blank lines in a row end the window after the first of them.
    for (std::size_t j = i + 1; j < end; ++j) {
      if (text::is_blank(lines[j - 1]) && text::is_blank(lines[j])) {
        end = j;
        break;
      }
    }
    std::string window;
    for (std::size_t k = first; k < end; ++k) {
      if (k > first) {
        window += '\n';
      }
      window.append(lines[k]);
    }
    if (static_cast<std::size_t>(std::count(window.begin(), window.end(), ':')) > k_min_colons_exclusive &&
        looks_like_sigma(window)) {
      rules.push_back(normalize_newlines(window));
    }
  }
}

} // namespace

bool looks_like_sigma(std::string_view text) {
  if (text.find("\ndetection:") == std::string_view::npos && !text::trim_start(text).starts_with("detection:")) {
    return false;
  }
  const auto document = read_one_document(text);
  if (!document) {
    return false;
  }
  try {
    return document->IsMap() && value_of(*document, "detection") &&
           (value_of(*document, "title") || value_of(*document, "logsource"));
  } catch (...) {
    return false;
  }
}

std::vector<std::string> find_sigma_blocks(std::string_view text) {
  std::vector<std::string> rules;
  add_fenced_blocks(rules, text);
  add_title_blocks(rules, unify_line_ends(text));
  add_detection_windows(rules, text);
  std::sort(rules.begin(), rules.end());
  rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
  return rules;
}

std::string sigma_rule_name(std::string_view rule) {
  try {
    if (const auto document = read_one_document(rule); document && document->IsMap()) {
      if (const auto title = value_of(*document, "title"); title && is_string(*title)) {
        const std::string_view trimmed = text::trim(title->Scalar());
        if (!trimmed.empty()) {
          return std::string(trimmed);
        }
      }
    }
  } catch (...) {
    // Not a readable mapping: the title line below names it.
  }
  if (const auto title = title_value_pattern().captures(rule)) {
    const std::string_view trimmed = text::trim(title->str(1));
    if (!trimmed.empty()) {
      return std::string(trimmed);
    }
  }
  return "sigma_rule";
}

} // namespace cti::rules
