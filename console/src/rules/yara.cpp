#include <algorithm>
#include <array>

#include "rules/rule_text.hpp"
#include "rules/rules_in_text.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace cti::rules {

namespace {

// A header line: optional "private" or "global", "rule", white space and an identifier. The
// white space before it stays on its own line, so that a run of blank lines costs no repeated
// scans; where the header starts within its leading white space makes no difference once the
// segments are in normal form.
const std::string k_header_tail =
    std::string(R"((?:(?:private|global)\s+)?rule\s+)") + "([A-Za-z_]" + std::string(text::k_word_char) + "*)";

// Only where a header starts matters, so the identifier needs no closing boundary: it takes
// every word character there is.
const text::Regex& yara_header_pattern() {
  static const text::Regex pattern = text::Regex::fixed(R"((?mi)^[^\S\n]*)" + k_header_tail);
  return pattern;
}

const text::Regex& name_pattern() {
  static const text::Regex pattern = text::Regex::fixed(R"((?m)^[^\S\n]*)" + k_header_tail);
  return pattern;
}

constexpr std::array<std::string_view, 3> k_header_starts{"rule ", "private rule ", "global rule "};
constexpr std::array<std::string_view, 3> k_header_lines{"\nrule ", "\nprivate rule ", "\nglobal rule "};
constexpr std::array<std::string_view, 6> k_content_words{"meta:", "strings:", "condition:", "$s", "$1", "sha256"};

// Up to the first "}" after the first "condition:", when both are there.
std::string_view cut_after_condition(std::string_view segment) {
  const std::size_t condition = find_ascii_ci(segment, "condition:");
  if (condition == std::string_view::npos) {
    return segment;
  }
  const std::size_t brace = segment.find('}', condition);
  return brace == std::string_view::npos ? segment : segment.substr(0, brace + 1);
}

bool has_header(std::string_view segment) {
  const std::string_view start = text::trim_start(segment);
  const auto begins = [&](std::string_view prefix) { return starts_with_ascii_ci(start, prefix); };
  const auto holds = [&](std::string_view line) { return contains_ascii_ci(segment, line); };
  return std::any_of(k_header_starts.begin(), k_header_starts.end(), begins) ||
         std::any_of(k_header_lines.begin(), k_header_lines.end(), holds);
}

bool has_content(std::string_view segment) {
  return std::any_of(k_content_words.begin(), k_content_words.end(),
                     [&](std::string_view word) { return contains_ascii_ci(segment, word); });
}

} // namespace

std::vector<std::string> find_yara_blocks(std::string_view text) {
  std::vector<std::size_t> starts;
  for (const text::Match& header : yara_header_pattern().find_all(text)) {
    starts.push_back(header.start);
  }
  std::vector<std::string> rules;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    const std::string_view segment = cut_after_condition(text.substr(starts[i], end - starts[i]));
    if (has_header(segment) && has_content(segment)) {
      rules.push_back(normalize_newlines(segment));
    }
  }
  std::sort(rules.begin(), rules.end());
  rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
  return rules;
}

std::string yara_rule_name(std::string_view rule) {
  if (const auto header = name_pattern().captures(rule)) {
    return std::string(header->str(1));
  }
  return "yara_rule";
}

} // namespace cti::rules
