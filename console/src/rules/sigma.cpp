#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>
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

// The block is trimmed once found, so the white space before the closing fence may stay in it:
// that spares a white-space run a scan from each of its characters. A fence that is never
// closed leaves none after it closed either, so the search ends there.
const text::Regex& fence_pattern() {
  static const text::Regex pattern = text::Regex::fixed(R"((?s)```(?:yaml|yml)(*COMMIT)\s*+(.*?)```)");
  return pattern;
}

// Leading white space of a title line stays on that line (see the YARA header pattern).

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

// Whether a quoted scalar or a flow collection that goes on past the end of `line` may start
// in it, so that the lines after it would be read inside that node. It may start wherever a node
// may: at the start of the line or after a blank or one of ":,-?[{". A quote closed on the same
// line does not go on.
bool may_open_multiline_node(std::string_view line) {
  const auto is_blank_char = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  for (std::size_t pos = 0; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (c != '"' && c != '\'' && c != '[' && c != '{') {
      continue;
    }
    const char before = pos == 0 ? ' ' : line[pos - 1];
    if (!is_blank_char(before) && std::string_view(":,-?[{").find(before) == std::string_view::npos) {
      continue;
    }
    if (c == '[' || c == '{') {
      return true;
    }
    std::size_t close = pos + 1;
    while (close < line.size()) {
      if (c == '"' && line[close] == '\\') {
        close += 2;
      } else if (line[close] == c && c == '\'' && close + 1 < line.size() && line[close + 1] == '\'') {
        close += 2;
      } else if (line[close] == c) {
        break;
      } else {
        ++close;
      }
    }
    if (close >= line.size()) {
      return true;
    }
    pos = close;
  }
  return false;
}

// The windows around "detection:" lines, judged from facts of their lines counted once for the
// whole text: a page made of "detection:" paragraphs has a window at every other line, and each
// window would otherwise be joined and read as YAML whole.
class DetectionWindows {
public:
  explicit DetectionWindows(std::string_view text) : lines_(text::lines(text)) {
    const std::size_t n = lines_.size();
    sums_.resize(n + 1);
    next_key_.resize(n + 1, n);
    first_filled_.resize(n + 1, n);
    next_double_blank_.resize(n + 1, n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view line = lines_[i];
      Sums& sum = sums_[i + 1];
      sum = sums_[i];
      sum.colons += static_cast<std::size_t>(std::count(line.begin(), line.end(), ':'));
      sum.detection_starts += line.starts_with("detection:") ? 1 : 0;
      sum.openers += may_open_multiline_node(line) ? 1 : 0;
    }
    for (std::size_t i = n; i-- > 0;) {
      next_key_[i] = is_detection_key(lines_[i]) ? i : next_key_[i + 1];
      first_filled_[i] = text::is_blank(lines_[i]) ? first_filled_[i + 1] : i;
      next_double_blank_[i] =
          i > 0 && text::is_blank(lines_[i - 1]) && text::is_blank(lines_[i]) ? i : next_double_blank_[i + 1];
    }
  }

  // Adds the normal form of every window that holds a Sigma rule, within a budget of bytes read
  // as YAML that only a page built to defeat the tests below exceeds; one line on standard error
  // says when the rest of the windows were skipped for it.
  void add_rules(std::vector<std::string>& rules, std::size_t text_bytes) const {
    std::size_t budget = k_yaml_bytes_base + k_yaml_bytes_per_text_byte * text_bytes;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (!text::trim_start(lines_[i]).starts_with("detection:")) {
        continue;
      }
      const std::size_t first = i < k_lines_before_detection ? 0 : i - k_lines_before_detection;
      // Two blank lines in a row end the window after the first of them.
      const std::size_t end = std::min({i + k_lines_after_detection, lines_.size(), next_double_blank_[i + 1]});
      if (!worth_reading(first, end)) {
        continue;
      }
      std::string window = joined(first, end);
      if (window.size() > budget) {
        fmt::print(stderr, "[rules] Sigma windows of a {}-byte text skipped from line {} on: YAML work limit\n",
                   text_bytes, i + 1);
        return;
      }
      budget -= window.size();
      if (looks_like_sigma(window)) {
        rules.push_back(normalize_newlines(window));
      }
    }
  }

private:
  // Bytes of windows read as YAML per byte of text, and a base for short texts.
  static constexpr std::size_t k_yaml_bytes_per_text_byte = 8;
  static constexpr std::size_t k_yaml_bytes_base = 1 << 20;

  struct Sums {
    std::size_t colons = 0;
    std::size_t detection_starts = 0; // lines that begin with "detection:"
    std::size_t openers = 0;          // lines for which may_open_multiline_node holds
  };

  // "detection:" as a key at the start of the line.
  static bool is_detection_key(std::string_view line) {
    return line.starts_with("detection:") &&
           (line.size() == 10 || line[10] == ' ' || line[10] == '\t' || line[10] == '\r');
  }

  // False for a window of lines `first` to `end` (exclusive) that cannot hold a rule: one with 5
  // ":" or fewer, one that fails the first test of looks_like_sigma, and one where two lines
  // begin with the key "detection:" while no line before the second can start a node that spans
  // lines. Such lines are keys of the top-level mapping, which YAML then repeats.
  bool worth_reading(std::size_t first, std::size_t end) const {
    if (sums_[end].colons - sums_[first].colons <= k_min_colons_exclusive) {
      return false;
    }
    const std::size_t filled = first_filled_[first];
    const bool opens_with_detection = filled < end && text::trim_start(lines_[filled]).starts_with("detection:");
    if (!opens_with_detection && sums_[end].detection_starts == sums_[first + 1].detection_starts) {
      return false;
    }
    const std::size_t first_key = next_key_[first];
    const std::size_t second_key = first_key < end ? next_key_[first_key + 1] : end;
    return second_key >= end || sums_[second_key].openers > sums_[first].openers;
  }

  std::string joined(std::size_t first, std::size_t end) const {
    std::string window;
    for (std::size_t k = first; k < end; ++k) {
      if (k > first) {
        window += '\n';
      }
      window.append(lines_[k]);
    }
    return window;
  }

  std::vector<std::string_view> lines_;
  std::vector<Sums> sums_;                     // over the lines before each line
  std::vector<std::size_t> next_key_;          // the first detection key line at or after each line
  std::vector<std::size_t> first_filled_;      // the first line that is not blank, at or after each
  std::vector<std::size_t> next_double_blank_; // the first line j at or after each, blank after a blank
};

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
  DetectionWindows(text).add_rules(rules, text.size());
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
