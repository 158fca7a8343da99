/*
 * Draws the weekly report window's content and frame. The three buttons pass their clicks to the
 * model: Regenerate rebuilds the report, Copy puts the report text on the clipboard, and Export
 * .md writes it out. Below them, draw_job_output shows the progress line while the job runs, then
 * `job.error` and the report text.
 */
#include "weekly_report/weekly_report_view.hpp"

#include <imgui.h>

#include "gui/frame_model.hpp"
#include "gui/job_window_view.hpp"
#include "weekly_report/weekly_report_model.hpp"

namespace cti::weekly_report {

namespace {

// The report box's height in rows, passed to draw_job_output.
constexpr int k_box_rows = 22;

} // namespace

bool draw_weekly_window(WeeklyState& weekly, gui::Shell& shell, gui::Frame& frame) {
  if (ImGui::Button("Regenerate")) {
    regenerate_weekly_report(weekly, shell);
  }
  ImGui::SameLine();
  if (ImGui::Button("Copy")) {
    ImGui::SetClipboardText(weekly.text.c_str());
  }
  ImGui::SameLine();
  if (ImGui::Button("Export .md")) {
    export_weekly_report(weekly, shell, frame, time::now());
  }
  ImGui::Separator();
  return gui::draw_job_output("Calculating weekly report…", weekly.job.running(), weekly.job.error, weekly.text,
                              k_box_rows, nullptr);
}

void draw_weekly_report_window(WeeklyState& weekly, gui::Shell& shell, gui::Frame& frame) {
  gui::draw_job_window("Weekly Report", ImVec2(820.0f, 520.0f), weekly.open,
                       [&] { return draw_weekly_window(weekly, shell, frame); });
}

} // namespace cti::weekly_report
