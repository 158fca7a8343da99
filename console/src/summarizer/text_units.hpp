#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "summarizer/text_scan.hpp"
#include "text/regex.hpp"

// The small text measures and shapes that the summary builders and site cleaners share.
namespace cti::summarizer {

// `pattern` with `\b`, `\w` and `\W` read by Unicode's word definition (letters in the
// Alphabetic sense, marks, decimal digits, connector punctuation, join controls) instead of the
// engine's narrower one. `\W` must not stand inside a character class.
std::string unicode_words(std::string_view pattern);

// One of the program's own patterns, with `unicode_words` applied, compiled.
text::Regex word_regex(std::string_view pattern);

// `text` with every no-break space (U+00A0) made a plain space.
std::string replace_nbsp(std::string_view text);

// `text` with its runs of spaces, tabs and carriage returns made one space.
std::string collapse_blanks(std::string_view text);

// `line` trimmed, its runs of spaces, tabs and carriage returns made one space.
std::string normalise_line(std::string_view line);

// Paragraphs taken line by line: each run of non-empty lines, joined with one space.
class ParagraphJoiner {
public:
  void add(std::string line);
  std::vector<std::string> paragraphs() &&;

private:
  void end_paragraph();

  std::vector<std::string> paragraphs_;
  std::string current_;
};

// Paragraphs: each run of consecutive non-empty `lines`, joined with one space.
std::vector<std::string> join_paragraphs(std::span<const std::string> lines);

// The paragraphs of `text` whose lines are normalised with `normalise_line`.
std::vector<std::string> normalised_paragraphs(std::string_view text);

// The number of maximal runs of non-white-space characters, counted up to `limit`.
std::size_t word_count(std::string_view text, std::size_t limit = std::numeric_limits<std::size_t>::max());

// True when `text` contains any of `needles` (byte-exact).
bool contains_any(std::string_view text, std::span<const std::string_view> needles);

// `items` joined with `separator`.
std::string join(std::span<const std::string> items, std::string_view separator);

// The texts of `paragraphs` that `drop` refuses, each once: a text whose lower case is already
// among the kept ones goes too. Letter case is kept.
std::vector<std::string> keep_unique(std::span<const std::string> paragraphs,
                                     const std::function<bool(std::string_view)>& drop);

// `paragraphs[start]` followed by at most two further paragraphs, each after a blank line and
// only while the passage is at most 1799 bytes long; a paragraph that crosses the limit stays
// whole.
std::string passage_from(std::span<const std::string> paragraphs, std::size_t start);

// Any of the words of cookie-consent and privacy boxes, as whole words in any letter case:
// "(?i)\b(cookie|cookies|consent|privacy|gdpr|preferences)\b".
const WordTerms& consent_words();

// True for a line of at most 40 characters, all white space, punctuation, symbols or underscores:
// "^(?:_|[^\w]){0,40}$" with Unicode's word class.
bool is_symbol_line(std::string_view line);

} // namespace cti::summarizer
