#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <imgui.h>

#include "gui/display_text.hpp"
#include "gui/draw_kit_view.hpp"
#include "gui/job_window_view.hpp"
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
      {"مرحبا بالعالم هجوم فدية جديد اليوم", display_text("مرحبا بالعالم", {}), display_text("اليوم", {})},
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

// A report of 600 lines of ten distinct ideographs each, more than the glyph region holds:
// scrolled to its end, the lines in sight draw their glyphs and the window settles.
TEST(TextBox, ALongTextDrawsTheGlyphsOfTheLinesInSight) {
  HeadlessContext context(ImVec2(800, 400));
  std::string report;
  for (char32_t c = 0x4E00; c < 0x4E00 + 6000; ++c) {
    report += static_cast<char>(0xE0 | (c >> 12));
    report += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    report += static_cast<char>(0x80 | (c & 0x3F));
    if ((c - 0x4E00) % 10 == 9) {
      report += '\n';
    }
  }
  const auto frame = [&](float scroll) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("report");
    draw_text_box(report, 22, nullptr);
    ImGui::SetScrollY(ImGui::GetScrollMaxY() * scroll);
    ImGui::End();
    ImGui::Render();
    return draw_kit().glyphs().flush();
  };
  const ImFont& font = *fonts().body;
  for (const float scroll : {0.0f, 1.0f}) {
    frame(scroll);
    frame(scroll);
    EXPECT_FALSE(frame(scroll)) << scroll;
    const char32_t line_start = scroll == 0.0f ? 0x4E00 : 0x4E00 + 5990;
    for (char32_t c = line_start; c < line_start + 10; ++c) {
      const ImFontGlyph* glyph = font.FindGlyphNoFallback(static_cast<ImWchar>(c));
      ASSERT_NE(glyph, nullptr);
      EXPECT_NE(glyph->U0, font.FallbackGlyph->U0) << scroll;
    }
  }
}

// A field's text in the width it has: whole when it fits, else the beginning of what is read
// and an ellipsis where it was cut, which stands on the left of a right-to-left text.
TEST(DisplayTextInWidth, KeepsTheBeginningOfWhatIsRead) {
  HeadlessContext context(ImVec2(800, 600));
  ImFont& font = *fonts().body;
  const float size = font.FontSize;
  const auto width_of = [&](const std::string& text) {
    return font.CalcTextSizeA(size, 1e6f, 0.0f, text.data(), text.data() + text.size()).x;
  };
  const struct {
    const char* stored;
    bool cut_at_left;
    const char* kept;
  } cases[] = {
      {"שלום עולם גדול ויפה מאוד היום", true, "םלוע םולש"},
      {"مرحبا بالعالم هجوم فدية جديد اليوم", true, nullptr},
      {"alpha beta gamma delta epsilon", false, "alpha beta"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_text_in_width(font, size, c.stored, 1000.0f), display_text(c.stored, {})) << c.stored;
    const std::string cut = display_text_in_width(font, size, c.stored, 80.0f);
    EXPECT_LE(width_of(cut), 80.5f) << cut;
    EXPECT_TRUE(c.cut_at_left ? cut.starts_with("…") : cut.ends_with("…")) << cut;
    const std::string kept = c.kept != nullptr ? std::string(c.kept) : display_text("مرحبا", {});
    EXPECT_TRUE(c.cut_at_left ? cut.ends_with(kept) : cut.starts_with(kept)) << cut;
  }
}

} // namespace
} // namespace cti::gui
