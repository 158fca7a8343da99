#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "gui/job_slot.hpp"
#include "util/process.hpp"

namespace cti::ingest {

// The day window the "Days:" field allows.
inline constexpr std::uint32_t k_min_stats_days = 1;
inline constexpr std::uint32_t k_max_stats_days = 90;

// What one statistics run reports on.
struct StatsSettings {
  std::uint32_t days = 14;
  bool include_junk = false;

  bool operator==(const StatsSettings&) const = default;
};

// The "TI Stats" window: its controls, the report and the run in flight (its failure text in
// `job.error`).
struct StatsState {
  std::uint32_t days = 14;
  bool include_junk = false;
  bool show_window = false;
  std::string output;
  gui::JobSlot<gui::JobResult> job;
  // The settings of the run in flight, and whether a press since its start asked for a run.
  StatsSettings run_settings;
  bool refresh_queued = false;

  std::array<gui::AnyJobSlot*, 1> jobs() { return {&job}; }
};

// The console program's arguments: "stats", "--days", the count, then "--include-junk" when asked.
std::vector<std::string> stats_arguments(const StatsSettings& settings);

// The line a run writes to the program's own standard error before the child starts.
std::string stats_diagnostic(const std::filesystem::path& program, const std::filesystem::path& db,
                             const StatsSettings& settings);

// The run's message from how the child ended: its standard output on exit code 0, else "Stats
// failed (exit ...)" with standard error first, then "stdout: " and standard output.
gui::JobResult stats_outcome(const Result<ChildOutput>& child, const std::filesystem::path& program);

// Runs the console program's statistics on the program's database (CORVANE_TI_DB, which start-up
// pins) in the database's folder and waits for it; the diagnostic line goes to `diagnostics`.
gui::JobResult run_stats_job(const StatsSettings& settings, std::ostream& diagnostics);

// The settings the window's controls now hold.
StatsSettings current_stats_settings(const StatsState& stats);

// "📊 Show Stats", "Refresh" and a typed day count: empties the report and the error line, then
// starts a run with the controls' settings. While a run is in flight nothing starts; the press is
// remembered, so a result for other settings than the controls hold when it arrives is dropped
// for a new run (show_stats_outcome).
void request_stats(StatsState& stats);

// A run's outcome: its report, or its failure text in `job.error` ("Stats worker disconnected"
// for a job gone without one); a report for other settings than the controls hold after a press
// starts the run for those instead.
void show_stats_outcome(StatsState& stats, gui::Polled<gui::JobResult> outcome);

} // namespace cti::ingest
