#pragma once

#include <span>

#include <imgui.h>

#include "gui/display_text.hpp"

namespace cti::gui {

// A font of the atlas and the size of its em square in pixels.
struct SizedFont {
  ImFont* font = nullptr;
  float em = 0;
};

// What the emoji font also gives the text fonts: the symbols of `ranges` (pairs of first and
// last, ending with 0) that the font at `text_font` lacks, drawn under their own code points.
struct SymbolGaps {
  const char* text_font = nullptr;
  const ImWchar* ranges = nullptr;
};

// Builds `atlas` with a glyph for every emoji of the emoji blocks (display_text) that the
// monochrome font at `path` has, drawn at the em of each of `fonts` into that font under the
// emoji's private-use code point, and returns which emoji it drew, for display_text; and likewise
// with the symbols of `gaps` that it has. Without a readable font at `path` the atlas is built as
// it stands and no emoji is drawn: they keep their stand-ins.
DrawableEmoji build_atlas_with_emoji(ImFontAtlas& atlas, std::span<const SizedFont> fonts, const char* path,
                                     const SymbolGaps& gaps = {});

} // namespace cti::gui
