#include "gui/link_view.hpp"

#include <imgui.h>

#include "gui/imgui_adapter_view.hpp"
#include "gui/text_view.hpp"

namespace cti::gui {

namespace {

// The link colour is the same in every theme.
const ImVec4 k_link_colour{90 / 255.0f, 170 / 255.0f, 1.0f, 1.0f};

} // namespace

bool draw_link(std::string_view text, TextKind kind) {
  ImGui::PushStyleColor(ImGuiCol_Text, k_link_colour);
  text_label(text, kind);
  ImGui::PopStyleColor();
  if (text.empty()) {
    return false;
  }
  // The text just laid out becomes a control of its own, so that the keyboard reaches it too.
  bool hovered = false;
  const bool pressed = item_as_button(ImGui::GetID(text.data(), text.data() + text.size()), hovered);
  if (hovered) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y - 1.0f), ImVec2(max.x, max.y - 1.0f),
                                        ImGui::GetColorU32(k_link_colour));
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  return pressed;
}

} // namespace cti::gui
