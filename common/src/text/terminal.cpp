#include "text/terminal.hpp"

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace cti::text {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

bool is_control(char32_t c) { return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F); }

} // namespace

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = decode_at(text, pos, Replacement::maximal_subpart);
    // U+FFFD itself is written the same way, whether it was in the text or stands for bytes.
    if (is_control(c) || c == k_replacement_char) {
      out += k_replacement;
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string terminal_excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return terminal_safe(text);
  }
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end; // a continuation byte: the character began before it
  }
  return terminal_safe(text.substr(0, end)) + fmt::format("... ({} bytes in all)", text.size());
}

} // namespace cti::text
