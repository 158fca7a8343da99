#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/regex.hpp"

// Byte scans that answer the site cleaners' literal and word tests in one pass over a text, with
// exactly the answers of the substring searches and regular expressions they stand for.
namespace cti::summarizer {

// True when `text` holds one of the three characters whose case mappings join ASCII letters
// with characters outside ASCII: "İ" (whose lower case is "i" and a combining dot), "ſ" (which
// a case-insensitive pattern takes for "s") and the Kelvin sign (lower case and caseless "k").
bool has_case_exceptions(std::string_view text);

// A lower-case copy of `text` that answers tests for ASCII substrings, prefixes and equality as
// `text::to_lower(text)` does: the ASCII lower case, or the full one where a case exception
// makes them differ.
std::string lower_for_ascii_tests(std::string_view text);

// Where one of a set of byte strings of two bytes or more may start in a text. The scan looks
// at two bytes at a time and moves on by as many bytes as no string allows there (the
// Wu-Manber scheme), so on ordinary text it reads a fraction of the positions; the candidates it
// stops at still need comparing. Bytes are mapped through an ASCII lower-casing first when
// `Case::insensitive`.
class PrefixScan {
public:
  enum class Case { sensitive, insensitive };

  // `strings`: each of two bytes or more, in lower case when `letter_case` is insensitive.
  PrefixScan(std::span<const std::string> strings, Case letter_case);

  // The first position at or after `pos` where one of the strings may start; npos when there is
  // none.
  std::size_t next(std::string_view text, std::size_t pos) const;

private:
  unsigned char fold(unsigned char c) const { return fold_[c]; }

  std::array<unsigned char, 256> fold_{};
  std::size_t shortest_ = 0;
  std::array<unsigned char, 4096> shifts_{}; // by two bytes ending a window of `shortest_`
  std::bitset<65536> heads_;                 // the first two bytes of every string
  std::bitset<65536> pairs_;                 // strings of two bytes
  std::bitset<65536> triples_;               // the first three bytes of the longer ones, folded
};

// A set of byte strings found in one pass over a text (case-sensitive).
class Needles {
public:
  // `needles`: none empty.
  Needles(std::initializer_list<std::string_view> needles) : Needles(std::span(needles.begin(), needles.size())) {}
  explicit Needles(std::span<const std::string_view> needles);

  struct Hit {
    std::size_t pos = 0;
    std::size_t needle = 0; // index in the list given
  };

  // The leftmost occurrence at or after `from` of any needle (the first needle of the list
  // where two start at the same place).
  std::optional<Hit> find(std::string_view text, std::size_t from = 0) const;
  // True when `text` contains any needle.
  bool any_in(std::string_view text) const { return find(text).has_value(); }
  // How many of the needles occur in `text`, each counted once.
  std::size_t count_in(std::string_view text) const;

private:
  // The first position at or after `pos` where a needle may start; npos when there is none.
  std::size_t next_candidate(std::string_view text, std::size_t pos) const;

  std::vector<std::string> needles_;
  std::string singles_; // the needles of one byte
  PrefixScan longer_;   // the others
};

// The Unicode whole-word, case-insensitive alternation "(?i)\b(?:t1|t2|...)\b" of `terms`
// (ASCII, each of two characters or more and starting with a letter), answered by a scan, or by
// the pattern itself where a case exception makes ASCII case folding fall short.
class WordTerms {
public:
  WordTerms(std::initializer_list<std::string_view> terms);

  // True when the pattern matches anywhere in `text`.
  bool matches(std::string_view text) const;

private:
  std::vector<std::string> terms_;                       // lower case
  std::array<std::vector<std::size_t>, 128> by_first_{}; // term indices by lower-case first byte
  PrefixScan scan_;
  text::Regex pattern_;
};

// True when the character that ends at byte `pos` of `text` is a Unicode word character by the
// tables of the patterns' engine (an ill-formed byte is none, and neither is the start of the
// text).
bool word_char_before(std::string_view text, std::size_t pos);

// True when the character that starts at byte `pos` of `text` is a Unicode word character by the
// tables of the patterns' engine (an ill-formed byte is none, and neither is the end of the text).
bool word_char_at(std::string_view text, std::size_t pos);

// True when the character that starts at byte `pos` of `text` is a decimal digit as "\d" of the
// patterns' engine takes it; `pos` then moves past it.
bool decimal_digit_at(std::string_view text, std::size_t& pos);

// The size of the blocks that the scans test whole for being ASCII.
inline constexpr std::size_t k_ascii_block = 32;

// True when the `k_ascii_block` bytes at `bytes` are all ASCII.
inline bool is_ascii_block(const unsigned char* bytes) {
  unsigned char all = 0;
  for (std::size_t i = 0; i < k_ascii_block; ++i) {
    all |= bytes[i];
  }
  return all < 0x80;
}

// The length in bytes of the Unicode White_Space character that starts at byte `pos` of `text`,
// 0 when another character (or an ill-formed byte) starts there.
std::size_t white_space_length(std::string_view text, std::size_t pos);

// The number of characters of `text` with the Unicode Alphabetic property.
std::size_t count_letters(std::string_view text);

} // namespace cti::summarizer
