/*
 * Draws the techniques window from TechniquesState. show_techniques_window wraps the ImGui window
 * and decides whether it stays open, while draw_techniques_window fills it from the lines, the
 * job's error and whether the job runs. The open flag is copied into a local because ImGui writes
 * the title bar's close control through a pointer. That local is then combined with the Close
 * button's request after End.
 */
#include "mitretech/techniques_view.hpp"

#include <imgui.h>

#include "gui/spinner_view.hpp"
#include "gui/text_style_view.hpp"
#include "gui/text_view.hpp"
#include "mitretech/techniques_model.hpp"

namespace cti::mitretech {

namespace {

const ImVec2 k_window_size{600.0f, 360.0f};
const ImVec4 k_error_colour{220 / 255.0f, 80 / 255.0f, 80 / 255.0f, 1.0f};

} // namespace

void show_techniques_window(TechniquesState& techniques) {
  if (!techniques.open) {
    return;
  }
  bool open = techniques.open;
  bool close_requested = false;
  ImGui::SetNextWindowSize(k_window_size, ImGuiCond_FirstUseEver);
  // End is called below whether or not Begin returned true, as ImGui requires; only the content is
  // skipped when the window is hidden.
  if (ImGui::Begin("MITRE Techniques", &open, ImGuiWindowFlags_NoCollapse)) {
    draw_techniques_window(techniques.lines, techniques.job.error, techniques.job.running(), close_requested);
  }
  ImGui::End();
  // The window stays open only when neither the title bar's close control nor the Close button
  // asked to close it.
  techniques.open = open && !close_requested;
}

void draw_techniques_window(const std::vector<std::string>& lines, const std::optional<std::string>& error,
                            bool running, bool& close_requested) {
  ImGui::Text("Techniques: %zu", technique_count(lines));
  ImGui::Separator();
  // The count line is drawn in every state; while a job runs, its note takes the place of the
  // error and the list.
  if (running) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Fetching techniques…");
    ImGui::SameLine();
    gui::draw_spinner(ImGui::GetTextLineHeight());
  } else if (error) {
    gui::wrapped_label(*error, k_error_colour);
  } else if (!lines.empty()) {
    // The list scrolls between the rules, leaving room for the rule and the button below.
    const float footer = ImGui::GetStyle().ItemSpacing.y * 2.0f + ImGui::GetFrameHeightWithSpacing();
    if (ImGui::BeginChild("##technique_lines", ImVec2(0.0f, -footer))) {
      for (const std::string& line : lines) {
        gui::text_label(line);
      }
    }
    ImGui::EndChild();
  } else {
    ImGui::TextUnformatted("No techniques found.");
  }
  ImGui::Separator();
  if (ImGui::Button("Close")) {
    close_requested = true;
  }
}

} // namespace cti::mitretech
