#pragma once

namespace cti::panel {

struct Panel;

// The body under the top bar for the current tab: the status row, the tab's message line, its
// search or filter row and its table; afterwards the Items table's row requests are handled.
void draw_central_panel(const Panel& panel);

// The status row: the row count at the left, then what the jobs in flight say (exports), the
// limit choices at the right end.
void draw_status_line(const Panel& panel);

// "Show:" and the current tab's limits; a click sets the limit and reloads at once.
void draw_list_toolbar(const Panel& panel);

} // namespace cti::panel
