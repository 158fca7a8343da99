#pragma once

#include <imgui.h>

#include "gui/theme.hpp"

namespace cti::gui {

struct Shell;

// `c` as an ImGui colour.
ImVec4 to_imvec4(Rgba c);

// Sets the colours of `style` for `palette`: ImGui's dark colours first, then the palette's
// slots (text 5, floating windows 3, fields 4, selection 8, hovered 9, pressed 10, borders 11);
// "Legacy Dark" sets only the window fill and the borders. Sizes and spacing stay as they are.
void apply_theme_visuals(const ThemePalette& palette, ImGuiStyle& style);

// The fill of the two panels (slot 2).
ImVec4 panel_fill(const ThemePalette& palette);

// The "Themes" submenu: one entry per theme, the current one selected; a click makes the theme
// current, stores it (a failed store is ignored) and closes the whole menu.
void draw_theme_menu(Shell& shell);

} // namespace cti::gui
