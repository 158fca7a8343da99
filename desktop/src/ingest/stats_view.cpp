#include "ingest/stats_view.hpp"

#include "gui/imgui_adapter_view.hpp"
#include "gui/job_window_view.hpp"
#include "ingest/stats_model.hpp"

namespace cti::ingest {

namespace {

constexpr int k_box_rows = 16;
constexpr float k_days_per_point = 0.25f;

void draw_stats_controls(StatsState& stats) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Days:");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(ImGui::GetFontSize() * 5.0f);
  ImGui::DragScalar("##days", ImGuiDataType_U32, &stats.days, k_days_per_point, &k_min_stats_days, &k_max_stats_days,
                    "%u", ImGuiSliderFlags_AlwaysClamp);
  // A typed value (the field turned into a text field by a double or Ctrl click) starts a run
  // once the field lets go; dragging alone does not. Whether it was typed into is kept in the
  // window's storage under the field's id, since the frame that lets go no longer shows it.
  const ImGuiID id = gui::last_item_id();
  ImGuiStorage* storage = ImGui::GetStateStorage();
  if (gui::typing_into(id)) {
    storage->SetBool(id, true);
  }
  const bool typed = ImGui::IsItemDeactivated() && storage->GetBool(id);
  if (ImGui::IsItemDeactivated()) {
    storage->SetBool(id, false);
  }
  ImGui::SameLine();
  ImGui::Checkbox("Include junk", &stats.include_junk);
  ImGui::SameLine();
  const bool refresh = ImGui::Button("Refresh");
  ImGui::SameLine();
  if (ImGui::Button("Copy")) {
    ImGui::SetClipboardText(stats.output.c_str());
  }
  if (refresh || typed) {
    request_stats(stats);
  }
}

} // namespace

bool draw_stats_window(StatsState& stats, ImFont* monospace) {
  draw_stats_controls(stats);
  ImGui::Separator();
  return gui::draw_job_output("Running stats…", stats.job.running(), stats.job.error, stats.output, k_box_rows,
                              monospace);
}

void draw_stats_report_window(StatsState& stats, ImFont* monospace) {
  gui::draw_job_window("TI Stats", ImVec2(600.0f, 360.0f), stats.show_window,
                       [&] { return draw_stats_window(stats, monospace); });
}

} // namespace cti::ingest
