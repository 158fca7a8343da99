#include "weekly_report/weekly_report_view.hpp"

#include <imgui.h>

#include "gui/frame_model.hpp"
#include "gui/job_window_view.hpp"
#include "gui/ti_app.hpp"
#include "weekly_report/weekly_report_model.hpp"

namespace cti::weekly_report {

namespace {

constexpr int k_box_rows = 22;

} // namespace

bool draw_weekly_window(gui::TiApp& app, gui::Frame& frame) {
  if (ImGui::Button("Regenerate")) {
    regenerate_weekly_report(app);
  }
  ImGui::SameLine();
  if (ImGui::Button("Copy")) {
    ImGui::SetClipboardText(app.weekly_text.c_str());
  }
  ImGui::SameLine();
  if (ImGui::Button("Export .md")) {
    export_weekly_report(app, frame, time::now());
  }
  ImGui::Separator();
  return gui::draw_job_output("Calculating weekly report…", app.weekly_running, app.weekly_error, app.weekly_text,
                              k_box_rows, nullptr);
}

void draw_weekly_report_window(gui::TiApp& app, gui::Frame& frame) {
  gui::draw_job_window("Weekly Report", ImVec2(820.0f, 520.0f), app.weekly_open,
                       [&] { return draw_weekly_window(app, frame); });
}

} // namespace cti::weekly_report
