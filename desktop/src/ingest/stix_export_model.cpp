/*
 * Starts the STIX export. It finds the console program, then checks that the job's database
 * exists; either miss is written at once to the shown tab's message and starts nothing. Otherwise
 * `export-stix` runs on the `stix_export` slot in the database's folder. The worker turns the
 * child's exit into a JobResult. Its applier passes that result and the folder to
 * show_export_outcome for the tab shown at the click.
 */
#include "ingest/stix_export_model.hpp"

#include <string>

#include "env/env.hpp"
#include "gui/console_job.hpp"
#include "gui/export_job.hpp"
#include "gui/shell.hpp"
#include "ingest/ingest_model.hpp"
#include "paths/paths.hpp"

namespace fs = std::filesystem;

namespace cti::ingest {

std::optional<fs::path> find_stix_program() {
  // An empty CORVANE_TI_CLI, or one naming nothing that exists, falls through to "ti" beside the
  // executable.
  if (const auto value = env::non_empty("CORVANE_TI_CLI"); value && gui::exists_at(*value)) {
    return fs::path(*value);
  }
  if (const auto dir = paths::executable_dir(); dir && gui::exists_at(*dir / "ti")) {
    return *dir / "ti";
  }
  return std::nullopt;
}

void run_stix_export(IngestState& state, gui::Shell& shell) {
  if (state.stix_export.running()) {
    return;
  }
  // The tab's message slot, used for the failures reported before any start.
  std::optional<std::string>& message = gui::tab_message(shell, shell.tab);
  const auto program = find_stix_program();
  if (!program) {
    message = "Corvane TI CLI not found. Set CORVANE_TI_CLI or place ti next to the UI exe.";
    return;
  }
  const fs::path db = gui::job_db_path(shell.db_path);
  if (!gui::exists_at(db)) {
    message = "CORVANE_TI_DB='" + paths::path_text(db) + "' does not exist.";
    return;
  }
  // The program was found from this program's folder, so it is started by that path and not
  // looked up again from the child's working folder or the program search.
  std::error_code ec;
  // The path is made absolute against the current folder before the child runs in the database's
  // folder. If that fails, the path as found is used.
  const fs::path started = fs::absolute(*program, ec);
  const fs::path folder = gui::db_folder(db);
  state.stix_export.start(
      [program = *program, started = ec ? *program : started, db, folder] {
        const std::string program_text = paths::path_text(program);
        const std::string folder_text = paths::path_text(folder);
        auto child = gui::run_console(started, {"export-stix"}, db);
        if (!child) {
          return gui::JobResult::failure("Spawn failed for " + program_text + ": " + child.error().message +
                                         " (cwd: " + folder_text + ")");
        }
        if (child->exit_code == 0) {
          return gui::JobResult::success("✔ STIX export completed to " + folder_text);
        }
        // Only standard error goes into this text, followed by the program and folder used.
        return gui::JobResult::failure("Export failed (status " + gui::exit_status_text(*child) +
                                       "): " + gui::output_text(child->err) + "\n(cli: " + program_text +
                                       " | cwd: " + folder_text + ")");
      },
      [&shell, tab = shell.tab, folder](gui::Polled<gui::JobResult> outcome) {
        gui::show_export_outcome(shell, tab, folder, std::move(outcome));
      });
}

} // namespace cti::ingest
