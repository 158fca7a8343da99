#pragma once

#include <string_view>

namespace cti::gui {

// Draws `text` as a link: in the hyperlink colour, underlined and with the hand cursor while
// the pointer is over it, and a control the keyboard can focus and press (an empty text is
// none). True in the frame in which it is clicked or pressed.
bool draw_link(std::string_view text);

// Draws `text` on one line in a cell `width` points wide, cut with an ellipsis when longer; a
// cut text is shown whole as a tooltip while the pointer is over it.
void draw_clipped_text(std::string_view text, float width);

} // namespace cti::gui
