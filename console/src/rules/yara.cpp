#include <algorithm>
#include <array>
#include <iterator>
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

// A header that starts right where the search does ("\G"), any letter case.
const text::Regex& header_here_pattern() {
  static const text::Regex pattern = text::Regex::fixed(R"(\G(?i))" + k_header_tail);
  return pattern;
}

// A header whose words are all in lower case, with the blanks before it on its line, right where
// the search starts; group 1 is its name.
const text::Regex& name_pattern() {
  static const text::Regex pattern = text::Regex::fixed(R"(\G[^\S\n]*)" + k_header_tail);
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

// The import and include statements that follow one another in `line` from `pos` on, one or more
// blanks between them: each "import" or "include", blanks and a quoted name.
struct ImportRun {
  std::vector<std::string_view> statements;
  std::size_t end = 0; // just after the last statement, or `pos` when there is none
};

ImportRun import_run(std::string_view line, std::size_t pos) {
  ImportRun run{{}, pos};
  while (true) {
    std::size_t at = pos;
    if (line.substr(at).starts_with("import")) {
      at += 6;
    } else if (line.substr(at).starts_with("include")) {
      at += 7;
    } else {
      return run;
    }
    const std::size_t open = std::min(line.find_first_not_of(" \t", at), line.size());
    const std::size_t close =
        open == at || open == line.size() || line[open] != '"' ? std::string_view::npos : line.find('"', open + 1);
    if (close == std::string_view::npos || close + 1 - pos > k_max_import_bytes) {
      return run;
    }
    run.statements.push_back(line.substr(pos, close + 1 - pos));
    run.end = close + 1;
    pos = std::min(line.find_first_not_of(" \t", run.end), line.size());
    if (pos == run.end) {
      return run;
    }
  }
}

// The statements of an "import" or "include" line (one or more, blanks between): modules or
// files that the rules below it use. None when the line holds anything else.
std::vector<std::string_view> import_statements(std::string_view line) {
  line = text::trim(line);
  if (!line.starts_with("import") && !line.starts_with("include")) {
    return {};
  }
  ImportRun run = import_run(line, 0);
  if (run.end != line.size()) {
    run.statements.clear();
  }
  return run.statements;
}

bool is_import_line(std::string_view line) { return !import_statements(line).empty(); }

// The module an "import" statement names ("pe" of "import \"pe\""); "" for an "include".
std::string_view imported_module(std::string_view statement) {
  if (!statement.starts_with("import")) {
    return {};
  }
  const std::size_t open = statement.find('"');
  return statement.substr(open + 1, statement.size() - open - 2);
}

// Where a header starts at `pos` of `text`, when one does.
bool header_at(std::string_view text, std::size_t pos) {
  const auto header = header_here_pattern().find(text, pos);
  return header && header->start == pos;
}

// The position of the header that follows `after` on its line, blanks between, or npos.
std::size_t header_after(std::string_view text, std::size_t after) {
  const std::size_t word = std::min(text.find_first_not_of(" \t", after), text.size());
  return word > after && header_at(text, word) ? word : std::string_view::npos;
}

// A rule of a text: where its header starts, and its text from there to its end.
struct RuleSegment {
  std::size_t start;
  std::string_view segment;
};

// The rules of `text`, in order. A rule's header starts a line (its indentation included), or
// follows, a blank between, the import statements that open the line or the end of a rule on its
// line ("} rule B {", "import \"pe\" rule C {"): a header straight after them is taken for lines
// run together, as in prose, and one after a "}" that ends no rule is text. A rule runs to the first
// "}" after its "condition:" (else to the "}" that closes its body, else to the next header or the
// end), never past the end of its code block.
std::vector<RuleSegment> rule_segments(std::string_view text) {
  std::vector<std::size_t> starts;
  for (const text::Match& header : yara_header_pattern().find_all(text)) {
    starts.push_back(header.start);
  }
  // The headers after the statements of the lines that open with "import" or "include".
  std::vector<std::size_t> after_imports;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    const std::size_t statement = std::min(text.find_first_not_of(" \t", begin), end);
    if (statement < end && text[statement] == 'i') {
      if (const ImportRun run = import_run(text.substr(0, end), statement); !run.statements.empty()) {
        if (const std::size_t word = header_after(text, run.end); word < end) {
          after_imports.push_back(word);
        }
      }
    }
    begin = end + 1;
  }
  std::vector<std::size_t> line_starts;
  std::merge(starts.begin(), starts.end(), after_imports.begin(), after_imports.end(), std::back_inserter(line_starts));
  line_starts.erase(std::unique(line_starts.begin(), line_starts.end()), line_starts.end());
  std::vector<RuleSegment> rules;
  for (std::size_t i = 0; i < line_starts.size(); ++i) {
    const std::size_t next = i + 1 < line_starts.size() ? line_starts[i + 1] : text.size();
    const std::string_view block = cut_at_fence(text.substr(line_starts[i], next - line_starts[i]));
    const std::size_t block_end = line_starts[i] + block.size();
    // The rules that follow one another on the line where one ends, each read once. A rule after
    // the first is read no further than its closed body, so that a long line of rules costs what
    // it holds; one whose body stays open is read as the first is, and ends the line's rules.
    for (std::size_t start = line_starts[i]; start != std::string_view::npos;) {
      std::string_view segment = text.substr(start, block_end - start);
      bool open_body = false;
      if (start != line_starts[i]) {
        const std::size_t body = yara::body_end(segment);
        open_body = body == std::string_view::npos;
        segment = segment.substr(0, body);
      }
      segment = cut_rule_end(segment);
      rules.push_back({start, segment});
      const std::size_t end = start + segment.size();
      start = segment.ends_with('}') && !open_body ? header_after(text, end) : std::string_view::npos;
      if (start >= block_end) {
        start = std::string_view::npos;
      }
    }
  }
  return rules;
}

