#pragma once

#include <string>

namespace cti::gui {

// The label "Filter" and a one-line field of default width bound to `text`.
void draw_filter_box(std::string& text);

} // namespace cti::gui
