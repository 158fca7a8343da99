#include "gui/text_field_view.hpp"

#include <algorithm>
#include <cfloat>

#include <imgui_stdlib.h>

#include "gui/display_text.hpp"
#include "gui/glyph_pool_view.hpp"

namespace cti::gui {

namespace {

// Where the window keeps whether field `id` was being edited when the last frame ended.
ImGuiID editing_key(const char* id) {
  ImGui::PushID(id);
  const ImGuiID key = ImGui::GetID("editing");
  ImGui::PopID();
  return key;
}

} // namespace

std::string display_text_in_width(ImFont& font, float size, std::string_view text, float width) {
  std::string shown = display_text(text);
  ensure_advances(&font, shown);
  if (font.CalcTextSizeA(size, FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size()).x <= width) {
    return shown;
  }
  // Cut as it is read, so that it keeps its beginning whatever its direction, then put in the
  // order drawn.
  constexpr std::string_view ellipsis = "…";
  const std::string shaped = shaped_text(text);
  const float room = std::max(
      0.0f, width - font.CalcTextSizeA(size, FLT_MAX, 0.0f, ellipsis.data(), ellipsis.data() + ellipsis.size()).x);
  const char* kept = nullptr;
  font.CalcTextSizeA(size, room, 0.0f, shaped.data(), shaped.data() + shaped.size(), &kept);
  return visual_cut(shaped, static_cast<std::size_t>(kept - shaped.data()));
}

bool text_field(const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags) {
  ImFont* font = ImGui::GetFont();
  ensure_glyphs(font, text);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = editing_key(id);
  // Whether the field is edited in this frame is known once it is drawn, so the last frame's
  // answer decides whether the toolkit's drawing of the stored text is kept or hidden.
  const bool hidden = !storage->GetBool(key) && needs_display_swap(text);
  if (hidden) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
  }
  const bool returned =
      hint != nullptr ? ImGui::InputTextWithHint(id, hint, &text, flags) : ImGui::InputText(id, &text, flags);
  if (hidden) {
    ImGui::PopStyleColor();
  }
  const bool editing = ImGui::IsItemActive();
  storage->SetBool(key, editing);
  if (hidden && !editing) {
    // Where and as the toolkit draws a field's text, clipped to the field.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const float size = ImGui::GetFontSize();
    const std::string shown = display_text_in_width(*font, size, text, max.x - min.x - padding.x * 2.0f);
    ensure_glyphs(font, shown);
    const ImVec4 clip(min.x, min.y, max.x, max.y);
    ImGui::GetWindowDrawList()->AddText(font, size, ImVec2(min.x + padding.x, min.y + padding.y),
                                        ImGui::GetColorU32(ImGuiCol_Text), shown.data(), shown.data() + shown.size(),
                                        0.0f, &clip);
  }
  return returned;
}

void draw_text_field_preview(const char* id, std::string_view text) {
  if (!ImGui::GetStateStorage()->GetBool(editing_key(id)) || !needs_display_swap(text)) {
    return;
  }
  ImGui::SameLine();
  ImFont* font = ImGui::GetFont();
  const std::string shown =
      display_text_in_width(*font, ImGui::GetFontSize(), text, std::max(0.0f, ImGui::GetContentRegionAvail().x));
  ensure_glyphs(font, shown);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
}

} // namespace cti::gui
