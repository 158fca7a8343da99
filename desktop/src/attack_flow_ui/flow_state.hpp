#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "attack_flow_ui/flow_document_model.hpp"
#include "gui/job_slot.hpp"

namespace cti::attack_flow_ui {

// What a read of an item's attack flow sends (read_attack_flow).
using FlowRead = Result<std::optional<std::vector<UiFlowNode>>>;

// The "Attack Flow" window: whether it is open, on which item, the flow read for it and the read
// in flight (its failure text in `read.error`).
struct FlowState {
  std::optional<std::int64_t> item;
  bool open = false;
  // The steps of the item's flow once read; none while it is read, when the read failed, or when
  // the item has no readable flow.
  std::optional<std::vector<UiFlowNode>> steps;
  gui::JobSlot<FlowRead> read;

  std::array<gui::AnyJobSlot*, 1> jobs() { return {&read}; }
};

// Opens the window on item `item_id` and reads its flow once, off the frame loop, on a connection
// of its own to the database at `db_path`; a read still in flight is dropped. The job's thread is
// started through `start`.
void open_attack_flow(FlowState& flow, const std::filesystem::path& db_path, std::int64_t item_id,
                      const gui::ThreadStarter& start = gui::start_detached_thread);

// Reads the flow of the open window's item again ("↻ Refresh"); nothing while the window is
// closed or has no item.
void refresh_attack_flow(FlowState& flow, const std::filesystem::path& db_path,
                         const gui::ThreadStarter& start = gui::start_detached_thread);

// What the "Attack Flow" window shows: the steps of a flow, or the line in their place.
struct FlowWindowContent {
  // The state's steps, when they are shown.
  const std::vector<UiFlowNode>* steps = nullptr;
  // Empty when the steps are shown or the flow is being read.
  std::string message;
  bool loading = false;
  // The message says why nothing could be read.
  bool failed = false;
};

// The window's content: "No report selected." without an item; loading while its read runs;
// "Failed to load attack flow: " and the database's text, failed, when the read failed (among
// them "DB not found at " and the path when the database file is gone); else the item's steps,
// or "No attack flow identified for this report." when its flow is missing, unreadable or empty.
FlowWindowContent flow_window_content(const FlowState& flow);

} // namespace cti::attack_flow_ui
