#include "summarizer/text_scan.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "summarizer/text_units.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace cti::summarizer {

namespace {

unsigned char byte_at(std::string_view text, std::size_t pos) { return static_cast<unsigned char>(text[pos]); }

constexpr bool is_ascii_word(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

unsigned char ascii_lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// True when `text` at `pos` reads `term` (lower-case ASCII) in either case.
bool equals_ignoring_case_at(std::string_view text, std::size_t pos, std::string_view term) {
  if (text.size() - pos < term.size()) {
    return false;
  }
  for (std::size_t i = 0; i < term.size(); ++i) {
    if (ascii_lower(byte_at(text, pos + i)) != static_cast<unsigned char>(term[i])) {
      return false;
    }
  }
  return true;
}

enum class ByteClass : unsigned char { other, word, outside_ascii };

constexpr std::array<ByteClass, 256> k_byte_classes = [] {
  std::array<ByteClass, 256> classes{};
  for (unsigned c = 0; c < 256; ++c) {
    classes[c] = c >= 0x80                                      ? ByteClass::outside_ascii
                 : is_ascii_word(static_cast<unsigned char>(c)) ? ByteClass::word
                                                                : ByteClass::other;
  }
  return classes;
}();

void require(bool holds, std::string_view what) {
  if (!holds) {
    fmt::print(stderr, "internal error: {}\n", what);
    std::abort();
  }
}

// The first two bytes at `pos`.
std::size_t pair_key(std::string_view text, std::size_t pos) {
  return (std::size_t{byte_at(text, pos)} << 8U) | byte_at(text, pos + 1);
}

// The first three bytes at `pos` folded into 16 bits: the code point itself where they are a
// character of three bytes (most CJK characters), so a CJK needle rarely passes for another.
std::size_t triple_key(std::string_view text, std::size_t pos) {
  return ((std::size_t{byte_at(text, pos)} & 0x0FU) << 12U) | ((std::size_t{byte_at(text, pos + 1)} & 0x3FU) << 6U) |
         (std::size_t{byte_at(text, pos + 2)} & 0x3FU);
}

} // namespace

bool has_case_exceptions(std::string_view text) {
  // Lead bytes start these sequences, so a match is always the whole character.
  return text.find("\xC4\xB0") != std::string_view::npos || text.find("\xC5\xBF") != std::string_view::npos ||
         text.find("\xE2\x84\xAA") != std::string_view::npos;
}

std::string lower_for_ascii_tests(std::string_view text) {
  // Every other character outside ASCII lower-cases to characters outside ASCII, so the ASCII
  // runs of the full lower case are those of the ASCII one.
  return has_case_exceptions(text) ? text::to_lower(text) : text::to_lower_ascii(text);
}

// ---- Needles ----

Needles::Needles(std::span<const std::string_view> needles) {
  for (const std::string_view needle : needles) {
    require(!needle.empty(), "an empty needle");
    needles_.emplace_back(needle);
    first_[static_cast<unsigned char>(needle[0])] = true;
    if (needle.size() == 1) {
      single_[static_cast<unsigned char>(needle[0])] = true;
    } else if (needle.size() == 2) {
      pairs_.set(pair_key(needle, 0));
    } else {
      triples_.set(triple_key(needle, 0));
    }
  }
}

std::size_t Needles::next_candidate(std::string_view text, std::size_t pos) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (; pos < size; ++pos) {
    const unsigned char c = bytes[pos];
    if (first_[c] && (single_[c] || (pos + 1 < size && pairs_[pair_key(text, pos)]) ||
                      (pos + 2 < size && triples_[triple_key(text, pos)]))) {
      return pos;
    }
  }
  return std::string_view::npos;
}

std::optional<Needles::Hit> Needles::find(std::string_view text, std::size_t from) const {
  for (std::size_t pos = next_candidate(text, from); pos != std::string_view::npos;
       pos = next_candidate(text, pos + 1)) {
    for (std::size_t i = 0; i < needles_.size(); ++i) {
      if (text.substr(pos, needles_[i].size()) == needles_[i]) {
        return Hit{pos, i};
      }
    }
  }
  return std::nullopt;
}

std::size_t Needles::count_in(std::string_view text) const {
  std::vector<bool> found(needles_.size());
  std::size_t count = 0;
  for (std::size_t pos = next_candidate(text, 0); pos != std::string_view::npos && count < needles_.size();
       pos = next_candidate(text, pos + 1)) {
    for (std::size_t i = 0; i < needles_.size(); ++i) {
      if (!found[i] && text.substr(pos, needles_[i].size()) == needles_[i]) {
        found[i] = true;
        ++count;
      }
    }
  }
  return count;
}

