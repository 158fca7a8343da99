#pragma once

#include <filesystem>
#include <optional>

namespace cti::gui {
struct Shell;
}

namespace cti::ingest {

struct IngestState;

// The program the STIX export starts: CORVANE_TI_CLI as given when something exists at it
// (relative to the working folder), else "ti" beside this program's executable when it
// exists, else none.
std::optional<std::filesystem::path> find_stix_program();

// "⇩ Export STIX": starts the console program's `export-stix` in the database's folder on the
// job thread of `stix_export` (nothing while an export of it runs). A missing program or
// database is reported at once in the message line of the tab shown, and starts nothing. The
// outcome goes to the message line of the tab it was started on once it has come, and on exit
// code 0 the database's folder is opened (show_export_outcome).
void run_stix_export(IngestState& state, gui::Shell& shell);

} // namespace cti::ingest
