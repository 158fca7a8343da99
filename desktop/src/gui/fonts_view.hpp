#pragma once

#include <imgui.h>

#include "gui/text_style_view.hpp"

namespace cti::gui {

// Builds the text styles into `io`'s font atlas and installs them as fonts() (DejaVu Sans for
// Body at 12 px, Heading and Small; DejaVu Sans Bold for Strong at 12 px; DejaVu Sans Mono for
// Monospace; merged into each: Droid Sans Fallback for common simplified Chinese, Noto Sans
// Hebrew and Arabic, regular or bold, and the emoji of Symbola) and sets the item spacing of
// `style` to 6 × 8. A missing font file gives the toolkit's own font for that style, or leaves
// the script it would add without glyphs.
void install_fonts_and_style(ImGuiIO& io, ImGuiStyle& style);

} // namespace cti::gui
