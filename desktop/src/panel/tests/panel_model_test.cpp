#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "gui/tests/app_on_file.hpp"
#include "gui/ti_app.hpp"
#include "panel/panel_model.hpp"
#include "search/search_model.hpp"

namespace cti::panel {
namespace {

// 300 items with an md5 IOC each.
constexpr std::string_view k_items_with_iocs =
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 300) "
    "INSERT INTO items (source, source_url, item_url) SELECT 's', 'https://s/', 'https://s.example/' || k FROM n;"
    "INSERT INTO iocs (item_id, type, value) SELECT id, 'md5', printf('%032d', id) FROM items;";

// Waits for the reads and the search in flight and applies their outcomes.
void settle(gui::TiApp& app) {
  EXPECT_TRUE(gui::poll_until(
      [&] {
        gui::poll_list_reads(app);
        search::poll_search(app);
      },
      [&] { return !app.items_rx && !app.iocs_rx && !app.search_rx; }));
}

TEST(StatusLine, CountsTheCurrentTabsRows) {
  gui::AppOnFile on_file;
  gui::TiApp& app = on_file.app;
  app.item_rows.resize(3);
  app.item_total = 80;
  app.ioc_rows.resize(7);
  app.actor_rows.resize(2);
  EXPECT_EQ(status_line(app), "Showing 3 of 80 items");
  app.search_results.resize(5);
  app.search_active = true;
  EXPECT_EQ(status_line(app), "Showing 5 of 5 items");
  app.tab = gui::ViewTab::iocs;
  EXPECT_EQ(status_line(app), "Showing 7 IOCs");
  app.tab = gui::ViewTab::actors;
  EXPECT_EQ(status_line(app), "Showing 2 actors");
}

TEST(MessageSlot, OnlyALeadingCheckMarkIsSuccess) {
  const struct {
    const char* message;
    int slot;
  } cases[] = {
      {"✔ STIX export completed to /data", gui::k_slot_accent},
      {"✔", gui::k_slot_accent},
      {" ✔ Ingest completed", gui::k_slot_error},
      {"Enrichment completed", gui::k_slot_error},
      {"Search failed: no such table: items", gui::k_slot_error},
      {"", gui::k_slot_error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_slot(c.message), c.slot) << c.message;
  }
}

TEST(Limits, EachTabOffersItsOwnAndAClickReloadsAtOnce) {
  gui::AppOnFile on_file(k_items_with_iocs);
  gui::TiApp& app = on_file.app;
  EXPECT_EQ(
      std::vector<std::int64_t>(limit_choices(gui::ViewTab::items).begin(), limit_choices(gui::ViewTab::items).end()),
      (std::vector<std::int64_t>{50, 100, 250}));
  EXPECT_EQ(
      std::vector<std::int64_t>(limit_choices(gui::ViewTab::iocs).begin(), limit_choices(gui::ViewTab::iocs).end()),
      (std::vector<std::int64_t>{250, 500, 1000}));
  EXPECT_TRUE(limit_choices(gui::ViewTab::actors).empty());

  EXPECT_EQ(current_limit(app), 50);
  choose_limit(app, 250);
  settle(app);
  EXPECT_EQ(app.item_rows.size(), 250u);
  EXPECT_EQ(app.item_total, 300);

  app.tab = gui::ViewTab::iocs;
  EXPECT_EQ(current_limit(app), 100); // matches none of the offered limits
  choose_limit(app, 250);
  settle(app);
  EXPECT_EQ(app.ioc_limit, 250);
  EXPECT_EQ(app.ioc_rows.size(), 250u);
  EXPECT_EQ(app.items_limit, 250);

  app.tab = gui::ViewTab::actors;
  EXPECT_EQ(current_limit(app), std::nullopt);
}

// The search follows the items limit, and a click on another limit runs it again.
TEST(Limits, AClickDuringASearchRunsItAgain) {
  gui::AppOnFile on_file(
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 80) "
      "INSERT INTO items (source, source_url, item_url) SELECT 's', 'https://s/', 'https://s.example/hit/' || k FROM n;"
      "INSERT INTO items (source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s.example/other');");
  gui::TiApp& app = on_file.app;
  app.search_text = "hit";
  search::run_search(app);
  settle(app);
  EXPECT_EQ(status_line(app), "Showing 50 of 50 items");
  choose_limit(app, 100);
  EXPECT_EQ(app.items_limit, 100);
  settle(app);
  EXPECT_EQ(status_line(app), "Showing 80 of 80 items");

