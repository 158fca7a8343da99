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

void require(bool holds, std::string_view what) {
  if (!holds) {
    fmt::print(stderr, "internal error: {}\n", what);
    std::abort();
  }
}

// The key of the two bytes `a` and `b` in the shift table: 12 bits, mixed so that the letter
// pairs of ordinary text spread over it.
std::size_t block_key(unsigned char a, unsigned char b) { return ((std::size_t{a} << 5U) ^ b) & 0xFFFU; }

// Three bytes folded into 16 bits: the code point itself where they are a character of three
// bytes (most CJK characters), so a CJK string rarely passes for another.
std::size_t triple_key(unsigned char a, unsigned char b, unsigned char c) {
  return ((std::size_t{a} & 0x0FU) << 12U) | ((std::size_t{b} & 0x3FU) << 6U) | (std::size_t{c} & 0x3FU);
}

std::vector<std::string> lower_case_copies(std::span<const std::string_view> texts) {
  std::vector<std::string> copies;
  for (const std::string_view t : texts) {
    copies.push_back(text::to_lower_ascii(t));
  }
  return copies;
}

// The character class of Unicode word characters, anchored.
const text::Regex& word_class() {
  static const text::Regex re = text::Regex::fixed(std::string("^") + std::string(text::k_word_char));
  return re;
}

// The end of the character at `pos` when `anchored_class` takes it, else npos. Characters outside
// ASCII are put to the patterns' engine itself: its Unicode tables can be older than those of the
// rest of the program, and the scans must answer as the patterns would.
std::size_t engine_class_at(std::string_view text, std::size_t pos, const text::Regex& anchored_class) {
  std::size_t end = pos;
  text::decode_at(text, end);
  const auto match = anchored_class.find(text.substr(pos, end - pos));
  return match && match->end == end - pos ? end : std::string_view::npos;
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

// ---- PrefixScan ----

PrefixScan::PrefixScan(std::span<const std::string> strings, Case letter_case) {
  for (unsigned c = 0; c < 256; ++c) {
    fold_[c] =
        letter_case == Case::insensitive ? ascii_lower(static_cast<unsigned char>(c)) : static_cast<unsigned char>(c);
  }
  if (strings.empty()) {
    return;
  }
  shortest_ = std::min_element(strings.begin(), strings.end(), [](const std::string& a, const std::string& b) {
                return a.size() < b.size();
              })->size();
  require(shortest_ >= 2, "a scanned string of fewer than two bytes");
  // A window of `shortest_` bytes whose last two bytes occur in no string's first `shortest_`
  // bytes holds no start; otherwise the nearest such place says how far the window may move.
  shifts_.fill(static_cast<unsigned char>(std::min<std::size_t>(shortest_ - 1, 255)));
  for (const std::string& s : strings) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t end = 1; end < shortest_; ++end) {
      unsigned char& shift = shifts_[block_key(bytes[end - 1], bytes[end])];
      shift = std::min(shift, static_cast<unsigned char>(std::min<std::size_t>(shortest_ - 1 - end, 255)));
    }
    heads_.set((std::size_t{bytes[0]} << 8U) | bytes[1]);
    if (s.size() == 2) {
      pairs_.set((std::size_t{bytes[0]} << 8U) | bytes[1]);
    } else {
      triples_.set(triple_key(bytes[0], bytes[1], bytes[2]));
    }
  }
}

std::size_t PrefixScan::next(std::string_view text, std::size_t pos) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  if (shortest_ == 0) {
    return std::string_view::npos;
  }
  for (std::size_t end = pos + shortest_ - 1; end < size;) {
    if (const unsigned char shift = shifts_[block_key(fold(bytes[end - 1]), fold(bytes[end]))]; shift != 0) {
      end += shift;
      continue;
    }
    const std::size_t start = end + 1 - shortest_;
    const unsigned char a = fold(bytes[start]);
    const unsigned char b = fold(bytes[start + 1]);
    const std::size_t head = (std::size_t{a} << 8U) | b;
    if (heads_[head] && (pairs_[head] || (start + 2 < size && triples_[triple_key(a, b, fold(bytes[start + 2]))]))) {
      return start;
    }
    ++end;
  }
  return std::string_view::npos;
}

