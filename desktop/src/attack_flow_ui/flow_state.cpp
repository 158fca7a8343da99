/*
 * Holds the Attack Flow window's state and runs its database read on a worker thread.
 * open_attack_flow resets the state and starts a JobSlot job whose completion handler fills steps
 * or read.error. flow_window_content turns that state into what the window shows, checking the
 * item, the running read, the error and the steps in that order.
 */
#include "attack_flow_ui/flow_state.hpp"

#include <utility>

#include "gui/database.hpp"

namespace cti::attack_flow_ui {

void open_attack_flow(FlowState& flow, const std::filesystem::path& db_path, std::int64_t item_id,
                      const gui::ThreadStarter& start) {
  flow.item = item_id;
  flow.open = true;
  // Steps and the old error are cleared first, so the previous item's result does not show while
  // the new read runs.
  flow.steps.reset();
  flow.read.error.reset();
  flow.read.start(
      [db_path, item_id]() -> FlowRead {
        TRY_ASSIGN(auto db, gui::open_database(db_path));
        return load_attack_flow(db, item_id);
      },
      [&flow](gui::Polled<FlowRead> outcome) {
        // A Polled value that holds no FlowRead means the worker ended without sending a result.
        if (auto* read = std::get_if<FlowRead>(&outcome); read == nullptr) {
          flow.read.error = "Attack flow read worker disconnected";
        } else if (!*read) {
          flow.read.error = "Failed to load attack flow: " + read->error().message;
        } else {
          flow.steps = std::move(**read);
        }
      },
      start);
}

void refresh_attack_flow(FlowState& flow, const std::filesystem::path& db_path, const gui::ThreadStarter& start) {
  if (flow.open && flow.item) {
    open_attack_flow(flow, db_path, *flow.item, start);
  }
}

FlowWindowContent flow_window_content(const FlowState& flow) {
  if (!flow.item) {
    return {nullptr, "No report selected.", false, false};
  }
  // The running read is checked before the error, so a refresh shows the spinner instead of the
  // earlier failure.
  if (flow.read.running()) {
    return {nullptr, {}, true, false};
  }
  if (flow.read.error) {
    return {nullptr, *flow.read.error, false, true};
  }
  if (!flow.steps || flow.steps->empty()) {
    return {nullptr, "No attack flow identified for this report.", false, false};
  }
  return {&*flow.steps, {}, false, false};
}

} // namespace cti::attack_flow_ui