// ---- WordTerms ----

namespace {

std::string alternation_of(std::initializer_list<std::string_view> terms) {
  std::string pattern = R"((?i)\b(?:)";
  for (const std::string_view& term : terms) {
    if (&term != terms.begin()) {
      pattern += '|';
    }
    pattern += text::escape(term);
  }
  return pattern + R"()\b)";
}

} // namespace

WordTerms::WordTerms(std::initializer_list<std::string_view> terms) : pattern_(word_regex(alternation_of(terms))) {
  for (const std::string_view term : terms) {
    const auto first = static_cast<unsigned char>(term.empty() ? '\0' : term[0]);
    require(first < 0x80 && std::isalpha(first) != 0 &&
                std::all_of(term.begin(), term.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }),
            fmt::format("word term {:?} must be ASCII and start with a letter", std::string(term)));
    by_first_[ascii_lower(first)].push_back(terms_.size());
    starts_[ascii_lower(first)] = true;
    starts_[ascii_lower(first) - ('a' - 'A')] = true;
    terms_.push_back(text::to_lower_ascii(term));
  }
}

bool WordTerms::matches(std::string_view text) const {
  if (has_case_exceptions(text)) {
    return pattern_.is_match(text);
  }
  // Every term starts with a letter, so a match starts where no word character stands before;
  // the character before is known without decoding when it is ASCII.
  ByteClass before = ByteClass::other;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const unsigned char c = byte_at(text, pos);
    const ByteClass here = k_byte_classes[c];
    const bool candidate = here == ByteClass::word && before != ByteClass::word && starts_[c] &&
                           (before == ByteClass::other || !word_char_before(text, pos));
    before = here;
    if (!candidate) {
      continue;
    }
    for (const std::size_t index : by_first_[ascii_lower(c)]) {
      const std::string& term = terms_[index];
      if (equals_ignoring_case_at(text, pos, term) &&
          is_ascii_word(static_cast<unsigned char>(term.back())) != word_char_at(text, pos + term.size())) {
        return true;
      }
    }
  }
  return false;
}

// ---- characters ----

bool word_char_before(std::string_view text, std::size_t pos) {
  if (pos == 0) {
    return false;
  }
  if (byte_at(text, pos - 1) < 0x80) {
    return is_ascii_word(byte_at(text, pos - 1));
  }
  // Back to the lead byte; a sequence that does not end exactly at `pos` leaves an ill-formed
  // byte right before it.
  const std::size_t lowest = pos >= 4 ? pos - 4 : 0;
  std::size_t start = pos - 1;
  while (start > lowest && (byte_at(text, start) & 0xC0U) == 0x80U) {
    --start;
  }
  std::size_t end = start;
  const char32_t c = text::decode_at(text, end);
  return end == pos && text::is_word_char(c);
}

bool word_char_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) {
    return false;
  }
  if (byte_at(text, pos) < 0x80) {
    return is_ascii_word(byte_at(text, pos));
  }
  return text::is_word_char(text::decode_at(text, pos));
}

std::size_t white_space_length(std::string_view text, std::size_t pos) {
  const unsigned char c = byte_at(text, pos);
  if (c < 0x80) {
    return c == ' ' || (c >= '\t' && c <= '\r') ? 1 : 0;
  }
  // The White_Space characters outside ASCII: U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
  // U+2029, U+202F, U+205F and U+3000.
  const std::string_view rest = text.substr(pos, 3);
  const unsigned char second = rest.size() > 1 ? byte_at(rest, 1) : 0;
  const unsigned char third = rest.size() > 2 ? byte_at(rest, 2) : 0;
  switch (c) {
  case 0xC2:
    return second == 0x85 || second == 0xA0 ? 2 : 0;
  case 0xE1:
    return second == 0x9A && third == 0x80 ? 3 : 0;
  case 0xE2:
    return (second == 0x80 && ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF)) ||
                   (second == 0x81 && third == 0x9F)
               ? 3
               : 0;
  case 0xE3:
    return second == 0x80 && third == 0x80 ? 3 : 0;
  default:
    return 0;
  }
}

std::size_t count_letters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char c = byte_at(text, pos);
    if (c < 0x80) {
      count += ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z' ? 1 : 0;
      ++pos;
    } else if (text::is_alphabetic(text::decode_at(text, pos))) {
      ++count;
    }
  }
  return count;
}

} // namespace cti::summarizer
