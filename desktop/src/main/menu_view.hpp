#pragma once

namespace cti::main {

struct TiApp;

// The right end of the top bar: "⚙" (the settings menu) and, at the far right, "?" (About).
void draw_menu_bar(TiApp& app);

// The width draw_menu_bar takes.
float menu_bar_width();

// The content of the "⚙" menu.
void draw_settings_menu(TiApp& app);

// The About window while `show_about` is set: anchored below the top bar at the right edge.
void draw_about_window(TiApp& app);

} // namespace cti::main
