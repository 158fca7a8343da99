#include "main/top_bar_view.hpp"

#include <array>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/panel_model.hpp"
#include "gui/text_view.hpp"
#include "gui/ti_app.hpp"
#include "ingest/ingest_view.hpp"
#include "main/fonts_view.hpp"
#include "main/menu_view.hpp"

namespace cti::gui {

namespace {

constexpr std::array<std::pair<const char*, ViewTab>, 3> k_tabs{{
    {"Items", ViewTab::items},
    {"IOCs", ViewTab::iocs},
    {"Actors", ViewTab::actors},
}};

void draw_title() {
  if (fonts().heading) {
    ImGui::PushFont(fonts().heading);
  }
  text_label("Corvane Cyber Threat Intelligence (UTC)");
  if (fonts().heading) {
    ImGui::PopFont();
  }
}

void vertical_separator() {
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
}

// The tab labels; the central panel shows a newly chosen tab from the next frame on.
void draw_tabs(TiApp& app) {
  for (const auto& [name, tab] : k_tabs) {
    ImGui::SameLine();
    if (ImGui::Selectable(name, app.tab == tab, 0, ImGui::CalcTextSize(name))) {
      app.tab = tab;
    }
  }
}

} // namespace

void draw_top_bar(TiApp& app, Frame& frame) {
  ImGui::AlignTextToFramePadding();
  draw_title();
  vertical_separator();
  draw_tabs(app);
  vertical_separator();
  ImGui::SameLine();
  if (ImGui::Button(label("↻ Refresh").c_str())) {
    refresh_current_tab(app);
  }
  ingest::draw_job_buttons(app, frame);
  // The statistics and report buttons follow here, each after a SameLine().
  draw_menu_bar(app);
}

} // namespace cti::gui
