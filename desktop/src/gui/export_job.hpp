#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/job_channel.hpp"

namespace cti::gui {

struct TiApp;

// Opens a folder for the user; its failures are not reported.
using FolderOpener = std::function<void(const std::filesystem::path&)>;

// Applies the outcome of the export watched through `rx` once it has come: the folder it names,
// if any, is opened with `open_folder` and `status_text` takes its status (a worker that ended
// without one is reported as such). True when it did.
bool poll_export(TiApp& app, std::optional<Receiver<ExportOutcome>>& rx, const FolderOpener& open_folder);

// What the window says while exports run, one text for each export in flight.
std::vector<std::string> running_exports(const TiApp& app);

} // namespace cti::gui
