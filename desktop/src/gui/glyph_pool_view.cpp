#include "gui/glyph_pool_view.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <stb_truetype.h>

#include "gui/glyph_pool.hpp"
#include "text/utf8.hpp"
#include "util/file.hpp"

namespace cti::gui {

namespace {

// Room for about 3,600 ideographs at the body's size: more than a screen shows at once.
constexpr int k_pool_width = 512;
constexpr int k_pool_height = 1024;

} // namespace

struct GlyphPool::Pool {
  // A font file of pooled glyphs, read when first needed.
  struct Face {
    const char* path = nullptr;
    bool read = false;
    Result<std::string> data = tl::unexpected(Error{"not read", {}});
    stbtt_fontinfo info{};
    bool usable = false;
  };

  // What a font holds of a pooled code point.
  enum class Held : unsigned char {
    nothing,
    advance, // its width only, drawn as the fallback box until its bitmap is made
    bitmap,
    absent, // the faces lack it: not asked again
  };

  // A font taking pooled glyphs: its own glyphs, those added since and what it holds of each
  // pooled code point.
  struct FontState {
    PooledFont source;
    int own_glyphs = 0;
    std::vector<ImWchar> added;
    std::vector<Held> held;
  };

  ImFontAtlas* atlas = nullptr;
  GlyphPoolArea area;
  ShelfPacker packer{0, 0};
  std::array<Face, 3> faces; // CJK, Hangul, bold Hangul
  std::vector<FontState> fonts;
  int dirty_top = INT_MAX;
  int dirty_bottom = -1;
  bool overflowed = false;
  // The last flush emptied the region: a frame that overflows it again needs more than it holds
  // and is not drawn again for that, or it would be drawn over and over.
  bool emptied = false;
};

namespace {

using Pool = GlyphPool::Pool;
using PoolFace = Pool::Face;
using Held = Pool::Held;
using FontState = Pool::FontState;

PoolFace& pool_face(Pool& pool, PooledBlock block, bool bold) {
  if (block == PooledBlock::cjk) {
    return pool.faces[0];
  }
  return bold ? pool.faces[2] : pool.faces[1];
}

bool open_face(PoolFace& face) {
  if (!face.read) {
    face.read = true;
    if (face.path != nullptr) {
      face.data = file::read_input(face.path, file::k_max_data_file);
    }
    const auto* bytes = face.data ? reinterpret_cast<const unsigned char*>(face.data->data()) : nullptr;
    const int offset = bytes != nullptr && !face.data->empty() ? stbtt_GetFontOffsetForIndex(bytes, 0) : -1;
    face.usable = offset >= 0 && stbtt_InitFont(&face.info, bytes, offset) != 0;
  }
  return face.usable;
}

// The glyph of `c` in the face for `block` and `bold`, that face with it; none when lacking.
std::optional<std::pair<PoolFace*, int>> find_glyph(Pool& pool, PooledBlock block, bool bold, char32_t c) {
  PoolFace* face = &pool_face(pool, block, bold);
  if (!open_face(*face) && bold) {
    face = &pool_face(pool, block, false);
  }
  if (!open_face(*face)) {
    return std::nullopt;
  }
  const int glyph = stbtt_FindGlyphIndex(&face->info, static_cast<int>(c));
  if (glyph == 0) {
    return std::nullopt;
  }
  return std::pair{face, glyph};
}

void write_texels(Pool& pool, int x, int y, int width, int height, const std::vector<unsigned char>& alpha) {
  ImFontAtlas& atlas = *pool.atlas;
  for (int row = 0; row < height; ++row) {
    const std::size_t at =
        static_cast<std::size_t>(y + row) * static_cast<std::size_t>(atlas.TexWidth) + static_cast<std::size_t>(x);
    const unsigned char* src = alpha.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
    if (atlas.TexPixelsAlpha8 != nullptr) {
      std::copy(src, src + width, atlas.TexPixelsAlpha8 + at);
    }
    if (atlas.TexPixelsRGBA32 != nullptr) {
      for (int col = 0; col < width; ++col) {
        atlas.TexPixelsRGBA32[at + static_cast<std::size_t>(col)] = IM_COL32(255, 255, 255, src[col]);
      }
    }
  }
  pool.dirty_top = std::min(pool.dirty_top, y);
  pool.dirty_bottom = std::max(pool.dirty_bottom, y + height - 1);
}

// Makes `glyph` the one `font` draws for its code point, as the atlas build would have, in place
// of the one it held.
void add_to_font(FontState& state, const ImFontGlyph& glyph, Held held) {
  ImFont& font = *state.source.font;
  const auto c = static_cast<int>(glyph.Codepoint);
  if (state.held[c] == Held::advance) {
    font.Glyphs[font.IndexLookup[c]] = glyph;
    state.held[c] = held;
    return;
  }
  font.Glyphs.push_back(glyph);
  if (font.IndexLookup.Size <= c) {
    font.GrowIndex(c + 1);
  }
  font.IndexLookup[c] = static_cast<ImWchar>(font.Glyphs.Size - 1);
  font.IndexAdvanceX[c] = glyph.AdvanceX;
  // The glyphs may have moved: the fallback is found again.
  font.FallbackGlyph = font.FindGlyphNoFallback(font.FallbackChar);
  state.added.push_back(static_cast<ImWchar>(c));
  state.held[c] = held;
}

// Adds `c` of `block` to `state`'s font: with its bitmap drawn into the region when `draw`, else
// its width only, looking like the fallback box. False when the region has no room left.
bool add_glyph(Pool& pool, FontState& state, PooledBlock block, char32_t c, bool draw) {
  const auto found = find_glyph(pool, block, state.source.bold, c);
  if (!found) {
    state.held[c] = Held::absent;
    return true;
  }
  const auto [face, index] = *found;
  const float scale = stbtt_ScaleForPixelHeight(&face->info, state.source.px);
  int advance = 0;
  int bearing = 0;
  stbtt_GetGlyphHMetrics(&face->info, index, &advance, &bearing);
  const ImFont& font = *state.source.font;
  if (!draw) {
    ImFontGlyph glyph = font.FallbackGlyph != nullptr ? *font.FallbackGlyph : ImFontGlyph{};
    glyph.Codepoint = static_cast<unsigned int>(c);
    glyph.AdvanceX = static_cast<float>(advance) * scale;
    add_to_font(state, glyph, Held::advance);
    return true;
  }
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  stbtt_GetGlyphBitmapBox(&face->info, index, scale, scale, &x0, &y0, &x1, &y1);
  const int width = std::max(0, x1 - x0);
  const int height = std::max(0, y1 - y0);
  ImFontGlyph glyph{};
  glyph.Codepoint = static_cast<unsigned int>(c);
  glyph.AdvanceX = static_cast<float>(advance) * scale;
  if (width > 0 && height > 0) {
    // A texel of padding right and below keeps neighbours out of the filtered edge.
    const auto place = pool.packer.place(width + 1, height + 1);
    if (!place) {
      pool.overflowed = true;
      return false;
    }
    const int x = pool.area.x + place->x;
    const int y = pool.area.y + place->y;
    std::vector<unsigned char> alpha(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    stbtt_MakeGlyphBitmap(&face->info, alpha.data(), width, height, width, scale, scale, index);
    write_texels(pool, x, y, width, height, alpha);
    const ImFontAtlas& atlas = *pool.atlas;
    const float top = std::round(font.Ascent) + static_cast<float>(y0);
    glyph.Visible = 1;
    glyph.X0 = static_cast<float>(x0);
    glyph.Y0 = top;
    glyph.X1 = static_cast<float>(x0 + width);
    glyph.Y1 = top + static_cast<float>(height);
    glyph.U0 = static_cast<float>(x) * atlas.TexUvScale.x;
    glyph.V0 = static_cast<float>(y) * atlas.TexUvScale.y;
    glyph.U1 = static_cast<float>(x + width) * atlas.TexUvScale.x;
    glyph.V1 = static_cast<float>(y + height) * atlas.TexUvScale.y;
  }
  add_to_font(state, glyph, Held::bitmap);
  return true;
}

void take_out_added(FontState& state) {
  ImFont& font = *state.source.font;
  for (const ImWchar c : state.added) {
    if (c < font.IndexLookup.Size) {
      font.IndexLookup[c] = static_cast<ImWchar>(-1);
      font.IndexAdvanceX[c] = font.FallbackAdvanceX;
    }
    state.held[c] = Held::nothing;
  }
  state.added.clear();
  font.Glyphs.resize(state.own_glyphs);
  font.FallbackGlyph = font.FindGlyphNoFallback(font.FallbackChar);
}

// True when `text` may hold a pooled code point: every one of them is three bytes long, with a
// lead byte from 0xE3 (U+3400) to 0xEF.
bool may_hold_pooled(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return byte >= 0xE3 && byte <= 0xEF;
  });
}

} // namespace

