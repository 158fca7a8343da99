#pragma once

#include <string>
#include <string_view>

namespace cti::main {

struct TiApp;

// What the keyboard carries from one frame to the next (keyboard_view): the focus move of the
// frame, made through ImGui's own tabbing with every control a stop, which applies in the next.
struct KeyboardState {
  enum class Move { none, user, into_window };
  Move move = Move::none;
  int direction = 0; // +1 forward, -1 back
  // The window a move that ran out of its window goes on in, from the next frame ("" none).
  std::string go_on_in;
  int go_on_direction = 0;
  // A move applies in the frame after its request: that frame shows where the focus went.
  bool show_focus = false;
  // The focused window when the last frame ended: what Escape closes.
  std::string focused_title;
};

// Closes the window titled `title` as its close control would, by clearing its open flag; false
// when no window of that title can be closed (the panels, a popup).
bool close_window_titled(TiApp& app, std::string_view title);

// Asks the Items tab's search field for the keyboard: the Items tab is shown and the field takes
// the keys from the next frame on.
void request_search_focus(TiApp& app);

} // namespace cti::main
