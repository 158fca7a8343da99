/*
 * Holds the seven built-in palettes in a constant table and answers lookups into it. all_themes
 * hands out the whole table in menu order, legacy_dark its sixth entry, and theme_by_name searches
 * it by exact name, falling back to legacy_dark. Each palette is returned by reference into static
 * storage, so it stays valid for the program's life.
 */
#include "gui/theme.hpp"

#include <algorithm>

namespace cti::gui {

namespace {

// Splits a 0xRRGGBB value into bytes. The casts keep the low 8 bits of each shift, so 0xE5421C
// gives r 0xE5, g 0x42, b 0x1C. Alpha defaults to opaque.
constexpr Rgba hex(std::uint32_t rgb, std::uint8_t alpha = 255) {
  return Rgba{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb),
              alpha};
}

// Slots 1 to 17 of each theme; slot 16 is black with partial alpha.
constexpr std::array<ThemePalette, 7> k_themes{{
    {"Corvane Dark",
     {hex(0x121212), hex(0x181818), hex(0x1C1C1C), hex(0x202020), hex(0xE6E6E6), hex(0xBEBEBE), hex(0x8C8C8C),
      hex(0xE5421C), hex(0xF05A2D), hex(0xC83212), hex(0x3C3C3C), hex(0x282828), hex(0x46BE78), hex(0xF0B43C),
      hex(0xDC5050), hex(0x000000, 160), hex(0x1A1A1A)}},
    {"Corvane Ember",
     {hex(0x161210), hex(0x1E1814), hex(0x241C18), hex(0x2A201C), hex(0xEBE6DC), hex(0xC8BEB4), hex(0x968C82),
      hex(0xFF6E2D), hex(0xFF874B), hex(0xDC5A23), hex(0x463228), hex(0x372820), hex(0x5AC88C), hex(0xFFB446),
      hex(0xEB5F50), hex(0x000000, 170), hex(0x221A16)}},
    {"Corvane Midnight",
     {hex(0x0C1016), hex(0x121820), hex(0x161E28), hex(0x1A2430), hex(0xE1E6EB), hex(0xB9C3CD), hex(0x8796A5),
      hex(0x5AA0FF), hex(0x78B9FF), hex(0x4682DC), hex(0x37465A), hex(0x283746), hex(0x5AD296), hex(0xFFC85A),
      hex(0xEB5A5A), hex(0x000000, 170), hex(0x141A22)}},
    {"Terminal Green",
     {hex(0x080C08), hex(0x0C120C), hex(0x101810), hex(0x141E14), hex(0xAAFFAA), hex(0x82D282), hex(0x5AA05A),
      hex(0x5AFF8C), hex(0x82FFAA), hex(0x3CD26E), hex(0x284628), hex(0x1E371E), hex(0x78FFAA), hex(0xF0D264),
      hex(0xDC5A5A), hex(0x000000, 170), hex(0x0E160E)}},
    {"High Contrast",
     {hex(0x000000), hex(0x0A0A0A), hex(0x141414), hex(0x191919), hex(0xFFFFFF), hex(0xDCDCDC), hex(0xAAAAAA),
      hex(0xFF7800), hex(0xFFA032), hex(0xDC5A00), hex(0x787878), hex(0x464646), hex(0x50FF78), hex(0xFFD250),
      hex(0xFF5A5A), hex(0x000000, 200), hex(0x121212)}},
    {"Legacy Dark",
     {hex(0x121212), hex(0x181818), hex(0x181818), hex(0x181818), hex(0xDCDCDC), hex(0xB4B4B4), hex(0x8C8C8C),
      hex(0x606060), hex(0x6E6E6E), hex(0x505050), hex(0x3C3C3C), hex(0x282828), hex(0xE5421C), hex(0xF0B43C),
      hex(0xDC4242), hex(0x000000, 160), hex(0x181818)}},
    {"Federal Dark",
     {hex(0x070A12), hex(0x0C1220), hex(0x121A2E), hex(0x121D34), hex(0xF5F7FA), hex(0xC6CFDE), hex(0x8292AA),
      hex(0xB22234), hex(0xD73042), hex(0x821826), hex(0x46487D), hex(0x222848), hex(0x53BE87), hex(0xE6B850),
      hex(0xEB4B5A), hex(0x000000, 180), hex(0x0E1626)}},
}};

} // namespace

// Views the whole static array, seven entries in table order.
std::span<const ThemePalette> all_themes() { return k_themes; }

// Index 5 is "Legacy Dark" only while the table keeps that order, so moving entries means updating
// this index.
const ThemePalette& legacy_dark() { return k_themes[5]; }

const ThemePalette& theme_by_name(std::string_view name) {
  // Names are compared byte for byte, and the first match wins.
  const auto found = std::find_if(k_themes.begin(), k_themes.end(), [&](const auto& t) { return t.name == name; });
  return found == k_themes.end() ? legacy_dark() : *found;
}

} // namespace cti::gui