  // A click while the first search still runs starts it again with the new limit.
  search::end_search(app);
  app.search_text = "hit";
  search::run_search(app);
  choose_limit(app, 50);
  EXPECT_FALSE(app.items_rx);
  settle(app);
  EXPECT_EQ(status_line(app), "Showing 50 of 50 items");
}

TEST(Refresh, EndsTheSearchOnEveryTabThenReloadsTheTabsList) {
  gui::AppOnFile on_file(k_items_with_iocs);
  gui::TiApp& app = on_file.app;
  const auto search = [&] {
    app.search_text = "x";
    app.search_results.resize(1);
    app.search_active = true;
  };
  search();
  refresh_current_tab(app);
  EXPECT_FALSE(app.search_active);
  EXPECT_TRUE(app.search_text.empty() && app.search_results.empty());
  settle(app);
  EXPECT_EQ(app.item_rows.size(), 50u);

  // A search still running is dropped too.
  app.search_text = "s.example";
  search::run_search(app);
  app.tab = gui::ViewTab::iocs;
  refresh_current_tab(app);
  EXPECT_FALSE(app.search_rx);
  settle(app);
  EXPECT_FALSE(app.search_active);
  EXPECT_EQ(app.ioc_rows.size(), 100u);

  // The reference tables were never created here, so the actor refresh reports its failure.
  search();
  app.tab = gui::ViewTab::actors;
  refresh_current_tab(app);
  EXPECT_FALSE(app.search_active);
  EXPECT_TRUE(app.search_text.empty() && app.search_results.empty());
  EXPECT_EQ(app.actor_error, "Failed to refresh actors: no such table: ref_actors");
}

TEST(RowRequests, OpenTheirWindowsOnTheRequestedItem) {
  gui::AppOnFile on_file;
  gui::TiApp& app = on_file.app;
  app.summary_text = "old summary";
  app.summary_error = "old error";
  app.technique_lines = {"T1566 Phishing"};
  app.techniques_error = "old error";
  handle_row_requests(app, RowRequests{});
  EXPECT_FALSE(app.show_summary_window || app.flow_open || app.techniques_open);

  // With a summary run in flight, the window opens on the new item and no second run starts.
  app.summary_running = true;
  handle_row_requests(app, RowRequests{.summary = 7, .techniques = 8, .flow = 9});
  EXPECT_EQ(app.summary_item_id, 7);
  EXPECT_TRUE(app.show_summary_window);
  EXPECT_EQ(app.summary_text, "");
  EXPECT_EQ(app.summary_error, std::nullopt);
  EXPECT_FALSE(app.summary_rx);
  EXPECT_EQ(app.techniques_item, 8);
  EXPECT_TRUE(app.techniques_open);
  EXPECT_TRUE(app.technique_lines.empty());
  EXPECT_EQ(app.techniques_error, std::nullopt);
  EXPECT_TRUE(app.techniques_running && app.techniques_rx); // the job runs without a guard
  EXPECT_EQ(app.flow_item, 9);
  EXPECT_TRUE(app.flow_open);

  // A later click on another row replaces the item of the open window.
  RowRequests flow_only;
  flow_only.flow = 3;
  handle_row_requests(app, flow_only);
  EXPECT_EQ(app.flow_item, 3);
  EXPECT_EQ(app.summary_item_id, 7);
}

} // namespace
} // namespace cti::panel
