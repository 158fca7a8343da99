#include "gui/spinner_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace cti::gui {

void draw_spinner(float size) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float radius = size * 0.5f - 2.0f;
  const ImVec2 centre(pos.x + size * 0.5f, pos.y + size * 0.5f);
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + IM_PI * 1.5f, 24);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), false, 3.0f);
  ImGui::Dummy(ImVec2(size, size));
}

} // namespace cti::gui
