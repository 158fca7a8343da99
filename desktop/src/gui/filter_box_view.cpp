#include "gui/filter_box_view.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "gui/glyph_pool_view.hpp"

namespace cti::gui {

void draw_filter_box(std::string& text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Filter");
  ImGui::SameLine();
  ensure_glyphs(ImGui::GetFont(), text);
  ImGui::InputText("##filter", &text);
}

} // namespace cti::gui
