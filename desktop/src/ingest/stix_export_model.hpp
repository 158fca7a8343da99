#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace cti::gui {
struct TiApp;
}

namespace cti::ingest {

// The program the STIX export starts: CORVANE_TI_CLI as given when something exists at it
// (relative to the working folder), else "ti" beside this program's executable when it
// exists, else none.
std::optional<std::filesystem::path> find_stix_program();

// Opens a folder for the user; its failures are not reported.
using FolderOpener = std::function<void(const std::filesystem::path&)>;

// "⇩ Export STIX": runs the console program's `export-stix` in the database's folder and waits
// for it on the calling thread. On exit code 0 it opens that folder with `open_folder`. Every
// outcome goes into `status_text`.
void run_stix_export(gui::TiApp& app, const FolderOpener& open_folder);

} // namespace cti::ingest