// Imports listed once each, in the order written.
struct ImportList {
  std::vector<std::string_view> statements;
  std::string text; // each statement on a line, then a blank line

  bool imports(std::string_view module) const {
    return std::any_of(statements.begin(), statements.end(),
                       [module](std::string_view statement) { return imported_module(statement) == module; });
  }
};

// The import and include lines that stand above a rule in its code block.
struct Imports {
  // Where they start, when nothing but such lines, blank lines and "//" comments comes between
  // the first of them and the rule: the page's own text from there is put before the rule.
  std::optional<std::size_t> run_start;
  // The statements themselves (shared by the rules below them), put before the rule when they do
  // not lead straight to it.
  std::shared_ptr<const ImportList> listed;
  // The code block: the number of lines above that open with "```".
  std::size_t block = 0;

  std::string before(std::string_view text, std::size_t rule_start) const {
    if (run_start) {
      return std::string(text.substr(*run_start, rule_start - *run_start));
    }
    return listed ? listed->text : std::string();
  }

  bool imports(std::string_view module) const { return listed && listed->imports(module); }
};

// The first import of a module in a text.
struct ModuleImport {
  std::string_view module;
  std::size_t at;
  std::string_view statement;

  bool operator<(const ModuleImport& other) const { return module < other.module; }
};

// The imports of a text's rules, and the modules the text imports anywhere.
struct TextImports {
  std::vector<Imports> of_rules;       // of each start, as imports_above tells
  std::vector<ModuleImport> by_module; // sorted by module, the first import of each

  // The first import of `module` before `pos`, if any.
  const ModuleImport* first_before(std::string_view module, std::size_t pos) const {
    const auto found = std::lower_bound(by_module.begin(), by_module.end(), ModuleImport{module, 0, {}});
    return found != by_module.end() && found->module == module && found->at < pos ? &*found : nullptr;
  }
};

// The imports of the rules starting at each of `starts` (in ascending order): the import and
// include statements of the lines above each in its code block, and of its own line before it. A
// line that opens with "```" ends a code block.
TextImports imports_above(std::string_view text, const std::vector<std::size_t>& starts) {
  TextImports found{std::vector<Imports>(starts.size()), {}};
  std::vector<std::string_view> lines; // the imports of the current code block, once each
  std::shared_ptr<const ImportList> listed;
  std::optional<std::size_t> run_start;
  std::size_t block = 0;
  std::size_t next = 0; // the first start not reached
  const auto take = [&](std::size_t begin, const std::vector<std::string_view>& statements) {
    if (!listed) {
      run_start = begin;
    }
    for (const std::string_view statement : statements) {
      if (const std::string_view module = imported_module(statement); !module.empty()) {
        found.by_module.push_back({module, static_cast<std::size_t>(statement.data() - text.data()), statement});
      }
      if (lines.size() < k_max_imports && std::find(lines.begin(), lines.end(), statement) == lines.end()) {
        lines.push_back(statement);
        ImportList list{lines, {}};
        for (const std::string_view each : lines) {
          list.text.append(each).append("\n");
        }
        list.text += "\n";
        listed = std::make_shared<const ImportList>(std::move(list));
      }
    }
  };
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    const std::string_view line = text.substr(begin, end - begin);
    if (next < starts.size() && starts[next] <= end) {
      // The imports that open the line of a header, if any, then each rule of the line: a rule
      // after the first has that one between it and any import.
      if (const std::vector<std::string_view> before = import_statements(text.substr(begin, starts[next] - begin));
          !before.empty()) {
        take(begin, before);
      }
      for (; next < starts.size() && starts[next] <= end; ++next) {
        found.of_rules[next] = {run_start, listed, block};
        run_start.reset();
      }
    } else if (line.starts_with("```")) {
      ++block;
      lines.clear();
      listed.reset();
      run_start.reset();
    } else if (const std::vector<std::string_view> statements = import_statements(line); !statements.empty()) {
      take(begin, statements);
    } else if (!text::is_blank(line) && !text::trim_start(line).starts_with("//")) {
      run_start.reset();
    }
    begin = end + 1;
  }
  // The first import of each module: sorted by module, then by place.
  std::stable_sort(found.by_module.begin(), found.by_module.end());
  found.by_module.erase(std::unique(found.by_module.begin(), found.by_module.end(),
                                    [](const ModuleImport& a, const ModuleImport& b) { return a.module == b.module; }),
                        found.by_module.end());
  return found;
}

