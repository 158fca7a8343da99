#include "gui/emoji_font_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <vector>

#include <stb_truetype.h>

#include "gui/display_text.hpp"
#include "util/file.hpp"

namespace cti::gui {

namespace {

// One emoji at one em size: its place in the atlas and its drawing, made while the atlas builds.
struct EmojiGlyph {
  char16_t code = 0;
  int glyph = 0;
  float scale = 0;
  int x0 = 0;
  int y0 = 0;
  int width = 0;
  int height = 0;
  float advance = 0;
  int rect = 0;
  std::vector<unsigned char> pixels;
};

// The fonts that share one em size, the first of them owning the atlas rectangles.
struct SizeGroup {
  float scale = 0;
  std::vector<ImFont*> fonts;
};

std::vector<SizeGroup> size_groups(const stbtt_fontinfo& info, std::span<const SizedFont> fonts) {
  std::vector<SizeGroup> groups;
  for (const SizedFont& sized : fonts) {
    const float scale = stbtt_ScaleForMappingEmToPixels(&info, sized.em);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const SizeGroup& g) { return g.scale == scale; });
    if (group == groups.end()) {
      group = groups.insert(groups.end(), SizeGroup{scale, {}});
    }
    group->fonts.push_back(sized.font);
  }
  return groups;
}

void draw(const stbtt_fontinfo& info, std::vector<std::vector<EmojiGlyph>>& glyphs) {
  for (auto& group : glyphs) {
    for (EmojiGlyph& g : group) {
      g.pixels.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
      stbtt_MakeGlyphBitmap(&info, g.pixels.data(), g.width, g.height, g.width, g.scale, g.scale, g.glyph);
    }
  }
}

// The code points of `gaps` that its text font lacks; all of them when that font cannot be read.
std::vector<char16_t> symbols_missing(const SymbolGaps& gaps) {
  std::vector<char16_t> missing;
  if (gaps.ranges == nullptr) {
    return missing;
  }
  const auto data = file::read_input(gaps.text_font != nullptr ? gaps.text_font : "", file::k_max_data_file);
  const auto* bytes = data ? reinterpret_cast<const unsigned char*>(data->data()) : nullptr;
  const int offset = bytes != nullptr && !data->empty() ? stbtt_GetFontOffsetForIndex(bytes, 0) : -1;
  stbtt_fontinfo info{};
  const bool readable = offset >= 0 && stbtt_InitFont(&info, bytes, offset);
  for (const ImWchar* range = gaps.ranges; range[0] != 0; range += 2) {
    for (unsigned c = range[0]; c <= range[1]; ++c) {
      if (!readable || stbtt_FindGlyphIndex(&info, static_cast<int>(c)) == 0) {
        missing.push_back(static_cast<char16_t>(c));
      }
    }
  }
  return missing;
}

} // namespace

DrawableEmoji build_atlas_with_emoji(ImFontAtlas& atlas, std::span<const SizedFont> fonts, const char* path,
                                     const SymbolGaps& gaps) {
  const auto data = file::read_input(path, file::k_max_data_file);
  const auto* bytes = data ? reinterpret_cast<const unsigned char*>(data->data()) : nullptr;
  const int offset = bytes != nullptr && !data->empty() ? stbtt_GetFontOffsetForIndex(bytes, 0) : -1;
  stbtt_fontinfo info{};
  if (offset < 0 || !stbtt_InitFont(&info, bytes, offset)) {
    atlas.Build();
    return {};
  }
  const std::vector<SizeGroup> groups = size_groups(info, fonts);
  std::vector<std::vector<EmojiGlyph>> glyphs(groups.size());
  DrawableEmoji drawable(k_emoji_slots, false);
  // Adds the emoji font's glyph for code point `from`, drawn under `code`; false when it has none.
  const auto add = [&](char32_t from, char16_t code) {
    const int glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(from));
    if (glyph == 0) {
      return false;
    }
    bool added = false;
    int advance = 0;
    int bearing = 0;
    stbtt_GetGlyphHMetrics(&info, glyph, &advance, &bearing);
    for (std::size_t i = 0; i < groups.size(); ++i) {
      EmojiGlyph g;
      g.code = code;
      g.glyph = glyph;
      g.scale = groups[i].scale;
      int x1 = 0;
      int y1 = 0;
      stbtt_GetGlyphBitmapBox(&info, glyph, g.scale, g.scale, &g.x0, &g.y0, &x1, &y1);
      g.width = x1 - g.x0;
      g.height = y1 - g.y0;
      if (g.width <= 0 || g.height <= 0) {
        continue;
      }
      g.advance = std::round(static_cast<float>(advance) * g.scale);
      // Placed from the baseline for now; the line's ascent is known once the atlas is built.
      g.rect = atlas.AddCustomRectFontGlyph(groups[i].fonts.front(), g.code, g.width, g.height, g.advance,
                                            ImVec2(static_cast<float>(g.x0), static_cast<float>(g.y0)));
      glyphs[i].push_back(std::move(g));
      added = true;
    }
    return added;
  };
  for (std::size_t slot = 0; slot < k_emoji_slots; ++slot) {
    drawable[slot] = add(emoji_in_slot(slot), emoji_glyph_code(slot));
  }
  for (const char16_t symbol : symbols_missing(gaps)) {
    add(symbol, symbol);
  }
  // The emoji are drawn beside the atlas build, which does not touch them; both take long.
  auto drawn = std::async(std::launch::async | std::launch::deferred, [&] { draw(info, glyphs); });
  const bool built = atlas.Build();
  drawn.get();
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  if (built) {
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  }
  if (pixels == nullptr) {
    return {};
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (const EmojiGlyph& g : glyphs[i]) {
      const ImFontAtlasCustomRect& rect = *atlas.GetCustomRectByIndex(g.rect);
      for (int row = 0; row < g.height; ++row) {
        std::memcpy(pixels + (rect.Y + row) * width + rect.X, g.pixels.data() + row * g.width,
                    static_cast<std::size_t>(g.width));
      }
      ImVec2 uv0;
      ImVec2 uv1;
      atlas.CalcCustomRectUV(&rect, &uv0, &uv1);
      for (ImFont* font : groups[i].fonts) {
        // The glyph's top from the top of the line, as for the font's own glyphs.
        const float top = std::round(font->Ascent) + static_cast<float>(g.y0);
        const auto x0 = static_cast<float>(g.x0);
        if (font == groups[i].fonts.front()) {
          if (auto* owned = const_cast<ImFontGlyph*>(font->FindGlyphNoFallback(g.code))) {
            owned->Y0 = top;
            owned->Y1 = top + static_cast<float>(g.height);
          }
        } else {
          font->AddGlyph(nullptr, g.code, x0, top, x0 + static_cast<float>(g.width), top + static_cast<float>(g.height),
                         uv0.x, uv0.y, uv1.x, uv1.y, g.advance);
        }
      }
    }
  }
  for (const SizeGroup& group : groups) {
    for (ImFont* font : group.fonts) {
      font->BuildLookupTable();
    }
  }
  return drawable;
}

} // namespace cti::gui
