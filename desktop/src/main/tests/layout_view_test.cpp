/*
 * Lays out the main window headlessly, at a large size and at the 1100-wide size, over an
 * in-memory database seeded with one very long item title and one long IOC value. It then reads
 * back table and window geometry through the gui adapter. The tests check that wide content makes
 * the central panel scroll sideways rather than squeezing columns, and that ordinary rows fit
 * without a scroll bar. They also check that technique-grid headers fit whole. A final test moves
 * the pointer along each top-bar row, one pixel per frame, to measure where each control sits and
 * confirm none overlap.
 */
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "db/ref_schema.hpp"
#include "db/schema.hpp"
#include "gui/imgui_adapter_view.hpp"
#include "gui/tests/headless_context.hpp"
#include "gui/text_view.hpp"
#include "main/frame_view.hpp"
#include "main/tests/load_lists_here.hpp"
#include "ref_intel_ui/actors_tab_model.hpp"

namespace cti::main {

namespace {

using gui::Clock;
using gui::Frame;

// An item titled by 5,700 characters beside an ordinary one, and an IOC value of 600.
constexpr const char* k_seed = R"sql(
  INSERT INTO items (id, source, source_url, item_url, title, published_at) VALUES
    (1, 'Feed A', 'https://a/', 'https://a/1', 'Long ' || printf('%.*c', 5695, 'x'), '2024-05-03T10:00:00Z'),
    (2, 'Feed B', 'https://b/', 'https://b/2', 'Short', '2024-05-02T10:00:00Z');
  INSERT INTO iocs (item_id, type, value) VALUES (1, 'domain', printf('%.*c', 600, 'a')), (2, 'ip', '203.0.113.7');
)sql";

struct Size {
  float width;
  float height;
};

// The second size is the 1100 by 650 also used as the top bar's minimum below.
constexpr Size k_sizes[] = {{1460.0f, 670.0f}, {1100.0f, 650.0f}};

// Builds a fresh app per window size: in-memory schema plus k_seed, with the lists read directly
// on its connection. It uses EXPECT rather than ASSERT because the helper returns a value.
std::unique_ptr<TiApp> seeded_app() {
  auto db = db::Db::open(":memory:");
  EXPECT_TRUE(db::init_schema(*db));
  EXPECT_TRUE(db->exec(k_seed));
  auto app = std::make_unique<TiApp>("ti.db", std::move(*db), gui::legacy_dark());
  load_lists_here(*app);
  return app;
}

// Draws several frames by default so that sizes measured in one frame take effect in the next. The
// pointer at (-1, -1) keeps hover from changing anything.
void draw_frames(TiApp& app, int count = 3) {
  for (int i = 0; i < count; ++i) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(-1.0f, -1.0f);
    ImGui::NewFrame();
    Frame frame{Clock::now()};
    update_frame(app, frame);
    ImGui::Render();
  }
}

gui::WindowFacts central_panel() { return gui::window_facts(k_central_panel_window).value(); }

// A button's full width is its text plus the horizontal frame padding on both sides.
float button_width(const char* text) { return ImGui::CalcTextSize(text).x + ImGui::GetStyle().FramePadding.x * 2.0f; }

// Scrolls the central panel to its right end and draws until it shows it.
void scroll_to_right_end(TiApp& app) {
  // The new scroll offset only shows after more frames, hence the redraw.
  gui::set_window_scroll_x(k_central_panel_window, central_panel().scroll_max_x);
  draw_frames(app);
}

// What the panel shows of `column` of a table: its cell spans the column's whole width inside the
// panel's visible area.
bool fully_visible(const gui::WindowFacts& panel, const gui::TableFacts::Column& column) {
  // Compares the column's left and right edges against the panel's inner rectangle, so a column
  // that is partly scrolled off counts as not visible.
  return column.left >= panel.inner_min.x && column.right <= panel.inner_max.x;
}

