/*
 * Runs the console program's ingest and enrichment subcommands on a worker and applies their
 * outcomes to the panel lists and a tab's message. run_job checks, in order, that the program
 * resolves and that the job's database exists and opens. It then starts the child in the
 * database's folder, waits for it, and turns its exit into a JobResult using the texts in a
 * JobTexts. The start functions do nothing while their slot is in flight, and they capture the
 * database path and the tab shown now. When the slot is polled, their appliers run: ingest
 * failures are kept in `ingest.error`, enrichment outcomes in `enrich_result`.
 */
#include "ingest/ingest_model.hpp"

#include <string>
#include <string_view>

#include "db/db.hpp"
#include "gui/console_job.hpp"
#include "gui/database.hpp"
#include "gui/shell.hpp"
#include "panel/list_reads.hpp"
#include "paths/paths.hpp"

namespace fs = std::filesystem;

namespace cti::ingest {

namespace {

using gui::JobResult;

// The texts run_job needs for one subcommand; the failure prefix ends in "(exit ", and run_job
// closes it with the status and "): ".
struct JobTexts {
  std::string_view subcommand;
  std::string_view success;
  std::string_view failure_prefix;
};

// The success text starts with a space and a check mark: 1 + 3 + 17 = 21 bytes in UTF-8.
constexpr JobTexts k_ingest{"ingest-yesterday-only", " ✔ Ingest completed", "Ingest failed (exit "};
constexpr JobTexts k_enrich{"enrich-iocs", "Enrichment completed", "Enrichment failed (exit "};

JobResult run_job(const JobTexts& job, const fs::path& app_db_path) {
  auto program = gui::resolve_cli_path();
  if (!program) {
    return JobResult::failure("CLI resolve error: " + program.error().message);
  }
  // job_db_path takes CORVANE_TI_DB over `app_db_path` when it is set, so the file checked here
  // can differ from the one the window opened.
  const fs::path db = gui::job_db_path(app_db_path);
  const std::string db_text = paths::path_text(db);
  // A missing file gets its own message here, before any attempt to open it.
  if (!gui::exists_at(db)) {
    return JobResult::failure("CORVANE_TI_DB='" + db_text + "' does not exist.");
  }
  // Only a check that the file opens as a database; the child does the work.
  if (auto check = gui::open_database(db); !check) {
    return JobResult::failure("Failed to open DB '" + db_text + "': " + check.error().message);
  }
  // The child gets the subcommand as its only argument and runs in the database's folder.
  auto child = gui::run_console(*program, {std::string(job.subcommand)}, db);
  if (!child) {
    return JobResult::failure("Spawn failed for '" + paths::path_text(*program) + "': " + child.error().message +
                              " (cwd: " + paths::path_text(gui::db_folder(db)) + ")");
  }
  if (child->exit_code == 0) {
    return JobResult::success(std::string(job.success));
  }
  // A child ending with exit code 1 gives "Ingest failed (exit exit code: 1): stdout: …\nstderr:
  // …"; a killed one gives "(exit signal: 9)".
  return JobResult::failure(std::string(job.failure_prefix) + gui::exit_status_text(*child) +
                            "): stdout: " + gui::output_text(child->out) + "\nstderr: " + gui::output_text(child->err));
}

} // namespace

JobResult run_ingest_job(const fs::path& db_path) { return run_job(k_ingest, db_path); }

JobResult run_enrich_job(const fs::path& db_path) { return run_job(k_enrich, db_path); }

void start_ingest_job(IngestState& state, panel::Lists& lists, gui::Shell& shell) {
  if (state.ingest.running()) {
    return;
  }
  // Clearing before the start keeps an earlier failure from showing while the new run is in
  // flight.
  state.ingest.error.reset();
  // The path is copied into the worker, so later changes to `shell.db_path` don't reach it. The
  // tab is copied too, so the outcome lands on the tab shown at the click. `state`, `lists` and
  // `shell` are held by reference and must outlive the job.
  state.ingest.start([db_path = shell.db_path] { return run_ingest_job(db_path); },
                     [&state, &lists, &shell, tab = shell.tab](gui::Polled<JobResult> outcome) {
                       show_ingest_outcome(state, lists, shell, tab, std::move(outcome));
                     });
}

void show_ingest_outcome(IngestState& state, panel::Lists& lists, gui::Shell& shell, gui::ViewTab tab,
                         gui::Polled<JobResult> outcome) {
  // A reference to the tab's own message slot; assigning to `message` writes that tab's text.
  std::optional<std::string>& message = gui::tab_message(shell, tab);
  // A Polled holds a JobResult when the worker sent one; otherwise the channel closed without a
  // message.
  if (const auto* result = std::get_if<JobResult>(&outcome)) {
    if (result->ok) {
      state.ingest.error.reset();
      // The job's text is the message, whatever the reloads' outcomes.
      panel::reload_items(lists, shell, panel::ReadStatus::keep);
      panel::refresh_iocs(lists, shell);
      message = result->text;
    } else {
      state.ingest.error = result->text;
      message = "Ingest failed: " + result->text;
    }
  } else {
    state.ingest.error = "Ingest worker disconnected";
    message = state.ingest.error;
  }
}

void start_enrich_job(IngestState& state, panel::Lists& lists, gui::Shell& shell) {
  if (state.enrich.running()) {
    return;
  }
  // Clearing the kept outcome lets a later disconnect be recorded as one.
  state.enrich_result.reset();
  state.enrich.start([db_path = shell.db_path] { return run_enrich_job(db_path); },
                     [&state, &lists, &shell, tab = shell.tab](gui::Polled<JobResult> outcome) {
                       show_enrich_outcome(state, lists, shell, tab, std::move(outcome));
                     });
}

void show_enrich_outcome(IngestState& state, panel::Lists& lists, gui::Shell& shell, gui::ViewTab tab,
                         gui::Polled<JobResult> outcome) {
  std::optional<std::string>& message = gui::tab_message(shell, tab);
  if (const auto* result = std::get_if<JobResult>(&outcome)) {
    // Kept for success and failure alike, so a disconnect arriving after it leaves it alone.
    state.enrich_result = *result;
    if (result->ok) {
      panel::refresh_iocs(lists, shell);
      message = result->text;
    } else {
      message = "Enrich failed: " + result->text;
    }
  } else if (!state.enrich_result) {
    state.enrich_result = JobResult::failure("Enrich worker disconnected");
    message = state.enrich_result->text;
  }
}

} // namespace cti::ingest
