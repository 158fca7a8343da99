#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Reading YARA rule text as code: what lies outside its strings, regular expressions and
// comments, and where its rules start and end. The console's rule finders and the desktop's rule
// bundle read rules through these.
namespace cti::yara {

// An identifier's first character, and any of its others.
bool is_identifier_start(char c);
bool is_identifier_char(char c);

// The position of the byte that closes the string or regular expression opened at `open` by
// `quote`, or of the end of its line: neither spans lines in a YARA rule.
std::size_t literal_end(std::string_view text, std::size_t open, char quote);

// True when the "/" at `pos` opens a regular expression: one given as a string's value
// ("$r = /.../") or matched against ("matches /.../").
bool opens_regex(std::string_view text, std::size_t pos);

// The first position from `from` on of rule code (outside strings, regular expressions and
// comments) at which `stop` holds, or npos.
template <class Stop> std::size_t find_in_code(std::string_view text, std::size_t from, Stop stop) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("//") || rest.starts_with("/*")) {
      const std::size_t close = rest[1] == '/' ? text.find('\n', i) : text.find("*/", i + 2);
      if (close == std::string_view::npos) {
        return close;
      }
      i = rest[1] == '/' ? close : close + 1;
    } else if (text[i] == '"' || (text[i] == '/' && opens_regex(text, i))) {
      i = literal_end(text, i, text[i]);
    } else if (stop(i)) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The position of the first `keyword` (say "condition:") from `from` on in the code of `text`,
// standing as a word of its own (no identifier character right before it), or npos.
std::size_t find_keyword(std::string_view text, std::string_view keyword, std::size_t from = 0);

// Just after the "}" that closes the first "{" of `rule` (a rule's text from its header on),
// braces in strings, regular expressions and comments left out; npos when the body is not closed.
std::size_t body_end(std::string_view rule);

// One rule defined in a YARA text: from its header, "private" and "global" included, to the "}"
// that closes its body.
struct RuleDefinition {
  std::size_t start = 0;
  std::size_t end = 0; // just after the "}"
  std::string_view name;

  std::string_view text(std::string_view whole) const { return whole.substr(start, end - start); }
};

// The rules that `text` defines, in order: each "rule" of its code followed by white space and an
// identifier, up to the end of its body. The list ends before a rule whose body is not closed.
std::vector<RuleDefinition> rule_definitions(std::string_view text);

} // namespace cti::yara
