#include "gui/fonts_view.hpp"

#include <array>
#include <cmath>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "gui/display_text.hpp"
#include "gui/draw_kit_view.hpp"
#include "gui/emoji_font_view.hpp"
#include "gui/font_cache_view.hpp"
#include "gui/font_metrics.hpp"
#include "gui/glyph_pool_view.hpp"
#include "paths/paths.hpp"

namespace cti::gui {

namespace {

constexpr const char* k_sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* k_sans_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* k_mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* k_cjk_fallback = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
constexpr const char* k_hangul = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";
constexpr const char* k_hangul_bold = "/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf";
constexpr const char* k_hebrew = "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf";
constexpr const char* k_hebrew_bold = "/usr/share/fonts/truetype/noto/NotoSansHebrew-Bold.ttf";
constexpr const char* k_arabic = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";
constexpr const char* k_arabic_bold = "/usr/share/fonts/truetype/noto/NotoSansArabic-Bold.ttf";
constexpr const char* k_thai = "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf";
constexpr const char* k_thai_bold = "/usr/share/fonts/truetype/noto/NotoSansThai-Bold.ttf";
constexpr const char* k_devanagari = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
constexpr const char* k_devanagari_bold = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Bold.ttf";
constexpr const char* k_emoji = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";
constexpr const char* k_letters = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
constexpr const char* k_letters_bold = "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf";

// Every file the atlas is built from. The pooled glyphs' files are read later, as needed.
constexpr std::array<const char*, 16> k_font_files{
    k_sans, k_sans_bold, k_mono,       k_cjk_fallback,    k_hangul, k_hebrew,  k_hebrew_bold, k_arabic, k_arabic_bold,
    k_thai, k_thai_bold, k_devanagari, k_devanagari_bold, k_emoji,  k_letters, k_letters_bold};

// The blocks taken from each script's font. Hebrew and Arabic with their presentation forms:
// the Arabic forms are those its letters are joined into for drawing (display_text).
constexpr ImWchar k_hebrew_ranges[] = {0x0590, 0x05FF, 0xFB1D, 0xFB4F, 0};
constexpr ImWchar k_arabic_ranges[] = {0x0600, 0x06FF, 0x0750, 0x077F, 0x08A0, 0x08FF,
                                       0xFB50, 0xFBFF, 0xFE70, 0xFEFF, 0};
constexpr ImWchar k_thai_ranges[] = {0x0E00, 0x0E7F, 0};
constexpr ImWchar k_devanagari_ranges[] = {0x0900, 0x097F, 0xA8E0, 0xA8FF, 0};
// The letters of the Latin, Greek and Cyrillic extensions that DejaVu lacks.
constexpr ImWchar k_letter_ranges[] = {0x0500, 0x052F, 0x1C80, 0x1C8F, 0x1E00, 0x1FFF, 0x2C60, 0x2C7F,
                                       0x2DE0, 0x2DFF, 0xA640, 0xA69F, 0xA720, 0xA7FF, 0};
// The symbols taken from the emoji font where DejaVu lacks them: currency signs (₿), the keycap's
// enclosure, number forms, circled numbers, technical signs, shapes, dingbats and the emoji among
// the arrows and stars.
constexpr ImWchar k_symbol_ranges[] = {0x20A0, 0x20CF, 0x20DD, 0x20E4, 0x2150, 0x23FF, 0x2460, 0x2473, 0x2500,
                                       0x27BF, 0x2934, 0x2935, 0x2B05, 0x2B07, 0x2B1B, 0x2B1C, 0x2B50, 0x2B50,
                                       0x2B55, 0x2B55, 0x3297, 0x3297, 0x3299, 0x3299, 0};
// The small blocks of the Chinese and Japanese fallback: punctuation, kana, bopomofo and the
// full- and half-width forms. The ideographs are drawn on demand (glyph_pool_view).
constexpr ImWchar k_cjk_ranges[] = {0x3000, 0x312F, 0x31F0, 0x31FF, 0xFF00, 0xFFEF, 0};
// Hangul jamo; the syllables are drawn on demand.
constexpr ImWchar k_hangul_ranges[] = {0x1100, 0x11FF, 0x3130, 0x318F, 0};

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

Fallback fallback(const char* file, const ImWchar* ranges) { return {file, ranges, height_per_em(file)}; }

// The fallbacks of the regular and of the bold styles, by script.
using Fallbacks = std::array<Fallback, 5>;

Fallbacks fallbacks(const char* letters, const char* hebrew, const char* arabic, const char* thai,
                    const char* devanagari) {
  return {fallback(letters, k_letter_ranges), fallback(hebrew, k_hebrew_ranges), fallback(arabic, k_arabic_ranges),
          fallback(thai, k_thai_ranges), fallback(devanagari, k_devanagari_ranges)};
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

// One text style: `primary` at `px` with the program's glyph ranges, then, behind it, DejaVu Sans
// for what a narrower primary lacks, the scripts' fonts at the style's em, and the small blocks
// of the Chinese, Japanese and Korean fallbacks. ImGui's own font stands in when the
// primary file cannot be read. Returns the font with the size of its em in pixels.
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
  if (own.file != k_sans && readable(k_sans)) {
    merge(atlas, k_sans, px, text_glyph_ranges().data());
  }
  const float em = px / own.height_per_em.value_or(1.0f);
  for (const Fallback& script : scripts) {
    if (script.height_per_em) {
      merge(atlas, script.file, em * *script.height_per_em, script.ranges);
    }
  }
  for (const auto& [file, ranges] : {std::pair{k_cjk_fallback, k_cjk_ranges}, std::pair{k_hangul, k_hangul_ranges}}) {
    if (readable(file)) {
      merge(atlas, file, px, ranges);
    }
  }
  return {font, em};
}

// The marks of the Hebrew and Arabic fonts stand right of their pen position and advance nothing,
// where only the fonts' positioning tables, which ImGui does not read, would move them.
// Drawn just before their letter (display_text), each is moved over the middle of a common letter
// of its script, `letter`.
void centre_marks(ImFont& font, ImWchar first, ImWchar last, ImWchar letter) {
  const ImFontGlyph* base = font.FindGlyphNoFallback(letter);
  if (base == nullptr) {
    return;
  }
  for (unsigned c = first; c <= last; ++c) {
    auto* mark = const_cast<ImFontGlyph*>(font.FindGlyphNoFallback(static_cast<ImWchar>(c)));
    if (mark != nullptr && mark->AdvanceX == 0.0f && mark->X0 >= 0.0f) {
      const float shift = std::round((base->AdvanceX - (mark->X1 - mark->X0)) / 2.0f) - mark->X0;
      mark->X0 += shift;
      mark->X1 += shift;
    }
  }
}

} // namespace

Fonts build_fonts(ImFontAtlas& atlas) {
  const Fallbacks regular = fallbacks(k_letters, k_hebrew, k_arabic, k_thai, k_devanagari);
  const Fallbacks bold = fallbacks(k_letters_bold, k_hebrew_bold, k_arabic_bold, k_thai_bold, k_devanagari_bold);
  const Primary sans = primary(k_sans);
  // Body comes first, so it is the default font.
  const SizedFont styles[] = {
      add_style(atlas, sans, k_body_px, regular),
      add_style(atlas, sans, k_heading_px, regular),
      add_style(atlas, primary(k_sans_bold), k_body_px, bold),
      add_style(atlas, sans, k_small_px, regular),
      add_style(atlas, primary(k_mono), k_monospace_px, regular),
  };
  const int pool = reserve_glyph_pool(atlas);
  // The emoji font draws the symbols DejaVu lacks too: beside the atlas build, once per em size.
  DrawableEmoji emoji = build_atlas_with_emoji(atlas, styles, k_emoji, SymbolGaps{k_sans, k_symbol_ranges});
  // A text field draws its text as it is stored: what draws nothing there takes no room either,
  // instead of showing the fallback box.
  const std::vector<char16_t> unseen = zero_width_characters();
  for (const SizedFont& style : styles) {
    if (style.font == nullptr || !style.font->IsLoaded()) {
      continue;
    }
    for (const char16_t c : unseen) {
      if (style.font->FindGlyphNoFallback(c) == nullptr) {
        style.font->AddGlyph(nullptr, c, 0, 0, 0, 0, 0, 0, 0, 0, 0);
      }
    }
    style.font->BuildLookupTable();
    centre_marks(*style.font, 0x0591, 0x05C7, u'\u05D1');
    centre_marks(*style.font, 0x0610, 0x061A, u'\uFE92');
    centre_marks(*style.font, 0x064B, 0x065F, u'\uFE92');
    centre_marks(*style.font, 0x0670, 0x0670, u'\uFE92');
    centre_marks(*style.font, 0x06D6, 0x06ED, u'\uFE92');
  }
  Fonts built;
  built.body = styles[0].font;
  built.heading = styles[1].font;
  built.strong = styles[2].font;
  built.small = styles[3].font;
  built.monospace = styles[4].font;
  built.pool = glyph_pool_area(atlas, pool);
  built.emoji = std::move(emoji);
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
    return std::move(*loaded);
  }
  Fonts built = build_fonts(atlas);
  font_cache::save(kept->file, kept->key, atlas, built);
  return built;
}

void start_glyph_pool(GlyphPool& pool, ImFontAtlas& atlas, const Fonts& fonts) {
  std::vector<PooledFont> pooled;
  for (ImFont* font : {fonts.body, fonts.heading, fonts.strong, fonts.small, fonts.monospace}) {
    if (font != nullptr) {
      pooled.push_back(PooledFont{font, font->FontSize, font == fonts.strong});
    }
  }
  pool.start(atlas, fonts.pool, pooled, PooledFaces{k_cjk_fallback, k_hangul, k_hangul_bold});
}

void install_fonts_and_style(DrawKit& kit) {
  attach_draw_kit(kit);
  ImGui::GetStyle().ItemSpacing = ImVec2(6.0f, 8.0f);
}

} // namespace cti::gui
