#include <gtest/gtest.h>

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

} // namespace
} // namespace cti::gui
