#include <gtest/gtest.h>

#include <memory>

#include <imgui.h>

#include "gui/display_text.hpp"
#include "gui/draw_kit_view.hpp"
#include "gui/fonts_view.hpp"
#include "gui/tests/headless_context.hpp"
#include "text/utf8.hpp"

namespace cti::gui {
namespace {

// Readies the pooled glyphs of `text` in `font`: drawn, or their widths only.
void ready(ImFont* font, std::string_view text) { draw_kit().glyphs().ready(font, text, GlyphUse::draw); }
void measure(ImFont* font, std::string_view text) { draw_kit().glyphs().ready(font, text, GlyphUse::measure); }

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
  auto kit = std::make_unique<DrawKit>(*io.Fonts, build_fonts(*io.Fonts));
  install_fonts_and_style(*kit);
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
  const std::string symbols = display_text(drawn_symbols(), fonts().emoji);
  for (const ImFont* font : {fonts().body, fonts().heading, fonts().strong, fonts().small}) {
    EXPECT_EQ(missing(font, ascii + symbols + "\uFFFD"), U"") << font->FontSize;
  }
  EXPECT_EQ(missing(fonts().monospace, ascii + "→…✔"), U"");
  kit.reset();
  ImGui::DestroyContext();
}

TEST(Fonts, HebrewArabicAndEmojiAreDrawnWithGlyphs) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  auto kit = std::make_unique<DrawKit>(*io.Fonts, build_fonts(*io.Fonts));
  install_fonts_and_style(*kit);
  const std::string hebrew = "שלום עולם: מתקפת כופרה";
  const std::string arabic = "مرحبا بالعالم: هجوم فدية";
  const std::string emoji = display_text("😀🙂🚀🌍🔒🤖💻💣📧📊📅", fonts().emoji);
  // Every emoji of the title found a glyph, none stands in as U+FFFD.
  EXPECT_EQ(emoji.find("\uFFFD"), std::string::npos);
  for (const ImFont* font : {fonts().body, fonts().heading, fonts().strong, fonts().small, fonts().monospace}) {
    EXPECT_EQ(missing(font, hebrew + arabic + emoji), U"") << font->FontSize;
  }
  // Emoji the emoji font lacks keep their stand-in.
  EXPECT_EQ(display_text("🧬 Export Rules", fonts().emoji), "☣ Export Rules");
  kit.reset();
  ImGui::DestroyContext();
}

// One line per script an analyst reads, as the views draw it.
constexpr const char* k_script_lines[] = {
    "日本語の報告：カタカナ、ひらがな",                      // Japanese
    "資訊安全 網路 語言 國家 霾 鑫",                         // traditional Chinese and rarer hanzi
    "한국어 보안 보고서",                                    // Korean
    "Tiếng Việt: ế ộ ấ, Vie\u0323\u0302t",                   // Vietnamese, composed and not
    "ภาษาไทย: การโจมตีทางไซเบอร์",                             // Thai
    "हिन्दी: साइबर हमला",                                     // Hindi
    "שלום עולם: מתקפת כופרה",                                // Hebrew
    "مرحبا بالعالم: هجوم فدية، پژوهش",                       // Arabic and Persian
    "Ἀθῆναι, Ѳѳ Ґґ Ꙍ, ⚠\uFE0F, a\u200Db",                    // Greek and Cyrillic supplements, zero width
    "Ԯԯ ᲀᲈ ꚛ, ᾈ ῼ, ⅓ Ⅻ ①②, ₿ ₴ ₽", // rarer letters, number forms, currency
    "בְּרֵאשִׁית, لأ لآ ٹڈڑںےۓ ٠١٢ ۰۱۲",                          // Hebrew points, lam-alef, Urdu letters, digits
    // Keycaps, BMP emoji with and without a variation selector, flags, enclosed letters, game
    // pieces, skin tones and joined sequences.
    "1\uFE0F\u20E3 #\uFE0F\u20E3 ⭐ ⬆\uFE0F ⤴ ⌚ ⏰ ✅ ❌ ⛔ ㊙\uFE0F",
    "🇺🇸 🇯🇵 🅰\uFE0F 🆘 🈁 🀄 🃏 👍🏽 👨\u200D👩\u200D👧 🏳\uFE0F\u200D🌈",
    "Ransom\u00ADware \u2067שלום\u2069 \u200E\u200F\u061C a\u200Cb", // soft hyphen, isolates, marks
};

TEST(Fonts, EveryScriptIsDrawnWithGlyphs) {
  HeadlessContext context(ImVec2(800, 600));
  for (ImFont* font : {fonts().body, fonts().heading, fonts().strong, fonts().small, fonts().monospace}) {
    for (const char* line : k_script_lines) {
      const std::string shown = display_text(line, fonts().emoji);
      draw_kit().glyphs().ready(font, shown, GlyphUse::draw);
      EXPECT_EQ(missing(font, shown), U"") << font->FontSize << ' ' << line;
      EXPECT_EQ(shown.find("\uFFFD"), std::string::npos) << line;
    }
  }
}

// A text field draws its text as it is stored: what draws nothing elsewhere draws nothing there.
TEST(Fonts, CharactersThatDrawNothingTakeNoRoomInATextAsStored) {
  HeadlessContext context(ImVec2(800, 600));
  for (ImFont* font : {fonts().body, fonts().heading, fonts().strong, fonts().small, fonts().monospace}) {
    const float plain = font->CalcTextSizeA(font->FontSize, 1000, 0, "ab").x;
    for (const char* stored : {"a\uFE0Fb", "a\u200Db", "a\u200Cb", "a\u200Eb", "a\u2067b\u2069", "a\uFEFFb"}) {
      EXPECT_EQ(font->CalcTextSizeA(font->FontSize, 1000, 0, stored).x, plain) << font->FontSize << ' ' << stored;
    }
    const ImFontGlyph* selector = font->FindGlyphNoFallback(0xFE0F);
    ASSERT_NE(selector, nullptr);
    EXPECT_FALSE(selector->Visible);
  }
}

