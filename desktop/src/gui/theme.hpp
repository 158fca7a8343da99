#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace cti::gui {

// One 8-bit sRGB colour with straight alpha.
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  friend constexpr bool operator==(Rgba, Rgba) = default;
};

// A colour theme: its display name (also the stored setting value) and 17 colour slots.
struct ThemePalette {
  std::string_view name;
  std::array<Rgba, 17> slots;

  // Slot `n`, counted from 1.
  constexpr Rgba slot(int n) const { return slots.at(static_cast<std::size_t>(n - 1)); }
  friend constexpr bool operator==(const ThemePalette&, const ThemePalette&) = default;
};

// Slots with a fixed role in the views.
inline constexpr int k_slot_panel = 2;
inline constexpr int k_slot_window = 3;
inline constexpr int k_slot_widget = 4;
inline constexpr int k_slot_text = 5;
inline constexpr int k_slot_accent = 8;
inline constexpr int k_slot_hovered = 9;
inline constexpr int k_slot_active = 10;
inline constexpr int k_slot_border = 11;
inline constexpr int k_slot_error = 15;

inline constexpr std::string_view k_legacy_dark = "Legacy Dark";

// The seven built-in themes in menu order.
std::span<const ThemePalette> all_themes();

// The theme whose name equals `name` byte for byte; "Legacy Dark" for any other text.
const ThemePalette& theme_by_name(std::string_view name);

// The "Legacy Dark" palette, used whenever no stored theme applies.
const ThemePalette& legacy_dark();

} // namespace cti::gui