int reserve_glyph_pool(ImFontAtlas& atlas) { return atlas.AddCustomRectRegular(k_pool_width, k_pool_height); }

GlyphPoolArea glyph_pool_area(ImFontAtlas& atlas, int index) {
  const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(index);
  if (rect == nullptr || !rect->IsPacked()) {
    return {};
  }
  return {rect->X, rect->Y, rect->Width, rect->Height};
}

GlyphPool::GlyphPool() = default;

GlyphPool::~GlyphPool() { stop(); }

void GlyphPool::start(ImFontAtlas& atlas, const GlyphPoolArea& area, std::span<const PooledFont> fonts,
                      const PooledFaces& faces) {
  stop();
  if (area.width <= 0 || area.height <= 0 || area.x + area.width > atlas.TexWidth ||
      area.y + area.height > atlas.TexHeight) {
    return;
  }
  pool_ = std::make_unique<Pool>();
  pool_->atlas = &atlas;
  pool_->area = area;
  pool_->packer = ShelfPacker(area.width, area.height);
  pool_->faces[0].path = faces.cjk;
  pool_->faces[1].path = faces.hangul;
  pool_->faces[2].path = faces.hangul_bold;
  for (const PooledFont& font : fonts) {
    if (font.font != nullptr) {
      pool_->fonts.push_back(FontState{font, font.font->Glyphs.Size, {}, std::vector<Held>(0x10000, Held::nothing)});
    }
  }
}

