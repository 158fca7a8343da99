/*
 * Draws the panel body under the top bar. A status row holds the row count, a spinner and note for
 * each running job, and the limit choices. The current tab's page follows, each page showing its
 * message line before its search or filter row and table. The Items page passes the table's row
 * requests to handle_row_requests after drawing it.
 */
#include "panel/central_panel_view.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <imgui.h>

#include "gui/filter_box_view.hpp"
#include "gui/shell.hpp"
#include "gui/spinner_view.hpp"
#include "gui/text_style_view.hpp"
#include "gui/text_view.hpp"
#include "gui/theme_view.hpp"
#include "panel/ioc_table_model.hpp"
#include "panel/item_table_model.hpp"
#include "panel/list_reads.hpp"
#include "panel/panel_model.hpp"
#include "panel/table_view.hpp"
#include "ref_intel_ui/actor_model.hpp"
#include "ref_intel_ui/actors_tab_view.hpp"
#include "search/search_model.hpp"
#include "search/search_view.hpp"

namespace cti::panel {

namespace {

constexpr const char* k_show = "Show:";
const ImVec4 k_actor_error_colour{220 / 255.0f, 66 / 255.0f, 66 / 255.0f, 1.0f};

// A message in the accent colour when it reports success, else in the error colour.
void draw_message(const std::optional<std::string>& message, const gui::ThemePalette& palette) {
  if (!message) {
    return;
  }
  // message_slot picks the palette slot from the text, so success and failure messages get
  // different colours.
  ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imvec4(palette.slot(message_slot(*message))));
  gui::text_label(*message);
  ImGui::PopStyleColor();
  ImGui::Separator();
}

void draw_items_tab(const Panel& panel) {
  draw_message(panel.shell.status_text, panel.shell.palette);
  search::draw_search_box(panel.search, panel.shell, panel.lists.items_limit);
  ImGui::Separator();
  const RowRequests requests = draw_items_table(item_table_rows(panel.lists, panel.search));
  handle_row_requests(panel, requests);
}

void draw_actors_page(const Panel& panel) {
  ref_intel_ui::draw_actors_header();
  ImGui::Separator();
  draw_message(panel.shell.actors_status, panel.shell.palette);
  // A failure of the actors data is shown in red above the tab, apart from the status message.
  if (panel.actors.error) {
    gui::coloured_label(*panel.actors.error, k_actor_error_colour);
    ImGui::Separator();
  }
  ref_intel_ui::draw_actors_tab(panel.actors, panel.shell);
}

void draw_iocs_tab(const Panel& panel) {
  draw_message(panel.shell.ioc_status, panel.shell.palette);
  gui::draw_filter_box(panel.lists.ioc_filter);
  ImGui::Separator();
  draw_ioc_table(panel.lists.ioc_rows, ioc_filter_key(panel.lists.ioc_filter));
}

} // namespace

void draw_central_panel(const Panel& panel) {
  draw_status_line(panel);
  ImGui::Separator();
  switch (panel.shell.tab) {
  case gui::ViewTab::items:
    draw_items_tab(panel);
    break;
  case gui::ViewTab::iocs:
    draw_iocs_tab(panel);
    break;
  case gui::ViewTab::actors:
    draw_actors_page(panel);
    break;
  }
}

void draw_status_line(const Panel& panel) {
  gui::text_label(status_line(panel));
  // One spinner and note per running job, on the same line as the count.
  for (const std::string& note : gui::running_notes(panel.shell.jobs)) {
    ImGui::SameLine();
    gui::draw_spinner(ImGui::GetTextLineHeight());
    ImGui::SameLine();
    gui::text_label(note);
  }
  draw_list_toolbar(panel);
}

void draw_list_toolbar(const Panel& panel) {
  const auto choices = limit_choices(panel.shell.tab);
  // Tabs without limit choices get no toolbar.
  if (choices.empty()) {
    return;
  }
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // The toolbar's width is the label plus each limit's text, each preceded by one item spacing, as
  // the SameLine calls below lay them out.
  float needed = ImGui::CalcTextSize(k_show).x;
  for (const std::int64_t limit : choices) {
    needed += spacing + ImGui::CalcTextSize(std::to_string(limit).c_str()).x;
  }
  // The right end of the panel's width, in the content's own coordinates: the row scrolls with
  // the table under it.
  const float right = ImGui::GetWindowContentRegionMax().x + ImGui::GetScrollX();
  ImGui::SameLine();
  const float after_count = ImGui::GetCursorPosX();
  // The toolbar sits flush right unless the count and notes already reach past that point; then it
  // follows them. With right 800 and needed 150 it starts at 650, but at 700 when after_count is
  // 700.
  ImGui::SameLine(std::max(right - needed, after_count));
  ImGui::TextUnformatted(k_show);
  const std::optional<std::int64_t> current = current_limit(panel);
  for (const std::int64_t limit : choices) {
    const std::string text = std::to_string(limit);
    ImGui::SameLine();
    // Each selectable is sized to its text so the limits sit close together; the current limit is
    // drawn selected.
    if (ImGui::Selectable(text.c_str(), current == limit, 0, ImGui::CalcTextSize(text.c_str()))) {
      choose_limit(panel, limit);
    }
  }
}

} // namespace cti::panel
