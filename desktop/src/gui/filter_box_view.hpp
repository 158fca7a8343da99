#pragma once

#include <string>

namespace cti::gui {

// The label "Filter" and a one-line field of default width bound to `text` (text_field), and
// beside it the preview of text that reads otherwise than stored while it is typed.
void draw_filter_box(std::string& text);

} // namespace cti::gui
