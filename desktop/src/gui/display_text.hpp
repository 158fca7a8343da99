#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cti::gui {

// True when `text` holds a code point above U+FFFF, which the toolkit cannot draw.
bool needs_display_swap(std::string_view text);

// `text` for drawing: each code point above U+FFFF replaced by its stand-in from the Basic
// Multilingual Plane (📧 → ✉, 🧬 → ☣, 📊 → ▦, 📅 → ▤, ...), any other one by U+FFFD. Texts keep
// their own form everywhere else; only drawing goes through this.
std::string display_text(std::string_view text);

// Every non-ASCII symbol that the program's own labels use, in their stored form.
std::string_view drawn_symbols();

// Code point ranges (pairs of first and last, ending with 0) built into the text fonts: Latin,
// Greek, Cyrillic, punctuation, arrows, mathematical and technical signs, shapes, symbols,
// dingbats and U+FFFD. The stand-ins are among them.
std::span<const std::uint16_t> text_glyph_ranges();

} // namespace cti::gui
