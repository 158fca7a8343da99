#include "panel/panel_model.hpp"

#include <array>

#include "gui/item_reads.hpp"
#include "gui/theme.hpp"
#include "gui/ti_app.hpp"
#include "mitretech/techniques_model.hpp"
#include "ref_intel_ui/actor_model.hpp"
#include "search/search_model.hpp"
#include "summary/summary_model.hpp"

namespace cti::panel {

namespace {

constexpr std::array<std::int64_t, 3> k_item_limits{50, 100, 250};
constexpr std::array<std::int64_t, 3> k_ioc_limits{250, 500, 1000};

} // namespace

std::string status_line(const gui::TiApp& app) {
  switch (app.tab) {
  case gui::ViewTab::items: {
    const std::size_t shown = app.search_active ? app.search_results.size() : app.item_rows.size();
    const std::string total = app.search_active ? std::to_string(shown) : std::to_string(app.item_total);
    return "Showing " + std::to_string(shown) + " of " + total + " items";
  }
  case gui::ViewTab::iocs:
    return "Showing " + std::to_string(app.ioc_rows.size()) + " IOCs";
  case gui::ViewTab::actors:
    return "Showing " + std::to_string(app.actor_rows.size()) + " actors";
  }
  return {};
}

int message_slot(std::string_view message) { return message.starts_with("✔") ? gui::k_slot_accent : gui::k_slot_error; }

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

std::optional<std::int64_t> current_limit(const gui::TiApp& app) {
  switch (app.tab) {
  case gui::ViewTab::items:
    return app.items_limit;
  case gui::ViewTab::iocs:
    return app.ioc_limit;
  case gui::ViewTab::actors:
    break;
  }
  return std::nullopt;
}

void choose_limit(gui::TiApp& app, std::int64_t limit) {
  switch (app.tab) {
  case gui::ViewTab::items:
    app.items_limit = limit;
    if (app.search_active || app.search_rx) {
      search::run_search(app);
    } else {
      gui::reload_items(app);
    }
    break;
  case gui::ViewTab::iocs:
    app.ioc_limit = limit;
    gui::refresh_iocs(app);
    break;
  case gui::ViewTab::actors:
    break;
  }
}

void refresh_current_tab(gui::TiApp& app) {
  search::end_search(app);
  switch (app.tab) {
  case gui::ViewTab::items:
    gui::reload_items(app);
    break;
  case gui::ViewTab::iocs:
    gui::refresh_iocs(app);
    break;
  case gui::ViewTab::actors:
    ref_intel_ui::refresh_actors(app);
    break;
  }
}

void handle_row_requests(gui::TiApp& app, const RowRequests& requests) {
  if (requests.summary) {
    app.summary_item_id = requests.summary;
    app.show_summary_window = true;
    app.summary_text.clear();
    app.summary_error.reset();
    summary::start_summary_job(app);
  }
  if (requests.flow) {
    app.flow_item = requests.flow;
    app.flow_open = true;
  }
  if (requests.techniques) {
    mitretech::start_techniques_job(app, *requests.techniques);
  }
}

} // namespace cti::panel
