/*
 * Draws the top bar's right-hand buttons, the settings popup one opens and the About window;
 * menu_bar_width measures the same two buttons draw_menu_bar lays out, so the bar can place them
 * flush right.
 */
#include "main/menu_view.hpp"

#include <algorithm>

#include <imgui.h>

#include "gui/theme_view.hpp"
#include "main/ti_app.hpp"
#include "update/update_model.hpp"

namespace cti::main {

namespace {

constexpr const char* k_settings_popup = "settings_menu";
const ImVec4 k_about_fill{22 / 255.0f, 22 / 255.0f, 26 / 255.0f, 1.0f};

float button_width(const char* text) { return ImGui::CalcTextSize(text).x + ImGui::GetStyle().FramePadding.x * 2.0f; }

} // namespace

float menu_bar_width() { return button_width("⚙") + ImGui::GetStyle().ItemSpacing.x + button_width("?"); }

void draw_menu_bar(TiApp& app) {
  const float right = ImGui::GetWindowContentRegionMax().x;
  // Pushes the buttons to the right edge but never back over what the bar already drew: a right
  // edge of 1400 and a width of 60 put them at 1340, unless the cursor is already past that.
  ImGui::SameLine(std::max(right - menu_bar_width(), ImGui::GetCursorPosX()));

  if (ImGui::Button("⚙")) {
    ImGui::OpenPopup(k_settings_popup);
  }
  // The menu opens below the button, its right edge on the button's.
  const ImVec2 below(ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y);
  // The pivot (1, 0) puts the popup's top-right corner at the button's bottom-right, and
  // ImGuiCond_Appearing sets it only when the popup opens.
  ImGui::SetNextWindowPos(below, ImGuiCond_Appearing, ImVec2(1.0f, 0.0f));
  if (ImGui::BeginPopup(k_settings_popup)) {
    draw_settings_menu(app);
    ImGui::EndPopup();
  }

  ImGui::SameLine();
  if (ImGui::Button("?")) {
    app.show_about = true;
  }
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("About");
  }
}

void draw_settings_menu(TiApp& app) {
  if (ImGui::Button("Check for updates")) {
    update::start_update_check(app.update);
    ImGui::CloseCurrentPopup();
  }
  ImGui::Separator();
  if (ImGui::BeginMenu("Themes")) {
    gui::draw_theme_menu(app.shell);
    ImGui::EndMenu();
  }
}

void draw_about_window(TiApp& app) {
  if (!app.show_about) {
    return;
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Pinned on every frame, 12 points in from the right edge and 44 below the viewport top, with
  // its top-right corner at that point.
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x - 12.0f, viewport->Pos.y + 44.0f), ImGuiCond_Always,
                          ImVec2(1.0f, 0.0f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, k_about_fill);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin("About", nullptr, flags)) {
    ImGui::Separator();
    ImGui::Text("Version: %s", CTI_VERSION);
    ImGui::Dummy(ImVec2(0.0f, 18.0f));
    if (ImGui::Button("Close")) {
      app.show_about = false;
    }
  }
  // End and PopStyleColor run even when Begin returns false, as ImGui requires, keeping the colour
  // push balanced.
  ImGui::End();
  ImGui::PopStyleColor();
}

} // namespace cti::main
