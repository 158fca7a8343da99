#include "search/search_view.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "gui/glyph_pool_view.hpp"
#include "gui/ti_app.hpp"
#include "search/search_model.hpp"

namespace cti::search {

namespace {

constexpr float k_field_width = 260.0f;
constexpr float k_field_height = 24.0f;

} // namespace

void draw_search_box(gui::TiApp& app) {
  // The row takes the field's height: its frame padding makes the field 24 points high.
  const ImVec2 padding(ImGui::GetStyle().FramePadding.x, (k_field_height - ImGui::GetFontSize()) * 0.5f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Search:");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(k_field_width);
  gui::ensure_glyphs(ImGui::GetFont(), app.search_text);
  // Enter ends editing and returns true: the field loses focus in that frame.
  const bool entered =
      ImGui::InputTextWithHint("##search", "keyword / IOC", &app.search_text, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  const bool clicked = ImGui::Button("Search");
  ImGui::PopStyleVar();
  if (entered || clicked) {
    run_search(app);
  }
}

} // namespace cti::search
