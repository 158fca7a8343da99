#pragma once

#include <cstddef>
#include <vector>

namespace cti::gui {
struct Frame;
}

namespace cti::main {

struct TiApp;

// The row of each piece of the top bar in a window `width` points wide: the title with the tabs
// and "↻ Refresh", the job buttons and the report buttons, in that order. They share one row
// when it holds them beside the menu controls; a piece that does not fit goes to a row below.
std::vector<std::size_t> top_bar_layout(float width);

// The top bar, left to right on the rows of `rows` (from top_bar_layout): the title, the tabs,
// "↻ Refresh", the job and export buttons, and the menu controls at the right end of the first
// row. Clicked controls act in the frame of the click; none is ever disabled.
void draw_top_bar(TiApp& app, gui::Frame& frame, const std::vector<std::size_t>& rows);

} // namespace cti::main
