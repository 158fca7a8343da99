#include "main/keyboard_view.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "gui/frame_model.hpp"
#include "gui/imgui_adapter_view.hpp"
#include "main/frame_view.hpp"
#include "main/keyboard_model.hpp"
#include "main/ti_app.hpp"

namespace cti::main {

namespace {

using Move = KeyboardState::Move;

bool key_pressed(int key) { return key >= 0 && ImGui::IsKeyPressed(key, true); }

bool is_main_panel(std::string_view root) { return root == k_top_panel_window || root == k_central_panel_window; }

// The window a move goes on in when it runs out of the focused window: the other panel, or the
// window itself (round again).
std::string window_after_focused() {
  const std::string root = gui::focused_root_window();
  if (!is_main_panel(root)) {
    return gui::focused_nav_root();
  }
  return root == k_top_panel_window ? k_central_panel_window : k_top_panel_window;
}

void go_on_in_next_window(KeyboardState& keyboard) {
  const std::string window = std::exchange(keyboard.go_on_in, std::string());
  if (!gui::focus_window_alone(window)) {
    return;
  }
  // Back from no focused control ends at the window's last one.
  gui::request_tab_move(keyboard.go_on_direction, true);
  keyboard.move = Move::into_window;
  keyboard.direction = keyboard.go_on_direction;
}

void move_focus(KeyboardState& keyboard, int direction) {
  if (!gui::focus_shown()) {
    // No focus shown (at the start, or after the pointer was used): the window's first control,
    // or its last one backwards; the main window's run from the top bar to the central panel.
    const std::string root = gui::focused_root_window();
    keyboard.go_on_in = !root.empty() && !is_main_panel(root)
                            ? gui::focused_nav_root()
                            : std::string(direction > 0 ? k_top_panel_window : k_central_panel_window);
    keyboard.go_on_direction = direction;
    go_on_in_next_window(keyboard);
    return;
  }
  // Leaving a text field ends its editing; what was typed stays.
  if (gui::control_active()) {
    gui::release_active_control();
  }
  gui::request_tab_move(direction, false);
  keyboard.move = Move::user;
  keyboard.direction = direction;
}

} // namespace

void begin_keyboard_frame(TiApp& app, gui::Frame& frame) {
  KeyboardState& keyboard = app.keyboard;
  const ImGuiIO& io = ImGui::GetIO();
  keyboard.move = Move::none;
  if (keyboard.show_focus) {
    keyboard.show_focus = false;
    gui::show_focus();
  }
  if ((io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) == 0 || gui::switching_windows()) {
    return;
  }
  if (!keyboard.go_on_in.empty()) {
    go_on_in_next_window(keyboard);
    frame.request_repaint();
    return;
  }
  const bool plain = !io.KeyCtrl && !io.KeyAlt && !io.KeySuper;
  // The platform layer names keys by their GLFW codes.
  if (io.KeyCtrl && !io.KeyAlt && key_pressed(GLFW_KEY_F)) {
    request_search_focus(app);
    frame.request_repaint();
  } else if (plain && key_pressed(ImGui::GetKeyIndex(ImGuiKey_Tab))) {
    move_focus(keyboard, io.KeyShift ? -1 : +1);
    frame.request_repaint();
  } else if (plain && !io.KeyShift &&
             (key_pressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
              key_pressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)))) {
    // Enter presses the focused control as Space does, unless a text field has the keyboard.
    gui::press_focused_control();
    frame.request_repaint();
  } else if (plain && key_pressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) && !gui::control_active()) {
    // A text field takes Escape itself, and ImGui closes a popup before this frame.
    if (close_window_titled(app, keyboard.focused_title)) {
      frame.request_repaint();
    }
  }
}

void end_keyboard_frame(TiApp& app, gui::Frame& frame) {
  KeyboardState& keyboard = app.keyboard;
  if (keyboard.move != Move::none) {
    keyboard.show_focus = true;
    // Still looking at the frame's end: no control came after the focused one (or before it).
    if (keyboard.move == Move::user && gui::tab_move_ran_out()) {
      gui::cancel_move();
      keyboard.go_on_in = window_after_focused();
      keyboard.go_on_direction = keyboard.direction;
    }
    frame.request_repaint();
  }
  keyboard.focused_title = gui::focused_root_window();
}

} // namespace cti::main
