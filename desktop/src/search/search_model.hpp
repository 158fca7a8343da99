#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "gui/job_slot.hpp"
#include "search/item.hpp"

namespace cti::gui {
struct Shell;
}

namespace cti::search {

// The Items tab's search: what was typed, what the last search found, and the search in flight.
struct SearchState {
  std::string text;
  std::vector<Item> results;
  bool active = false;          // the Items table shows `results` instead of the list
  bool focus_requested = false; // the search field takes the keyboard in the next frame
  gui::JobSlot<SearchOutcome> job;
  std::shared_ptr<std::atomic<bool>> cancel; // set to stop the search in flight

  std::array<gui::AnyJobSlot*, 1> jobs() { return {&job}; }
};

// Items whose URL, text or any IOC value holds `text` (trimmed), ignoring ASCII case, newest
// published first, at most `limit`; junk items included, each item once. "%" and "_" in `text`
// stay LIKE wildcards. A blank `text` gives no items and runs no query.
Result<std::vector<Item>> search_items(db::Db& db, std::string_view text, std::int64_t limit);

// search_items on a connection of its own to the database file at `db_path`, which it never
// creates; the search stops with an "interrupted" failure once `stop` is set.
SearchOutcome search_database(const std::filesystem::path& db_path, std::string_view text, std::int64_t limit,
                              std::atomic<bool>& stop);

// Starts the search for `text` in the shell's database with `limit` off the frame loop, in place
// of a search still in flight, which is stopped. A blank text ends search mode at once and
// starts nothing. Once its outcome comes, found items enter search mode with them; a failure
// ends search mode and shows "Search failed: " and the error in the shell's `status_text`, but
// when the database file is gone the table shows no items rather than the list read from it.
void run_search(SearchState& search, gui::Shell& shell, std::int64_t limit);

// Leaves search mode: a search in flight is stopped and the search text and results emptied.
void end_search(SearchState& search);

} // namespace cti::search
