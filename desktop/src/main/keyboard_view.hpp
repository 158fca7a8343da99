#pragma once

namespace cti::gui {
struct Frame;
}

namespace cti::main {

struct TiApp;

// The keyboard beyond text fields, on top of ImGui's keyboard navigation: Tab and
// Shift+Tab move the focus through every control of the focused window in the order they are
// drawn, from the top bar's last control on to the central panel's first and back round; Enter
// presses the focused control; Escape closes the focused window; Ctrl+F takes the keyboard to
// the search field. Call after ImGui's frame has begun, before anything is drawn.
void begin_keyboard_frame(TiApp& app, gui::Frame& frame);

// Call after everything of the frame is drawn: a focus move that ran past the last control of
// its window (or before the first) goes on into the next window from the next frame.
void end_keyboard_frame(TiApp& app, gui::Frame& frame);

} // namespace cti::main
