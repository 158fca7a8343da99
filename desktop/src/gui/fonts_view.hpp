#pragma once

#include <imgui.h>

#include "gui/text_style_view.hpp"

namespace cti::gui {

// Builds the text styles into `io`'s font atlas and installs them as fonts() (DejaVu Sans for
// Body at 12 px, Heading and Small; DejaVu Sans Bold for Strong at 12 px; DejaVu Sans Mono for
// Monospace; Droid Sans Fallback merged into each for common simplified Chinese) and sets the
// item spacing of `style` to 6 × 8. A missing font file gives the toolkit's own font for that
// style.
void install_fonts_and_style(ImGuiIO& io, ImGuiStyle& style);

} // namespace cti::gui
