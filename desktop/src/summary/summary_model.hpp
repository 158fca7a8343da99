#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "gui/job_slot.hpp"

namespace cti::summary {

// Shown for an item whose stored summary is missing or blank.
inline constexpr std::string_view k_summary_unavailable = "Summary not available.";
// Shown when the console program could not summarise the item.
inline constexpr std::string_view k_summary_failed = "Summary not available";

// What the summary job sends: the result for the item it ran on.
struct SummaryResult {
  std::int64_t item_id = 0;
  gui::JobResult result;
};

// The "Item Summary" window: the item chosen, its summary and the run in flight (its failure
// text in `job.error`).
struct SummaryState {
  std::optional<std::int64_t> item_id;
  bool show_window = false;
  std::string text;
  gui::JobSlot<SummaryResult> job;

  std::array<gui::AnyJobSlot*, 1> jobs() { return {&job}; }
};

// The stored summary of item `item_id`, "" when it has none or there is no such item.
Result<std::string> read_item_summary(db::Db& db, std::int64_t item_id);

// Has the console program summarise item `item_id` (`summarize-one` and the id), then reads the
// stored summary back. A child that fails writes its diagnostic to `diagnostics` and gives
// "Summary not available"; a blank summary gives "Summary not available.".
gui::JobResult run_summary_job(std::int64_t item_id, std::ostream& diagnostics);

// Starts a summary run for `item_id` unless one is in flight or no item is chosen; its outcome is
// applied by show_summary_outcome.
void start_summary_job(SummaryState& summary);

// "Regenerate": clears the window's text and error line, then starts a run when none is in
// flight.
void regenerate_summary(SummaryState& summary);

// A run's outcome: the summary, or its failure in `job.error` ("Summary worker disconnected" for
// a job gone without one). A result for another item than the one now chosen is dropped and a
// run for the chosen item starts at once.
void show_summary_outcome(SummaryState& summary, gui::Polled<SummaryResult> outcome);

} // namespace cti::summary
