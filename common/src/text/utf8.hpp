#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The one UTF-8 decoder of the project. Well-formed means the Unicode definition: no overlong
// forms, no surrogates, nothing above U+10FFFF.
namespace cti::text {

// How much of an ill-formed sequence one U+FFFD stands for.
enum class Replacement {
  // One U+FFFD per byte: a cut or broken sequence never swallows the bytes that follow its
  // lead, which suits scanners that step through text character by character.
  each_byte,
  // One U+FFFD per maximal subpart (the lead byte and the continuation bytes that were still
  // possible), the usual practice when a whole text is made well-formed.
  maximal_subpart,
};

inline constexpr char32_t k_replacement_char = 0xFFFD;

// The code point that starts at `pos`, advancing `pos` past it. An ill-formed sequence yields
// U+FFFD and advances `pos` by as many bytes as `policy` says. `pos` must be below `text.size()`.
char32_t decode_at(std::string_view text, std::size_t& pos, Replacement policy = Replacement::each_byte);

// The bytes of the well-formed sequence that starts at `pos`, or 0 when the sequence there is
// ill-formed. `pos` must be below `text.size()`. Inline: scanners call it for every character
// of text in most scripts.
inline std::size_t well_formed_length_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  const auto continuation = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
  const std::size_t left = text.size() - pos;
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return left >= 2 && continuation(1) ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !continuation(1) || !continuation(2)) {
      return 0;
    }
    // No overlong form, no surrogate.
    return (b0 == 0xE0 && byte(1) < 0xA0) || (b0 == 0xED && byte(1) > 0x9F) ? 0 : 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !continuation(1) || !continuation(2) || !continuation(3)) {
      return 0;
    }
    // No overlong form, nothing above U+10FFFF.
    return (b0 == 0xF0 && byte(1) < 0x90) || (b0 == 0xF4 && byte(1) > 0x8F) ? 0 : 4;
  }
  return 0;
}

// Appends the UTF-8 sequence of `c`, a Unicode scalar value (no surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `bytes` with every ill-formed sequence replaced by U+FFFD (one per maximal subpart).
std::string to_valid_utf8(std::string_view bytes);

// `text` without a leading byte-order mark, which marks a file as UTF-8 and is no part of its text.
std::string_view without_bom(std::string_view text);

// The encoding that a byte-order mark at the start of a document names, by ICU's name ("UTF-8",
// "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"), and the mark's bytes, which are no part of its
// text. The one table of marks that pages and feeds are decoded by.
struct ByteOrderMark {
  const char* encoding;
  std::size_t size;
};
std::optional<ByteOrderMark> byte_order_mark(std::string_view bytes);

// Checks a text that arrives in pieces, a sequence possibly cut between two of them.
class Utf8Checker {
public:
  // False when the text so far cannot be the start of well-formed UTF-8.
  bool feed(std::string_view piece);
  // True when the whole text fed is well-formed, no sequence left cut at its end.
  bool complete() const { return cut_length_ == 0; }

private:
  char cut_[4] = {};
  std::size_t cut_length_ = 0; // bytes of a sequence that the last piece cut
  std::size_t cut_needs_ = 0;  // the bytes its lead byte announces
};

} // namespace cti::text
