#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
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

// search_items on a connection of its own to the database file at `db_path`, which it never
// creates; the search stops with an "interrupted" failure once `stop` is set.
gui::SearchOutcome search_database(const std::filesystem::path& db_path, std::string_view text, std::int64_t limit,
                                   std::atomic<bool>& stop);

// Starts the Items tab's search for `search_text` with `items_limit` off the frame loop, in
// place of a search still in flight, which is stopped. A blank text ends search mode at once
// and starts nothing.
void run_search(gui::TiApp& app);

// Applies the outcome of the search once it has come; true when it did. Found items enter
// search mode with them; a failure ends search mode and shows "Search failed: " and the error
// in `status_text`.
bool poll_search(gui::TiApp& app);

// Leaves search mode: a search in flight is stopped and the search text and results emptied.
void end_search(gui::TiApp& app);

} // namespace cti::search
