#pragma once

#include <filesystem>
#include <optional>

#include "gui/export_job.hpp"

namespace cti::gui {
struct TiApp;
}

namespace cti::ingest {

// The program the STIX export starts: CORVANE_TI_CLI as given when something exists at it
// (relative to the working folder), else "ti" beside this program's executable when it
// exists, else none.
std::optional<std::filesystem::path> find_stix_program();

// "⇩ Export STIX": starts the console program's `export-stix` in the database's folder on a job
// thread (nothing while an export of it runs). A missing program or database is reported in
// `status_text` at once and starts nothing.
void run_stix_export(gui::TiApp& app);

// Applies the export's outcome once it has come (poll_export): on exit code 0 the database's
// folder is opened with `open_folder`. Every outcome goes into `status_text`; true when it came.
bool poll_stix_export(gui::TiApp& app, const gui::FolderOpener& open_folder);

} // namespace cti::ingest
