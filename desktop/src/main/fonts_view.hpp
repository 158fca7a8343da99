#pragma once

#include <imgui.h>

namespace cti::gui {

// The text styles; any of them may be the toolkit's own font when a font file is missing.
struct Fonts {
  ImFont* body = nullptr;
  ImFont* heading = nullptr;
  ImFont* small = nullptr;
  ImFont* monospace = nullptr;
};

// The fonts installed by install_fonts_and_style (all null before).
const Fonts& fonts();

// Builds the text styles into `io`'s font atlas (DejaVu Sans for Body at 12 px, Heading and
// Small; DejaVu Sans Mono for Monospace; Droid Sans Fallback merged into each for common
// simplified Chinese) and sets the item spacing of `style` to 6 × 8. A missing font file gives
// the toolkit's own font for that style.
void install_fonts_and_style(ImGuiIO& io, ImGuiStyle& style);

} // namespace cti::gui
