#include "gui/filter_box_view.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

namespace cti::gui {

void draw_filter_box(std::string& text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Filter");
  ImGui::SameLine();
  ImGui::InputText("##filter", &text);
}

} // namespace cti::gui