TEST(PanelLayout, ItemsTableGrowsWiderThanTheWindowInsteadOfSqueezing) {
  for (const Size size : k_sizes) {
    SCOPED_TRACE(size.width);
    gui::HeadlessContext context(ImVec2(size.width, size.height));
    const auto owned = seeded_app();
    TiApp& app = *owned;
    draw_frames(app);
    // The Items table is found as the table with nine columns.
    const auto table = gui::table_with_columns(9);
    ASSERT_TRUE(table);
    EXPECT_TRUE(central_panel().scrollbar_x);
    // The table grows past the window's own width instead of fitting inside it.
    EXPECT_GT(table->outer_max.x - table->outer_min.x, size.width);

    // The title is one line; every other column keeps its content's width: the three buttons
    // whole, the Source cut at 220 points, the date and its header readable.
    const auto& columns = table->columns;
    // The seeded title is 5,700 characters long. A column wider than 5,000 of them shows the title
    // on one line rather than wrapped.
    EXPECT_GT(columns[1].width, ImGui::CalcTextSize(std::string(5000, 'x').c_str()).x);
    // Source is capped near 220 points; the 240 upper bound leaves room for cell padding.
    EXPECT_GE(columns[4].width, 220.0f);
    EXPECT_LT(columns[4].width, 240.0f);
    EXPECT_GE(columns[5].width, button_width("View Summary"));
    EXPECT_GE(columns[6].width, button_width("MITRE Techniques"));
    EXPECT_GE(columns[7].width, button_width("Attack Flow"));
    EXPECT_GE(columns[8].width, ImGui::CalcTextSize("2024-05-03T10:00:00Z").x);
    EXPECT_GE(columns[8].width, ImGui::CalcTextSize("Published (UTC)").x);

    // Scrolled to the right end, the last four columns are in view.
    scroll_to_right_end(app);
    const auto scrolled = gui::table_with_columns(9);
    ASSERT_TRUE(scrolled);
    // Columns 5 to 8 are the three buttons and the date.
    for (std::size_t column = 5; column < 9; ++column) {
      EXPECT_TRUE(fully_visible(central_panel(), scrolled->columns[column])) << column;
    }
  }
}

TEST(PanelLayout, IocTableShowsALongValueWholeAndScrolls) {
  for (const Size size : k_sizes) {
    SCOPED_TRACE(size.width);
    gui::HeadlessContext context(ImVec2(size.width, size.height));
    const auto owned = seeded_app();
    TiApp& app = *owned;
    app.shell.tab = gui::ViewTab::iocs;
    draw_frames(app);
    const auto table = gui::table_with_columns(6);
    ASSERT_TRUE(table);
    EXPECT_TRUE(central_panel().scrollbar_x);
    // Column 1 must fit all 600 characters of the seeded IOC value.
    EXPECT_GE(table->columns[1].width, ImGui::CalcTextSize(std::string(600, 'a').c_str()).x);
    EXPECT_GE(table->columns[5].width, ImGui::CalcTextSize("Not enriched").x);
    scroll_to_right_end(app);
    const auto scrolled = gui::table_with_columns(6);
    ASSERT_TRUE(scrolled);
    EXPECT_TRUE(fully_visible(central_panel(), scrolled->columns[5]));
  }
}

TEST(PanelLayout, OrdinaryRowsFitTheWindowWithoutAScrollBar) {
  gui::HeadlessContext context(ImVec2(1460.0f, 670.0f));
  const auto owned = seeded_app();
  TiApp& app = *owned;
  // With a short title, nothing in the rows is wider than the window. The list must be read again
  // because the app holds its own copy of the rows.
  ASSERT_TRUE(app.shell.conn->exec("UPDATE items SET title = 'Ransomware wave' WHERE id = 1"));
  load_lists_here(app);
  draw_frames(app);
  const auto table = gui::table_with_columns(9);
  ASSERT_TRUE(table);
  EXPECT_FALSE(central_panel().scrollbar_x);
  // The table spans the panel, as wide as its content region.
  EXPECT_NEAR(table->outer_max.x, central_panel().inner_max.x - ImGui::GetStyle().WindowPadding.x, 1.0f);
}

