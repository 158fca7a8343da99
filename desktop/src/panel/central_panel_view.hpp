#pragma once

namespace cti::gui {
struct TiApp;
}

namespace cti::panel {

// The body under the top bar for the current tab: the status row, the tab's message line, its
// search or filter row and its table; afterwards the Items table's row requests are handled.
void draw_central_panel(gui::TiApp& app);

// The status row: the row count at the left, the limit choices at the right end.
void draw_status_line(gui::TiApp& app);

// "Show:" and the current tab's limits; a click sets the limit and reloads at once.
void draw_list_toolbar(gui::TiApp& app);

} // namespace cti::panel
