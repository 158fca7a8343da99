#include <gtest/gtest.h>

#include <thread>

#include <imgui.h>

#include "console_job_fixture.hpp"
#include "gui/draw_kit_view.hpp"
#include "gui/imgui_adapter_view.hpp"
#include "ingest/stats_model.hpp"
#include "ingest/stats_view.hpp"

using namespace std::chrono_literals;

namespace cti::ingest {
namespace {

// The "TI Stats" window alone, drawn in frames on a font atlas without a window; the pointer,
// its button and typed characters are set by the test. The stand-in console program answers
// every run at once.
class StatsControls : public test::ConsoleJobFixture {
protected:
  StatsControls() {
    ImGui::CreateContext();
    gui::attach_draw_kit(kit_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.KeyMap[ImGuiKey_Enter] = k_enter;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.DisplaySize = ImVec2(1000.0f, 700.0f);
    stats_.show_window = true;
    cli_.on("stats", test::StandInBehaviour().prints("report"));
  }
  ~StatsControls() override { ImGui::DestroyContext(); }

  static constexpr int k_enter = 13;

  void frame(ImVec2 pointer, bool pressed = false, bool enter = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = pointer;
    io.MouseDown[0] = pressed;
    io.KeysDown[k_enter] = enter;
    ImGui::NewFrame();
    draw_stats_report_window(stats_, nullptr);
    ImGui::Render();
  }

  // The centre of the "Days:" field, found by moving the pointer along the control row.
  ImVec2 days_field() {
    frame(ImVec2(0.0f, 0.0f));
    const gui::WindowFacts window = gui::window_facts("TI Stats").value();
    const ImGuiID id = gui::control_id("TI Stats", "##days");
    const float y = window.content_start.y + ImGui::GetFrameHeight() * 0.5f;
    float left = -1.0f;
    float right = -1.0f;
    for (float x = window.pos.x; x < window.pos.x + window.size.x; x += 1.0f) {
      frame(ImVec2(x, y));
      if (gui::hovered_control() == id) {
        left = left < 0.0f ? x : left;
        right = x;
      }
    }
    EXPECT_GE(left, 0.0f);
    return ImVec2((left + right) * 0.5f, y);
  }

  void wait_for_result() {
    for (int i = 0; i < 2000 && stats_.job.running(); ++i) {
      frame(ImVec2(0.0f, 0.0f));
      stats_.job.poll();
      std::this_thread::sleep_for(5ms);
    }
  }

  gui::DrawKit kit_;
  StatsState stats_;
};

TEST_F(StatsControls, DraggingChangesTheDaysAndATypedValueStartsARun) {
  const ImVec2 field = days_field();

  // Dragging to the right raises the count within its limit and starts nothing.
  frame(field, true);
  for (float dx = 2.0f; dx <= 1000.0f; dx += 2.0f) {
    frame(ImVec2(field.x + dx, field.y), true);
  }
  frame(ImVec2(field.x + 1000.0f, field.y));
  EXPECT_EQ(stats_.days, k_max_stats_days);
  EXPECT_FALSE(stats_.job.running());
  EXPECT_TRUE(cli_.runs().empty());

  // A double click turns the field into a text field; the typed count takes effect when the
  // field lets go, and starts a run with it. Typing past the limit is held to it.
  frame(field, true);
  frame(field);
  frame(field, true);
  frame(field);
  ASSERT_TRUE(gui::typing_into(gui::control_id("TI Stats", "##days")));
  for (const char c : std::string("0")) {
    ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
  }
  frame(field);
  frame(field, false, true);
  frame(field);
  EXPECT_EQ(stats_.days, k_min_stats_days);
  EXPECT_TRUE(stats_.job.running());
  wait_for_result();
  const auto runs = cli_.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"stats", "--days", "1"}));
  EXPECT_EQ(stats_.output, "report");
}

} // namespace
} // namespace cti::ingest
