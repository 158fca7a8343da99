#include "ingest/stix_export_model.hpp"

#include <cstdlib>
#include <string>

#include "gui/console_job.hpp"
#include "gui/ti_app.hpp"
#include "paths/paths.hpp"
#include "text/utf8.hpp"

namespace fs = std::filesystem;

namespace cti::ingest {

std::optional<fs::path> find_stix_program() {
  if (const char* value = std::getenv("CORVANE_TI_CLI");
      value != nullptr && *value != '\0' && text::is_valid_utf8(value) && gui::exists_at(value)) {
    return fs::path(value);
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path() && gui::exists_at(exe.parent_path() / "ti")) {
    return exe.parent_path() / "ti";
  }
  return std::nullopt;
}

void run_stix_export(gui::TiApp& app, const FolderOpener& open_folder) {
  const auto program = find_stix_program();
  if (!program) {
    app.status_text = "Corvane TI CLI not found. Set CORVANE_TI_CLI or place ti next to the UI exe.";
    return;
  }
  const fs::path db = gui::job_db_path(app.db_path);
  if (!gui::exists_at(db)) {
    app.status_text = "CORVANE_TI_DB='" + paths::path_text(db) + "' does not exist.";
    return;
  }
  const fs::path folder = gui::db_folder(db);
  const std::string program_text = paths::path_text(*program);
  const std::string folder_text = paths::path_text(folder);
  // The program was found from this program's folder, so it is started by that path and not
  // looked up again from the child's working folder or the program search.
  std::error_code ec;
  const fs::path started = fs::absolute(*program, ec);
  auto child = gui::run_console(ec ? *program : started, {"export-stix"}, db);
  if (!child) {
    app.status_text = "Spawn failed for " + program_text + ": " + child.error().message + " (cwd: " + folder_text + ")";
    return;
  }
  if (child->exit_code == 0) {
    open_folder(folder);
    app.status_text = "✔ STIX export completed to " + folder_text;
    return;
  }
  app.status_text = "Export failed (status " + gui::exit_status_text(*child) + "): " + gui::output_text(child->err) +
                    "\n(cli: " + program_text + " | cwd: " + folder_text + ")";
}

} // namespace cti::ingest
