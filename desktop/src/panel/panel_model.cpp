/*
 * Builds the central panel's status line and limit menus, and passes its user actions (a limit
 * choice, a refresh, a row button) on to the reloads and jobs of the lists, search, actors,
 * summary, techniques and attack-flow states. Panel holds only references, so `const Panel&` still
 * lets every function change the states it refers to. The shell's current tab decides which list a
 * limit or a refresh acts on. The functions here only start reads; their outcomes land later
 * through the states' job slots.
 */
#include "panel/panel_model.hpp"

#include <array>

#include "attack_flow_ui/flow_state.hpp"
#include "gui/shell.hpp"
#include "gui/theme.hpp"
#include "mitretech/techniques_model.hpp"
#include "panel/list_reads.hpp"
#include "ref_intel_ui/actor_model.hpp"
#include "search/search_model.hpp"
#include "summary/summary_model.hpp"

namespace cti::panel {

namespace {

// The items limits offered. The first, 50, equals the default `items_limit`, so the items menu
// starts on an offered choice.
constexpr std::array<std::int64_t, 3> k_item_limits{50, 100, 250};
// The IOC limits offered. None of them equals the default `ioc_limit` of 100, so on the IOC tab
// the current limit matches no entry until the user picks one.
constexpr std::array<std::int64_t, 3> k_ioc_limits{250, 500, 1000};

} // namespace

// While a search is active, both numbers are the result count (5 results give "Showing 5 of 5
// items"), because `item_total` counts the whole table. Otherwise it shows the loaded rows against
// the total, for example "Showing 3 of 80 items".
std::string status_line(const Panel& panel) {
  switch (panel.shell.tab) {
  case gui::ViewTab::items: {
    const search::SearchState& search = panel.search;
    const std::size_t shown = search.active ? search.results.size() : panel.lists.item_rows.size();
    const std::string total = search.active ? std::to_string(shown) : std::to_string(panel.lists.item_total);
    return "Showing " + std::to_string(shown) + " of " + total + " items";
  }
  case gui::ViewTab::iocs:
    return "Showing " + std::to_string(panel.lists.ioc_rows.size()) + " IOCs";
  case gui::ViewTab::actors:
    return "Showing " + std::to_string(panel.actors.rows.size()) + " actors";
  }
  return {};
}

// A plain byte-prefix test, so a leading space (" ✔ …") or an empty message gets the error slot.
int message_slot(std::string_view message) { return message.starts_with("✔") ? gui::k_slot_accent : gui::k_slot_error; }

// The spans view static arrays, so they stay valid after the call. The Actors tab gets an empty
// span, which means no menu.
std::span<const std::int64_t> limit_choices(gui::ViewTab tab) {
  switch (tab) {
  case gui::ViewTab::items:
    return k_item_limits;
  case gui::ViewTab::iocs:
    return k_ioc_limits;
  case gui::ViewTab::actors:
    break;
  }
  return {};
}

std::optional<std::int64_t> current_limit(const Panel& panel) {
  switch (panel.shell.tab) {
  case gui::ViewTab::items:
    return panel.lists.items_limit;
  case gui::ViewTab::iocs:
    return panel.lists.ioc_limit;
  case gui::ViewTab::actors:
    break;
  }
  return std::nullopt;
}

void choose_limit(const Panel& panel, std::int64_t limit) {
  switch (panel.shell.tab) {
  case gui::ViewTab::items:
    panel.lists.items_limit = limit;
    // The search and the Items list share `items_limit`. A search that is active, or still running
    // and not yet active, is started again with the new limit instead of the list being reloaded.
    if (panel.search.active || panel.search.job.running()) {
      search::run_search(panel.search, panel.shell, limit);
    } else {
      reload_items(panel.lists, panel.shell);
    }
    break;
  case gui::ViewTab::iocs:
    panel.lists.ioc_limit = limit;
    refresh_iocs(panel.lists, panel.shell);
    break;
  case gui::ViewTab::actors:
    break;
  }
}

void refresh_current_tab(const Panel& panel) {
  // The search is ended first so that the Items tab shows the reloaded list rather than old
  // results.
  search::end_search(panel.search);
  switch (panel.shell.tab) {
  case gui::ViewTab::items:
    reload_items(panel.lists, panel.shell);
    break;
  case gui::ViewTab::iocs:
    refresh_iocs(panel.lists, panel.shell);
    break;
  case gui::ViewTab::actors:
    ref_intel_ui::refresh_actors(panel.actors, panel.shell.db_path);
    break;
  }
  // Runs on every tab, not only on Items.
  attack_flow_ui::refresh_attack_flow(panel.flow, panel.shell.db_path);
}

void handle_row_requests(const Panel& panel, const RowRequests& requests) {
  if (requests.summary) {
    summary::SummaryState& summary = panel.summary;
    summary.item_id = requests.summary;
    summary.show_window = true;
    // Clearing the text and the error before the job starts keeps the previous item's summary or
    // failure out of the newly opened window.
    summary.text.clear();
    summary.job.error.reset();
    summary::start_summary_job(summary);
  }
  if (requests.flow) {
    attack_flow_ui::open_attack_flow(panel.flow, panel.shell.db_path, *requests.flow);
  }
  if (requests.techniques) {
    mitretech::start_techniques_job(panel.techniques, *requests.techniques);
  }
}

} // namespace cti::panel
