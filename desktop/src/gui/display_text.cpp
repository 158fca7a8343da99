#include "gui/display_text.hpp"

#include <algorithm>
#include <array>

namespace cti::gui {

namespace {

struct StandIn {
  char32_t from;
  std::string_view to;
};

// Code points above U+FFFF that the views draw, with the symbol shown in their place.
constexpr std::array<StandIn, 11> k_stand_ins{{
    {U'\U0001F310', "⊕"},  // globe
    {U'\U0001F4A5', "✹"},  // collision
    {U'\U0001F4C5', "▤"},  // calendar
    {U'\U0001F4CA', "▦"},  // bar chart
    {U'\U0001F4E4', "⇧"},  // outbox
    {U'\U0001F4E6', "▣"},  // package
    {U'\U0001F4E7', "✉"},  // e-mail
    {U'\U0001F501', "↺"},  // repeat
    {U'\U0001F50E', "⚲"},  // magnifier
    {U'\U0001F511', "⚷"},  // key
    {U'\U0001F9EC', "☣"},  // DNA
}};

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

constexpr std::array<std::uint16_t, 31> k_text_ranges{
    0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B
    0x0370, 0x03FF,  // Greek
    0x0400, 0x052F,  // Cyrillic
    0x2000, 0x206F,  // General Punctuation
    0x20A0, 0x20CF,  // currency signs
    0x2100, 0x214F,  // letter-like symbols
    0x2190, 0x23FF,  // arrows, mathematical operators, technical signs
    0x2500, 0x27BF,  // box drawing, shapes, miscellaneous symbols, dingbats
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

// A four-byte sequence: lead byte 0xF0 to 0xF4 followed by three continuation bytes.
bool four_byte_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (i + 3 >= text.size()) {
    return false;
  }
  return byte(i) >= 0xF0 && byte(i) <= 0xF4 && (byte(i + 1) & 0xC0) == 0x80 && (byte(i + 2) & 0xC0) == 0x80 &&
         (byte(i + 3) & 0xC0) == 0x80;
}

char32_t decode_four(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[k])); };
  return ((byte(i) & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
}

} // namespace

bool needs_display_swap(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (four_byte_at(text, i)) {
      return true;
    }
  }
  return false;
}

std::string display_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!four_byte_at(text, i)) {
      out += text[i];
      continue;
    }
    const char32_t cp = decode_four(text, i);
    const auto found = std::find_if(k_stand_ins.begin(), k_stand_ins.end(), [&](const StandIn& s) { return s.from == cp; });
    out += found == k_stand_ins.end() ? k_replacement : found->to;
    i += 3;
  }
  return out;
}

std::string_view drawn_symbols() {
  return "↻↓⇩⚙✔…→—–•◆↔⚡×−≥"
         "🧬📊📅📧📦🌐🔁🔑🔎📤💥";
}

std::span<const std::uint16_t> text_glyph_ranges() { return k_text_ranges; }

} // namespace cti::gui
