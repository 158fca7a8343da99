#include "text/terminal.hpp"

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

} // namespace cti::text
