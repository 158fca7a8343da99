#include "gui/export_job.hpp"

#include "gui/shell.hpp"

namespace cti::gui {

void show_export_outcome(Shell& shell, const std::filesystem::path& folder, Polled<JobResult> outcome) {
  auto* result = std::get_if<JobResult>(&outcome);
  if (result == nullptr) {
    shell.status_text = "Export worker disconnected";
    return;
  }
  if (result->ok) {
    shell.open_folder(folder);
  }
  shell.status_text = std::move(result->text);
}

} // namespace cti::gui
