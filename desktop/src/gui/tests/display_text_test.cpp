#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "gui/display_text.hpp"

namespace cti::gui {
namespace {

TEST(DisplayText, SwapsOnlyCodePointsAboveTheBasicPlane) {
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"📊 Show Stats", "▦ Show Stats"},
      {"📅 Weekly Report", "▤ Weekly Report"},
      {"🧬 Export Rules", "☣ Export Rules"},
      {"📧⚡📦💥", "✉⚡▣✹"},
      {"↻ Refresh ⚙ ✔ 勒索软件", "↻ Refresh ⚙ ✔ 勒索软件"},
      {"x😀y", "x\uFFFDy"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_text(c.stored), c.shown) << c.stored;
    EXPECT_EQ(needs_display_swap(c.stored), std::string_view(c.stored) != c.shown) << c.stored;
  }
}

TEST(DisplayText, EmojiWithGlyphsAreDrawnUnderTheirPrivateUseCode) {
  const struct {
    char32_t emoji;
    std::optional<std::size_t> slot;
  } cases[] = {
      {U'\U0001F300', 0},     {U'\U0001F600', 0x300}, {U'\U0001F6FF', 0x3FF},
      {U'\U0001F900', 0x400}, {U'\U0001F9FF', 0x4FF}, {U'\U0001F2FF', {}},
      {U'\U0001F700', {}},    {U'\U0001FA70', {}},    {U'\u263A', {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emoji_slot(c.emoji), c.slot) << std::hex << static_cast<std::uint32_t>(c.emoji);
    if (c.slot) {
      EXPECT_EQ(emoji_in_slot(*c.slot), c.emoji);
    }
  }
  EXPECT_EQ(emoji_glyph_code(0), u'\uE000');
  EXPECT_EQ(emoji_glyph_code(0x4FF), u'\uE4FF');

  // 😀 has a glyph, 📊 has none but a stand-in, 🚀 has neither.
  std::vector<bool> drawable(k_emoji_slots, false);
  drawable[0x300] = true;
  set_drawable_emoji(drawable);
  EXPECT_EQ(display_text("x😀y📊🚀"), "x\uE300y▦\uFFFD");
  set_drawable_emoji({});
  EXPECT_EQ(display_text("x😀"), "x\uFFFD");
}

} // namespace
} // namespace cti::gui
