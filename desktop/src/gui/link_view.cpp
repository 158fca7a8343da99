#include "gui/link_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/text_view.hpp"

namespace cti::gui {

namespace {

// The link colour is the same in every theme.
const ImVec4 k_link_colour{90 / 255.0f, 170 / 255.0f, 1.0f, 1.0f};

} // namespace

bool draw_link(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, k_link_colour);
  text_label(text);
  ImGui::PopStyleColor();
  if (text.empty()) {
    return false;
  }
  // The text just laid out becomes a control of its own, so that the keyboard reaches it too.
  const ImRect bb(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  const ImGuiID id = ImGui::GetID(text.data(), text.data() + text.size());
  if (!ImGui::ItemAdd(bb, id)) {
    return false;
  }
  bool hovered = false;
  bool held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
  ImGui::RenderNavHighlight(bb, id);
  if (hovered) {
    ImGui::GetWindowDrawList()->AddLine(ImVec2(bb.Min.x, bb.Max.y - 1.0f), ImVec2(bb.Max.x, bb.Max.y - 1.0f),
                                        ImGui::GetColorU32(k_link_colour));
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  return pressed;
}

} // namespace cti::gui
