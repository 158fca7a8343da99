/*
 * Draws the three job buttons on one line and passes each click to its starter, which ignores it
 * while that job is in flight; only an ingest click asks the frame to repaint.
 */
#include "ingest/ingest_view.hpp"

#include <imgui.h>

#include "gui/frame_model.hpp"
#include "gui/links.hpp"
#include "gui/text_view.hpp"
#include "ingest/ingest_model.hpp"
#include "ingest/stix_export_model.hpp"

namespace cti::ingest {

void draw_job_buttons(IngestState& state, panel::Lists& lists, gui::Shell& shell, gui::Frame& frame) {
  if (ImGui::Button(gui::label(k_job_buttons[0]).c_str())) {
    start_ingest_job(state, lists, shell);
    frame.request_repaint();
  }
  ImGui::SameLine();
  if (ImGui::Button(gui::label(k_job_buttons[1]).c_str())) {
    start_enrich_job(state, lists, shell);
  }
  ImGui::SameLine();
  if (ImGui::Button(gui::label(k_job_buttons[2]).c_str())) {
    run_stix_export(state, shell);
  }
}

} // namespace cti::ingest
