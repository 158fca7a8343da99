#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "gui/imgui_adapter_view.hpp"
#include "gui/tests/headless_context.hpp"
#include "gui/tests/shell_on_file.hpp"
#include "main/frame_view.hpp"
#include "main/tests/app_on_file.hpp"
#include "main/tests/load_lists_here.hpp"

namespace cti::main {

inline constexpr std::string_view k_two_items = R"sql(
  INSERT INTO items (id, source, source_url, item_url, title, published_at) VALUES
    (7, 'Feed A', 'https://a/', 'https://a/7', 'First', '2024-05-03T00:00:00Z'),
    (8, 'Feed B', 'https://b/', 'https://b/8', 'Second', '2024-05-02T00:00:00Z');
)sql";

// Whole frames with the keyboard as the window's platform layer gives it: GLFW's key codes.
class KeyboardFrames : public ::testing::Test {
protected:
  explicit KeyboardFrames(std::string_view seed = k_two_items) : on_file_(seed) {
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
    io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
    io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    load_lists_here(app());
  }

  TiApp& app() { return on_file_.app; }

  void frames(int count = 1) {
    for (int i = 0; i < count; ++i) {
      ImGuiIO& io = ImGui::GetIO();
      io.DeltaTime = 1.0f / 60.0f;
      io.MousePos = ImVec2(-1.0f, -1.0f);
      ImGui::NewFrame();
      gui::Frame frame{gui::Clock::now()};
      update_frame(app(), frame);
      ImGui::Render();
    }
  }

  // Presses `key` with the modifiers given, draws the frame that reads it, lets go and draws
  // the frames that follow, as the window draws after input.
  void press(int key, bool shift = false, bool ctrl = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = shift;
    io.KeyCtrl = ctrl;
    io.KeysDown[key] = true;
    frames();
    io.KeysDown[key] = false;
    io.KeyShift = io.KeyCtrl = false;
    frames(3);
  }

  // Types `text` (ASCII), one character a frame.
  void type(std::string_view text) {
    for (const char c : text) {
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
      frames();
    }
  }

  // The focused control: its window's name and its identity.
  static std::pair<std::string, ImGuiID> focused() { return gui::focused_control(); }

  static ImGuiID id_in(const char* window, const std::string& label) { return gui::control_id(window, label); }

  gui::HeadlessContext context_{ImVec2(1460.0f, 670.0f)};
  AppOnFile on_file_;
};

} // namespace cti::main
