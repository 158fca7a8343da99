#include "gui/display_text.hpp"

#include <algorithm>
#include <array>

#include "text/utf8.hpp"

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

} // namespace

bool needs_display_swap(std::string_view text) {
  // Only a four-byte sequence, lead byte 0xF0 or above, encodes a code point above U+FFFF.
  if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xF0; })) {
    return false;
  }
  for (std::size_t pos = 0; pos < text.size();) {
    if (text::decode_at(text, pos) > 0xFFFF) {
      return true;
    }
  }
  return false;
}

std::string display_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = text::decode_at(text, pos);
    if (cp <= 0xFFFF) {
      out.append(text, start, pos - start);
      continue;
    }
    const auto found = std::find_if(k_stand_ins.begin(), k_stand_ins.end(), [&](const StandIn& s) { return s.from == cp; });
    out += found == k_stand_ins.end() ? k_replacement : found->to;
  }
  return out;
}

std::string_view drawn_symbols() {
  return "↻↓⇩⚙✔…→—–•◆↔⚡×−≥"
         "🧬📊📅📧📦🌐🔁🔑🔎📤💥";
}

std::span<const std::uint16_t> text_glyph_ranges() { return k_text_ranges; }

} // namespace cti::gui
