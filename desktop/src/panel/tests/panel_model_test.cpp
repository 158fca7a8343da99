#include <gtest/gtest.h>

#include "attack_flow_ui/flow_state.hpp"
#include "gui/tests/shell_on_file.hpp"
#include "mitretech/techniques_model.hpp"
#include "panel/list_reads.hpp"
#include "panel/panel_model.hpp"
#include "ref_intel_ui/actor_model.hpp"
#include "search/search_model.hpp"
#include "summary/summary_model.hpp"

namespace cti::panel {
namespace {

// 300 items with an md5 IOC each.
constexpr std::string_view k_items_with_iocs =
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 300) "
    "INSERT INTO items (source, source_url, item_url) SELECT 's', 'https://s/', 'https://s.example/' || k FROM n;"
    "INSERT INTO iocs (item_id, type, value) SELECT id, 'md5', printf('%032d', id) FROM items;";

// The parts the central panel works on, over a database file of their own with `seed`.
struct PanelParts {
  explicit PanelParts(std::string_view seed = {}) : on_file(seed) {}

  gui::ShellOnFile on_file;
  gui::Shell& shell = on_file.shell;
  Lists lists;
  search::SearchState search;
  ref_intel_ui::ActorsState actors;
  summary::SummaryState summary;
  mitretech::TechniquesState techniques;
  attack_flow_ui::FlowState flow;
  Panel panel{shell, lists, search, actors, summary, techniques, flow};

  // Waits for the reads and the search in flight and applies their outcomes.
  void settle() {
    gui::settle({&lists.items_read, &lists.iocs_read, &search.job, &actors.list_read, &actors.detail_read, &flow.read});
  }
};

TEST(StatusLine, CountsTheCurrentTabsRows) {
  PanelParts parts;
  parts.lists.item_rows.resize(3);
  parts.lists.item_total = 80;
  parts.lists.ioc_rows.resize(7);
  parts.actors.rows.resize(2);
  EXPECT_EQ(status_line(parts.panel), "Showing 3 of 80 items");
  parts.search.results.resize(5);
  parts.search.active = true;
  EXPECT_EQ(status_line(parts.panel), "Showing 5 of 5 items");
  parts.shell.tab = gui::ViewTab::iocs;
  EXPECT_EQ(status_line(parts.panel), "Showing 7 IOCs");
  parts.shell.tab = gui::ViewTab::actors;
  EXPECT_EQ(status_line(parts.panel), "Showing 2 actors");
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
  PanelParts parts(k_items_with_iocs);
  EXPECT_EQ(
      std::vector<std::int64_t>(limit_choices(gui::ViewTab::items).begin(), limit_choices(gui::ViewTab::items).end()),
      (std::vector<std::int64_t>{50, 100, 250}));
  EXPECT_EQ(
      std::vector<std::int64_t>(limit_choices(gui::ViewTab::iocs).begin(), limit_choices(gui::ViewTab::iocs).end()),
      (std::vector<std::int64_t>{250, 500, 1000}));
  EXPECT_TRUE(limit_choices(gui::ViewTab::actors).empty());

  EXPECT_EQ(current_limit(parts.panel), 50);
  choose_limit(parts.panel, 250);
  parts.settle();
  EXPECT_EQ(parts.lists.item_rows.size(), 250u);
  EXPECT_EQ(parts.lists.item_total, 300);

  parts.shell.tab = gui::ViewTab::iocs;
  EXPECT_EQ(current_limit(parts.panel), 100); // matches none of the offered limits
  choose_limit(parts.panel, 250);
  parts.settle();
  EXPECT_EQ(parts.lists.ioc_limit, 250);
  EXPECT_EQ(parts.lists.ioc_rows.size(), 250u);
  EXPECT_EQ(parts.lists.items_limit, 250);

  parts.shell.tab = gui::ViewTab::actors;
  EXPECT_EQ(current_limit(parts.panel), std::nullopt);
}

// The search follows the items limit, and a click on another limit runs it again.
TEST(Limits, AClickDuringASearchRunsItAgain) {
  PanelParts parts(
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 80) "
      "INSERT INTO items (source, source_url, item_url) SELECT 's', 'https://s/', 'https://s.example/hit/' || k FROM n;"
      "INSERT INTO items (source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s.example/other');");
  parts.search.text = "hit";
  search::run_search(parts.search, parts.shell, parts.lists.items_limit);
  parts.settle();
  EXPECT_EQ(status_line(parts.panel), "Showing 50 of 50 items");
  choose_limit(parts.panel, 100);
  EXPECT_EQ(parts.lists.items_limit, 100);
  parts.settle();
  EXPECT_EQ(status_line(parts.panel), "Showing 80 of 80 items");

  // A click while the first search still runs starts it again with the new limit.
  search::end_search(parts.search);
  parts.search.text = "hit";
  search::run_search(parts.search, parts.shell, parts.lists.items_limit);
  choose_limit(parts.panel, 50);
  EXPECT_FALSE(parts.lists.items_read.running());
  parts.settle();
  EXPECT_EQ(status_line(parts.panel), "Showing 50 of 50 items");
}

