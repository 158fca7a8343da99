#include "main/keyboard_view.hpp"

#include <climits>
#include <string>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/frame_model.hpp"
#include "main/frame_view.hpp"
#include "main/keyboard_model.hpp"

namespace cti::main {

namespace {

// A focus move of the frame, made through the toolkit's own tabbing request with every item a
// stop, not only its text fields; the request applies in the next frame.
enum class MoveKind { none, user, into_window };

struct KeyboardState {
  const ImGuiContext* context = nullptr; // the toolkit context whose frames these are
  MoveKind move = MoveKind::none;
  int direction = 0; // +1 forward, -1 back
  // The window a move that ran out of its window goes on in, from the next frame.
  ImGuiWindow* go_on_in = nullptr;
  int go_on_direction = 0;
  // A move applies in the frame after its request: that frame shows where the focus went.
  bool show_focus = false;
  // The focused window when the last frame ended: what Escape closes.
  std::string focused_title;
};

KeyboardState g_keyboard;

bool key_pressed(int key) { return key >= 0 && ImGui::IsKeyPressed(key, true); }

bool is_main_panel(const ImGuiWindow* window) {
  const std::string_view name = window->RootWindow->Name;
  return name == k_top_panel_window || name == k_central_panel_window;
}

// The window a move goes on in when it runs out of `window`: the other panel, or the window
// itself (round again).
ImGuiWindow* window_after(ImGuiWindow* window) {
  if (!is_main_panel(window)) {
    return window->RootWindowForNav;
  }
  const std::string_view name = window->RootWindow->Name;
  ImGuiWindow* other =
      ImGui::FindWindowByName(name == k_top_panel_window ? k_central_panel_window : k_top_panel_window);
  return other != nullptr ? other : window->RootWindowForNav;
}

// Asks the toolkit to move the focus in its window: forward to the control after the focused
// one (`first_only`: to the window's first control), back to the one before it (the last
// control when none is focused).
void submit_move(int direction, bool first_only) {
  ImGuiContext& g = *GImGui;
  if (g.NavMoveSubmitted) {
    ImGui::NavMoveRequestCancel(); // the toolkit's own Tab, which stops only at text fields
  }
  ImGui::NavMoveRequestSubmit(ImGuiDir_None, direction > 0 ? ImGuiDir_Down : ImGuiDir_Up,
                              ImGuiNavMoveFlags_Tabbing | ImGuiNavMoveFlags_FocusApi,
                              ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
  g.NavTabbingDir = direction;
  // Forward, the count ends at the first control, or at the one after the focused control, where
  // it starts again at one; back, every control before the focused one is kept, the last winning.
  g.NavTabbingCounter = direction > 0 && !first_only ? INT_MAX : 1;
  g.NavTabbingResultFirst.Clear();
}

void go_on_in_next_window() {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g_keyboard.go_on_in;
  const int direction = g_keyboard.go_on_direction;
  g_keyboard.go_on_in = nullptr;
  if (!window->WasActive) {
    return;
  }
  ImGui::FocusWindow(window);
  // Back from no focused control ends at the window's last one.
  g.NavId = 0;
  submit_move(direction, true);
  g_keyboard.move = MoveKind::into_window;
  g_keyboard.direction = direction;
}

void move_focus(int direction) {
  ImGuiContext& g = *GImGui;
  if (g.NavWindow == nullptr || (g.NavDisableHighlight && g.ActiveId == 0)) {
    // No focus shown (at the start, or after the pointer was used): the window's first control,
    // or its last one backwards; the main window's run from the top bar to the central panel.
    ImGuiWindow* start = g.NavWindow != nullptr && !is_main_panel(g.NavWindow)
                             ? g.NavWindow->RootWindowForNav
                             : ImGui::FindWindowByName(direction > 0 ? k_top_panel_window : k_central_panel_window);
    if (start != nullptr) {
      g_keyboard.go_on_in = start;
      g_keyboard.go_on_direction = direction;
      go_on_in_next_window();
    }
    return;
  }
  // Leaving a text field ends its editing; what was typed stays.
  if (g.ActiveId != 0) {
    ImGui::ClearActiveID();
  }
  submit_move(direction, false);
  g_keyboard.move = MoveKind::user;
  g_keyboard.direction = direction;
}

// Enter presses the focused control as Space does, unless a text field has the keyboard.
void press_focused() {
  ImGuiContext& g = *GImGui;
  if (g.ActiveId == 0 && g.NavId != 0 && !g.NavDisableHighlight) {
    g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
  }
}

} // namespace

void begin_keyboard_frame(TiApp& app, gui::Frame& frame) {
  ImGuiContext& g = *GImGui;
  const ImGuiIO& io = g.IO;
  if (g_keyboard.context != &g) {
    g_keyboard = KeyboardState{};
    g_keyboard.context = &g;
  }
  g_keyboard.move = MoveKind::none;
  if (g_keyboard.show_focus) {
    g_keyboard.show_focus = false;
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
  }
  if ((io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) == 0 || g.NavWindowingTarget != nullptr) {
    return;
  }
  if (g_keyboard.go_on_in != nullptr) {
    go_on_in_next_window();
    frame.request_repaint();
    return;
  }
  const bool plain = !io.KeyCtrl && !io.KeyAlt && !io.KeySuper;
  // The platform layer names keys by their GLFW codes.
  if (io.KeyCtrl && !io.KeyAlt && key_pressed(GLFW_KEY_F)) {
    request_search_focus(app);
    frame.request_repaint();
  } else if (plain && key_pressed(ImGui::GetKeyIndex(ImGuiKey_Tab))) {
    move_focus(io.KeyShift ? -1 : +1);
    frame.request_repaint();
  } else if (plain && !io.KeyShift &&
             (key_pressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
              key_pressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)))) {
    press_focused();
    frame.request_repaint();
  } else if (plain && key_pressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) && g.ActiveId == 0) {
    // A text field takes Escape itself, and the toolkit closes a popup before this frame.
    if (close_window_titled(app, g_keyboard.focused_title)) {
      frame.request_repaint();
    }
  }
}

void end_keyboard_frame(gui::Frame& frame) {
  ImGuiContext& g = *GImGui;
  if (g_keyboard.move != MoveKind::none) {
    g_keyboard.show_focus = true;
    // Still looking at the frame's end: no control came after the focused one (or before it).
    if (g_keyboard.move == MoveKind::user && g.NavMoveSubmitted && g.NavMoveScoringItems && g.NavWindow != nullptr) {
      ImGui::NavMoveRequestCancel();
      g_keyboard.go_on_in = window_after(g.NavWindow);
      g_keyboard.go_on_direction = g_keyboard.direction;
    }
    frame.request_repaint();
  }
  g_keyboard.focused_title = g.NavWindow != nullptr ? g.NavWindow->RootWindow->Name : "";
}

} // namespace cti::main
