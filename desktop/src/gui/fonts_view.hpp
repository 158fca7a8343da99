#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <imgui.h>

#include "gui/text_style_view.hpp"

namespace cti::gui {

// Builds the text styles into `atlas` and returns them (DejaVu Sans for Body at 12 px, Heading
// and Small; DejaVu Sans Bold for Strong at 12 px; DejaVu Sans Mono for Monospace; merged into
// each: Droid Sans Fallback for common simplified Chinese, Noto Sans Hebrew and Arabic, regular
// or bold, and the emoji of Symbola). A missing font file gives ImGui's own font for that
// style, or leaves the script it would add without glyphs. Touches no ImGui context, so it
// may run on a thread of its own while no context exists.
Fonts build_fonts(ImFontAtlas& atlas);

// Where the built atlas is kept between runs, and the key it is kept under.
struct KeptAtlas {
  std::filesystem::path file;
  std::string key;
};

// The place of the kept atlas in the user's cache folder, with the key naming this build, its
// libraries and the font files as they are now; none without a cache folder or a build id. The
// key names the libraries loaded when it is made: made before the window system loads more, it
// is the same from run to run.
std::optional<KeptAtlas> kept_atlas();

// The text styles of build_fonts() in `atlas`: loaded from `kept` when it holds them under its
// key, else built, and kept there for the next run.
Fonts load_or_build_fonts(ImFontAtlas& atlas, const std::optional<KeptAtlas>& kept);

class DrawKit;
class GlyphPool;

// Starts `pool` drawing the pooled glyphs of the text styles `fonts`, built into `atlas`, into the
// region it keeps free for them, from the Chinese and Korean font files.
void start_glyph_pool(GlyphPool& pool, ImFontAtlas& atlas, const Fonts& fonts);

// Attaches `kit` to the current ImGui context, its body the default font, and sets the item
// spacing of the context's style to 6 × 8.
void install_fonts_and_style(DrawKit& kit);

} // namespace cti::gui
