/*
 * Checks UTF-8 and repairs it with U+FFFD. Both entry points walk the text with sequence_length,
 * which classifies the lead byte and checks each continuation byte against the range the Unicode
 * standard allows.
 */
#include "util/utf8.hpp"

#include <cstdint>

namespace cti::utf8 {

namespace {

// Length of the well-formed sequence starting at `i`, or 0 when it is ill-formed; on failure
// `consumed` is the length of the maximal subpart to replace by one U+FFFD.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& consumed) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  consumed = 1;
  if (b0 < 0x80) {
    return 1;
  }
  std::size_t need = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  // C0 and C1 could only start overlong two-byte forms, so two-byte leads start at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2;
    // After E0 the second byte starts at A0 to exclude overlong forms. After ED it stops at 9F to
    // exclude surrogates. After F0 it starts at 90, and after F4 it stops at 8F, so code points
    // stay at or below U+10FFFF.
    lo = 0xA0;
  } else if (b0 >= 0xE1 && b0 <= 0xEC) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (b0 >= 0xEE && b0 <= 0xEF) {
    need = 2;
  } else if (b0 == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the text is ill-formed; `consumed` then covers the valid
    // bytes read so far.
    if (i + k >= s.size()) {
      return 0;
    }
    const std::uint8_t b = byte(i + k);
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      return 0;
    }
    // `consumed` grows with each accepted byte. So E2 82 followed by 'A' gives consumed 2: one
    // U+FFFD replaces both bytes, and 'A' is read next.
    consumed = k + 1;
  }
  return need + 1;
}

} // namespace

bool is_valid(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t consumed = 0;
    const std::size_t len = sequence_length(text, i, consumed);
    if (len == 0) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t len = sequence_length(bytes, i, consumed);
    if (len == 0) {
      // The UTF-8 bytes of U+FFFD. `consumed` is at least 1, so the loop always advances.
      out += "\xEF\xBF\xBD";
      i += consumed;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

} // namespace cti::utf8
