/*
 * Turns an export's polled outcome into its tab's message, first opening the written folder when
 * the export succeeded.
 */
#include "gui/export_job.hpp"

#include "gui/shell.hpp"

namespace cti::gui {

void show_export_outcome(Shell& shell, ViewTab tab, const std::filesystem::path& folder, Polled<JobResult> outcome) {
  // A Polled holding no JobResult means the worker ended without sending one.
  auto* result = std::get_if<JobResult>(&outcome);
  if (result == nullptr) {
    tab_message(shell, tab) = "Export worker disconnected";
    return;
  }
  if (result->ok) {
    shell.open_folder(folder);
  }
  tab_message(shell, tab) = std::move(result->text);
}

} // namespace cti::gui
