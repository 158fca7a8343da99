#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cti::gui {
struct Shell;
enum class ViewTab;
} // namespace cti::gui

namespace cti::search {
struct SearchState;
}

namespace cti::ref_intel_ui {
struct ActorsState;
}

namespace cti::summary {
struct SummaryState;
}

namespace cti::mitretech {
struct TechniquesState;
}

namespace cti::attack_flow_ui {
struct FlowState;
}

namespace cti::panel {

struct Lists;

// What the central panel shows and acts on: the shell's tab and message lines, the Items and IOC
// lists, the search and the actors, and the windows its rows open.
struct Panel {
  gui::Shell& shell;
  Lists& lists;
  search::SearchState& search;
  ref_intel_ui::ActorsState& actors;
  summary::SummaryState& summary;
  mitretech::TechniquesState& techniques;
  attack_flow_ui::FlowState& flow;
};

// The left part of the status row: "Showing n of m items" (while a search is active both
// numbers are the number of results), "Showing n IOCs" or "Showing n actors".
std::string status_line(const Panel& panel);

// The palette slot of a message line: the accent slot when `message` begins with "✔", else
// the error slot.
int message_slot(std::string_view message);

// The row limits offered on `tab`, left to right (none on the Actors tab).
std::span<const std::int64_t> limit_choices(gui::ViewTab tab);

// The limit in force on the current tab (none on the Actors tab).
std::optional<std::int64_t> current_limit(const Panel& panel);

// Sets the current tab's limit to `limit` and reloads at once: the IOC list, the search while
// one is active or running, else the Items list.
void choose_limit(const Panel& panel, std::int64_t limit);

// "↻ Refresh": ends any search, then reloads the current tab's list, and the flow of the open
// Attack Flow window.
void refresh_current_tab(const Panel& panel);

// What the buttons of one Items table row asked for in this frame, each an item id.
struct RowRequests {
  std::optional<std::int64_t> summary;
  std::optional<std::int64_t> techniques;
  std::optional<std::int64_t> flow;
};

// Acts on the row buttons' requests after the table is drawn, in the order summary, attack
// flow, techniques: each opens its window on the requested item with its old content cleared.
void handle_row_requests(const Panel& panel, const RowRequests& requests);

} // namespace cti::panel
