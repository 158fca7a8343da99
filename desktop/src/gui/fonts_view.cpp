#include "gui/fonts_view.hpp"

#include <array>
#include <fstream>
#include <optional>

#include "gui/display_text.hpp"
#include "gui/emoji_font_view.hpp"
#include "gui/font_cache_view.hpp"
#include "gui/font_metrics.hpp"
#include "paths/paths.hpp"

namespace cti::gui {

namespace {

constexpr const char* k_sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* k_sans_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* k_mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* k_cjk_fallback = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
constexpr const char* k_hebrew = "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf";
constexpr const char* k_hebrew_bold = "/usr/share/fonts/truetype/noto/NotoSansHebrew-Bold.ttf";
constexpr const char* k_arabic = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";
constexpr const char* k_arabic_bold = "/usr/share/fonts/truetype/noto/NotoSansArabic-Bold.ttf";
constexpr const char* k_emoji = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";

// Every file the atlas is built from.
constexpr std::array<const char*, 9> k_font_files{k_sans,        k_sans_bold, k_mono,        k_cjk_fallback, k_hebrew,
                                                  k_hebrew_bold, k_arabic,    k_arabic_bold, k_emoji};

// The blocks taken from the Hebrew and Arabic fonts: the letters with their points and marks.
constexpr ImWchar k_hebrew_ranges[] = {0x0590, 0x05FF, 0};
constexpr ImWchar k_arabic_ranges[] = {0x0600, 0x06FF, 0};

constexpr float k_body_px = 12.0f;
constexpr float k_heading_px = 18.0f;
constexpr float k_small_px = 10.0f;
constexpr float k_monospace_px = 12.0f;

bool readable(const char* path) { return std::ifstream(path, std::ios::binary).good(); }

// A font merged behind a style's own for a script it lacks, drawn with letters as large as the
// style's: its file, the blocks taken from it and its height per em (none when unreadable).
struct Fallback {
  const char* file;
  const ImWchar* ranges;
  std::optional<float> height_per_em;
};

// The fallbacks of the regular and of the bold styles.
struct Fallbacks {
  Fallback hebrew;
  Fallback arabic;
};

Fallbacks fallbacks(const char* hebrew, const char* arabic) {
  return {{hebrew, k_hebrew_ranges, height_per_em(hebrew)}, {arabic, k_arabic_ranges, height_per_em(arabic)}};
}

void merge(ImFontAtlas& atlas, const char* file, float px, const ImWchar* ranges) {
  ImFontConfig config;
  config.MergeMode = true;
  config.OversampleH = 1;
  atlas.AddFontFromFileTTF(file, px, &config, ranges);
}

// A style's own font file and its height per em (none when unreadable).
struct Primary {
  const char* file;
  std::optional<float> height_per_em;
};

Primary primary(const char* file) { return {file, height_per_em(file)}; }

// One text style: `primary` at `px` with the program's glyph ranges, the Chinese fallback merged
// in behind it, then the Hebrew and Arabic ones at the style's em. The toolkit's own font stands
// in when the primary file cannot be read. Returns the font with the size of its em in pixels.
SizedFont add_style(ImFontAtlas& atlas, const Primary& own, float px, const Fallbacks& scripts) {
  ImFontConfig config;
  config.OversampleH = 1; // sharp enough at these sizes, and a third of the build time
  ImFont* font = nullptr;
  if (own.height_per_em) {
    font = atlas.AddFontFromFileTTF(own.file, px, &config, text_glyph_ranges().data());
  } else {
    config.SizePixels = px;
    font = atlas.AddFontDefault(&config);
  }
  if (readable(k_cjk_fallback)) {
    merge(atlas, k_cjk_fallback, px, atlas.GetGlyphRangesChineseSimplifiedCommon());
  }
  const float em = px / own.height_per_em.value_or(1.0f);
  for (const Fallback& fallback : {scripts.hebrew, scripts.arabic}) {
    if (fallback.height_per_em) {
      merge(atlas, fallback.file, em * *fallback.height_per_em, fallback.ranges);
    }
  }
  return {font, em};
}

} // namespace

Fonts build_fonts(ImFontAtlas& atlas) {
  const Fallbacks regular = fallbacks(k_hebrew, k_arabic);
  const Fallbacks bold = fallbacks(k_hebrew_bold, k_arabic_bold);
  const Primary sans = primary(k_sans);
  // Body comes first, so it is the default font.
  const SizedFont styles[] = {
      add_style(atlas, sans, k_body_px, regular),
      add_style(atlas, sans, k_heading_px, regular),
      add_style(atlas, primary(k_sans_bold), k_body_px, bold),
      add_style(atlas, sans, k_small_px, regular),
      add_style(atlas, primary(k_mono), k_monospace_px, regular),
  };
  build_atlas_with_emoji(atlas, styles, k_emoji);
  Fonts built;
  built.body = styles[0].font;
  built.heading = styles[1].font;
  built.strong = styles[2].font;
  built.small = styles[3].font;
  built.monospace = styles[4].font;
  return built;
}

std::optional<KeptAtlas> kept_atlas() {
  const auto cache = paths::user_dir("XDG_CACHE_HOME", ".cache");
  auto key = cache ? font_cache::key_for(k_font_files) : std::nullopt;
  if (!key) {
    return std::nullopt;
  }
  return KeptAtlas{*cache / "font_atlas", std::move(*key)};
}

Fonts load_or_build_fonts(ImFontAtlas& atlas, const std::optional<KeptAtlas>& kept) {
  if (!kept) {
    return build_fonts(atlas);
  }
  if (auto loaded = font_cache::load(kept->file, kept->key, atlas)) {
    return *loaded;
  }
  const Fonts built = build_fonts(atlas);
  font_cache::save(kept->file, kept->key, atlas, built);
  return built;
}

void install_fonts_and_style(ImGuiIO& io, ImGuiStyle& style, const Fonts& built) {
  io.FontDefault = built.body;
  set_fonts(built);
  style.ItemSpacing = ImVec2(6.0f, 8.0f);
}

void install_fonts_and_style(ImGuiIO& io, ImGuiStyle& style) {
  install_fonts_and_style(io, style, build_fonts(*io.Fonts));
}

} // namespace cti::gui
