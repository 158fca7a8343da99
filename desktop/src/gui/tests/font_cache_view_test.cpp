/*
 * Checks the font atlas cache. load_or_build_fonts keeps a built atlas in a file under a key, and
 * font_cache::load restores it only for that exact key and exactly the bytes written. expect_same
 * compares two atlases byte for byte: texture, UV data, each font's metrics, glyphs and lookup
 * tables, the glyph pool, and which font each style points at. all_emoji_shown also checks that
 * the set of emoji with glyphs survives the round trip.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

#include <imgui.h>

#include "gui/display_text.hpp"
#include "gui/font_cache_view.hpp"
#include "gui/fonts_view.hpp"
#include "sandbox.hpp"

namespace cti::gui {
namespace {

namespace fs = std::filesystem;

// Every emoji of the emoji blocks as display_text() shows it with `emoji`: which of them have
// glyphs.
std::string all_emoji_shown(const DrawableEmoji& emoji) {
  // Each slot's code point is written by hand as four-byte UTF-8. For U+1F600 this gives F0 9F 98
  // 80.
  std::string text;
  for (std::size_t slot = 0; slot < k_emoji_slots; ++slot) {
    const char32_t c = emoji_in_slot(slot);
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  return display_text(text, emoji);
}

bool same_bytes(const void* a, const void* b, std::size_t size) { return std::memcmp(a, b, size) == 0; }

// The two atlases draw alike: the same texture, the same glyphs, metrics and lookups in each font,
// the same styles in the same places.
void expect_same(const ImFontAtlas& a, const Fonts& fa, const ImFontAtlas& b, const Fonts& fb) {
  ASSERT_EQ(a.TexWidth, b.TexWidth);
  ASSERT_EQ(a.TexHeight, b.TexHeight);
  // A loaded atlas has to arrive with its pixels ready; the alpha texture is compared as width ×
  // height bytes.
  ASSERT_TRUE(a.TexPixelsAlpha8 && b.TexPixelsAlpha8 && b.TexReady);
  EXPECT_TRUE(same_bytes(a.TexPixelsAlpha8, b.TexPixelsAlpha8, static_cast<std::size_t>(a.TexWidth * a.TexHeight)));
  EXPECT_TRUE(same_bytes(&a.TexUvScale, &b.TexUvScale, sizeof a.TexUvScale));
  EXPECT_TRUE(same_bytes(&a.TexUvWhitePixel, &b.TexUvWhitePixel, sizeof a.TexUvWhitePixel));
  EXPECT_TRUE(same_bytes(a.TexUvLines, b.TexUvLines, sizeof a.TexUvLines));
  ASSERT_EQ(a.Fonts.Size, b.Fonts.Size);
  for (int i = 0; i < a.Fonts.Size; ++i) {
    SCOPED_TRACE(i);
    const ImFont& x = *a.Fonts[i];
    const ImFont& y = *b.Fonts[i];
    EXPECT_EQ(x.FontSize, y.FontSize);
    EXPECT_EQ(x.Scale, y.Scale);
    EXPECT_EQ(x.Ascent, y.Ascent);
    EXPECT_EQ(x.Descent, y.Descent);
    EXPECT_EQ(x.FallbackChar, y.FallbackChar);
    EXPECT_EQ(x.EllipsisChar, y.EllipsisChar);
    EXPECT_EQ(x.DotChar, y.DotChar);
    EXPECT_EQ(x.FallbackAdvanceX, y.FallbackAdvanceX);
    // Fallback glyphs are compared by their index, since each one points into a different glyph
    // array.
    EXPECT_EQ(x.FallbackGlyph - x.Glyphs.Data, y.FallbackGlyph - y.Glyphs.Data);
    // The loaded font has to point back at the atlas it was loaded into.
    EXPECT_EQ(y.ContainerAtlas, &b);
    EXPECT_TRUE(same_bytes(x.Used4kPagesMap, y.Used4kPagesMap, sizeof x.Used4kPagesMap));
    ASSERT_EQ(x.Glyphs.Size, y.Glyphs.Size);
    EXPECT_TRUE(
        same_bytes(x.Glyphs.Data, y.Glyphs.Data, sizeof(ImFontGlyph) * static_cast<std::size_t>(x.Glyphs.Size)));
    ASSERT_EQ(x.IndexLookup.Size, y.IndexLookup.Size);
    EXPECT_TRUE(same_bytes(x.IndexLookup.Data, y.IndexLookup.Data, sizeof(ImWchar) * x.IndexLookup.size()));
    ASSERT_EQ(x.IndexAdvanceX.Size, y.IndexAdvanceX.Size);
    EXPECT_TRUE(same_bytes(x.IndexAdvanceX.Data, y.IndexAdvanceX.Data, sizeof(float) * x.IndexAdvanceX.size()));
  }
  // The pool is compared raw. Its width must also be above zero, so two empty pools cannot pass as
  // equal.
  EXPECT_TRUE(same_bytes(&fa.pool, &fb.pool, sizeof fa.pool));
  EXPECT_GT(fb.pool.width, 0);
  // For each style, the index of its font is found in each atlas, and the two indices must match.
  for (ImFont* Fonts::*style : {&Fonts::body, &Fonts::heading, &Fonts::strong, &Fonts::small, &Fonts::monospace}) {
    EXPECT_EQ(a.Fonts.index_from_ptr(std::find(a.Fonts.begin(), a.Fonts.end(), fa.*style)),
              b.Fonts.index_from_ptr(std::find(b.Fonts.begin(), b.Fonts.end(), fb.*style)));
  }
}

// The first build writes the cache file; a load under the same key must then match that build in
// every compared detail.
TEST(FontCache, AKeptAtlasLoadsBackAsBuiltUnderItsOwnKeyOnly) {
  test::TempDir dir;
  const KeptAtlas kept{dir.path() / "cache" / "font_atlas", "build 1\n"};
  ImFontAtlas built;
  const Fonts built_fonts = load_or_build_fonts(built, kept);
  const std::string emoji = all_emoji_shown(built_fonts.emoji);
  ASSERT_TRUE(fs::exists(kept.file));

  ImFontAtlas loaded;
  const auto loaded_fonts = font_cache::load(kept.file, kept.key, loaded);
  ASSERT_TRUE(loaded_fonts);
  expect_same(built, built_fonts, loaded, *loaded_fonts);
  EXPECT_EQ(all_emoji_shown(loaded_fonts->emoji), emoji);

  // Another key, a file cut short or grown, or none at all: nothing is loaded.
  ImFontAtlas other;
  // A load under the wrong key has to leave the atlas with no fonts at all.
  EXPECT_FALSE(font_cache::load(kept.file, "build 2\n", other));
  EXPECT_EQ(other.Fonts.Size, 0);
  const std::string whole = test::read_text(kept.file);
  // The file is checked one byte short, one byte long, and empty; each of these has to be refused.
  for (const std::string& content : {whole.substr(0, whole.size() - 1), whole + "x", std::string()}) {
    std::ofstream(kept.file, std::ios::binary | std::ios::trunc) << content;
    EXPECT_FALSE(font_cache::load(kept.file, kept.key, other)) << content.size();
    EXPECT_EQ(other.Fonts.Size, 0);
    // A refused load leaves no texture marked ready either.
    EXPECT_FALSE(other.TexReady);
  }

  // A stale file is built over and kept under the new key.
  const KeptAtlas next{kept.file, "build 2\n"};
  ImFontAtlas rebuilt;
  // The same file under a new key is built again and overwritten, and then it loads under that new
  // key.
  const Fonts rebuilt_fonts = load_or_build_fonts(rebuilt, next);
  ImFontAtlas reloaded;
  const auto reloaded_fonts = font_cache::load(next.file, next.key, reloaded);
  ASSERT_TRUE(reloaded_fonts);
  expect_same(rebuilt, rebuilt_fonts, reloaded, *reloaded_fonts);
}

// The cache path runs through a regular file, so no folder can be made there. The fonts are still
// built and ready, and no cache file appears.
TEST(FontCache, AFolderThatCannotBeWrittenStillGivesTheFonts) {
  test::TempDir dir;
  std::ofstream(dir.path() / "file") << "not a folder";
  const KeptAtlas kept{dir.path() / "file" / "font_atlas", "build 1\n"};
  ImFontAtlas atlas;
  const Fonts fonts = load_or_build_fonts(atlas, kept);
  EXPECT_NE(fonts.body, nullptr);
  EXPECT_TRUE(atlas.TexReady);
  EXPECT_FALSE(fs::exists(kept.file));
}

TEST(FontCache, TheKeyNamesEachFontFileAsItIsNow) {
  test::TempDir dir;
  const fs::path font = dir.path() / "font.ttf";
  const std::string path = font.string();
  const std::array<const char*, 1> files{path.c_str()};
  // A key is still produced while the font file is missing.
  const auto missing = font_cache::key_for(files);
  ASSERT_TRUE(missing) << "the test program carries no build id";
  std::ofstream(font) << "one";
  const auto written = font_cache::key_for(files);
  // The key stays the same while the file is unchanged.
  EXPECT_EQ(font_cache::key_for(files), written);
  std::ofstream(font) << "other";
  const auto rewritten = font_cache::key_for(files);
  // Creating the file changes the key, and so does rewriting it with different content.
  EXPECT_NE(written, missing);
  EXPECT_NE(rewritten, written);
}

} // namespace
} // namespace cti::gui
