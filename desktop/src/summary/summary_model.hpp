#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "gui/job_channel.hpp"

namespace cti::gui {
struct TiApp;
}

namespace cti::summary {

// Shown for an item whose stored summary is missing or blank.
inline constexpr std::string_view k_summary_unavailable = "Summary not available.";
// Shown when the console program could not summarise the item.
inline constexpr std::string_view k_summary_failed = "Summary not available";

// The stored summary of item `item_id`, "" when it has none or there is no such item.
Result<std::string> read_item_summary(db::Db& db, std::int64_t item_id);

// Has the console program summarise item `item_id` (`summarize-one` and the id), then reads the
// stored summary back. A child that fails writes its diagnostic to `diagnostics` and gives
// "Summary not available"; a blank summary gives "Summary not available.".
gui::JobResult run_summary_job(std::int64_t item_id, std::ostream& diagnostics);

// Starts a summary run for `summary_item_id` unless one is in flight or no item is chosen.
void start_summary_job(gui::TiApp& app);

// "Regenerate": clears the window's text and error line, then starts a run when none is in
// flight.
void regenerate_summary(gui::TiApp& app);

// Takes the summary job's message when one waits. A result for another item than the one now
// chosen is dropped and a run for the chosen item starts at once.
void poll_summary(gui::TiApp& app);

} // namespace cti::summary
