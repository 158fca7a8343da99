#pragma once

namespace cti::gui {
struct TiApp;
}

namespace cti::summary {

// The "Item Summary" window while `show_summary_window` is set: its close control and its
// "Close" button clear the flag; closing it leaves a run in flight going.
void draw_summary_window(gui::TiApp& app);

} // namespace cti::summary
