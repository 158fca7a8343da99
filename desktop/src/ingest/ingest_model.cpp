#include "ingest/ingest_model.hpp"

#include <string>
#include <string_view>

#include "db/db.hpp"
#include "gui/console_job.hpp"
#include "gui/database.hpp"
#include "gui/item_reads.hpp"
#include "gui/ti_app.hpp"
#include "paths/paths.hpp"

namespace fs = std::filesystem;

namespace cti::ingest {

namespace {

using gui::JobResult;

struct JobTexts {
  std::string_view subcommand;
  std::string_view success;
  std::string_view failure_prefix;
};

constexpr JobTexts k_ingest{"ingest-yesterday-only", " ✔ Ingest completed", "Ingest failed (exit "};
constexpr JobTexts k_enrich{"enrich-iocs", "Enrichment completed", "Enrichment failed (exit "};

JobResult run_job(const JobTexts& job, const fs::path& app_db_path) {
  auto program = gui::resolve_cli_path();
  if (!program) {
    return JobResult::failure("CLI resolve error: " + program.error().message);
  }
  const fs::path db = gui::job_db_path(app_db_path);
  const std::string db_text = paths::path_text(db);
  if (!gui::exists_at(db)) {
    return JobResult::failure("CORVANE_TI_DB='" + db_text + "' does not exist.");
  }
  // Only a check that the file opens as a database; the child does the work.
  if (auto check = gui::open_database(db); !check) {
    return JobResult::failure("Failed to open DB '" + db_text + "': " + check.error().message);
  }
  auto child = gui::run_console(*program, {std::string(job.subcommand)}, db);
  if (!child) {
    return JobResult::failure("Spawn failed for '" + paths::path_text(*program) + "': " + child.error().message +
                              " (cwd: " + paths::path_text(gui::db_folder(db)) + ")");
  }
  if (child->exit_code == 0) {
    return JobResult::success(std::string(job.success));
  }
  return JobResult::failure(std::string(job.failure_prefix) + gui::exit_status_text(*child) +
                            "): stdout: " + gui::output_text(child->out) + "\nstderr: " + gui::output_text(child->err));
}

} // namespace

JobResult run_ingest_job(const fs::path& db_path) { return run_job(k_ingest, db_path); }

JobResult run_enrich_job(const fs::path& db_path) { return run_job(k_enrich, db_path); }

void start_ingest_job(gui::TiApp& app) {
  if (app.ingest_running) {
    return;
  }
  app.ingest_running = true;
  app.ingest_busy = true;
  app.ingest_error.reset();
  gui::start_job(app.ingest_rx, [db_path = app.db_path] { return run_ingest_job(db_path); });
}

void start_enrich_job(gui::TiApp& app) {
  if (app.enrich_busy && !app.enrich_result) {
    app.enrich_running = true;
    return;
  }
  app.enrich_running = true;
  app.enrich_busy = true;
  app.enrich_result.reset();
  gui::start_job(app.enrich_rx, [db_path = app.db_path] { return run_enrich_job(db_path); });
}

bool poll_ingest(gui::TiApp& app) {
  auto polled = gui::take_outcome(app.ingest_rx, app.ingest_running);
  if (!polled) {
    return false;
  }
  app.ingest_busy = false;
  if (const auto* result = std::get_if<JobResult>(&*polled)) {
    if (result->ok) {
      app.ingest_error.reset();
      // The job's text is the message, whatever the reload's outcome.
      gui::reload_items(app, gui::ReadStatus::keep);
      gui::refresh_iocs(app);
      app.status_text = result->text;
    } else {
      app.ingest_error = result->text;
      app.status_text = "Ingest failed: " + result->text;
    }
  } else {
    app.ingest_error = "Ingest worker disconnected";
    app.status_text = app.ingest_error;
  }
  return true;
}

bool poll_enrich(gui::TiApp& app) {
  auto polled = gui::take_outcome(app.enrich_rx, app.enrich_running);
  if (!polled) {
    return false;
  }
  app.enrich_busy = false;
  if (const auto* result = std::get_if<JobResult>(&*polled)) {
    app.enrich_result = *result;
    if (result->ok) {
      gui::refresh_iocs(app);
      app.status_text = result->text;
    } else {
      app.status_text = "Enrich failed: " + result->text;
    }
  } else if (!app.enrich_result) {
    app.enrich_result = JobResult::failure("Enrich worker disconnected");
    app.status_text = app.enrich_result->text;
  }
  return true;
}

} // namespace cti::ingest
