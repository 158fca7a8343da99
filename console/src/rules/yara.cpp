#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "rules/rule_text.hpp"
#include "rules/rules_in_text.hpp"
#include "rules/yara_code.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"
#include "yara/code.hpp"

namespace cti::rules {

namespace {

// A header line: the modifiers "private" and "global" (either, both, in either order), "rule",
// white space and an identifier. The white space before it stays on its own line, so that a
// run of blank lines costs no repeated scans; where the header starts within its leading white
// space makes no difference once the segments are in normal form.
const std::string k_header_tail = std::string(R"((?:private\s+(?:global\s+)?|global\s+(?:private\s+)?)?rule\s+)") +
                                  "([A-Za-z_]" + std::string(text::k_word_char) + "*)";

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

constexpr std::array<std::string_view, 6> k_content_words{"meta:", "strings:", "condition:", "$s", "$1", "sha256"};

// Up to a line that opens with a fence: a code block of the page ends there (see
// extractor::extract_article_body_and_code), and whatever follows it was never part of the rule.
std::string_view cut_at_fence(std::string_view segment) {
  return segment.substr(0, std::min(segment.find("\n```"), segment.size()));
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
  return segment.substr(0, yara::body_end(segment));
}

constexpr std::array<std::string_view, 3> k_section_words{"meta:", "strings:", "condition:"};

// True when `segment` is the lines of a rule run together into one, as a page's prose gives them
// when it draws a rule's lines without their breaks: each break leaves nothing or the next line's
// indentation in its place. So a section word there either touches the code before it
// ("$a = \"x\"condition:", "}strings:"), where a writer puts a blank or a body's "{", or stands
// after an indentation that the code after it goes deeper than ("{  strings:    $a"), the
// section's lines indented below it. Such a line is no rule; the page's code block gives the rule
// with its lines. A rule written on one line with one blank before each section is neither; one
// with more blanks after a section word than before it has the shape of lines run together, so only
// text whose lines may have run together is asked (find_yara_blocks).
bool reads_as_joined_lines(std::string_view segment) {
  bool joined = false;
  // The line of the last position looked at: its start and its end. Each byte is searched for
  // a line end once, however long the line.
  std::size_t line_start = 0;
  std::size_t line_end = std::min(segment.find('\n'), segment.size());
  find_in_code(segment, 0, [&](std::size_t i) {
    const std::string_view rest = segment.substr(i);
    const auto word = std::find_if(k_section_words.begin(), k_section_words.end(),
                                   [&](std::string_view section) { return starts_with_ascii_ci(rest, section); });
    if (word == k_section_words.end()) {
      return false;
    }
    while (line_end < i) {
      line_start = line_end + 1;
      line_end = std::min(segment.find('\n', line_start), segment.size());
    }
    const std::string_view before = segment.substr(line_start, i - line_start);
    if (text::is_blank(before)) {
      return false;
    }
    const std::string_view code_before = text::trim_end(before);
    const std::string_view indent = before.substr(code_before.size());
    if (indent.empty()) {
      joined = !code_before.ends_with('{');
      return joined;
    }
    const std::size_t after = i + word->size();
    const std::size_t code_after = std::min(segment.find_first_not_of(" \t", after), segment.size());
    const std::string_view deeper = segment.substr(after, code_after - after);
    joined = code_after < segment.size() && segment[code_after] != '\n' && segment[code_after] != '\r' &&
             indent != " " && deeper.size() > indent.size() && deeper.starts_with(indent);
    return joined;
  });
  return joined;
}

// True when `line` opens with a rule header: "rule", after "private", "global" or both, then a
// blank, the words parted by blanks (spaces or tabs), any letter case.
bool opens_with_header(std::string_view line) {
  constexpr std::array<std::string_view, 3> k_words{"rule", "private", "global"};
  for (std::size_t modifiers = 0; modifiers <= 2; ++modifiers) {
    const auto word = std::find_if(k_words.begin(), k_words.end(),
                                   [&](std::string_view each) { return starts_with_ascii_ci(line, each); });
    if (word == k_words.end() || word->size() >= line.size() ||
        (line[word->size()] != ' ' && line[word->size()] != '\t')) {
      return false;
    }
    if (*word == "rule") {
      return true;
    }
    line = line.substr(std::min(line.find_first_not_of(" \t", word->size()), line.size()));
  }
  return false;
}

// True when the segment opens with a rule header, or one of its lines does.
bool has_header(std::string_view segment) {
  if (opens_with_header(text::trim_start(segment))) {
    return true;
  }
  for (std::size_t newline = segment.find('\n'); newline != std::string_view::npos;
       newline = segment.find('\n', newline + 1)) {
    if (opens_with_header(segment.substr(newline + 1))) {
      return true;
    }
  }
  return false;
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
  // The lines themselves, once each, and a blank line (shared by the rules below them), put
  // before the rule when they do not lead straight to it.
  std::shared_ptr<const std::string> listed;
  // The code block: the number of lines above that open with "```".
  std::size_t block = 0;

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
  std::size_t block = 0;
  std::size_t next = 0; // the first start not reached
  for (std::size_t begin = 0; begin < text.size() && next < starts.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    for (; next < starts.size() && starts[next] <= end; ++next) {
      found[next] = {run_start, listed, block};
    }
    const std::string_view line = text.substr(begin, end - begin);
    if (line.starts_with("```")) {
      ++block;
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

// The most rules of its code block that a rule takes with it: more than a published rule names,
// and a bound on how many times a text's rules are repeated in what is stored.
constexpr std::size_t k_max_carried_rules = 32;

// A rule the finder keeps: where its header line starts, its text and the imports above it.
struct Kept {
  std::size_t start;
  std::string_view segment;
  const Imports* imports;

  std::size_t end() const { return start + segment.size(); }
};

// True when nothing but blank lines, "//" comments and import or include lines stands between
// the end of one rule and the start of the next: the two are written as one stretch of code.
bool only_imports_between(std::string_view gap) {
  for (std::size_t begin = 0; begin <= gap.size();) {
    const std::size_t end = std::min(gap.find('\n', begin), gap.size());
    const std::string_view line = text::trim(gap.substr(begin, end - begin));
    if (!line.empty() && !line.starts_with("//") && !is_import_line(line)) {
      return false;
    }
    begin = end + 1;
  }
  return true;
}

// The text stored for `rule`, which names the rules `carried` (in published order) of its code
// block: with them it compiles on its own. As the page writes them when nothing else stands
// between them (from the imports above the first); else the imports, each carried rule and a
// blank line, then the rule.
std::string stored_with(std::string_view text, const Kept& rule, const std::vector<const Kept*>& carried) {
  if (carried.empty()) {
    return rule.imports->before(text, rule.start) + std::string(rule.segment);
  }
  bool one_stretch = true;
  for (std::size_t i = 0; i < carried.size() && one_stretch; ++i) {
    const std::size_t next_start = i + 1 < carried.size() ? carried[i + 1]->start : rule.start;
    one_stretch = only_imports_between(text.substr(carried[i]->end(), next_start - carried[i]->end()));
  }
  const Kept& first = *carried.front();
  if (one_stretch) {
    return first.imports->before(text, first.start) + std::string(text.substr(first.start, rule.end() - first.start));
  }
  std::string stored = rule.imports->listed ? *rule.imports->listed : std::string();
  for (const Kept* each : carried) {
    stored.append(each->segment).append("\n\n");
  }
  return stored.append(rule.segment);
}

std::optional<std::string_view> header_name(std::string_view segment) {
  if (const auto header = name_pattern().captures(segment)) {
    return header->get(1);
  }
  return std::nullopt;
}

} // namespace

std::vector<std::string> find_yara_blocks(std::string_view text, ProseLines prose,
                                          std::vector<ioc::TextSpan>* extents) {
  std::vector<std::size_t> starts;
  for (const text::Match& header : yara_header_pattern().find_all(text)) {
    starts.push_back(header.start);
  }
  const std::vector<Imports> imports = imports_above(text, starts);
  std::vector<Kept> kept;
  std::vector<YaraRuleRef> refs;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    const std::string_view segment = cut_rule_end(cut_at_fence(text.substr(starts[i], end - starts[i])));
    // A code block keeps the lines the page draws, and so does a report's text: a rule on one line
    // there was written so.
    const bool lines_kept = prose == ProseLines::kept || imports[i].block % 2 == 1;
    if (has_header(segment) && has_content(segment) && (lines_kept || !reads_as_joined_lines(segment))) {
      kept.push_back({starts[i], segment, &imports[i]});
      refs.push_back({imports[i].block, header_name(segment), segment});
    }
  }
  const std::vector<std::vector<std::size_t>> named = rules_named(refs, k_max_carried_rules);
  std::vector<std::string> rules;
  std::vector<const Kept*> carried;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    carried.clear();
    for (const std::size_t above : named[i]) {
      carried.push_back(&kept[above]);
    }
    rules.push_back(normalize_newlines(stored_with(text, kept[i], carried)));
    if (extents != nullptr) {
      extents->push_back({kept[i].start, kept[i].end()});
    }
  }
  std::sort(rules.begin(), rules.end());
  rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
  return rules;
}

std::string yara_rule_name(std::string_view rule) {
  // The rules a rule takes with it stand above its own header, the last.
  const std::vector<text::Match> headers = yara_header_pattern().find_all(rule);
  if (!headers.empty()) {
    if (const auto header = name_pattern().captures(rule, headers.back().start);
        header && header->whole().start == headers.back().start) {
      return std::string(header->str(1));
    }
  }
  return "yara_rule";
}

} // namespace cti::rules
