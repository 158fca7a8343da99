#pragma once

namespace cti::gui {
struct TiApp;
struct Frame;
} // namespace cti::gui

namespace cti::weekly_report {

// The "Weekly Report" window's content: "Regenerate", "Copy" and "Export .md", the progress and
// error lines, the report in a read-only box, and "Close"; true when "Close" was pressed.
bool draw_weekly_window(gui::TiApp& app, gui::Frame& frame);

// The "Weekly Report" window while `weekly_open` is set: 820 × 520 at first, resizable, closed by
// its close control or "Close".
void draw_weekly_report_window(gui::TiApp& app, gui::Frame& frame);

} // namespace cti::weekly_report
