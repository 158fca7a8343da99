#pragma once

#include <string_view>

#include "gui/frame_model.hpp"

namespace cti::main {

struct TiApp;

// ImGui's names of the two panels that fill the window.
inline constexpr const char* k_top_panel_window = "##top_panel";
inline constexpr const char* k_central_panel_window = "##central_panel";

// The first frame starts the read of the first screen (start_first_screen), unless start-up has
// failed already, and asks for another.
void run_first_frame(TiApp& app, gui::Frame& frame);

// One frame: the theme, the outcome of every job that has come, then the top and central panels,
// the overlays, the toast and every open window; once start-up has failed, its report alone.
void update_frame(TiApp& app, gui::Frame& frame);

// The toast's content: `text` as one white label.
void draw_toasts(std::string_view text);

// Dims the whole screen and shows a card with a spinner and `word` at its centre.
void draw_busy_overlay(std::string_view word);

} // namespace cti::main
