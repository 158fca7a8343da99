#include <gtest/gtest.h>

#include <imgui.h>

#include "attack_flow_ui/attack_flow_view.hpp"
#include "db/schema.hpp"
#include "gui/display_text.hpp"
#include "gui/imgui_adapter_view.hpp"
#include "gui/tests/headless_context.hpp"
#include "gui/text_style_view.hpp"
#include "text/utf8.hpp"

namespace cti::attack_flow_ui {
namespace {

// Frames of the "Attack Flow" window on a font atlas, without a screen.
class FlowWindowFrames : public ::testing::Test {
protected:
  gui::HeadlessContext context_{ImVec2(1200.0f, 900.0f)};

  // Draws the window of `flow` on `db` and returns how often each glyph of `symbols` was drawn in
  // it.
  std::vector<int> draw_and_count(FlowState& flow, db::Db& db, std::string_view symbols) {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    show_attack_flow_window(flow, db);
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
};

TEST_F(FlowWindowFrames, DrawsOneCardPerStepAndArrowsBetween) {
  auto db = db::Db::open(":memory:");
  ASSERT_TRUE(db::init_schema(*db));
  ASSERT_TRUE(db->exec(R"sql(
    INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://a/', 'https://a/1'),
                                                                (2, 's', 'https://a/', 'https://a/2');
    INSERT INTO item_attack_flows (item_id, flow_json, generated_at) VALUES
      (1, '[{"label":"Initial Delivery","kind":"delivery","confidence":0.82},
            {"label":"Remote Access / C2","kind":"c2","confidence":1.5},
            {"label":"Impact","kind":"impact","confidence":-0.2}]', '2024-05-01T00:00:00Z'),
      (2, '[{"label":"Impact","kind":"impact"}]', '2024-05-01T00:00:00Z');
  )sql"));
  FlowState flow{.item = 1, .open = true};
  // The three stage icons, one per card, and an arrow between each two cards.
  EXPECT_EQ(draw_and_count(flow, *db, "📧🌐💥↓"), (std::vector<int>{1, 1, 1, 2}));
  flow.item = 2;
  EXPECT_EQ(draw_and_count(flow, *db, "📧💥↓"), (std::vector<int>{0, 1, 0}));
}

// The window opens inside each screen the program allows, from its minimum size down to a
// screen smaller still, and shrinks into a screen made smaller while it is open.
TEST(FlowWindowSize, LiesInsideTheScreen) {
  struct Placed {
    ImVec2 pos;
    ImVec2 size;
  };
  const auto window_inside = [](ImVec2 screen) {
    auto db = db::Db::open(":memory:");
    EXPECT_TRUE(db && db::init_schema(*db));
    FlowState flow{.item = 1, .open = true};
    gui::HeadlessContext context(screen);
    std::vector<Placed> placed;
    for (const ImVec2 size : {screen, ImVec2(1024.0f, 600.0f)}) {
      ImGui::GetIO().DisplaySize = size;
      for (int frame = 0; frame < 2; ++frame) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        show_attack_flow_window(flow, *db);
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
