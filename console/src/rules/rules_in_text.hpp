#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "ioc/provenance.hpp"
#include "util/error.hpp"

// Detection rules that an article publishes in its text: YARA rules, Sigma rules written in
// YAML and Snort/Suricata rules, found by their shapes and stored as artifacts of the item.
namespace cti::rules {

// The normal form of a rule text: every "\r\n" and then every other "\r" made "\n", trailing
// white space removed from every line, each line ended by "\n", and the whole trimmed.
std::string normalize_newlines(std::string_view text);

// How the lines of a text that the rule finders read stand outside its code blocks (between lines
// that open with "```", which keep the lines their page draws).
enum class ProseLines {
  may_run_together, // a page's prose, which may draw a rule's lines without their breaks
  kept,             // a report's text: every line where the report draws it
};

// Each finder below adds to `extents`, when given, where each rule it finds stands in `text`: the
// rule's own text, from its first line (a YARA rule's header) to its end, without what is stored
// with it.

// The YARA rules of `text` in normal form, sorted byte-wise, without repeats: from each rule
// header ("rule" and a name, after "private", "global" or both, the words parted by blanks) up to
// the first "}" after its "condition:" (else to the next header or the end), kept when it has a
// header line and one of the usual section or string words, and, where `prose` may run lines
// together, is not the lines of a rule run together into one (a rule written on one line, a blank
// between its parts, is kept; in a code block any rule on one line is). A header starts a line, or
// follows, a blank between, the "}" that ends a rule or import statements on its line ("rule A {
// condition: true } rule B { condition: A }"). A rule keeps what it would not compile without:
// - the "import" and "include" lines above it in its code block (up to a line that opens with
//   "```"), and those before it on its line: from the first of them as written when only such
//   lines, blank lines and "//" comments come between, else those lines once each and a blank
//   line;
// - the rules before it in the text that its condition names ("Helper", "1 of (A, B)", "any of
//   (Helper*)"), and those they name, in the order written (at most 32, else none), whatever code
//   blocks part them: as written from the imports above the first when only import lines, blank
//   lines and "//" comments stand between them and the rule, else the imports of its code block,
//   each of them and a blank line;
// - the imports of the modules their conditions use ("pe" of "pe.is_pe") that its code block does
//   not give above it, from the text before it (another code block's, a paragraph's): first, each
//   on a line, in the order written, and a blank line.
// A rule that names a rule or a module the text does not give before it is kept as written.
std::vector<std::string> find_yara_blocks(std::string_view text, ProseLines prose = ProseLines::may_run_together,
                                          std::vector<ioc::TextSpan>* extents = nullptr);

// The name in the rule's last header (the rule's own, below the rules it takes with it), or
// "yara_rule" when that header's words are not all in lower case.
std::string yara_rule_name(std::string_view rule);

// True when `text` has a "detection:" line and reads as exactly one YAML document whose top
// level is a mapping with the key "detection", whose value is not empty, and the key "title" or
// "logsource". Text that is not YAML, a repeated key included, gives false.
bool looks_like_sigma(std::string_view text);

// The Sigma rules of `text` in normal form, sorted byte-wise, without repeats: fenced yaml/yml
// blocks, blocks that begin at a "title:" line, and the lines around each "detection:" line.
std::vector<std::string> find_sigma_blocks(std::string_view text, std::vector<ioc::TextSpan>* extents = nullptr);

// The rule's top-level "title" when it is a non-blank string, else the text of its first title
// line, else "sigma_rule".
std::string sigma_rule_name(std::string_view rule);

// The Snort/Suricata rules of `text` in normal form, in the order found, without repeats: from
// a line that starts with an action and a protocol up to the line that closes its parentheses.
std::vector<std::string> find_snort_rules(std::string_view text, std::vector<ioc::TextSpan>* extents = nullptr);

// The rule's msg text, else "sid:" and its first sid, else "snort_rule".
std::string snort_rule_name(std::string_view rule);

// The kinds of detection rules found in texts, stored as the artifact kinds 'yara', 'sigma' and
// 'snort'.
enum class RuleKind { yara, sigma, snort };

// A detection rule found in a text, as it is stored.
struct FoundRule {
  RuleKind kind;
  std::string name;
  std::string content;
};

// The YARA, then the Sigma, then the Snort rules of `text`, each with its name; `prose` tells
// how its lines stand outside its code blocks. Where they stand is put in `extents`, when given:
// sorted, none overlapping or touching another.
std::vector<FoundRule> find_rules(std::string_view text, ProseLines prose = ProseLines::may_run_together,
                                  std::vector<ioc::TextSpan>* extents = nullptr);

// Stores `rules` in order as artifacts of item `item_id` (a rule already stored for the item
// under its kind is skipped) and returns the number added. No transaction of its own: the first
// failed insert ends the call, and the rows inserted before it stay.
Result<std::uint64_t> store_rules(db::Db& db, std::int64_t item_id, const std::vector<FoundRule>& rules);

// Stores the rules of `text` as artifacts of item `item_id`; the number added.
Result<std::uint64_t> extract_rules_from_text(db::Db& db, std::int64_t item_id, std::string_view text);

} // namespace cti::rules
