#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

// Everything the program does with ImGui beyond its public interface, in one place: the only file
// that includes imgui_internal.h is imgui_adapter_view.cpp, which refuses to compile against
// another ImGui than the one it was written for (1.86, Debian 12's).
//
// After an ImGui upgrade, check each function below against the new version, then run:
// - desktop_view_tests, whole: the keyboard frames (main/tests/keyboard_view_test), the layout
//   and table widths (main/tests/layout_view_test, panel/tests/table_view_test), the row buttons
//   and tooltips (main/tests/frame_view_test), the "Days:" field (ingest/tests/stats_view_test),
//   links and clipped cells (gui/tests/text_view_test);
// - the desktop black-box tests (tests/e2e/desktop): keyboard_test (Tab, Enter, Escape, Ctrl+F),
//   tables_test (links, copies, search), layout_test and window_test (overlays in front, the
//   spinner's frames).
namespace cti::gui {

// The text, widget and window operations the views use.

// Makes the item just laid out a control of its own with the identity `id`, which the pointer
// and the keyboard can focus and press: true in the frame it is pressed. `hovered` tells whether
// the pointer is over it. Nothing is done for an item out of sight.
bool item_as_button(ImGuiID id, bool& hovered);

// True when texts laid out now wrap at a wrap position (inside a group frame, say).
bool text_wraps();

// Where a text laid out at the cursor now begins: the cursor, lowered to the line's text base.
ImVec2 text_position();

// Lays out an item `size` large at the screen position `at` (the cursor's): true when it is in
// sight and is to be drawn.
bool add_item(ImVec2 at, ImVec2 size);

// Draws `text`, `text_size` large, in the box from `min` to `max` of the current window, cut with
// an ellipsis at the box's right edge when longer.
void draw_text_cut(ImVec2 min, ImVec2 max, std::string_view text, ImVec2 text_size);

// The top and the bottom of what the current window shows, in screen coordinates.
std::pair<float, float> window_clip_y();

// The identity of the item just laid out.
ImGuiID last_item_id();

// True while the scalar field `id` (a drag field turned into a text field by a double or Ctrl
// click) is being typed into.
bool typing_into(ImGuiID id);

// Puts the current window in front of every other window.
void bring_window_to_front();

// A vertical line between the items before and after it on the line.
void vertical_separator();

// The height of a table's header row.
float table_header_height();

// The width the columns of the table `id` of the current window needed in the last frame: the
// width of the content they showed, and for a column scrolled out of sight, which ImGui stops
// measuring, the width it asked for while it was seen; with their padding and the spacing
// between them. None when the table was not drawn before.
std::optional<float> table_needed_width(const char* id);

// ImGui's keyboard navigation, as the Tab order uses it (main/keyboard_view).

// The name of the root window of the window that has the keyboard focus; "" when none has.
std::string focused_root_window();

// The name of the window that a focus move in the focused window goes round in.
std::string focused_nav_root();

// True when a window has the focus and shows where it is (not after the pointer was used).
bool focus_shown();

// True while a control holds the keyboard or the pointer (a text field being edited, a drag).
bool control_active();

// Lets go of the active control; what was typed into a field stays.
void release_active_control();

// True while ImGui's window switcher (Ctrl+Tab) is up.
bool switching_windows();

// Asks ImGui to move the focus in the focused window, every control a stop: +1 to the control
// after the focused one (with `from_edge`, to the window's first control), -1 to the one before
// it (the last control when none is focused). The move applies in the next frame.
void request_tab_move(int direction, bool from_edge);

// True at a frame's end when the tab move of the frame found no control after the focused one
// (or before it) in its window; cancel_move then drops it.
bool tab_move_ran_out();
void cancel_move();

// Focuses the window named `name` with none of its controls focused; false when no window of
// that name was drawn in the last frame.
bool focus_window_alone(std::string_view name);

// Presses the focused control as Space does, unless a control is active or no focus is shown.
void press_focused_control();

// Shows where the focus is, and not what the pointer is over, from this frame on.
void show_focus();

// What the tests of the views read of the frames ImGui drew.

// A window drawn, by name: where it is on screen, its padding, the rectangle its content shows
// in, where its content starts, whether it was drawn in the last frame, and its horizontal
// scrolling.
struct WindowFacts {
  ImVec2 pos;
  ImVec2 size;
  ImVec2 padding;
  ImVec2 inner_min;
  ImVec2 inner_max;
  ImVec2 content_start;
  bool active = false;
  bool scrollbar_x = false;
  float scroll_max_x = 0;
};
std::optional<WindowFacts> window_facts(std::string_view name);

// Scrolls the window named `name` across to `x`.
void set_window_scroll_x(std::string_view name, float x);

// The identity of the control labelled `label` in the window named `window`.
ImGuiID control_id(std::string_view window, std::string_view label);

// The control under the pointer, the active one, and the focused one with its root window's
// name; 0 for none.
ImGuiID hovered_control();
ImGuiID active_control();
std::pair<std::string, ImGuiID> focused_control();

// A table drawn with `columns` columns: its outer rectangle, the left and right edge of each
// column with the width it was given, and the right edge of the rectangle its window shows its
// content in.
struct TableFacts {
  struct Column {
    float left = 0;
    float right = 0;
    float width = 0;
  };
  ImVec2 outer_min;
  ImVec2 outer_max;
  std::vector<Column> columns;
  float inner_right = 0;
};
std::optional<TableFacts> table_with_columns(int columns);

// The vertices the window named `name` drew in the last frame.
std::vector<ImDrawVert> window_vertices(std::string_view name);

} // namespace cti::gui
