#include "search/search_view.hpp"

#include <utility>

#include <imgui.h>

#include "gui/spinner_view.hpp"
#include "gui/text_view.hpp"
#include "search/search_model.hpp"

namespace cti::search {

namespace {

constexpr float k_field_width = 260.0f;
constexpr float k_field_height = 24.0f;
constexpr const char* k_searching = "Searching…";
constexpr const char* k_field_id = "##search";

} // namespace

void draw_search_box(SearchState& search, gui::Shell& shell, std::int64_t limit) {
  // The row takes the field's height: its frame padding makes the field 24 points high.
  const ImVec2 padding(ImGui::GetStyle().FramePadding.x, (k_field_height - ImGui::GetFontSize()) * 0.5f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Search:");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(k_field_width);
  if (std::exchange(search.focus_requested, false)) {
    ImGui::SetKeyboardFocusHere();
  }
  // Enter ends editing and returns true: the field loses focus in that frame.
  const bool entered = gui::text_field(k_field_id, "keyword / IOC", search.text, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  const bool clicked = ImGui::Button("Search");
  ImGui::PopStyleVar();
  if (entered || clicked) {
    run_search(search, shell, limit);
  }
  if (search.job.running()) {
    ImGui::SameLine();
    gui::draw_spinner(ImGui::GetTextLineHeight());
    ImGui::SameLine();
    gui::text_label(k_searching);
  }
  gui::draw_text_field_preview(k_field_id, search.text);
}

} // namespace cti::search
