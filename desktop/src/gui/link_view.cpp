#include "gui/link_view.hpp"

#include <algorithm>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/display_text.hpp"
#include "gui/glyph_pool_view.hpp"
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

void draw_clipped_text(std::string_view text, float width) {
  const std::string shown = display_text(text);
  // Measured with the glyphs' widths; drawn only once it is known to be in sight.
  ensure_advances(ImGui::GetFont(), shown);
  const char* begin = shown.data();
  const char* end = begin + shown.size();
  const ImVec2 full = ImGui::CalcTextSize(begin, end);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 pos(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
  const ImRect bb(pos, ImVec2(pos.x + width, pos.y + full.y));
  ImGui::ItemSize(ImVec2(width, full.y), 0.0f);
  if (!ImGui::ItemAdd(bb, 0)) {
    return;
  }
  ensure_glyphs(ImGui::GetFont(), shown);
  const std::string shaped = shaped_text(text);
  if (full.x > width && shaped != shown) {
    // Text that reorders is cut as it is read, so that it keeps its beginning whatever its
    // direction, and the cut is then put in reading order.
    ImFont* font = ImGui::GetFont();
    const float room = std::max(0.0f, width - ImGui::CalcTextSize("…").x);
    const char* kept = nullptr;
    font->CalcTextSizeA(ImGui::GetFontSize(), room, 0.0f, shaped.data(), shaped.data() + shaped.size(), &kept);
    const std::string cut = visual_cut(shaped, static_cast<std::size_t>(kept - shaped.data()));
    const ImVec2 cut_size = ImGui::CalcTextSize(cut.data(), cut.data() + cut.size());
    ImGui::RenderTextEllipsis(window->DrawList, bb.Min, bb.Max, bb.Max.x, bb.Max.x, cut.data(), cut.data() + cut.size(),
                              &cut_size);
  } else {
    ImGui::RenderTextEllipsis(window->DrawList, bb.Min, bb.Max, bb.Max.x, bb.Max.x, begin, end, &full);
  }
  if (full.x > width && ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(begin, end);
    ImGui::EndTooltip();
  }
}

} // namespace cti::gui