// A Hebrew point or an Arabic mark, drawn just before its letter, stands over that letter.
TEST(Fonts, RightToLeftMarksStandOverTheLetterDrawnAfterThem) {
  HeadlessContext context(ImVec2(800, 600));
  for (ImFont* font : {fonts().body, fonts().heading, fonts().strong, fonts().small, fonts().monospace}) {
    for (const auto& [mark, letter] : {std::pair{u'\u05B8', u'\u05D1'}, std::pair{u'\u05C1', u'\u05E9'},
                                       std::pair{u'\u05BC', u'\u05D3'}, std::pair{u'\u0670', u'\uFE92'}}) {
      const ImFontGlyph* m = font->FindGlyphNoFallback(mark);
      const ImFontGlyph* l = font->FindGlyphNoFallback(letter);
      ASSERT_NE(m, nullptr);
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(m->AdvanceX, 0.0f);
      EXPECT_GT(m->X0, 0.0f) << font->FontSize << ' ' << static_cast<int>(mark);
      EXPECT_LE(m->X1, l->AdvanceX) << font->FontSize << ' ' << static_cast<int>(mark);
    }
  }
}

TEST(Fonts, PooledGlyphsAreDrawnIntoTheAtlasAndTheRegionIsEmptiedWhenFull) {
  HeadlessContext context(ImVec2(800, 600));
  ImFont* font = fonts().heading;
  ImFontAtlas& atlas = *font->ContainerAtlas;
  const int own = font->Glyphs.Size;
  ready(font, "語");
  const ImFontGlyph* glyph = font->FindGlyphNoFallback(u'語');
  ASSERT_NE(glyph, nullptr);
  EXPECT_EQ(font->Glyphs.Size, own + 1);
  EXPECT_EQ(font->FallbackGlyph, font->FindGlyphNoFallback(font->FallbackChar));
  // Its bitmap is in the texture where its corners point.
  const int x0 = static_cast<int>(glyph->U0 * static_cast<float>(atlas.TexWidth));
  const int y0 = static_cast<int>(glyph->V0 * static_cast<float>(atlas.TexHeight));
  const int x1 = static_cast<int>(glyph->U1 * static_cast<float>(atlas.TexWidth));
  const int y1 = static_cast<int>(glyph->V1 * static_cast<float>(atlas.TexHeight));
  EXPECT_EQ(static_cast<float>(x1 - x0), glyph->X1 - glyph->X0);
  int inked = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      inked += (atlas.TexPixelsRGBA32[y * atlas.TexWidth + x] >> IM_COL32_A_SHIFT) > 128 ? 1 : 0;
    }
  }
  EXPECT_GT(inked, 20);
  EXPECT_FALSE(draw_kit().glyphs().flush());

  // More ideographs than the region holds at this size: those that fit are drawn, and the
  // region is emptied for the next frame.
  std::string many;
  for (char32_t c = 0x4E00; c < 0x4E00 + 4000; ++c) {
    many += static_cast<char>(0xE0 | (c >> 12));
    many += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    many += static_cast<char>(0x80 | (c & 0x3F));
  }
  ready(font, many);
  EXPECT_GT(font->Glyphs.Size, own + 1000);
  EXPECT_LT(font->Glyphs.Size, own + 4000);
  EXPECT_TRUE(draw_kit().glyphs().flush());
  EXPECT_EQ(font->Glyphs.Size, own);
  EXPECT_EQ(font->FindGlyphNoFallback(u'語'), nullptr);
  EXPECT_EQ(font->GetCharAdvance(u'語'), font->FallbackAdvanceX);
  // A frame that alone needs more than the region holds is not drawn again and again.
  ready(font, many);
  EXPECT_FALSE(draw_kit().glyphs().flush());
  EXPECT_EQ(font->Glyphs.Size, own);
  ready(font, "語");
  EXPECT_NE(font->FindGlyphNoFallback(u'語'), nullptr);
  EXPECT_FALSE(draw_kit().glyphs().flush());
}

// Text out of sight gets only the widths of its glyphs: it measures as drawn, shows the fallback
// box and takes no room in the region until it is drawn, in place.
TEST(Fonts, PooledGlyphsOutOfSightTakeTheirWidthsOnly) {
  HeadlessContext context(ImVec2(800, 600));
  ImFont* font = fonts().body;
  const int own = font->Glyphs.Size;
  measure(font, "한국어");
  EXPECT_EQ(font->Glyphs.Size, own + 3);
  const float width = font->CalcTextSizeA(font->FontSize, 1e6f, 0, "한국어").x;
  EXPECT_NE(width, 3.0f * font->FallbackAdvanceX);
  EXPECT_EQ(font->FindGlyphNoFallback(u'한')->U0, font->FallbackGlyph->U0);
  EXPECT_FALSE(draw_kit().glyphs().flush());

  ready(font, "한");
  EXPECT_EQ(font->Glyphs.Size, own + 3);
  EXPECT_EQ(font->CalcTextSizeA(font->FontSize, 1e6f, 0, "한국어").x, width);
  const ImFontGlyph& drawn = *font->FindGlyphNoFallback(u'한');
  EXPECT_NE(drawn.U0, font->FallbackGlyph->U0);
  EXPECT_GT(drawn.X1 - drawn.X0, 5.0f);
  EXPECT_EQ(font->FindGlyphNoFallback(u'국')->U0, font->FallbackGlyph->U0);
}

} // namespace
} // namespace cti::gui
