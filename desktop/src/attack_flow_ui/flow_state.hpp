#pragma once

#include <cstdint>
#include <optional>

namespace cti::attack_flow_ui {

// The "Attack Flow" window: whether it is open, and on which item.
struct FlowState {
  std::optional<std::int64_t> item;
  bool open = false;
};

} // namespace cti::attack_flow_ui
