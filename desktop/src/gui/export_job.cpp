#include "gui/export_job.hpp"

#include "gui/ti_app.hpp"

namespace cti::gui {

bool poll_export(TiApp& app, std::optional<Receiver<ExportOutcome>>& rx, const FolderOpener& open_folder) {
  auto polled = take_message(rx);
  if (!polled) {
    return false;
  }
  auto* outcome = std::get_if<ExportOutcome>(&*polled);
  if (outcome == nullptr) {
    app.status_text = "Export worker disconnected";
    return true;
  }
  if (outcome->folder) {
    open_folder(*outcome->folder);
  }
  app.status_text = std::move(outcome->status);
  return true;
}

std::vector<std::string> running_exports(const TiApp& app) {
  std::vector<std::string> notes;
  if (app.stix_export_rx) {
    notes.emplace_back("Exporting STIX…");
  }
  if (app.rules_export_rx) {
    notes.push_back("Exporting " + app.rules_export_label + " rules…");
  }
  return notes;
}

} // namespace cti::gui
