#include "main/top_bar_view.hpp"

#include <array>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/fonts_view.hpp"
#include "gui/text_view.hpp"
#include "gui/ti_app.hpp"
#include "ingest/ingest_view.hpp"
#include "ingest/stats_model.hpp"
#include "main/menu_view.hpp"
#include "panel/panel_model.hpp"
#include "rules/rule_export_view.hpp"
#include "weekly_report/weekly_report_model.hpp"

namespace cti::main {

// The shell draws over the shared GUI state and views of gui/, one layer down.
using namespace cti::gui;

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

// "🧬 Export Rules" with its menu, "📊 Show Stats" and "📅 Weekly Report".
void draw_report_buttons(TiApp& app) {
  constexpr const char* k_rules_popup = "export_rules_menu";
  ImGui::SameLine();
  if (ImGui::Button(label("🧬 Export Rules").c_str())) {
    ImGui::OpenPopup(k_rules_popup);
  }
  ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y), ImGuiCond_Appearing);
  if (ImGui::BeginPopup(k_rules_popup)) {
    rules::draw_export_rules_menu(app);
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(label("📊 Show Stats").c_str())) {
    app.show_stats_window = true;
    ingest::request_stats(app);
  }
  ImGui::SameLine();
  if (ImGui::Button(label("📅 Weekly Report").c_str())) {
    app.weekly_open = true;
    weekly_report::regenerate_weekly_report(app);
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
    panel::refresh_current_tab(app);
  }
  ingest::draw_job_buttons(app, frame);
  draw_report_buttons(app);
  draw_menu_bar(app);
}

} // namespace cti::main
