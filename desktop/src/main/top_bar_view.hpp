#pragma once

namespace cti::gui {
struct TiApp;
struct Frame;
}

namespace cti::main {

// The top bar's one row, left to right: the title, the tabs, "↻ Refresh", the job and export
// buttons, and the menu controls at the right end. Clicked controls act in the frame of the
// click; none is ever disabled.
void draw_top_bar(gui::TiApp& app, gui::Frame& frame);

} // namespace cti::main