// Uses technique names and tactics long enough to tempt the grid to widen. The test checks that
// every header fits whole and still sits within the grid without sideways scrolling.
TEST(PanelLayout, EveryTechniqueGridHeaderIsReadableWhole) {
  constexpr const char* k_actor = R"sql(
    INSERT INTO ref_actors (id, canonical_name, origin_country, active) VALUES (9, 'APT28', 'Russia', 1);
    INSERT INTO ref_techniques (technique_id, technique_name, tactic) VALUES
      ('T1048.002', 'Exfiltration Over Alternative Protocol: Exfiltration Over Asymmetric Encrypted Non-C2 Protocol',
       'Exfiltration'),
      ('T1078', 'Valid Accounts', 'Defense Evasion, Persistence, Privilege Escalation, Initial Access'),
      ('T1003', 'OS Credential Dumping', 'Credential Access');
    INSERT INTO ref_actor_techniques (actor_id, technique_id, prevalence, confidence, note) VALUES
      (9, 'T1048.002', NULL, NULL, NULL), (9, 'T1078', 'medium', 'High', 'Seen in several intrusions'),
      (9, 'T1003', NULL, NULL, NULL);
  )sql";
  constexpr std::array<const char*, 5> k_headers{"ID", "Technique", "Tactic", "Prevalence", "Confidence"};
  for (const Size size : k_sizes) {
    SCOPED_TRACE(size.width);
    gui::HeadlessContext context(ImVec2(size.width, size.height));
    const auto owned = seeded_app();
    TiApp& app = *owned;
    // The seed only has the main schema, so the reference tables are added here on the same
    // connection.
    ASSERT_TRUE(db::init_ref_schema(*app.shell.conn));
    ASSERT_TRUE(app.shell.conn->exec(k_actor));
    auto detail = ref_intel_ui::query_actor_detail(*app.shell.conn, 9);
    // The outer check is the query's success and the inner one is that actor 9 was found.
    ASSERT_TRUE(detail && *detail);
    app.actors.selected_id = 9;
    app.actors.detail = std::move(**detail);
    app.shell.tab = gui::ViewTab::actors;
    draw_frames(app);
    const auto grid = gui::table_with_columns(5);
    ASSERT_TRUE(grid);
    const ImFont* strong = gui::fonts().strong;
    for (std::size_t column = 0; column < 5; ++column) {
      // Each header is measured with the strong font at its own size and no wrapping.
      const float header = strong->CalcTextSizeA(strong->FontSize, FLT_MAX, 0.0f, k_headers[column]).x;
      EXPECT_GE(grid->columns[column].width, header) << k_headers[column];
      // In view without scrolling sideways.
      EXPECT_LE(grid->columns[column].right, grid->inner_right) << k_headers[column];
    }
  }
}

// The x spans of the controls along the line `y`, found by moving the pointer across it.
std::vector<std::pair<float, float>> controls_along(TiApp& app, float y, float width) {
  std::vector<std::pair<float, float>> spans;
  ImGuiID current = 0;
  for (float x = 0.0f; x <= width; x += 1.0f) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(x, y);
    ImGui::NewFrame();
    Frame frame{Clock::now()};
    update_frame(app, frame);
    ImGui::Render();
    const ImGuiID hovered = gui::hovered_control();
    if (hovered != 0 && hovered == current) {
      spans.back().second = x;
    } else if (hovered != 0) {
      spans.emplace_back(x, x);
    }
    current = hovered;
  }
  return spans;
}

TEST(TopBarLayout, AtTheMinimumSizeEveryControlStaysWholeAndApart) {
  gui::HeadlessContext context(ImVec2(1100.0f, 650.0f));
  auto db = db::Db::open(":memory:");
  ASSERT_TRUE(db::init_schema(*db));
  TiApp app("ti.db", std::move(*db), gui::legacy_dark());
  load_lists_here(app);
  draw_frames(app);
  const auto bar = gui::window_facts(k_top_panel_window);
  ASSERT_TRUE(bar);
  // One row of the top bar is a frame's height plus the vertical spacing between items.
  const float row = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y;
  // A line through the middle of the first row, 2 points below centre so the pointer is well
  // inside the controls.
  const float first = bar->pos.y + bar->padding.y + ImGui::GetFrameHeight() * 0.5f + 2.0f;
  // Left to right, each control whole and none over another: the three tabs, "↻ Refresh",
  // the job buttons, "⚙" and "?" on the first row, the report buttons on the second.
  const std::vector<std::vector<const char*>> rows{
      {"Items", "IOCs", "Actors", "↻ Refresh", "↓ Ingest (yesterday)", "Enrich IOCs", "⇩ Export STIX", "⚙", "?"},
      {"🧬 Export Rules", "📊 Show Stats", "📅 Weekly Report"}};
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Row r is scanned at the first row's line moved down by r row heights.
    const auto spans = controls_along(app, first + row * static_cast<float>(r), 1100.0f);
    ASSERT_EQ(spans.size(), rows[r].size()) << "row " << r;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      // The first three controls of row 0 are tabs, which are measured without frame padding.
      const bool tab = r == 0 && i < 3;
      const float whole = ImGui::CalcTextSize(gui::label(rows[r][i]).c_str()).x +
                          (tab ? 0.0f : ImGui::GetStyle().FramePadding.x * 2.0f);
      // Spans count both end pixels, hence the added 1.
      EXPECT_GE(spans[i].second - spans[i].first + 1.0f, whole) << rows[r][i];
      if (i > 0) {
        // Each control must start to the right of where the previous one ended.
        EXPECT_GT(spans[i].first, spans[i - 1].second) << rows[r][i];
      }
    }
    // The last control must end inside the bar's right padding.
    EXPECT_LE(spans.back().second, 1100.0f - bar->padding.x);
  }
  // The central panel starts below both rows.
  EXPECT_GE(central_panel().pos.y, bar->pos.y + bar->padding.y + row + ImGui::GetFrameHeight());
}

} // namespace
} // namespace cti::main
