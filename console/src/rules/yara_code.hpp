#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// Reading YARA rule text as code: what lies outside its strings, regular expressions and
// comments, and the names its conditions use.
namespace cti::rules {

// The position of the byte that closes the string or regular expression opened at `open` by
// `quote`, or of the end of its line: neither spans lines in a YARA rule.
std::size_t yara_literal_end(std::string_view text, std::size_t open, char quote);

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
      i = yara_literal_end(text, i, text[i]);
    } else if (stop(i)) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The position of the first `keyword` (say "condition:") from `from` on in the code of `text`,
// standing as a word of its own (no identifier character right before it), or npos.
std::size_t find_keyword(std::string_view text, std::string_view keyword, std::size_t from = 0);

// A rule named in a condition: a rule's identifier, or the prefix of a set of rules
// ("Helper*" in "any of (Helper*)").
struct NamedRule {
  std::string_view name;
  bool prefix = false;
};

// The identifiers that the condition of the rule `rule` (one rule's text) could name rules by:
// each word of its code after "condition:" that is no string's ("$a", "#a", "@a", "!a"), no
// module's or field's (followed by ".", "(" or "["), and no part of a number or of another word.
// Keywords are among them: no rule can be named so.
std::vector<NamedRule> names_in_condition(std::string_view rule);

// A rule of a text, as the rules that name it see it.
struct YaraRuleRef {
  std::size_t block = 0;                // the code block it stands in
  std::optional<std::string_view> name; // its header's identifier
  std::string_view text;                // the rule, from its header to its end
};

// For each rule of `rules` (in the order of their text), the rules that it names and that the
// rules it names name in turn, each standing before the rule that names it in the same code
// block (as a rule can only name rules above it), in the order of `rules`. A name given to two
// rules above names the nearer one; a set ("Helper*") names every rule above whose name starts so.
// Empty when a rule names none of them, or more than `limit` (or costs more than a bounded look-up).
std::vector<std::vector<std::size_t>> rules_named(const std::vector<YaraRuleRef>& rules, std::size_t limit);

} // namespace cti::rules
