#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "gui/item.hpp"

namespace cti::gui {
struct TiApp;
}

namespace cti::search {

// Items whose URL, text or any IOC value holds `text` (trimmed), ignoring ASCII case, newest
// published first, at most `limit`; junk items included, each item once. "%" and "_" in `text`
// stay LIKE wildcards. A blank `text` gives no items and runs no query.
Result<std::vector<gui::Item>> search_items(db::Db& db, std::string_view text, std::int64_t limit);

// Runs the Items tab's search for `search_text` with `items_limit`. A blank text ends search
// mode; a failure ends it too and shows "Search failed: " and the error in `status_text`.
void run_search(gui::TiApp& app);

// Leaves search mode: the search text and results are emptied.
void end_search(gui::TiApp& app);

} // namespace cti::search
