#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode-aware text helpers over UTF-8, decoded by text/utf8.hpp. Ill-formed bytes never stop
// them: each such byte counts as one character (U+FFFD) and is never white space or a letter.
namespace cti::text {

// Unicode character properties (ICU).
bool is_white_space(char32_t c);   // White_Space
bool is_alphabetic(char32_t c);    // Alphabetic
bool is_uppercase(char32_t c);     // Uppercase
bool is_lowercase(char32_t c);     // Lowercase
bool is_decimal_digit(char32_t c); // General category Nd, as \d matches
// A word character of Unicode regular expressions: Alphabetic, a mark, a decimal digit,
// connector punctuation ("_") or a join control.
bool is_word_char(char32_t c);

// `text` without leading and trailing Unicode White_Space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// True when `text` is empty or all Unicode White_Space.
bool is_blank(std::string_view text);

// The full Unicode lower-case mapping of `text` (root locale: "İ" gives "i̇", a final "Σ"
// gives "ς"). Ill-formed bytes are copied unchanged.
std::string to_lower(std::string_view text);

// The full lower-case mapping of a text (as to_lower gives it), with the way back from byte
// offsets in the lower-cased text to byte offsets in the original. Characters whose lower case
// has another length (such as "İ", two bytes, to "i̇", three) are mapped as a whole, so an
// offset taken back never splits a character of the original.
class LowerCased {
public:
  explicit LowerCased(std::string_view original);

  const std::string& text() const { return lower_; }

  // The start in the original of the character whose lower case holds byte `offset` of
  // text(); where `offset` is a character boundary of both, its counterpart.
  std::size_t source_floor(std::size_t offset) const { return to_source(offset, false); }
  // As source_floor, but the end of that character when `offset` falls inside its lower case.
  std::size_t source_ceil(std::size_t offset) const { return to_source(offset, true); }

private:
  // One character whose lower case differs from it.
  struct Change {
    std::size_t lower = 0;
    std::size_t lower_size = 0;
    std::size_t source = 0;
    std::size_t source_size = 0;
  };

  std::size_t to_source(std::size_t offset, bool round_up) const;

  std::string lower_;
  std::size_t source_size_ = 0;
  std::vector<Change> changes_; // in text order
};

// The largest character boundary at or below `index` (`text.size()` when `index` is past it).
std::size_t floor_char_boundary(std::string_view text, std::size_t index);

// The longest prefix of `text` of at most `max_bytes` bytes that does not split a character.
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);

// The number of characters (code points; an ill-formed byte counts as one).
std::size_t char_count(std::string_view text);

// The number of characters with the Unicode Alphabetic property (an ill-formed byte has none).
std::size_t letter_count(std::string_view text);

// The lines of `text`: split at "\n", a "\r" right before the "\n" removed with it; a final
// "\n" does not start an empty last line, and an empty text has no lines.
std::vector<std::string_view> lines(std::string_view text);

// The words of `text`: maximal runs of characters that are not Unicode White_Space.
std::vector<std::string_view> split_whitespace(std::string_view text);

} // namespace cti::text
