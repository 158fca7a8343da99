#pragma once

#include <string>

namespace cti::gui {

struct TiApp;

// The body under the top bar for the current tab: the status row, the tab's message line, its
// search or filter row and its table; afterwards the Items table's row requests are handled.
void draw_central_panel(TiApp& app);

// The status row: the row count at the left, the limit choices at the right end.
void draw_status_line(TiApp& app);

// "Show:" and the current tab's limits; a click sets the limit and reloads at once.
void draw_list_toolbar(TiApp& app);

// The label "Filter" and a one-line field of default width bound to `text`.
void draw_filter_box(std::string& text);

} // namespace cti::gui
