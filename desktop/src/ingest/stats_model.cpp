/*
 * Builds and runs the console program's `stats` subcommand for the TI Stats window and applies its
 * outcome. request_stats clears the report and the error. It then starts a run or, while one is in
 * flight, sets `refresh_queued`. start_stats_job records the controls' settings in `run_settings`
 * and gives the worker its own copy. When the outcome is polled, show_stats_outcome either
 * restarts for changed settings or stores the report or the failure text.
 */
#include "ingest/stats_model.hpp"

#include <iostream>
#include <ostream>

#include <fmt/format.h>

#include "gui/console_job.hpp"
#include "paths/paths.hpp"

namespace fs = std::filesystem;

namespace cti::ingest {

namespace {

// Passed to resolve_cli_path; any error it returns becomes the run's failure text unchanged.
constexpr std::string_view k_cli_missing = "CORVANE_TI_CLI points to missing file: ";

void start_stats_job(StatsState& stats) {
  if (stats.job.running()) {
    return;
  }
  const StatsSettings settings = current_stats_settings(stats);
  // Recording the settings lets the applier compare them with the controls later. The queued flag
  // is cleared because this run answers the press.
  stats.run_settings = settings;
  stats.refresh_queued = false;
  // The settings are copied into the worker, so control changes during the run don't reach it; the
  // diagnostic line goes to std::cerr.
  stats.job.start([settings] { return run_stats_job(settings, std::cerr); },
                  [&stats](gui::Polled<gui::JobResult> outcome) { show_stats_outcome(stats, std::move(outcome)); });
}

} // namespace

std::vector<std::string> stats_arguments(const StatsSettings& settings) {
  // For days 30 with junk included: {"stats", "--days", "30", "--include-junk"}.
  std::vector<std::string> args{"stats", "--days", std::to_string(settings.days)};
  if (settings.include_junk) {
    args.emplace_back("--include-junk");
  }
  return args;
}

// For example "[stats] exe=… cwd=… db=… days=14 include_junk=false"; fmt writes the flag as true
// or false.
std::string stats_diagnostic(const fs::path& program, const fs::path& db, const StatsSettings& settings) {
  return fmt::format("[stats] exe={} cwd={} db={} days={} include_junk={}\n", paths::path_text(program),
                     paths::path_text(gui::db_folder(db)), paths::path_text(db), settings.days, settings.include_junk);
}

gui::JobResult stats_outcome(const Result<ChildOutput>& child, const fs::path& program) {
  if (!child) {
    return gui::JobResult::failure(
        fmt::format("spawn failed: {} ({})", paths::path_text(program), child.error().message));
  }
  if (child->exit_code != 0) {
    // Unlike the ingest texts, standard error comes before standard output here.
    return gui::JobResult::failure(fmt::format("Stats failed (exit {}): {}\nstdout: {}", gui::exit_status_text(*child),
                                               gui::output_text(child->err), gui::output_text(child->out)));
  }
  return gui::JobResult::success(gui::output_text(child->out));
}

gui::JobResult run_stats_job(const StatsSettings& settings, std::ostream& diagnostics) {
  auto program = gui::resolve_cli_path(k_cli_missing);
  if (!program) {
    return gui::JobResult::failure(program.error().message);
  }
  // Start-up pins the program's own database into CORVANE_TI_DB, so this is the file the window
  // shows.
  auto db = gui::resolve_db_path();
  if (!db) {
    return gui::JobResult::failure(db.error().message);
  }
  // Flushed so the line is written before the child starts.
  diagnostics << stats_diagnostic(*program, *db, settings) << std::flush;
  return stats_outcome(gui::run_console(*program, stats_arguments(settings), *db), *program);
}

StatsSettings current_stats_settings(const StatsState& stats) { return {stats.days, stats.include_junk}; }

void request_stats(StatsState& stats) {
  // The report and error are emptied even when the press is only queued, so the window shows no
  // stale text while it waits.
  stats.output.clear();
  stats.job.error.reset();
  if (stats.job.running()) {
    stats.refresh_queued = true;
    return;
  }
  start_stats_job(stats);
}

void show_stats_outcome(StatsState& stats, gui::Polled<gui::JobResult> outcome) {
  const auto* done = std::get_if<gui::JobResult>(&outcome);
  if (done == nullptr) {
    stats.job.error = "Stats worker disconnected";
    return;
  }
  // A report is shown only under the settings it was made for: after a press with other
  // settings, the run for those starts now instead.
  if (stats.refresh_queued && stats.run_settings != current_stats_settings(stats)) {
    start_stats_job(stats);
    return;
  }
  stats.refresh_queued = false;
  if (done->ok) {
    stats.output = done->text;
  } else {
    stats.job.error = done->text;
  }
}

} // namespace cti::ingest
