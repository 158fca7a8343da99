#include "gui/display_text.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "text/utf8.hpp"

namespace cti::gui {

namespace {

struct StandIn {
  char32_t from;
  std::string_view to;
};

// Code points above U+FFFF that the views draw, with the symbol shown in their place.
constexpr std::array<StandIn, 11> k_stand_ins{{
    {U'\U0001F310', "⊕"}, // globe
    {U'\U0001F4A5', "✹"}, // collision
    {U'\U0001F4C5', "▤"}, // calendar
    {U'\U0001F4CA', "▦"}, // bar chart
    {U'\U0001F4E4', "⇧"}, // outbox
    {U'\U0001F4E6', "▣"}, // package
    {U'\U0001F4E7', "✉"}, // e-mail
    {U'\U0001F501', "↺"}, // repeat
    {U'\U0001F50E', "⚲"}, // magnifier
    {U'\U0001F511', "⚷"}, // key
    {U'\U0001F9EC', "☣"}, // DNA
}};

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

struct EmojiBlock {
  char32_t first;
  char32_t last;
};

constexpr std::array<EmojiBlock, 2> k_emoji_blocks{{{0x1F300, 0x1F6FF}, {0x1F900, 0x1F9FF}}};
constexpr std::size_t slot_count() {
  std::size_t count = 0;
  for (const EmojiBlock& block : k_emoji_blocks) {
    count += block.last - block.first + 1;
  }
  return count;
}
static_assert(slot_count() == k_emoji_slots);

constexpr char16_t k_first_glyph_code = 0xE000;

// Written once at start-up, when the fonts are built; the drawing thread reads it.
std::vector<bool> g_drawable_emoji;

void append_utf8(std::string& out, char16_t c) {
  out += static_cast<char>(0xE0 | (c >> 12));
  out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (c & 0x3F));
}

constexpr std::array<std::uint16_t, 31> k_text_ranges{
    0x0020, 0x024F, // Basic Latin, Latin-1, Latin Extended-A and -B
    0x0370, 0x03FF, // Greek
    0x0400, 0x052F, // Cyrillic
    0x2000, 0x206F, // General Punctuation
    0x20A0, 0x20CF, // currency signs
    0x2100, 0x214F, // letter-like symbols
    0x2190, 0x23FF, // arrows, mathematical operators, technical signs
    0x2500, 0x27BF, // box drawing, shapes, miscellaneous symbols, dingbats
    0xFFFD, 0xFFFD, // replacement character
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
    if (const auto slot = emoji_slot(cp); slot && *slot < g_drawable_emoji.size() && g_drawable_emoji[*slot]) {
      append_utf8(out, emoji_glyph_code(*slot));
      continue;
    }
    const auto found =
        std::find_if(k_stand_ins.begin(), k_stand_ins.end(), [&](const StandIn& s) { return s.from == cp; });
    out += found == k_stand_ins.end() ? k_replacement : found->to;
  }
  return out;
}

std::optional<std::size_t> emoji_slot(char32_t c) {
  std::size_t slot = 0;
  for (const EmojiBlock& block : k_emoji_blocks) {
    if (c >= block.first && c <= block.last) {
      return slot + (c - block.first);
    }
    slot += block.last - block.first + 1;
  }
  return std::nullopt;
}

char32_t emoji_in_slot(std::size_t slot) {
  for (const EmojiBlock& block : k_emoji_blocks) {
    const std::size_t size = block.last - block.first + 1;
    if (slot < size) {
      return block.first + static_cast<char32_t>(slot);
    }
    slot -= size;
  }
  return 0;
}

char16_t emoji_glyph_code(std::size_t slot) { return static_cast<char16_t>(k_first_glyph_code + slot); }

void set_drawable_emoji(std::vector<bool> drawable) { g_drawable_emoji = std::move(drawable); }

std::string_view drawn_symbols() {
  return "↻↓⇩⚙✔…→—–•◆↔⚡×−≥"
         "🧬📊📅📧📦🌐🔁🔑🔎📤💥";
}

std::span<const std::uint16_t> text_glyph_ranges() { return k_text_ranges; }

} // namespace cti::gui