TEST(Refresh, EndsTheSearchOnEveryTabThenReloadsTheTabsList) {
  PanelParts parts(k_items_with_iocs);
  const auto search = [&] {
    parts.search.text = "x";
    parts.search.results.resize(1);
    parts.search.active = true;
  };
  search();
  refresh_current_tab(parts.panel);
  EXPECT_FALSE(parts.search.active);
  EXPECT_TRUE(parts.search.text.empty() && parts.search.results.empty());
  parts.settle();
  EXPECT_EQ(parts.lists.item_rows.size(), 50u);

  // A search still running is dropped too.
  parts.search.text = "s.example";
  search::run_search(parts.search, parts.shell, parts.lists.items_limit);
  parts.shell.tab = gui::ViewTab::iocs;
  refresh_current_tab(parts.panel);
  EXPECT_FALSE(parts.search.job.running());
  parts.settle();
  EXPECT_FALSE(parts.search.active);
  EXPECT_EQ(parts.lists.ioc_rows.size(), 100u);

  // The reference tables were never created here, so the actor refresh reports its failure.
  search();
  parts.shell.tab = gui::ViewTab::actors;
  refresh_current_tab(parts.panel);
  EXPECT_FALSE(parts.search.active);
  EXPECT_TRUE(parts.search.text.empty() && parts.search.results.empty());
  EXPECT_TRUE(parts.actors.list_read.running());
  parts.settle();
  EXPECT_EQ(parts.actors.error, "Failed to refresh actors: no such table: ref_actors");

  // The open Attack Flow window reads its item's flow again, whatever the tab.
  ASSERT_TRUE(parts.shell.conn->exec(
      R"sql(INSERT INTO item_attack_flows (item_id, flow_json, generated_at) VALUES (4, '[]', '2024-05-01');)sql"));
  attack_flow_ui::open_attack_flow(parts.flow, parts.shell.db_path, 4);
  parts.settle();
  ASSERT_TRUE(parts.flow.steps);
  EXPECT_TRUE(parts.flow.steps->empty());
  ASSERT_TRUE(parts.shell.conn->exec(
      R"sql(UPDATE item_attack_flows SET flow_json = '[{"label":"Execution"}]' WHERE item_id = 4)sql"));
  parts.shell.tab = gui::ViewTab::items;
  refresh_current_tab(parts.panel);
  parts.settle();
  ASSERT_TRUE(parts.flow.steps);
  EXPECT_EQ(parts.flow.steps->size(), 1u);
  // A closed window reads nothing.
  parts.flow.open = false;
  refresh_current_tab(parts.panel);
  EXPECT_FALSE(parts.flow.read.running());
}

TEST(RowRequests, OpenTheirWindowsOnTheRequestedItem) {
  PanelParts parts;
  parts.summary.text = "old summary";
  parts.summary.job.error = "old error";
  parts.techniques.lines = {"T1566 Phishing"};
  parts.techniques.job.error = "old error";
  handle_row_requests(parts.panel, RowRequests{});
  EXPECT_FALSE(parts.summary.show_window || parts.flow.open || parts.techniques.open);

  // With a summary run in flight, the window opens on the new item and no second run starts.
  auto [in_flight, receiver] = gui::make_channel<summary::SummaryResult>();
  bool first_run_applied = false;
  parts.summary.job.watch(std::move(receiver), [&](gui::Polled<summary::SummaryResult>) { first_run_applied = true; });
  handle_row_requests(parts.panel, RowRequests{.summary = 7, .techniques = 8, .flow = 9});
  EXPECT_EQ(parts.summary.item_id, 7);
  EXPECT_TRUE(parts.summary.show_window);
  EXPECT_EQ(parts.summary.text, "");
  EXPECT_EQ(parts.summary.job.error, std::nullopt);
  in_flight.send(summary::SummaryResult{});
  EXPECT_TRUE(parts.summary.job.poll() && first_run_applied); // still the run in flight
  EXPECT_EQ(parts.techniques.item, 8);
  EXPECT_TRUE(parts.techniques.open);
  EXPECT_TRUE(parts.techniques.lines.empty());
  EXPECT_EQ(parts.techniques.job.error, std::nullopt);
  EXPECT_TRUE(parts.techniques.job.running()); // the job runs without a guard
  EXPECT_EQ(parts.flow.item, 9);
  EXPECT_TRUE(parts.flow.open);
  EXPECT_TRUE(parts.flow.read.running());

  // A later click on another row replaces the item of the open window.
  RowRequests flow_only;
  flow_only.flow = 3;
  handle_row_requests(parts.panel, flow_only);
  EXPECT_EQ(parts.flow.item, 3);
  EXPECT_EQ(parts.summary.item_id, 7);
}

} // namespace
} // namespace cti::panel
