#include <gtest/gtest.h>

#include <string>

#include <imgui.h>

#include "gui/display_text.hpp"
#include "gui/tests/headless_context.hpp"
#include "gui/text_field_view.hpp"
#include "gui/text_style_view.hpp"

namespace cti::gui {
namespace {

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
    EXPECT_EQ(display_text_in_width(font, size, c.stored, 1000.0f), display_text(c.stored)) << c.stored;
    const std::string cut = display_text_in_width(font, size, c.stored, 80.0f);
    EXPECT_LE(width_of(cut), 80.5f) << cut;
    EXPECT_TRUE(c.cut_at_left ? cut.starts_with("…") : cut.ends_with("…")) << cut;
    const std::string kept = c.kept != nullptr ? std::string(c.kept) : display_text("مرحبا");
    EXPECT_TRUE(c.cut_at_left ? cut.ends_with(kept) : cut.starts_with(kept)) << cut;
  }
}

} // namespace
} // namespace cti::gui
