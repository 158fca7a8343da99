#include <algorithm>
#include <array>
#include <memory>
#include <optional>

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

// Up to a line that opens with a fence: a code block of the page ends there (see
// extractor::extract_article_body_and_code), and whatever follows it was never part of the rule.
std::string_view cut_at_fence(std::string_view segment) {
  return segment.substr(0, std::min(segment.find("\n```"), segment.size()));
}

// The position of the byte that closes the string or regular expression opened at `open` by
// `quote`, or of the end of its line: neither spans lines in a YARA rule.
std::size_t yara_literal_end(std::string_view segment, std::size_t open, char quote) {
  for (std::size_t i = open + 1; i < segment.size(); ++i) {
    if (segment[i] == '\\') {
      ++i;
    } else if (segment[i] == quote || segment[i] == '\n') {
      return i;
    }
  }
  return segment.size();
}

// True when the "/" at `pos` opens a regular expression: one given as a string's value
// ("$r = /.../") or matched against ("matches /.../").
bool opens_regex(std::string_view segment, std::size_t pos) {
  const std::string_view before = text::trim_end(segment.substr(0, pos));
  return before.ends_with('=') ||
         (before.size() >= 7 && starts_with_ascii_ci(before.substr(before.size() - 7), "matches"));
}

// The first position from `from` on of rule code (outside strings, regular expressions and
// comments) at which `stop` holds, or npos.
template <class Stop> std::size_t find_in_code(std::string_view segment, std::size_t from, Stop stop) {
  for (std::size_t i = from; i < segment.size(); ++i) {
    const std::string_view rest = segment.substr(i);
    if (rest.starts_with("//") || rest.starts_with("/*")) {
      const std::size_t close = rest[1] == '/' ? segment.find('\n', i) : segment.find("*/", i + 2);
      if (close == std::string_view::npos) {
        return close;
      }
      i = rest[1] == '/' ? close : close + 1;
    } else if (segment[i] == '"' || (segment[i] == '/' && opens_regex(segment, i))) {
      i = yara_literal_end(segment, i, segment[i]);
    } else if (stop(i)) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Just after the "}" that closes the rule's first "{", braces in strings and comments left out;
// npos when the body is not closed.
std::size_t yara_body_end(std::string_view segment) {
  std::size_t depth = 0;
  const std::size_t close = find_in_code(segment, segment.find('{'), [&](std::size_t i) {
    depth += segment[i] == '{' ? 1 : 0;
    return segment[i] == '}' && depth > 0 && --depth == 0;
  });
  return close == std::string_view::npos ? close : close + 1;
}

// Up to the first "}" after the first "condition:", both outside strings and comments, when
// both are there; else up to the "}" that closes the rule's body, when it is closed. A
// "condition:" or "}" in a meta value or a comment is text, not the rule's end.
std::string_view cut_rule_end(std::string_view segment) {
  bool in_condition = false;
  const std::size_t brace = find_in_code(segment, 0, [&](std::size_t i) {
    if (!in_condition) {
      in_condition = starts_with_ascii_ci(segment.substr(i), "condition:");
      return false;
    }
    return segment[i] == '}';
  });
  if (brace != std::string_view::npos) {
    return segment.substr(0, brace + 1);
  }
  return segment.substr(0, yara_body_end(segment));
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

// The most distinct import and include lines a rule takes, and the longest: far more than the
// modules there are, and longer than their names.
constexpr std::size_t k_max_imports = 32;
constexpr std::size_t k_max_import_bytes = 512;

// An "import" or "include" line: a module or file that the rules below it use.
bool is_import_line(std::string_view line) {
  const std::string_view statement = text::trim(line);
  std::string_view rest;
  if (statement.size() > k_max_import_bytes) {
    return false;
  }
  if (statement.starts_with("import")) {
    rest = statement.substr(6);
  } else if (statement.starts_with("include")) {
    rest = statement.substr(7);
  } else {
    return false;
  }
  const std::string_view name = text::trim_start(rest);
  return name.size() < rest.size() && name.size() >= 2 && name.front() == '"' && name.back() == '"' &&
         name.find('"', 1) == name.size() - 1;
}

// The import and include lines that stand above a rule in its code block.
struct Imports {
  // Where they start, when nothing but such lines, blank lines and "//" comments comes between
  // the first of them and the rule: the page's own text from there is put before the rule.
  std::optional<std::size_t> run_start;
  // Else the lines themselves, once each, and a blank line (shared by the rules below them).
  std::shared_ptr<const std::string> listed;

  std::string before(std::string_view text, std::size_t rule_start) const {
    if (run_start) {
      return std::string(text.substr(*run_start, rule_start - *run_start));
    }
    return listed ? *listed : std::string();
  }
};

// The imports of the rules starting at each of `starts` (in ascending order, each at a line's
// start). A line that opens with "```" ends a code block.
std::vector<Imports> imports_above(std::string_view text, const std::vector<std::size_t>& starts) {
  std::vector<Imports> found(starts.size());
  std::vector<std::string_view> lines; // the imports of the current code block, once each
  std::shared_ptr<const std::string> listed;
  std::optional<std::size_t> run_start;
  std::size_t next = 0; // the first start not reached
  for (std::size_t begin = 0; begin < text.size() && next < starts.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    for (; next < starts.size() && starts[next] <= end; ++next) {
      found[next] = {run_start, run_start ? nullptr : listed};
    }
    const std::string_view line = text.substr(begin, end - begin);
    if (line.starts_with("```")) {
      lines.clear();
      listed.reset();
      run_start.reset();
    } else if (is_import_line(line)) {
      if (!listed) {
        run_start = begin;
      }
      const std::string_view statement = text::trim(line);
      if (lines.size() < k_max_imports && std::find(lines.begin(), lines.end(), statement) == lines.end()) {
        lines.push_back(statement);
        std::string joined;
        for (const std::string_view each : lines) {
          joined.append(each).append("\n");
        }
        listed = std::make_shared<const std::string>(joined + "\n");
      }
    } else if (!text::is_blank(line) && !text::trim_start(line).starts_with("//")) {
      run_start.reset();
    }
    begin = end + 1;
  }
  return found;
}

} // namespace

std::vector<std::string> find_yara_blocks(std::string_view text) {
  std::vector<std::size_t> starts;
  for (const text::Match& header : yara_header_pattern().find_all(text)) {
    starts.push_back(header.start);
  }
  const std::vector<Imports> imports = imports_above(text, starts);
  std::vector<std::string> rules;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    const std::string_view segment = cut_rule_end(cut_at_fence(text.substr(starts[i], end - starts[i])));
    if (has_header(segment) && has_content(segment)) {
      rules.push_back(normalize_newlines(imports[i].before(text, starts[i]) + std::string(segment)));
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