// The most rules a rule takes with it: more than a published rule names, and a bound on how many
// times a text's rules are repeated in what is stored.
constexpr std::size_t k_max_carried_rules = 32;

// A rule the finder keeps: where its header starts, its text and the imports above it.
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

// The imports that `rule` and the rules it takes (`carried`) need from above its code block: of
// the modules their conditions use, those that its code block does not import above it and that
// the text imports before it, each by its first import there, in the order written.
std::vector<const ModuleImport*> imports_from_above(const TextImports& imports, const Kept& rule,
                                                    const std::vector<const Kept*>& carried) {
  std::vector<const ModuleImport*> needed;
  if (imports.by_module.empty()) {
    return needed;
  }
  const auto add_modules_of = [&](const Kept& each) {
    for (const std::string_view module : modules_in_condition(each.segment)) {
      const ModuleImport* first = imports.first_before(module, rule.start);
      if (first != nullptr && !rule.imports->imports(module) && needed.size() < k_max_imports &&
          std::find(needed.begin(), needed.end(), first) == needed.end()) {
        needed.push_back(first);
      }
    }
  };
  for (const Kept* each : carried) {
    add_modules_of(*each);
  }
  add_modules_of(rule);
  std::sort(needed.begin(), needed.end(), [](const ModuleImport* a, const ModuleImport* b) { return a->at < b->at; });
  return needed;
}

// The text stored for `rule`, which names the rules `carried` (in published order): with them
// and with the imports it needs from above its code block (`from_above`, each on a line and a
// blank line, first) it compiles on its own. As the page writes them when nothing else stands
// between them (from the imports above the first); else the imports of its code block, each
// carried rule and a blank line, then the rule.
std::string stored_with(std::string_view text, const Kept& rule, const std::vector<const Kept*>& carried,
                        const std::vector<const ModuleImport*>& from_above) {
  std::string stored;
  for (const ModuleImport* import : from_above) {
    stored.append(import->statement).append("\n");
  }
  if (!stored.empty()) {
    stored += "\n";
  }
  if (carried.empty()) {
    return stored.append(rule.imports->before(text, rule.start)).append(rule.segment);
  }
  bool one_stretch = true;
  for (std::size_t i = 0; i < carried.size() && one_stretch; ++i) {
    const std::size_t next_start = i + 1 < carried.size() ? carried[i + 1]->start : rule.start;
    one_stretch = only_imports_between(text.substr(carried[i]->end(), next_start - carried[i]->end()));
  }
  const Kept& first = *carried.front();
  if (one_stretch) {
    return stored.append(first.imports->before(text, first.start))
        .append(text.substr(first.start, rule.end() - first.start));
  }
  if (rule.imports->listed) {
    stored.append(rule.imports->listed->text);
  }
  for (const Kept* each : carried) {
    stored.append(each->segment).append("\n\n");
  }
  return stored.append(rule.segment);
}

// The name of the header that `segment` opens with, when its words are all in lower case.
std::optional<std::string_view> header_name(std::string_view segment) {
  if (const auto header = name_pattern().captures(segment)) {
    return header->get(1);
  }
  return std::nullopt;
}

} // namespace

std::vector<std::string> find_yara_blocks(std::string_view text, ProseLines prose,
                                          std::vector<ioc::TextSpan>* extents) {
  const std::vector<RuleSegment> segments = rule_segments(text);
  std::vector<std::size_t> starts;
  starts.reserve(segments.size());
  for (const RuleSegment& rule : segments) {
    starts.push_back(rule.start);
  }
  const TextImports imports = imports_above(text, starts);
  std::vector<Kept> kept;
  std::vector<YaraRuleRef> refs;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string_view segment = segments[i].segment;
    const Imports& above = imports.of_rules[i];
    // A code block keeps the lines the page draws, and so does a report's text: a rule on one line
    // there was written so.
    const bool lines_kept = prose == ProseLines::kept || above.block % 2 == 1;
    if (has_header(segment) && has_content(segment) && (lines_kept || !reads_as_joined_lines(segment))) {
      kept.push_back({segments[i].start, segment, &above});
      refs.push_back({header_name(segment), segment});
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
    rules.push_back(
        normalize_newlines(stored_with(text, kept[i], carried, imports_from_above(imports, kept[i], carried))));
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
  const std::vector<RuleSegment> segments = rule_segments(rule);
  if (!segments.empty()) {
    if (const auto name = header_name(segments.back().segment)) {
      return std::string(*name);
    }
  }
  return "yara_rule";
}

} // namespace cti::rules
