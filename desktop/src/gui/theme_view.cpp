/*
 * Turns a palette into ImGui colours and draws the menu that switches palettes.
 * apply_theme_visuals resets the style to ImGui's dark colours before writing slots, so no colour
 * from an earlier theme lingers. draw_theme_menu stores the chosen palette in the shell and saves
 * its name when a connection is open.
 */
#include "gui/theme_view.hpp"

#include <string>

#include "gui/settings.hpp"
#include "gui/shell.hpp"

namespace cti::gui {

// Divides each byte by 255, so 255 becomes 1.0 and 128 about 0.502.
ImVec4 to_imvec4(Rgba c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }

ImVec4 panel_fill(const ThemePalette& palette) { return to_imvec4(palette.slot(k_slot_panel)); }

void apply_theme_visuals(const ThemePalette& palette, ImGuiStyle& style) {
  ImGui::StyleColorsDark(&style);
  ImVec4* colors = style.Colors;
  const auto slot = [&](int n) { return to_imvec4(palette.slot(n)); };
  colors[ImGuiCol_WindowBg] = slot(k_slot_window);
  colors[ImGuiCol_Border] = slot(k_slot_border);
  // Text, fields and highlights keep ImGui's dark defaults for this theme.
  if (palette.name == k_legacy_dark) {
    return;
  }
  colors[ImGuiCol_Text] = slot(k_slot_text);
  colors[ImGuiCol_FrameBg] = slot(k_slot_widget);
  colors[ImGuiCol_Header] = slot(k_slot_accent);
  colors[ImGuiCol_TextSelectedBg] = slot(k_slot_accent);
  for (const ImGuiCol col : {ImGuiCol_ButtonHovered, ImGuiCol_FrameBgHovered, ImGuiCol_HeaderHovered}) {
    colors[col] = slot(k_slot_hovered);
  }
  for (const ImGuiCol col : {ImGuiCol_ButtonActive, ImGuiCol_FrameBgActive, ImGuiCol_HeaderActive}) {
    colors[col] = slot(k_slot_active);
  }
}

void draw_theme_menu(Shell& shell) {
  for (const ThemePalette& theme : all_themes()) {
    // Copied so that Selectable gets a NUL-terminated string, which a string_view need not be.
    const std::string label(theme.name);
    // A selectable inside a menu closes the menu and its parent menus when clicked.
    if (ImGui::Selectable(label.c_str(), shell.palette.name == theme.name)) {
      shell.palette = theme;
      // The save result is discarded.
      if (shell.conn) {
        (void)save_setting(*shell.conn, k_theme_key, theme.name);
      }
    }
  }
}

} // namespace cti::gui
