#pragma once

#include <imgui.h>

namespace cti::ingest {

struct StatsState;

// The "TI Stats" window's content: the "Days:" field (1 to 90), "Include junk", "Refresh" and
// "Copy", the progress and error lines, the report in a read-only box in `monospace`, and "Close";
// true when "Close" was pressed.
bool draw_stats_window(StatsState& stats, ImFont* monospace);

// The "TI Stats" window while `show_window` is set: 600 × 360 at first, resizable, closed
// by its close control or "Close".
void draw_stats_report_window(StatsState& stats, ImFont* monospace);

} // namespace cti::ingest
