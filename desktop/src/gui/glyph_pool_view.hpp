#pragma once

#include <memory>
#include <span>
#include <string_view>

#include <imgui.h>

// Glyphs of the large blocks (pooled_block) drawn into the font atlas the first time a text
// needs them, in a region the atlas keeps free for them, rather than all at start-up. The text
// helpers (text_view) make a text ready before it is measured or drawn, so the frame that first
// shows it draws its glyphs; the pool is flushed to the renderer before the frame is rendered.
// UI thread only.
namespace cti::gui {

// The region of the atlas kept free, in texels.
struct GlyphPoolArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Keeps a region free in `atlas`, which is not built yet; its index among the atlas's custom
// rectangles.
int reserve_glyph_pool(ImFontAtlas& atlas);
// The region kept free under `index` in the built `atlas`.
GlyphPoolArea glyph_pool_area(ImFontAtlas& atlas, int index);

// A font of the atlas that takes pooled glyphs: drawn at `px` pixels high, bold or regular.
struct PooledFont {
  ImFont* font = nullptr;
  float px = 0;
  bool bold = false;
};

// The font files the pooled glyphs come from; each is read the first time a glyph of it is
// needed, and a missing one leaves its glyphs to the fallback box.
struct PooledFaces {
  const char* cjk = nullptr;
  const char* hangul = nullptr;
  const char* hangul_bold = nullptr;
};

// Whether a text is to be drawn, or only measured: laid out out of sight, it takes only the widths
// of its pooled glyphs, which draw as the fallback box until it is drawn.
enum class GlyphUse { draw, measure };

// The glyphs of the large blocks drawn into a region of one built atlas for the fonts that take
// them, as texts need them; the fonts get back their own glyphs when it stops or goes.
class GlyphPool {
public:
  GlyphPool();
  GlyphPool(const GlyphPool&) = delete;
  GlyphPool& operator=(const GlyphPool&) = delete;
  ~GlyphPool();

  // Starts drawing pooled glyphs for `fonts` into `area` of the built `atlas` (whose texture
  // data, alpha or RGBA, is kept), stopping a pool started before.
  void start(ImFontAtlas& atlas, const GlyphPoolArea& area, std::span<const PooledFont> fonts,
             const PooledFaces& faces);
  // Takes the pooled glyphs out of the fonts and stops.
  void stop();

  // Adds to `font` every pooled glyph that `text`, as it is drawn (display_text), holds and the
  // font lacks: drawn into the atlas for GlyphUse::draw, its width only for GlyphUse::measure.
  // Does nothing for a font the pool was not started for.
  void ready(ImFont* font, std::string_view text, GlyphUse use);

  // Between a frame's layout and its rendering: sends the glyphs drawn since the last call to the
  // renderer's texture. When the region ran out of room in this frame, it is emptied and true is
  // returned: the glyphs that did not fit show as the fallback box in this frame, and the next
  // frame, which should be drawn, draws them again. When that frame runs out of room too, its
  // text needs more than the region holds: the region is emptied but false is returned, so that
  // the window does not draw frame after frame for it.
  bool flush();

  // What a started pool keeps (glyph_pool_view.cpp).
  struct Pool;

private:
  std::unique_ptr<Pool> pool_;
};

} // namespace cti::gui
