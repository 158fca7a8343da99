/*
 * Checks summary_layout with ImGui's default font: line breaks and blank lines are kept, and a
 * glyph wider than the box is not split. Word wrapping keeps every line within the width, with no
 * leading spaces and no lost words. The fixture builds the font atlas so glyph widths are known
 * without opening a window.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include "summary/summary_view.hpp"

namespace cti::summary {
namespace {

// ImGui's built-in font on an atlas, without a window.
class SummaryLayout : public ::testing::Test {
protected:
  SummaryLayout() {
    ImGui::CreateContext();
    font_ = ImGui::GetIO().Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Asking for the atlas pixels builds the fonts, which fills in the glyph widths CalcTextSizeA
    // measures with.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~SummaryLayout() override { ImGui::DestroyContext(); }

  float width_of(std::string_view text) const {
    // The same 12-point size summary_layout wraps at, with no wrap width, so a line is measured as
    // it is drawn.
    return font_->CalcTextSizeA(12.0f, 1e6f, 0.0f, text.data(), text.data() + text.size()).x;
  }

  ImFont* font_ = nullptr;
};

using Lines = std::vector<std::string_view>;

TEST_F(SummaryLayout, LineBreaksAndBlankLinesStay) {
  // A trailing newline gives a final empty line, and empty text gives one empty line.
  EXPECT_EQ(summary_layout(*font_, "First line\n\nlast\n", 1000.0f), (Lines{"First line", "", "last", ""}));
  EXPECT_EQ(summary_layout(*font_, "", 1000.0f), (Lines{""}));
  // A glyph wider than the box takes a line of its own, never cut inside its bytes.
  EXPECT_EQ(summary_layout(*font_,
                           "\xC3\xA9"
                           "a",
                           1.0f),
            (Lines{"\xC3\xA9", "a"}));
}

TEST_F(SummaryLayout, WrapsAtTheBoxWidthBetweenWords) {
  const std::string text = "Initial access came through a phishing message that carried a macro document";
  // One point wider than the first four words, so those fit exactly and the fifth must wrap.
  const float width = width_of("Initial access came through") + 1.0f;
  const auto lines = summary_layout(*font_, text, width);
  ASSERT_GT(lines.size(), 2u);
  std::string joined;
  for (const auto line : lines) {
    EXPECT_LE(width_of(line), width) << line;
    EXPECT_FALSE(line.starts_with(' ')) << line;
    if (!joined.empty()) {
      joined += ' ';
    }
    joined += line;
  }
  // Rejoining with single spaces gives the text back only if each break replaced exactly one space
  // and no word was cut.
  EXPECT_EQ(joined, text);
  EXPECT_EQ(lines[0], "Initial access came through");
}

} // namespace
} // namespace cti::summary
