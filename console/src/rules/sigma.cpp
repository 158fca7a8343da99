#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <unordered_set>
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

constexpr std::array<std::string_view, 6> k_title_block_ends{"\n```",    "\n---",           "\nrule ",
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

// A line at the left margin that a rule may hold: a mapping key of the usual lower-case form, a
// list item, a comment or a document marker; blank lines and indented lines too.
bool may_continue_rule(std::string_view line) {
  static const text::Regex top_level =
      text::Regex::fixed(R"(^(?:\s|#|-(?:\s|$)|\.\.\.|[a-z][a-z0-9_.-]*\s*:(?:\s|$)))");
  return line.empty() || top_level.is_match(line);
}

// The title block up to its first line after the title that no rule holds: prose written after
// a rule in its code block.
std::string_view cut_at_prose(std::string_view block) {
  std::size_t start = 0;
  for (const std::string_view line : text::lines(block)) {
    if (start > 0 && !may_continue_rule(line)) {
      return block.substr(0, start);
    }
    start += line.size() + 1;
  }
  return block;
}

// The keys of a Sigma rule's top level: a rule found around its "detection:" line starts at one of
// them, never at prose above it that reads as YAML ("Appendix: detection content").
constexpr std::array<std::string_view, 23> k_rule_keys{
    "title",          "id",     "name",  "related",     "taxonomy", "status",    "description", "license",
    "references",     "author", "date",  "modified",    "tags",     "logsource", "detection",   "fields",
    "falsepositives", "level",  "scope", "correlation", "filter",   "action",    "generate"};

bool starts_with_rule_key(std::string_view line) {
  return std::any_of(k_rule_keys.begin(), k_rule_keys.end(), [&](std::string_view key) {
    if (!line.starts_with(key)) {
      return false;
    }
    const std::string_view rest = text::trim_start(line.substr(key.size()));
    return rest.starts_with(':') && (rest.size() == 1 || rest[1] == ' ' || rest[1] == '\t');
  });
}

// Drops each rule that another one holds whole, from a line's start to a line's end: the same rule
// found again with a key of its own missing (a title block below an "id:" line, a window that
// starts below its title). Pairs beyond a bound are not compared.
void drop_rules_held_by_others(std::vector<std::string>& rules) {
  constexpr std::size_t k_max_compared = 64;
  if (rules.size() < 2 || rules.size() > k_max_compared) {
    return;
  }
  const auto holds = [](const std::string& outer, const std::string& inner) {
    for (std::size_t at = outer.find(inner); at != std::string::npos; at = outer.find(inner, at + 1)) {
      const std::size_t end = at + inner.size();
      if ((at == 0 || outer[at - 1] == '\n') && (end == outer.size() || outer[end] == '\n')) {
        return true;
      }
    }
    return false;
  };
  std::vector<bool> held(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    for (std::size_t j = 0; j < rules.size() && !held[i]; ++j) {
      held[i] = i != j && rules[j].size() > rules[i].size() && holds(rules[j], rules[i]);
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (!held[i]) {
      if (kept != i) {
        rules[kept] = std::move(rules[i]);
      }
      ++kept;
    }
  }
  rules.resize(kept);
}

// Where the stretch `part` of `text` (a view into it) stands in it.
ioc::TextSpan span_of(std::string_view text, std::string_view part) {
  const auto start = static_cast<std::size_t>(part.data() - text.data());
  return {start, start + part.size()};
}

void add_fenced_blocks(std::vector<std::string>& rules, std::string_view text, std::vector<ioc::TextSpan>* extents) {
  for (const text::Captures& fence : fence_pattern().captures_all(text)) {
    const std::string_view block = text::trim(fence.str(1));
    if (looks_like_sigma(block)) {
      rules.push_back(normalize_newlines(block));
      if (extents != nullptr) {
        extents->push_back(span_of(text, block));
      }
    }
  }
}

// The positions of a text that unify_line_ends gave from `text`, in `text`: each "\r\n" there
// is one "\n".
class OriginalPositions {
public:
  explicit OriginalPositions(std::string_view text) {
    for (std::size_t newline = text.find("\r\n"); newline != std::string_view::npos;
         newline = text.find("\r\n", newline + 2)) {
      // The unified position of what follows the pair, one byte fewer for each pair before it.
      after_pairs_.push_back(newline + 2 - (after_pairs_.size() + 1));
    }
  }

  std::size_t original(std::size_t unified) const {
    return unified + static_cast<std::size_t>(std::upper_bound(after_pairs_.begin(), after_pairs_.end(), unified) -
                                              after_pairs_.begin());
  }

private:
  std::vector<std::size_t> after_pairs_;
};

void add_title_blocks(std::vector<std::string>& rules, std::string_view text, std::vector<ioc::TextSpan>* extents) {
  const std::string unified = unify_line_ends(text);
  std::vector<std::size_t> starts;
  for (const text::Match& title : title_line_pattern().find_all(unified)) {
    starts.push_back(title.start);
  }
  std::optional<OriginalPositions> positions;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : unified.size();
    const std::string_view block =
        cut_at_prose(cut_title_block(std::string_view(unified).substr(starts[i], end - starts[i])));
    std::string rule = normalize_newlines(block);
    if (looks_like_sigma(rule)) {
      rules.push_back(std::move(rule));
      if (extents != nullptr) {
        if (!positions) {
          positions.emplace(text);
        }
        const ioc::TextSpan in_unified = span_of(unified, block);
        extents->push_back({positions->original(in_unified.start), positions->original(in_unified.end)});
      }
    }
  }
}

// Whether a node that goes on past the end of `line` may start in it, so that the lines after it
// would be read inside that node: a block scalar ("|", ">"), a flow collection, or a quoted
// scalar not closed on the line. Such a node may start at the start of the line or after a blank
// (a flow collection or a quote also after one of ":,-?[{"). A carriage return inside the line
// is a line break to YAML, so such a line counts too.
bool may_open_multiline_node(std::string_view line) {
  if (line.find('\r') != std::string_view::npos) {
    return true;
  }
  for (std::size_t pos = 0; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (c != '"' && c != '\'' && c != '[' && c != '{' && c != '|' && c != '>') {
      continue;
    }
    const char before = pos == 0 ? ' ' : line[pos - 1];
    const bool after_blank = before == ' ' || before == '\t';
    if (!after_blank && (c == '|' || c == '>' || std::string_view(":,-?[{").find(before) == std::string_view::npos)) {
      continue;
    }
    if (c != '"' && c != '\'') {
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

// The number of blanks that start `line`.
std::size_t indentation(std::string_view line) { return std::min(line.find_first_not_of(' '), line.size()); }

// The key "detection:" at the start of `line`, after its indentation.
bool is_detection_key(std::string_view line) {
  const std::string_view rest = line.substr(indentation(line));
  return rest.starts_with("detection:") && (rest.size() == 10 || rest[10] == ' ' || rest[10] == '\t');
}

// The number of values of the sorted `lines` in [`from`, `to`).
std::size_t count_between(const std::vector<std::size_t>& lines, std::size_t from, std::size_t to) {
  if (from >= to) {
    return 0;
  }
  return static_cast<std::size_t>(std::lower_bound(lines.begin(), lines.end(), to) -
                                  std::lower_bound(lines.begin(), lines.end(), from));
}

// The windows around "detection:" lines, judged without joining most of them: a page made of
// "detection:" paragraphs has a window at every other line, and each window would otherwise be
// joined and read as YAML whole. Windows move forward with their line, so the facts they need
// are running sums and pointers that only move forward, or sparse lists of lines.
class DetectionWindows {
public:
  explicit DetectionWindows(std::string_view text) : lines_(text::lines(text)) {
    // The "detection:" keys of open block mappings, by indentation: a line less indented than
    // a key ends its mapping, and a key at the same indentation repeats it in the same mapping.
    struct OpenKey {
      std::size_t indentation;
      std::size_t line;
    };
    std::vector<OpenKey> open;
    for (std::size_t j = 0; j < lines_.size(); ++j) {
      const std::string_view line = lines_[j];
      if (line.starts_with("detection:")) {
        detection_starts_.push_back(j);
      }
      if (may_open_multiline_node(line)) {
        openers_.push_back(j);
      }
      if (text::is_blank(line)) {
        continue;
      }
      const std::size_t indent = indentation(line);
      while (!open.empty() && open.back().indentation > indent) {
        open.pop_back();
      }
      if (!is_detection_key(line)) {
        continue;
      }
      if (!open.empty() && open.back().indentation == indent) {
        repeats_.push_back({open.back().line, j});
        open.back().line = j;
      } else {
        open.push_back({indent, j});
      }
    }
  }

  // Adds the normal form of every window that holds a Sigma rule, within a budget of bytes read
  // as YAML that only a page built to defeat the tests below exceeds; one line on standard error
  // says when the rest of the windows were skipped for it.
  void add_rules(std::vector<std::string>& rules, std::string_view text, std::vector<ioc::TextSpan>* extents) {
    const std::size_t text_bytes = text.size();
    std::size_t budget = k_yaml_bytes_base + k_yaml_bytes_per_text_byte * text_bytes;
    // A window that gives a rule found already (its title block) is not read as YAML again.
    const std::unordered_set<std::string> found(rules.begin(), rules.end());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (!text::trim_start(lines_[i]).starts_with("detection:")) {
        continue;
      }
      if (breaks_.empty()) {
        find_breaks();
      }
      // From the first key of a rule after the last line that no rule holds, within the lines
      // before it; up to the next such line, two blank lines in a row, or the lines after it.
      const std::size_t first = rule_key_from(
          std::max(i < k_lines_before_detection ? 0 : i - k_lines_before_detection, last_break_before(i)));
      const std::size_t end =
          std::min({i + k_lines_after_detection, lines_.size(), double_blank_after(i), next_break_after(i)});
      if (first > i || !worth_reading(first, end)) {
        continue;
      }
      std::string window = joined(first, end);
      if (window.size() > budget) {
        fmt::print(stderr, "[rules] Sigma windows of a {}-byte text skipped from line {} on: YAML work limit\n",
                   text_bytes, i + 1);
        return;
      }
      budget -= window.size();
      if (std::string rule = normalize_newlines(window); !found.contains(rule) && looks_like_sigma(window)) {
        rules.push_back(std::move(rule));
        if (extents != nullptr) {
          const auto start = static_cast<std::size_t>(lines_[first].data() - text.data());
          extents->push_back(
              {start, static_cast<std::size_t>(lines_[end - 1].data() + lines_[end - 1].size() - text.data())});
        }
      }
    }
  }

private:
  // Bytes of windows read as YAML per byte of text, and a base for short texts.
  static constexpr std::size_t k_yaml_bytes_per_text_byte = 2;
  static constexpr std::size_t k_yaml_bytes_base = 1 << 20;

  struct Repeat {
    std::size_t earlier; // a "detection:" key line
    std::size_t line;    // the next key line of the same mapping
  };

  // False for a window of lines `first` to `end` (exclusive) that cannot hold a rule: one with 5
  // ":" or fewer, one that fails the first test of looks_like_sigma, and one in which a mapping
  // repeats the key "detection" while no line before the repeat can start a node that spans
  // lines. Calls come with `first` and `end` that never go back.
  bool worth_reading(std::size_t first, std::size_t end) {
    for (; window_end_ < end; ++window_end_) {
      colons_ += static_cast<std::size_t>(std::count(lines_[window_end_].begin(), lines_[window_end_].end(), ':'));
    }
    for (; window_first_ < first; ++window_first_) {
      colons_ -= static_cast<std::size_t>(std::count(lines_[window_first_].begin(), lines_[window_first_].end(), ':'));
    }
    if (colons_ <= k_min_colons_exclusive) {
      return false;
    }
    for (filled_ = std::max(filled_, first); filled_ < end && text::is_blank(lines_[filled_]); ++filled_) {
    }
    const bool opens_with_detection = filled_ < end && text::trim_start(lines_[filled_]).starts_with("detection:");
    if (!opens_with_detection && count_between(detection_starts_, first + 1, end) == 0) {
      return false;
    }
    for (; next_repeat_ < repeats_.size() && repeats_[next_repeat_].earlier < first; ++next_repeat_) {
    }
    return next_repeat_ == repeats_.size() || repeats_[next_repeat_].line >= end ||
           count_between(openers_, first, repeats_[next_repeat_].line) > 0;
  }

  // Marks the lines that no rule holds (see may_continue_rule), and the lines that start with a key
  // of a rule; once, when a window is first looked at.
  void find_breaks() {
    breaks_.assign(lines_.size() + 1, false);
    rule_keys_.assign(lines_.size(), false);
    for (std::size_t j = 0; j < lines_.size(); ++j) {
      breaks_[j] = !may_continue_rule(lines_[j]);
      rule_keys_[j] = starts_with_rule_key(lines_[j]);
    }
    breaks_[lines_.size()] = true;
  }

  // The first line from `from` on that starts with a key of a rule, or the line count. Calls come
  // with `from` that never goes back.
  std::size_t rule_key_from(std::size_t from) {
    key_line_ = std::max(key_line_, from);
    while (key_line_ < lines_.size() && !rule_keys_[key_line_]) {
      ++key_line_;
    }
    return key_line_;
  }

  // The line after the last line before `i` that no rule holds, or 0.
  std::size_t last_break_before(std::size_t i) {
    for (; break_scan_ < i; ++break_scan_) {
      if (breaks_[break_scan_]) {
        after_break_ = break_scan_ + 1;
      }
    }
    return after_break_;
  }

  // The first line after `i` that no rule holds, or the line count.
  std::size_t next_break_after(std::size_t i) {
    next_break_ = std::max(next_break_, i + 1);
    while (next_break_ < lines_.size() && !breaks_[next_break_]) {
      ++next_break_;
    }
    return next_break_;
  }

  // The first line j after line `i` such that lines j - 1 and j are blank, or the line count.
  std::size_t double_blank_after(std::size_t i) {
    double_blank_ = std::max(double_blank_, i + 1);
    while (double_blank_ < lines_.size() &&
           !(text::is_blank(lines_[double_blank_ - 1]) && text::is_blank(lines_[double_blank_]))) {
      ++double_blank_;
    }
    return double_blank_;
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
  std::vector<std::size_t> detection_starts_; // lines that begin with "detection:"
  std::vector<std::size_t> openers_;          // lines for which may_open_multiline_node holds
  std::vector<Repeat> repeats_;               // by `line`
  // The state of the windows walked so far.
  std::size_t window_first_ = 0;
  std::size_t window_end_ = 0;
  std::size_t colons_ = 0;
  std::size_t filled_ = 0;
  std::size_t next_repeat_ = 0;
  std::size_t double_blank_ = 0;
  std::vector<bool> breaks_;    // lines that no rule holds, and one past the last line
  std::vector<bool> rule_keys_; // lines that start with a key of a rule
  std::size_t key_line_ = 0;
  std::size_t break_scan_ = 0;
  std::size_t after_break_ = 0;
  std::size_t next_break_ = 0;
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
    // A rule detects something: lines printed without their indents leave "detection:" empty.
    if (!document->IsMap()) {
      return false;
    }
    const auto detection = value_of(*document, "detection");
    return detection && !detection->IsNull() && (value_of(*document, "title") || value_of(*document, "logsource"));
  } catch (...) {
    return false;
  }
}

std::vector<std::string> find_sigma_blocks(std::string_view text, std::vector<ioc::TextSpan>* extents) {
  std::vector<std::string> rules;
  add_fenced_blocks(rules, text, extents);
  add_title_blocks(rules, text, extents);
  DetectionWindows(text).add_rules(rules, text, extents);
  std::sort(rules.begin(), rules.end());
  rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
  drop_rules_held_by_others(rules);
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
