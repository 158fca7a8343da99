#include <gtest/gtest.h>

#include <imgui.h>

#include "gui/display_text.hpp"
#include "gui/fonts_view.hpp"
#include "text/utf8.hpp"

namespace cti::gui {
namespace {

// Every code point of `text` that `font` lacks.
std::u32string missing(const ImFont* font, std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = text::decode_at(text, pos);
    if (cp > 0xFFFF || font->FindGlyphNoFallback(static_cast<ImWchar>(cp)) == nullptr) {
      out += cp;
    }
  }
  return out;
}

TEST(Fonts, EveryDrawnGlyphIsInTheAtlas) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  install_fonts_and_style(io, ImGui::GetStyle());
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, 6.0f);
  EXPECT_EQ(ImGui::GetStyle().ItemSpacing.y, 8.0f);
  ASSERT_NE(fonts().body, nullptr);
  EXPECT_EQ(fonts().body->FontSize, 12.0f);

  std::string ascii;
  for (char c = ' '; c <= '~'; ++c) {
    ascii += c;
  }
  const std::string symbols = display_text(drawn_symbols());
  const std::string chinese = "勒索软件攻击报告：中国安全研究人员发现新的威胁";
  for (const ImFont* font : {fonts().body, fonts().heading, fonts().strong, fonts().small}) {
    EXPECT_EQ(missing(font, ascii + symbols + chinese + "\uFFFD"), U"") << font->FontSize;
  }
  EXPECT_EQ(missing(fonts().monospace, ascii + chinese + "→…✔"), U"");
  ImGui::DestroyContext();
}

TEST(Fonts, HebrewArabicAndEmojiAreDrawnWithGlyphs) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  install_fonts_and_style(io, ImGui::GetStyle());
  const std::string hebrew = "שלום עולם: מתקפת כופרה";
  const std::string arabic = "مرحبا بالعالم: هجوم فدية";
  const std::string emoji = display_text("😀🙂🚀🌍🔒🤖💻💣📧📊📅");
  // Every emoji of the title found a glyph, none stands in as U+FFFD.
  EXPECT_EQ(emoji.find("\uFFFD"), std::string::npos);
  for (const ImFont* font : {fonts().body, fonts().heading, fonts().strong, fonts().small, fonts().monospace}) {
    EXPECT_EQ(missing(font, hebrew + arabic + emoji), U"") << font->FontSize;
  }
  // Emoji the emoji font lacks keep their stand-in.
  EXPECT_EQ(display_text("🧬 Export Rules"), "☣ Export Rules");
  ImGui::DestroyContext();
}

} // namespace
} // namespace cti::gui
