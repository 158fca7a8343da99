#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "yara/code.hpp"

// Reading YARA rule text as code: the names its conditions use (the scanner of its strings,
// regular expressions and comments is yara/code.hpp).
namespace cti::rules {

// The finders read YARA code through the common scanner.
using yara::find_in_code;
using yara::find_keyword;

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

// The modules that the condition of the rule `rule` uses: each word of its code after
// "condition:" that a "." follows ("pe" of "pe.is_pe", "math" of "math.entropy(0, filesize)"),
// and that is no part of another word or of a number. A variable's fields give words too
// ("section" of "section.name"): only an import names a module. Once each, in the order of their
// first use.
std::vector<std::string_view> modules_in_condition(std::string_view rule);

// A rule of a text, as the rules that name it see it.
struct YaraRuleRef {
  std::optional<std::string_view> name; // its header's identifier
  std::string_view text;                // the rule, from its header to its end
};

// For each rule of `rules` (in the order of their text), the rules that it names and that the
// rules it names name in turn, each standing before the rule that names it in the text (as a rule
// can only name rules above it), whatever code blocks part them, in the order of `rules`. A name
// given to two rules above names the nearer one; a set ("Helper*") names every rule above whose
// name starts so. Empty when a rule names none of them, or more than `limit` (or costs more than a
// bounded look-up).
std::vector<std::vector<std::size_t>> rules_named(const std::vector<YaraRuleRef>& rules, std::size_t limit);

} // namespace cti::rules
