#include "ingest/stats_model.hpp"

#include <iostream>
#include <ostream>

#include <fmt/format.h>

#include "gui/console_job.hpp"
#include "gui/ti_app.hpp"
#include "paths/paths.hpp"

namespace fs = std::filesystem;

namespace cti::ingest {

namespace {

constexpr std::string_view k_cli_missing = "CORVANE_TI_CLI points to missing file: ";

void start_stats_job(gui::TiApp& app) {
  if (app.stats_running) {
    return;
  }
  const StatsSettings settings = current_stats_settings(app);
  app.stats_running = true;
  app.stats_run_days = settings.days;
  app.stats_run_include_junk = settings.include_junk;
  app.stats_refresh_queued = false;
  gui::start_job(app.stats_rx, [settings] { return run_stats_job(settings, std::cerr); });
}

} // namespace

std::vector<std::string> stats_arguments(const StatsSettings& settings) {
  std::vector<std::string> args{"stats", "--days", std::to_string(settings.days)};
  if (settings.include_junk) {
    args.emplace_back("--include-junk");
  }
  return args;
}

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
  diagnostics << stats_diagnostic(*program, *db, settings) << std::flush;
  return stats_outcome(gui::run_console(*program, stats_arguments(settings), *db), *program);
}

StatsSettings current_stats_settings(const gui::TiApp& app) { return {app.stats_days, app.stats_include_junk}; }

void request_stats(gui::TiApp& app) {
  app.stats_output.clear();
  app.stats_error.reset();
  if (app.stats_running) {
    app.stats_refresh_queued = true;
    return;
  }
  start_stats_job(app);
}

void poll_stats(gui::TiApp& app) {
  const auto polled = gui::take_outcome(app.stats_rx, app.stats_running);
  if (!polled) {
    return;
  }
  const auto* done = std::get_if<gui::JobResult>(&*polled);
  if (done == nullptr) {
    app.stats_error = "Stats worker disconnected";
    return;
  }
  // A report is shown only under the settings it was made for: after a press with other
  // settings, the run for those starts now instead.
  const StatsSettings ran{app.stats_run_days, app.stats_run_include_junk};
  if (app.stats_refresh_queued && ran != current_stats_settings(app)) {
    start_stats_job(app);
    return;
  }
  app.stats_refresh_queued = false;
  if (done->ok) {
    app.stats_output = done->text;
  } else {
    app.stats_error = done->text;
  }
}

} // namespace cti::ingest
