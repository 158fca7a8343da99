#pragma once

#include <filesystem>

#include "gui/job_channel.hpp"

namespace cti::gui {

struct Shell;

// Applies the outcome of an export that writes into `folder`: a success opens the folder with the
// shell's opener; the export's text, success or failure, becomes the status text (an export
// whose thread ended without one says "Export worker disconnected").
void show_export_outcome(Shell& shell, const std::filesystem::path& folder, Polled<JobResult> outcome);

} // namespace cti::gui
