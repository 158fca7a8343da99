#pragma once

#include <string_view>

#include "gui/display_text.hpp"

namespace cti::gui {

// Draws `text`, of `kind`, as a link: in the hyperlink colour, underlined and with the hand cursor while
// the pointer is over it, and a control the keyboard can focus and press (an empty text is
// none). True in the frame in which it is clicked or pressed.
bool draw_link(std::string_view text, TextKind kind = TextKind::prose);

} // namespace cti::gui