void GlyphPool::stop() {
  if (!pool_) {
    return;
  }
  for (FontState& state : pool_->fonts) {
    take_out_added(state);
  }
  pool_.reset();
}

void GlyphPool::ready(ImFont* font, std::string_view text, GlyphUse use) {
  if (!pool_ || font == nullptr || !may_hold_pooled(text)) {
    return;
  }
  Pool& pool = *pool_;
  const auto state =
      std::find_if(pool.fonts.begin(), pool.fonts.end(), [&](const FontState& s) { return s.source.font == font; });
  if (state == pool.fonts.end()) {
    return;
  }
  const bool draw = use == GlyphUse::draw;
  const Held enough = draw ? Held::bitmap : Held::advance;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = text::decode_at(text, pos);
    const PooledBlock block = pooled_block(c);
    if (block == PooledBlock::none) {
      continue;
    }
    const Held held = state->held[c];
    if (held == Held::absent || held >= enough ||
        (held == Held::nothing && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr)) {
      continue;
    }
    if (!add_glyph(pool, *state, block, c, draw)) {
      return;
    }
  }
}

bool GlyphPool::flush() {
  if (!pool_) {
    return false;
  }
  Pool& pool = *pool_;
  ImFontAtlas& atlas = *pool.atlas;
  if (pool.dirty_bottom >= pool.dirty_top && atlas.TexID != nullptr && atlas.TexPixelsRGBA32 != nullptr) {
    // Whole rows, so the rows of the texture data follow each other as the upload reads them.
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(atlas.TexID)));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, pool.dirty_top, atlas.TexWidth, pool.dirty_bottom - pool.dirty_top + 1,
                    GL_RGBA, GL_UNSIGNED_BYTE,
                    atlas.TexPixelsRGBA32 +
                        static_cast<std::size_t>(pool.dirty_top) * static_cast<std::size_t>(atlas.TexWidth));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  }
  pool.dirty_top = INT_MAX;
  pool.dirty_bottom = -1;
  if (!pool.overflowed) {
    pool.emptied = false;
    return false;
  }
  // This frame's lists were made with the glyphs in the region: they stay in the texture for
  // its rendering, and the next frame draws what it needs into the emptied region again.
  for (FontState& state : pool.fonts) {
    take_out_added(state);
  }
  pool.packer.clear();
  pool.overflowed = false;
  const bool draw_again = !pool.emptied;
  pool.emptied = true;
  return draw_again;
}

} // namespace cti::gui
