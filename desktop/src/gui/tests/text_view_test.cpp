#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <imgui.h>

#include "gui/display_text.hpp"
#include "gui/tests/headless_context.hpp"
#include "gui/text_style_view.hpp"
#include "gui/text_view.hpp"

namespace cti::gui {
namespace {

std::vector<std::string> split_shown_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) {
      return lines;
    }
    start = end + 1;
  }
}

// A wrapped right-to-left paragraph is broken as it is read: its first line holds its first
// words, each line read right to left, never the paragraph reordered whole and then broken.
TEST(WrappedText, EachLineIsOrderedAfterTheBreak) {
  HeadlessContext context(ImVec2(800, 600));
  ImFont& font = *fonts().body;
  const struct {
    const char* stored;
    std::string first_line_has;
    std::string last_line_has;
  } cases[] = {
      {"שלום עולם גדול ויפה מאוד היום", "םלוע םולש", "םויה"},
      {"התוקפים השתמשו ב-PowerShell ו-Mimikatz כדי לגנוב סיסמאות", "ושמתשה םיפקותה", "תואמסיס"},
      {"مرحبا بالعالم هجوم فدية جديد اليوم", display_text("مرحبا بالعالم"), display_text("اليوم")},
  };
  for (const auto& c : cases) {
    const std::string shown = wrapped_display_text(font, font.FontSize, c.stored, 90.0f);
    const std::vector<std::string> lines = split_shown_lines(shown);
    ASSERT_GT(lines.size(), 1u) << c.stored;
    EXPECT_NE(lines.front().find(c.first_line_has), std::string::npos) << shown;
    EXPECT_NE(lines.back().find(c.last_line_has), std::string::npos) << shown;
    for (const std::string& line : lines) {
      EXPECT_LE(font.CalcTextSizeA(font.FontSize, 1e6f, 0, line.data(), line.data() + line.size()).x, 90.5f) << line;
    }
  }
  // Text that reads left to right is only broken.
  EXPECT_EQ(wrapped_display_text(font, font.FontSize, "alpha beta gamma delta", 60.0f), "alpha beta\ngamma\ndelta");
}

} // namespace
} // namespace cti::gui
