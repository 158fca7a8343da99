/*
 * Draws a labelled filter field in one row, with the label lowered to line up with the field's
 * framed text.
 */
#include "gui/filter_box_view.hpp"

#include <imgui.h>

#include "gui/text_view.hpp"

namespace cti::gui {

namespace {

constexpr const char* k_field_id = "##filter";

} // namespace

void draw_filter_box(std::string& text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Filter");
  ImGui::SameLine();
  text_field(k_field_id, nullptr, text);
  // The preview is keyed by the same id as the field it follows.
  draw_text_field_preview(k_field_id, text);
}

} // namespace cti::gui
