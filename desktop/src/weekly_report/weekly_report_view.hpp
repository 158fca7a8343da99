#pragma once

namespace cti::gui {
struct Shell;
struct Frame;
} // namespace cti::gui

namespace cti::weekly_report {

struct WeeklyState;

// The "Weekly Report" window's content: "Regenerate", "Copy" and "Export .md", the progress and
// error lines, the report in a read-only box, and "Close"; true when "Close" was pressed.
bool draw_weekly_window(WeeklyState& weekly, gui::Shell& shell, gui::Frame& frame);

// The "Weekly Report" window while `open` is set: 820 × 520 at first, resizable, closed by its
// close control or "Close".
void draw_weekly_report_window(WeeklyState& weekly, gui::Shell& shell, gui::Frame& frame);

} // namespace cti::weekly_report
