/*
 * Builds an app over a file database seeded with an item, an IOC, a flow and an actor, with its
 * lists already read, then deletes the file. The single test triggers each read and job the UI can
 * start: search, tab refresh, actor list, attack flow, weekly report, stats, summary and
 * techniques. After settling the jobs, it checks that each reports the database as missing by path
 * and that no list keeps its old rows.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "attack_flow_ui/flow_state.hpp"
#include "console_job_fixture.hpp"
#include "db/ref_schema.hpp"
#include "gui/tests/shell_on_file.hpp"
#include "main/tests/load_lists_here.hpp"
#include "main/ti_app.hpp"

namespace cti::main {
namespace {

// A program that has shown an item, an IOC, an actor and a flow, whose database file is then
// deleted.
class MissingDatabase : public test::ConsoleJobFixture {
protected:
  // Opens the database file, adds the reference schema, seeds it, and hands the connection to the
  // app. The actor list and the selection of actor 9 are set so that the test can check they are
  // cleared.
  MissingDatabase() {
    auto db = db::Db::open(db_path().string());
    EXPECT_TRUE(db && db::init_ref_schema(*db));
    seed(R"sql(
      INSERT INTO items (id, source, source_url, item_url, title) VALUES (1, 'A', 'https://a/', 'https://a/1', 'One');
      INSERT INTO iocs (item_id, type, value) VALUES (1, 'domain', 'evil.example');
      INSERT INTO item_attack_flows (item_id, flow_json, generated_at)
        VALUES (1, '[{"label":"Execution"}]', '2024-05-01T00:00:00Z');
      INSERT INTO ref_actors (id, canonical_name, active) VALUES (9, 'APT28', 1);
    )sql");
    app_ = std::make_unique<TiApp>(db_path(), std::move(*db), gui::legacy_dark());
    load_lists_here(*app_);
    app_->actors.rows = ref_intel_ui::query_actor_list(*app_->shell.conn).value();
    app_->actors.selected_id = 9;
  }

  TiApp& app() { return *app_; }

  // True when `message` says that the database file is gone, naming it.
  bool says_gone(const std::optional<std::string>& message) const {
    // A match needs both the "DB not found at " text and the message ending with the database
    // path.
    return message && message->find("DB not found at ") != std::string::npos && message->ends_with(db_path().string());
  }

  // Waits for every job in flight and applies its outcome, as the frames would.
  void settle() {
    // Repeatedly polls the jobs, which applies each finished outcome, until none is running.
    EXPECT_TRUE(gui::poll_until([&] { gui::poll_jobs(app().shell.jobs); },
                                [&] { return !gui::any_running(app().shell.jobs); }));
  }

  std::unique_ptr<TiApp> app_;
};

TEST_F(MissingDatabase, EveryWindowSaysSoAndNoTableKeepsOldRows) {
  ASSERT_EQ(app().lists.item_rows.size(), 1u);
  ASSERT_EQ(app().lists.ioc_rows.size(), 1u);
  ASSERT_EQ(app().actors.rows.size(), 1u);
  // From here the file is gone while the app's connection is still open.
  ASSERT_TRUE(std::filesystem::remove(db_path()));
  const panel::Panel panel = app().central_panel();

  // The Items tab: a search, then "↻ Refresh".
  app().search.text = "evil";
  search::run_search(app().search, app().shell, app().lists.items_limit);
  settle();
  EXPECT_TRUE(says_gone(app().shell.status_text)) << *app().shell.status_text;
  // The failed search leaves no rows or total behind, not the one item read earlier.
  EXPECT_EQ(panel::status_line(panel), "Showing 0 of 0 items");
  app().shell.status_text.reset();
  panel::refresh_current_tab(panel);
  settle();
  EXPECT_TRUE(says_gone(app().shell.status_text)) << *app().shell.status_text;
  EXPECT_EQ(panel::status_line(panel), "Showing 0 of 0 items");

  app().shell.tab = gui::ViewTab::iocs;
  panel::refresh_current_tab(panel);
  settle();
  EXPECT_TRUE(says_gone(app().shell.ioc_status)) << *app().shell.ioc_status;
  EXPECT_EQ(panel::status_line(panel), "Showing 0 IOCs");

  // The UI thread's connection would still read the deleted file; the reads open it anew.
  app().shell.tab = gui::ViewTab::actors;
  panel::refresh_current_tab(panel);
  settle();
  EXPECT_TRUE(says_gone(app().actors.error)) << *app().actors.error;
  EXPECT_EQ(panel::status_line(panel), "Showing 0 actors");
  // A failed actor read also drops the selection and its detail.
  EXPECT_FALSE(app().actors.selected_id || app().actors.detail);
  attack_flow_ui::open_attack_flow(app().flow, db_path(), 1);
  settle();
  const auto flow = attack_flow_ui::flow_window_content(app().flow);
  EXPECT_TRUE(says_gone(flow.message)) << flow.message;
  EXPECT_TRUE(flow.failed && flow.steps == nullptr);

  // Four jobs are started together and settled at once; each must report the missing file by path.
  weekly_report::regenerate_weekly_report(app().weekly, app().shell);
  ingest::request_stats(app().stats);
  app().summary.item_id = 1;
  summary::start_summary_job(app().summary);
  mitretech::start_techniques_job(app().techniques, 1);
  settle();
  EXPECT_TRUE(says_gone(app().weekly.job.error)) << *app().weekly.job.error;
  EXPECT_TRUE(says_gone(app().stats.job.error)) << *app().stats.job.error;
  EXPECT_TRUE(says_gone(app().summary.job.error)) << *app().summary.job.error;
  EXPECT_TRUE(says_gone(app().techniques.job.error)) << *app().techniques.job.error;

  // None of these reads recreated the deleted file.
  EXPECT_FALSE(std::filesystem::exists(db_path()));
  // No console command was run for any of the failed jobs.
  EXPECT_TRUE(cli_.runs().empty());
}

} // namespace
} // namespace cti::main
