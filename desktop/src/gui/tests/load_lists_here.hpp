#pragma once

#include "gui/item_reads.hpp"
#include "gui/ti_app.hpp"

namespace cti::gui {

// Reads the Items and IOC lists with their limits on the app's own connection, as the first
// frame's reload would off the frame loop, and marks that reload done: for frames drawn over an
// in-memory database.
inline void load_lists_here(TiApp& app) {
  app.item_total = query_item_count(app.conn).value_or(0);
  app.item_rows = query_report_list(app.conn, app.items_limit).value();
  app.ioc_rows = query_recent_iocs(app.conn, app.ioc_limit).value();
  app.first_frame_done = true;
}

} // namespace cti::gui
