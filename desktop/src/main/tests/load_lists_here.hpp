#pragma once

#include "main/ti_app.hpp"
#include "panel/list_reads.hpp"

namespace cti::main {

// Reads the Items and IOC lists with their limits on the app's own connection, as the first
// frame's reload would off the frame loop, and marks that reload done: for frames drawn over an
// in-memory database.
inline void load_lists_here(TiApp& app) {
  db::Db& conn = *app.shell.conn;
  app.lists.item_total = panel::query_item_count(conn).value_or(0);
  app.lists.item_rows = panel::query_report_list(conn, app.lists.items_limit).value();
  app.lists.ioc_rows = panel::query_recent_iocs(conn, app.lists.ioc_limit).value();
  app.first_frame_done = true;
}

} // namespace cti::main
