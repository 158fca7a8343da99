#include "panel/table_view.hpp"

#include <algorithm>
#include <array>
#include <iostream>
#include <string>

#include <imgui.h>

#include "gui/imgui_adapter_view.hpp"
#include "gui/link_view.hpp"
#include "gui/links.hpp"
#include "gui/text_view.hpp"
#include "panel/ioc_table_model.hpp"
#include "panel/item_table_model.hpp"
#include "panel/list_reads.hpp"

namespace cti::panel {

namespace {

constexpr ImGuiTableFlags k_table_flags =
    ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_SizingFixedFit;
constexpr float k_source_width = 220.0f;
const ImVec4 k_high_hits_colour{220 / 255.0f, 66 / 255.0f, 66 / 255.0f, 1.0f};

constexpr std::array<const char*, 9> k_item_headers{
    "ID", "Title", "URL", "Confidence", "Source", "Summary", "MITRE ATT&CK", "Attack Flow", "Published (UTC)"};
constexpr std::array<const char*, 6> k_ioc_headers{"item_id", "IOC", "Type", "VT Hits", "First Seen", "Enriched At"};

// Opens a table whose columns take the width of their content. When together they need more
// than the panel's width, the table grows to what they need and the panel scrolls across it;
// otherwise it spans the panel.
template <std::size_t N> bool begin_table(const char* id, const std::array<const char*, N>& headers) {
  const float needed = gui::table_needed_width(id).value_or(0.0f);
  const float width = needed > ImGui::GetContentRegionAvail().x ? needed : 0.0f;
  if (!ImGui::BeginTable(id, static_cast<int>(N), k_table_flags, ImVec2(width, 0.0f))) {
    return false;
  }
  for (const char* header : headers) {
    ImGui::TableSetupColumn(header);
  }
  // The header labels are text on the header colour rather than ImGui's header controls:
  // they sort and size nothing, so the keyboard passes them by. A row of the body, so that the
  // columns fit the labels as they fit the cells.
  ImGui::TableNextRow(ImGuiTableRowFlags_None, gui::table_header_height());
  ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, ImGui::GetColorU32(ImGuiCol_TableHeaderBg));
  for (const char* header : headers) {
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(header);
  }
  return true;
}

} // namespace

RowRequests draw_items_table(const std::vector<ItemCells>& rows) {
  RowRequests requests;
  if (!begin_table("##items", k_item_headers)) {
    return requests;
  }
  for (const ItemCells& row : rows) {
    const std::string id = std::to_string(row.id);
    // Each row has its own ID, so equal buttons of different rows stay apart.
    ImGui::PushID(id.c_str());
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding(); // the row's text sits level with its buttons
    gui::text_label(id);
    ImGui::TableNextColumn();
    if (gui::draw_link(row.title)) {
      open_item_url(row.url, std::cerr);
    }
    ImGui::TableNextColumn();
    if (row.url.empty()) {
      gui::text_label("-");
    } else if (ImGui::Button("Copy")) {
      ImGui::SetClipboardText(std::string(row.url).c_str());
    }
    ImGui::TableNextColumn();
    gui::text_label(row.confidence);
    ImGui::TableNextColumn();
    gui::draw_clipped_text(row.source, k_source_width);
    ImGui::TableNextColumn();
    if (ImGui::Button("View Summary")) {
      requests.summary = row.id;
    }
    ImGui::TableNextColumn();
    if (ImGui::Button("MITRE Techniques")) {
      requests.techniques = row.id;
    }
    ImGui::TableNextColumn();
    if (ImGui::Button("Attack Flow")) {
      requests.flow = row.id;
    }
    ImGui::TableNextColumn();
    gui::text_label(row.published);
    ImGui::PopID();
  }
  ImGui::EndTable();
  return requests;
}

void draw_ioc_table(const std::vector<IocRow>& rows, const std::string& key) {
  if (!begin_table("##iocs", k_ioc_headers)) {
    return;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const IocRow& row = rows[i];
    if (!ioc_passes_filter(row, key)) {
      continue;
    }
    // Each row has its own ID, so equal values of different rows stay apart.
    ImGui::PushID(static_cast<int>(i));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    gui::text_label(std::to_string(row.item_id));
    ImGui::TableNextColumn();
    // A value is drawn as it is stored: a directional control in it shows as its mark.
    if (const auto page = vt_gui_link(row.type, row.value)) {
      if (gui::draw_link(row.value, gui::TextKind::value)) {
        (void)gui::open_url(*page); // a page that cannot be opened is ignored
      }
    } else {
      gui::text_label(row.value, gui::TextKind::value);
    }
    ImGui::TableNextColumn();
    gui::text_label(row.type, gui::TextKind::value);
    const EnrichmentCells cells = enrichment_cells(row);
    ImGui::TableNextColumn();
    if (cells.high_hits) {
      ImGui::PushStyleColor(ImGuiCol_Text, k_high_hits_colour);
    }
    gui::text_label(cells.vt_hits);
    if (cells.high_hits) {
      ImGui::PopStyleColor();
    }
    ImGui::TableNextColumn();
    gui::text_label(cells.first_seen);
    ImGui::TableNextColumn();
    gui::text_label(cells.enriched_at);
    ImGui::PopID();
  }
  ImGui::EndTable();
}

} // namespace cti::panel
