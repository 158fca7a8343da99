#include "text/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace cti::text {

namespace {

struct Sequence {
  char32_t code = k_replacement_char;
  // Bytes of the well-formed sequence, or of the maximal subpart when it is ill-formed.
  std::size_t length = 1;
  bool well_formed = false;
};

Sequence decode_sequence(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    return {b0, 1, true};
  }
  std::size_t need = 0;
  // The range of the first continuation byte; it excludes overlong forms, surrogates and
  // code points above U+10FFFF.
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  char32_t code = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    code = b0 & 0x0F;
    lo = b0 == 0xE0 ? 0xA0 : 0x80;
    hi = b0 == 0xED ? 0x9F : 0xBF;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    code = b0 & 0x07;
    lo = b0 == 0xF0 ? 0x90 : 0x80;
    hi = b0 == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) {
      return {k_replacement_char, k, false};
    }
    const std::uint8_t b = byte(pos + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
      return {k_replacement_char, k, false};
    }
    code = (code << 6) | (b & 0x3F);
  }
  return {code, need + 1, true};
}

// The end of the run of ASCII bytes that starts at `pos`.
std::size_t ascii_run_end(std::string_view s, std::size_t pos) {
  const auto it = std::find_if(s.begin() + static_cast<std::ptrdiff_t>(pos), s.end(),
                               [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; });
  return static_cast<std::size_t>(it - s.begin());
}

} // namespace

char32_t decode_at(std::string_view text, std::size_t& pos, Replacement policy) {
  const Sequence seq = decode_sequence(text, pos);
  pos += seq.well_formed || policy == Replacement::maximal_subpart ? seq.length : 1;
  return seq.code;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while ((pos = ascii_run_end(text, pos)) < text.size()) {
    const Sequence seq = decode_sequence(text, pos);
    if (!seq.well_formed) {
      return false;
    }
    pos += seq.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t ascii_end = ascii_run_end(bytes, pos);
    out.append(bytes.substr(pos, ascii_end - pos));
    pos = ascii_end;
    if (pos == bytes.size()) {
      break;
    }
    const Sequence seq = decode_sequence(bytes, pos);
    if (seq.well_formed) {
      out.append(bytes.substr(pos, seq.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    pos += seq.length;
  }
  return out;
}

} // namespace cti::text
