#pragma once

#include <string>
#include <vector>

#include "panel/panel_model.hpp"

namespace cti::panel {

struct IocRow;

struct ItemCells;

// The Items table: nine columns, one striped row per entry of `rows`. The title opens the
// item's address, "Copy" puts it on the clipboard; the three row buttons only record their
// request, which the caller handles once the table is drawn.
RowRequests draw_items_table(const std::vector<ItemCells>& rows);

// The IOC table: one striped row per entry of `rows` that passes the filter `key` (from
// ioc_filter_key). Values with a VirusTotal page are links to it.
void draw_ioc_table(const std::vector<IocRow>& rows, const std::string& key);

} // namespace cti::panel
