#include "gui/fonts_view.hpp"

#include <fstream>

#include "gui/display_text.hpp"

namespace cti::gui {

namespace {

constexpr const char* k_sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* k_sans_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* k_mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* k_cjk_fallback = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

constexpr float k_body_px = 12.0f;
constexpr float k_heading_px = 18.0f;
constexpr float k_small_px = 10.0f;
constexpr float k_monospace_px = 12.0f;

bool readable(const char* path) { return std::ifstream(path, std::ios::binary).good(); }

// One text style: `file` at `px` with the program's glyph ranges, the Chinese fallback merged in
// behind it. The toolkit's own font stands in when `file` cannot be read.
ImFont* add_style(ImFontAtlas& atlas, const char* file, float px) {
  ImFontConfig config;
  config.OversampleH = 1; // sharp enough at these sizes, and a third of the build time
  ImFont* font = nullptr;
  if (readable(file)) {
    font = atlas.AddFontFromFileTTF(file, px, &config, text_glyph_ranges().data());
  } else {
    config.SizePixels = px;
    font = atlas.AddFontDefault(&config);
  }
  if (readable(k_cjk_fallback)) {
    ImFontConfig merge;
    merge.MergeMode = true;
    merge.OversampleH = 1;
    atlas.AddFontFromFileTTF(k_cjk_fallback, px, &merge, atlas.GetGlyphRangesChineseSimplifiedCommon());
  }
  return font;
}

} // namespace

void install_fonts_and_style(ImGuiIO& io, ImGuiStyle& style) {
  ImFontAtlas& atlas = *io.Fonts;
  // Body comes first, so it is the default font.
  Fonts installed;
  installed.body = add_style(atlas, k_sans, k_body_px);
  installed.heading = add_style(atlas, k_sans, k_heading_px);
  installed.strong = add_style(atlas, k_sans_bold, k_body_px);
  installed.small = add_style(atlas, k_sans, k_small_px);
  installed.monospace = add_style(atlas, k_mono, k_monospace_px);
  io.FontDefault = installed.body;
  set_fonts(installed);
  style.ItemSpacing = ImVec2(6.0f, 8.0f);
}

} // namespace cti::gui
