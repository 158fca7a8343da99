#pragma once

#include <filesystem>

#include "gui/job_channel.hpp"

namespace cti::gui {

struct Shell;
enum class ViewTab;

// Applies the outcome of an export started on `tab` that writes into `folder`: a success opens the
// folder with the shell's opener; the export's text, success or failure, becomes the message of
// that tab (an export whose thread ended without one says "Export worker disconnected").
void show_export_outcome(Shell& shell, ViewTab tab, const std::filesystem::path& folder, Polled<JobResult> outcome);

} // namespace cti::gui
