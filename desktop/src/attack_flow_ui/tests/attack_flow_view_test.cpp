#include <gtest/gtest.h>

#include <functional>

#include <imgui.h>

#include "attack_flow_ui/attack_flow_view.hpp"
#include "db/schema.hpp"
#include "gui/display_text.hpp"
#include "gui/imgui_adapter_view.hpp"
#include "gui/tests/headless_context.hpp"
#include "gui/tests/shell_on_file.hpp"
#include "gui/text_style_view.hpp"
#include "sandbox.hpp"
#include "text/utf8.hpp"

namespace cti::attack_flow_ui {
namespace {

// Frames of the "Attack Flow" window on a font atlas, without a screen, over a database file.
class FlowWindowFrames : public ::testing::Test {
protected:
  static db::Db seeded(const std::filesystem::path& path) {
    auto db = db::Db::open(path.string());
    EXPECT_TRUE(db && db::init_schema(*db));
    EXPECT_TRUE(db->exec(R"sql(
      INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://a/', 'https://a/1'),
                                                                  (2, 's', 'https://a/', 'https://a/2');
      INSERT INTO item_attack_flows (item_id, flow_json, generated_at) VALUES
        (1, '[{"label":"Initial Delivery","kind":"delivery","confidence":0.82},
              {"label":"Remote Access / C2","kind":"c2","confidence":1.5},
              {"label":"Impact","kind":"impact","confidence":-0.2}]', '2024-05-01T00:00:00Z'),
        (2, '[{"label":"Impact","kind":"impact"}]', '2024-05-01T00:00:00Z');
    )sql"));
    return std::move(*db);
  }

  std::filesystem::path db_path() const { return dir_.path() / "ti.db"; }

  // Opens the window on `item`, each read counted in `reads_`, and takes the read's outcome.
  void open_on(std::int64_t item) {
    open_attack_flow(flow_, db_path(), item, [&](std::function<void()> body) {
      ++reads_;
      return gui::start_detached_thread(std::move(body));
    });
    gui::settle({&flow_.read});
  }

  // Draws the window and returns how often each glyph of `symbols` was drawn in it.
  std::vector<int> draw_and_count(std::string_view symbols) {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    show_attack_flow_window(flow_);
    ImGui::Render();
    std::vector<int> counts;
    const std::vector<ImDrawVert> drawn = gui::window_vertices("Attack Flow");
    const std::string shown = gui::display_text(symbols, gui::fonts().emoji);
    for (std::size_t pos = 0; pos < shown.size();) {
      const auto c = static_cast<ImWchar>(text::decode_at(shown, pos));
      int count = 0;
      for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(c);
        if (glyph == nullptr) {
          continue;
        }
        // Every glyph is one quad whose first corner carries the glyph's top-left texture point.
        for (const ImDrawVert& v : drawn) {
          count += v.uv.x == glyph->U0 && v.uv.y == glyph->V0 ? 1 : 0;
        }
      }
      counts.push_back(count);
    }
    return counts;
  }

  gui::HeadlessContext context_{ImVec2(1200.0f, 900.0f)};
  test::TempDir dir_;
  db::Db db_{seeded(db_path())};
  FlowState flow_;
  int reads_ = 0;
};

TEST_F(FlowWindowFrames, DrawsOneCardPerStepAndArrowsBetween) {
  open_on(1);
  // The three stage icons, one per card, and an arrow between each two cards.
  EXPECT_EQ(draw_and_count("📧🌐💥↓"), (std::vector<int>{1, 1, 1, 2}));
  open_on(2);
  EXPECT_EQ(draw_and_count("📧💥↓"), (std::vector<int>{0, 1, 0}));
}

// The window draws what it read once for its item: a hundred frames read nothing more, even once
// the stored flow has gone, until it is read again.
TEST_F(FlowWindowFrames, AHundredFramesDrawOneRead) {
  open_on(1);
  ASSERT_TRUE(db_.exec("DELETE FROM item_attack_flows"));
  for (int frame = 0; frame < 100; ++frame) {
    ASSERT_EQ(draw_and_count("📧🌐💥↓"), (std::vector<int>{1, 1, 1, 2})) << frame;
  }
  EXPECT_EQ(reads_, 1);
  EXPECT_FALSE(flow_.read.running());
  open_on(1);
  EXPECT_EQ(draw_and_count("📧🌐💥↓"), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(flow_window_content(flow_).message, "No attack flow identified for this report.");
  EXPECT_EQ(reads_, 2);
}

// The window opens inside each screen the program allows, from its minimum size down to a
// screen smaller still, and shrinks into a screen made smaller while it is open.
TEST(FlowWindowSize, LiesInsideTheScreen) {
  struct Placed {
    ImVec2 pos;
    ImVec2 size;
  };
  const auto window_inside = [](ImVec2 screen) {
    FlowState flow;
    flow.item = 1;
    flow.open = true;
    gui::HeadlessContext context(screen);
    std::vector<Placed> placed;
    for (const ImVec2 size : {screen, ImVec2(1024.0f, 600.0f)}) {
      ImGui::GetIO().DisplaySize = size;
      for (int frame = 0; frame < 2; ++frame) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        show_attack_flow_window(flow);
        // The same window again, to read where it lies.
        ImGui::Begin("Attack Flow");
        placed.push_back({ImGui::GetWindowPos(), ImGui::GetWindowSize()});
        ImGui::End();
        ImGui::Render();
      }
      const Placed& p = placed.back();
      EXPECT_TRUE(p.pos.x >= 0.0f && p.pos.y >= 0.0f && p.pos.x + p.size.x <= size.x && p.pos.y + p.size.y <= size.y)
          << screen.x << "x" << screen.y << " then " << size.x << "x" << size.y << ": bottom right at "
          << p.pos.x + p.size.x << ", " << p.pos.y + p.size.y;
    }
    return placed.front().size;
  };
  // The window's own size where there is room for it.
  const ImVec2 large = window_inside(ImVec2(1920.0f, 1080.0f));
  EXPECT_EQ(large.x, 720.0f);
  EXPECT_EQ(large.y, 620.0f);
  window_inside(ImVec2(1460.0f, 670.0f));
  window_inside(ImVec2(1100.0f, 650.0f));
}

} // namespace
} // namespace cti::attack_flow_ui
