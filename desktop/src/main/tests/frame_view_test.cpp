#include <gtest/gtest.h>

#include <imgui.h>

#include "attack_flow_ui/flow_state.hpp"
#include "db/ref_schema.hpp"
#include "db/schema.hpp"
#include "gui/imgui_adapter_view.hpp"
#include "gui/spinner_view.hpp"
#include "gui/tests/headless_context.hpp"
#include "main/frame_view.hpp"
#include "main/tests/keyboard_frames.hpp"
#include "main/tests/load_lists_here.hpp"
#include "panel/panel_model.hpp"
#include "ref_intel_ui/actors_tab_model.hpp"
#include "search/search_model.hpp"

namespace cti::main {

namespace {

using gui::Clock;
using gui::Frame;

// Whole frames of the program on a font atlas, without a window: the pointer and its button
// are set by the test.
class HeadlessFrames : public ::testing::Test {
protected:
  gui::HeadlessContext context_{ImVec2(1460.0f, 670.0f)};

  void frame(TiApp& app, ImVec2 pointer, bool pressed = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = pointer;
    io.MouseDown[0] = pressed;
    ImGui::NewFrame();
    Frame f{Clock::now()};
    update_frame(app, f);
    ImGui::Render();
  }

  // The vertical middles of the items under the pointer, top to bottom, along `x` of `table`.
  std::vector<float> hovered_items_along(TiApp& app, const gui::TableFacts& table, float x) {
    std::vector<float> middles;
    ImGuiID current = 0;
    float top = 0.0f;
    for (float y = table.outer_min.y; y <= table.outer_max.y + 1.0f; y += 1.0f) {
      frame(app, ImVec2(x, y));
      const ImGuiID hovered = gui::hovered_control();
      if (hovered != current) {
        if (current != 0) {
          middles.push_back((top + y - 1.0f) * 0.5f);
        }
        current = hovered;
        top = y;
      }
    }
    return middles;
  }
};

TEST_F(HeadlessFrames, RowButtonsActOnTheirOwnRow) {
  auto db = db::Db::open(":memory:");
  ASSERT_TRUE(db::init_schema(*db));
  ASSERT_TRUE(db->exec(R"sql(
    INSERT INTO items (id, source, source_url, item_url, title, published_at) VALUES
      (7, 'Feed A', 'https://a/', 'https://a/7', 'First', '2024-05-03T00:00:00Z'),
      (42, 'A source name far too long to fit in its column of two hundred and twenty points', 'https://b/',
       'https://b/42', 'Second', '2024-05-02T00:00:00Z'),
      (5, 'Feed C', 'https://c/', 'https://c/5', NULL, '2024-05-01T00:00:00Z');
  )sql"));
  TiApp app("ti.db", std::move(*db), gui::legacy_dark());
  load_lists_here(app);
  const ImVec2 away(1.0f, 660.0f);
  frame(app, away);
  frame(app, away);
  const auto table = gui::table_with_columns(9);
  ASSERT_TRUE(table);

  // Along the "Summary" column: one button per row (the header is text).
  const float summary_left = table->columns[5].left;
  const float summary_right = table->columns[5].right;
  const auto middles = hovered_items_along(app, *table, (summary_left + summary_right) * 0.5f);
  ASSERT_EQ(middles.size(), 3u);
  const ImVec2 second_button((summary_left + summary_right) * 0.5f, middles[1]);
  frame(app, second_button);
  frame(app, second_button, true);
  frame(app, second_button);
  EXPECT_EQ(app.summary.item_id, 42);
  EXPECT_TRUE(app.summary.show_window);
  EXPECT_FALSE(app.flow.open || app.techniques.open);
  app.summary.show_window = false; // it would cover the table
  frame(app, away);

  // The cut source of the second row shows itself whole while the pointer is over it; the
  // first row's, which fits, does not.
  const float source_left = table->columns[4].left;
  const auto tooltip_over = [&](float y) {
    frame(app, ImVec2(source_left + 20.0f, y));
    const auto tip = gui::window_facts("##Tooltip_00");
    return tip && tip->active;
  };
  EXPECT_TRUE(tooltip_over(middles[1]));
  EXPECT_FALSE(tooltip_over(middles[0]));
}

using SearchFrames = KeyboardFrames;

// The search reads off the frame loop: while its read waits for the database, frames keep
// coming and show that a search runs, and what is typed meanwhile goes into the field and
// starts nothing; the results are then those of the query.
TEST_F(SearchFrames, ASearchRunsWhileFramesKeepComing) {
  // In the rollback journal a writer's exclusive lock holds every reader off.
  ASSERT_TRUE(app().shell.conn->exec("PRAGMA journal_mode=DELETE"));
  frames(3);
  auto writer = db::Db::open(app().shell.db_path.string());
  ASSERT_TRUE(writer && writer->exec("BEGIN EXCLUSIVE"));
  press(GLFW_KEY_F, false, true);
  type("https");
  press(GLFW_KEY_ENTER);
  ASSERT_TRUE(app().search.job.running());
  for (int i = 0; i < 30; ++i) {
    frames();
    ASSERT_TRUE(app().search.job.running()) << "frame " << i;
    EXPECT_EQ(gui::spinner_marks().size(), 1u) << "frame " << i; // "Searching…" and its spinner
  }
  type("zzz"); // the field has let go of the keyboard: nothing takes these
  press(GLFW_KEY_F, false, true);
  type("/8");
  EXPECT_EQ(app().search.text, "https/8");
  EXPECT_FALSE(app().search.active);

  ASSERT_TRUE(writer->exec("COMMIT"));
  ASSERT_TRUE(gui::poll_until([&] { frames(); }, [&] { return !app().search.job.running(); }));
  ASSERT_TRUE(app().search.active);
  const auto expected = search::search_items(*app().shell.conn, "https", app().lists.items_limit);
  ASSERT_TRUE(expected);
  ASSERT_EQ(app().search.results.size(), 2u);
  for (std::size_t i = 0; i < expected->size(); ++i) {
    EXPECT_EQ(app().search.results[i].id, (*expected)[i].id);
  }
  EXPECT_EQ(app().search.text, "https/8"); // for the next search, as typed
  EXPECT_TRUE(gui::spinner_marks().empty());
}

// The Actors tab's refresh, an actor's detail and the Attack Flow window read off the frame loop
// too: while the database is locked, frames keep coming, the window shows its spinner, and each
// outcome shows once it has come.
TEST_F(SearchFrames, ActorAndFlowReadsRunWhileFramesKeepComing) {
  ASSERT_TRUE(db::init_ref_schema(*app().shell.conn));
  ASSERT_TRUE(app().shell.conn->exec("INSERT INTO ref_actors (id, canonical_name, active) VALUES (9, 'APT28', 1)"));
  ASSERT_TRUE(app().shell.conn->exec("PRAGMA journal_mode=DELETE"));
  frames(3);
  auto writer = db::Db::open(app().shell.db_path.string());
  ASSERT_TRUE(writer && writer->exec("BEGIN EXCLUSIVE"));
  app().shell.tab = gui::ViewTab::actors;
  const panel::Panel panel = app().central_panel();
  panel::refresh_current_tab(panel);
  ref_intel_ui::load_actor_detail(app().actors, app().shell.db_path, 9);
  panel::RowRequests flow_request;
  flow_request.flow = 7;
  panel::handle_row_requests(panel, flow_request);
  for (int i = 0; i < 30; ++i) {
    frames();
    ASSERT_TRUE(app().actors.list_read.running() && app().actors.detail_read.running() && app().flow.read.running())
        << "frame " << i;
    EXPECT_EQ(gui::spinner_marks().size(), 2u) << "frame " << i; // the actor's detail and the flow
  }
  ASSERT_TRUE(writer->exec("COMMIT"));
  ASSERT_TRUE(gui::poll_until([&] { frames(); }, [&] { return !gui::any_running(app().shell.jobs); }));
  EXPECT_EQ(app().actors.rows.size(), 1u);
  ASSERT_TRUE(app().actors.detail);
  EXPECT_EQ(app().actors.detail->actor.canonical_name, "APT28");
  EXPECT_EQ(app().actors.error, std::nullopt);
  EXPECT_EQ(attack_flow_ui::flow_window_content(app().flow).message, "No attack flow identified for this report.");
  EXPECT_TRUE(gui::spinner_marks().empty());
}

TEST(FirstFrame, ReadsTheFirstScreenOnceAndAsksForAnotherFrame) {
  AppOnFile on_file("INSERT INTO items (source, source_url, item_url) VALUES ('A', 'https://a/', 'https://a/1')");
  TiApp& app = on_file.app;
  Frame first{Clock::now()};
  run_first_frame(app, first);
  EXPECT_TRUE(app.first_frame_done && first.repaint);
  EXPECT_TRUE(app.first_screen.running() && gui::wants_timed_redraw(app.shell));
  gui::settle({&app.first_screen, &app.lists.items_read});
  EXPECT_EQ(app.lists.item_total, 1);
  EXPECT_EQ(app.lists.item_rows.size(), 1u);
  Frame second{Clock::now()};
  run_first_frame(app, second);
  EXPECT_FALSE(second.repaint);
  EXPECT_FALSE(app.first_screen.running());
}

// Once start-up has failed, the first frame reads nothing, and every frame shows the failure's
// report alone, over the whole window: with a store that failed its schema, and with none when
// the file could not be opened.
TEST(FirstFrame, AFailedStartUpReadsNothingAndShowsOnlyItsReport) {
  AppOnFile on_file;
  on_file.app.start_failure = Error{"file is not a database: /data/ti.db", {}};
  TiApp without_store("/nope/ti.db", std::nullopt, gui::legacy_dark());
  without_store.start_failure = Error{"open /nope/ti.db", {"unable to open database file"}};
  for (TiApp* app : {&on_file.app, &without_store}) {
    gui::HeadlessContext context(ImVec2(1460.0f, 670.0f));
    for (int i = 0; i < 3; ++i) {
      ImGui::NewFrame();
      Frame frame{Clock::now()};
      update_frame(*app, frame);
      ImGui::Render();
    }
    EXPECT_TRUE(app->first_frame_done);
    EXPECT_FALSE(app->first_screen.running() || gui::any_running(app->shell.jobs));
    EXPECT_FALSE(gui::window_vertices(k_central_panel_window).empty());
    EXPECT_TRUE(gui::window_vertices(k_top_panel_window).empty());
  }
}

} // namespace
} // namespace cti::main