// ---- Needles ----

namespace {

std::vector<std::string> longer_than_one(std::span<const std::string_view> needles) {
  std::vector<std::string> longer;
  for (const std::string_view needle : needles) {
    require(!needle.empty(), "an empty needle");
    if (needle.size() > 1) {
      longer.emplace_back(needle);
    }
  }
  return longer;
}

} // namespace

Needles::Needles(std::span<const std::string_view> needles)
    : longer_(longer_than_one(needles), PrefixScan::Case::sensitive) {
  for (const std::string_view needle : needles) {
    needles_.emplace_back(needle);
    if (needle.size() == 1) {
      singles_ += needle;
    }
  }
}

std::size_t Needles::next_candidate(std::string_view text, std::size_t pos) const {
  std::size_t next = longer_.next(text, pos);
  for (const char single : singles_) {
    next = std::min(next, text.find(single, pos));
  }
  return next;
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

WordTerms::WordTerms(std::initializer_list<std::string_view> terms)
    : terms_(lower_case_copies(std::span(terms.begin(), terms.size()))), scan_(terms_, PrefixScan::Case::insensitive),
      pattern_(word_regex(alternation_of(terms))) {
  for (std::size_t i = 0; i < terms_.size(); ++i) {
    const std::string& term = terms_[i];
    require(term.size() >= 2 && std::isalpha(static_cast<unsigned char>(term[0])) != 0 &&
                std::all_of(term.begin(), term.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }),
            fmt::format("word term {:?} must be ASCII, of two characters or more, and start with a letter", term));
    by_first_[static_cast<unsigned char>(term[0])].push_back(i);
  }
}

bool WordTerms::matches(std::string_view text) const {
  if (has_case_exceptions(text)) {
    return pattern_.is_match(text);
  }
  for (std::size_t pos = scan_.next(text, 0); pos != std::string_view::npos; pos = scan_.next(text, pos + 1)) {
    // Every term starts with a letter, so a match needs no word character before it.
    if (word_char_before(text, pos)) {
      continue;
    }
    for (const std::size_t index : by_first_[ascii_lower(byte_at(text, pos))]) {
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
  return pos - start > 1 && engine_class_at(text, start, word_class()) == pos;
}

bool word_char_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) {
    return false;
  }
  if (byte_at(text, pos) < 0x80) {
    return is_ascii_word(byte_at(text, pos));
  }
  return engine_class_at(text, pos, word_class()) != std::string_view::npos;
}

bool decimal_digit_at(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) {
    return false;
  }
  if (byte_at(text, pos) < 0x80) {
    return std::isdigit(byte_at(text, pos++)) != 0;
  }
  static const text::Regex digit = text::Regex::fixed(R"(^\d)");
  const std::size_t end = engine_class_at(text, pos, digit);
  if (end == std::string_view::npos) {
    return false;
  }
  pos = end;
  return true;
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
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // Blocks of ASCII are counted by a loop the compiler vectorises.
    if (text.size() - pos >= k_ascii_block && is_ascii_block(bytes + pos)) {
      std::size_t letters = 0;
      for (std::size_t i = 0; i < k_ascii_block; ++i) {
        letters += static_cast<unsigned char>((bytes[pos + i] | 0x20U) - 'a') < 26 ? 1 : 0;
      }
      count += letters;
      pos += k_ascii_block;
    } else if (bytes[pos] < 0x80) {
      count += static_cast<unsigned char>((bytes[pos] | 0x20U) - 'a') < 26 ? 1 : 0;
      ++pos;
    } else if (text::is_alphabetic(text::decode_at(text, pos))) {
      ++count;
    }
  }
  return count;
}

} // namespace cti::summarizer
