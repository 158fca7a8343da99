/*
 * Draws the Actors tab: a left column with the filtered actor list, where a click starts
 * load_actor_detail, and a right column with the detail of ActorsState, its collapsible sections
 * and a technique grid. Each frame technique_grid sorts the techniques by prevalence, measures
 * their texts, fits the column widths with technique_grid_widths and estimates the height.
 * draw_actor_techniques_table then draws the grid inside a scrolling child window sized from that
 * height. State changes only through the filter box and the row clicks.
 */
#include "ref_intel_ui/actors_tab_view.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <imgui.h>

#include "gui/filter_box_view.hpp"
#include "gui/links.hpp"
#include "gui/shell.hpp"
#include "gui/spinner_view.hpp"
#include "gui/text_style_view.hpp"
#include "gui/text_view.hpp"
#include "gui/theme_view.hpp"
#include "ref_intel_ui/actors_tab_model.hpp"

namespace cti::ref_intel_ui {

namespace {

using gui::fonts;

// The list takes this width or half the content width, whichever is smaller.
constexpr float k_list_width = 320.0f;
constexpr float k_frame_margin = 6.0f;
constexpr float k_row_gap = 6.0f;
// A technique grid taller than this scrolls inside its child window.
constexpr float k_techniques_max_height = 280.0f;
const ImVec2 k_technique_cell_padding{6.0f, 3.0f}; // 12 × 6 points between cells
// Column order matches the indices of TechniqueGridWidths and the cells drawn in each row.
constexpr std::array<const char*, 5> k_technique_headers{"ID", "Technique", "Tactic", "Prevalence", "Confidence"};

ImVec4 accent(const gui::ThemePalette& palette) { return gui::to_imvec4(palette.slot(gui::k_slot_accent)); }

// A small weak text placed in a wrapping row.
void wrapped_small(gui::WrapRow& row, std::string_view text, const ImVec4& colour) {
  // The width is measured in the small font the label is drawn in, so the wrap matches what is
  // shown.
  row.place(gui::text_width(text, fonts().small));
  gui::small_label(text, colour);
}

// Moves the cursor so that an item `width` wide is centred on the current line.
void centre_next(float width) {
  // Wider items stay where they are; with room 400 and width 100 the cursor moves right by 150.
  const float left = ImGui::GetCursorScreenPos().x;
  const float room = gui::line_right_edge() - left;
  if (room > width) {
    ImGui::SetCursorScreenPos(ImVec2(left + (room - width) * 0.5f, ImGui::GetCursorScreenPos().y));
  }
}

void draw_actor_row(ActorsState& actors, gui::Shell& shell, const ActorRow& row) {
  // The id scope makes the "##actor" selectable of each row distinct.
  ImGui::PushID(std::to_string(row.id).c_str());
  gui::begin_group_frame(k_frame_margin);
  const float width = gui::line_right_edge() - ImGui::GetCursorScreenPos().x;
  // The strong font is pushed before the line height is taken, so the selectable is one strong
  // line high.
  const bool pushed = gui::push_font(fonts().strong);
  // The name is drawn over an unlabelled selectable, so that a "##" in it is shown as it is.
  const std::string name = gui::label(actor_list_label(row));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The selectable is drawn first, and the name is then painted at its top left through the draw
  // list.
  const bool clicked =
      ImGui::Selectable("##actor", actors.selected_id == row.id, 0, ImVec2(width, ImGui::GetTextLineHeight()));
  ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), name.data(), name.data() + name.size());
  gui::pop_font(pushed);
  gui::WrapRow facts;
  if (row.active) {
    wrapped_small(facts, "ACTIVE", accent(shell.palette));
  }
  if (row.origin_country) {
    wrapped_small(facts, *row.origin_country, gui::weak_text_colour());
  }
  if (row.confidence) {
    wrapped_small(facts, *row.confidence, gui::weak_text_colour());
  }
  gui::end_group_frame();
  gui::add_space(k_row_gap);
  ImGui::PopID();
  // The click is handled after the row is closed, so this frame's highlight still shows the old
  // selection.
  if (clicked) {
    load_actor_detail(actors, shell.db_path, row.id);
  }
}

void draw_placeholder() {
  gui::add_space(80.0f);
  // Measured in the heading font so the centring matches the heading drawn.
  centre_next(gui::text_width("Select an actor", fonts().heading));
  gui::heading_label("Select an actor");
  constexpr std::string_view k_hint = "View aliases, sectors, malware, and mapped ATT&CK techniques.";
  centre_next(gui::text_width(k_hint, nullptr));
  gui::weak_label(k_hint);
}

void draw_aliases(const std::vector<std::string>& aliases) {
  if (aliases.empty()) {
    gui::weak_label("No aliases recorded.");
    return;
  }
  gui::WrapRow row;
  for (const std::string& alias : aliases) {
    // Padded with a space on each side, and measured with that padding.
    const std::string text = " " + alias + " ";
    row.place(gui::text_width(text, nullptr));
    gui::chip(text, nullptr);
  }
}

// A name in strong text, the small weak values after it, and the note below.
void draw_linked_entry(std::string_view name, std::initializer_list<const std::optional<std::string>*> values,
                       const std::optional<std::string>& note) {
  gui::strong_label(name);
  // Absent values are skipped; each present one follows on the same line.
  for (const auto* value : values) {
    if (*value) {
      ImGui::SameLine();
      gui::small_label(**value, gui::weak_text_colour());
    }
  }
  if (note) {
    const bool pushed = gui::push_font(fonts().small);
    gui::wrapped_label(*note, gui::weak_text_colour());
    gui::pop_font(pushed);
  }
  gui::add_space(4.0f);
}

void draw_sectors(const std::vector<ActorSectorRow>& sectors) {
  // There is no early return here: with no sectors, the loop below draws nothing.
  if (sectors.empty()) {
    gui::weak_label("No sectors recorded.");
  }
  for (const ActorSectorRow& sector : sectors) {
    draw_linked_entry(sector.sector_name, {&sector.confidence}, sector.note);
  }
}

void draw_malware(const std::vector<ActorMalwareRow>& families) {
  if (families.empty()) {
    gui::weak_label("No malware families recorded.");
  }
  for (const ActorMalwareRow& family : families) {
    draw_linked_entry(family.family_name, {&family.malware_type, &family.confidence}, family.note);
  }
}

// A collapsible section, closed at first; its open state is kept under `title` alone, so it is
// shared by all actors.
template <class Body> void section(const char* title, Body&& body) {
  // The node's id comes from `title`, so the same title under the same id scope shares one open
  // state.
  if (ImGui::TreeNode(title)) {
    body();
    ImGui::TreePop();
  }
}

void draw_technique_id(const std::string& id, const ImVec4& colour) {
  const bool pushed = gui::push_font(fonts().monospace);
  gui::coloured_label(id, colour);
  gui::pop_font(pushed);
  // The hover test refers to the label just drawn; the result of opening the page is discarded.
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      (void)gui::open_url(technique_page_url(id)); // a page that cannot be opened is ignored
    }
  }
}

// A label that wraps at the right end of its grid cell.
// Broken into lines as it is read, each line then in its reading order.
void cell_label(std::string_view text, const ImVec4& colour, ImFont* font = nullptr) {
  const bool pushed = gui::push_font(font);
  // At least one point, so the wrap is never asked for at a zero or negative width.
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const std::string shown = gui::wrapped_display_text(*ImGui::GetFont(), ImGui::GetFontSize(), text, width);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  ImGui::PopStyleColor();
  gui::pop_font(pushed);
}

// The height of `text` in `font` wrapped at `width`.
float wrapped_height(std::string_view text, ImFont* font, float width) {
  const bool pushed = gui::push_font(font);
  const std::string shown =
      gui::wrapped_display_text(*ImGui::GetFont(), ImGui::GetFontSize(), text, std::max(1.0f, width));
  const float height = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).y;
  gui::pop_font(pushed);
  // At least one line, so an empty text still takes a row's height.
  return std::max(height, ImGui::GetTextLineHeight());
}

// What the grid's columns hold: the width of each header and of each column's widest cell.
struct ColumnTexts {
  TechniqueGridWidths header{};
  TechniqueGridWidths widest{};
};

// Headers are measured in the strong font that strong_label draws, and IDs in monospace, as
// draw_actor_techniques_table draws them.
ColumnTexts measure_columns(const std::vector<ActorTechniqueRow>& rows) {
  ColumnTexts texts;
  for (std::size_t i = 0; i < texts.header.size(); ++i) {
    texts.header[i] = gui::text_width(k_technique_headers[i], fonts().strong);
  }
  for (const ActorTechniqueRow& t : rows) {
    const std::array<float, 5> cells{
        gui::text_width(t.technique_id, fonts().monospace), gui::text_width(t.technique_name, nullptr),
        gui::text_width(cell_text(t.tactic), nullptr), gui::text_width(cell_text(t.prevalence), nullptr),
        gui::text_width(cell_text(t.confidence), nullptr)};
    for (std::size_t i = 0; i < cells.size(); ++i) {
      texts.widest[i] = std::max(texts.widest[i], cells[i]);
    }
  }
  return texts;
}

// The column widths of `grid` in `room` points.
void set_widths(TechniqueGrid& grid, const ColumnTexts& texts, float room) {
  // Both sides of each of the five columns: 6 × 2 × 5 = 60 points are taken from the room before
  // it is shared and added back into the grid's total width.
  const float padding = k_technique_cell_padding.x * 2.0f * static_cast<float>(k_technique_headers.size());
  grid.widths = technique_grid_widths(room - padding, texts.header, texts.widest);
  grid.width = padding;
  for (const float width : grid.widths) {
    grid.width += width;
  }
}

// The height of `grid` with every row one line high, and (below) with its texts wrapped at its
// column widths.
float single_line_height(const TechniqueGrid& grid) {
  const float margin = k_technique_cell_padding.y * 2.0f;
  const float line = ImGui::GetTextLineHeight() + margin;
  // Falls back to the current line height when there is no small font.
  const float note = (fonts().small ? fonts().small->FontSize : ImGui::GetTextLineHeight()) + margin;
  const auto notes =
      std::count_if(grid.rows.begin(), grid.rows.end(), [](const auto& t) { return t.note.has_value(); });
  return line * static_cast<float>(1 + grid.rows.size()) + note * static_cast<float>(notes) + 2.0f;
}

float wrapped_grid_height(const TechniqueGrid& grid) {
  const float margin = k_technique_cell_padding.y * 2.0f;
  // The header row.
  float height = ImGui::GetTextLineHeight() + margin + 2.0f;
  for (const ActorTechniqueRow& t : grid.rows) {
    // A row is as tall as the taller of its Technique and Tactic cells; the other columns get
    // their full widest text, so they stay on one line.
    height += std::max(wrapped_height(t.technique_name, nullptr, grid.widths[1]),
                       wrapped_height(cell_text(t.tactic), nullptr, grid.widths[2])) +
              margin;
    if (t.note) {
      // The note is drawn in the Technique column, so it wraps at that column's width.
      height += wrapped_height(*t.note, fonts().small, grid.widths[1]) + margin;
    }
  }
  return height;
}

} // namespace

void draw_actors_header() {
  gui::heading_label("Threat Actors");
  const float heading_bottom = ImGui::GetItemRectMax().y;
  ImGui::SameLine();
  // Both texts end on one line.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, heading_bottom - ImGui::GetTextLineHeight() - 2.0f));
  gui::weak_label("Offline actor intelligence");
}

void draw_actors_tab(ActorsState& actors, gui::Shell& shell) {
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  // Half of what is left after the gap, never negative.
  const float column = std::max(0.0f, (ImGui::GetContentRegionAvail().x - gap) * 0.5f);
  const float left = ImGui::GetCursorPosX();
  ImGui::BeginGroup();
  ImGui::PushID("actor_list");
  // A child window of its own keeps the list's frames and rules inside the column.
  const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  // The list child is fixed to the column and cannot scroll; its inner "##actor_rows" child
  // scrolls.
  if (ImGui::BeginChild("##list_column", ImVec2(std::min(k_list_width, column), 0.0f), false, fixed)) {
    draw_actor_list(actors, shell);
  }
  ImGui::EndChild();
  ImGui::PopID();
  ImGui::EndGroup();
  // The detail starts at the column boundary even when the list is narrower than its column.
  ImGui::SameLine(left + column + gap);
  ImGui::BeginGroup();
  gui::begin_group_frame(k_frame_margin, column);
  draw_actor_detail(actors, shell.palette);
  gui::end_group_frame();
  ImGui::EndGroup();
}

void draw_actor_list(ActorsState& actors, gui::Shell& shell) {
  gui::draw_filter_box(actors.filter);
  ImGui::Separator();
  if (ImGui::BeginChild("##actor_rows", ImVec2(0.0f, 0.0f))) {
    // The filter is applied anew each frame to the current rows.
    for (const ActorRow* row : matching_actors(actors.rows, actors.filter)) {
      draw_actor_row(actors, shell, *row);
    }
  }
  ImGui::EndChild();
}

void draw_actor_detail(const ActorsState& actors, const gui::ThemePalette& palette) {
  // While a detail read runs, the spinner replaces any detail shown before.
  if (actors.detail_read.running()) {
    ImGui::AlignTextToFramePadding();
    gui::text_label("Loading…");
    ImGui::SameLine();
    gui::draw_spinner(ImGui::GetTextLineHeight());
    return;
  }
  if (!actors.detail) {
    draw_placeholder();
    return;
  }
  const ActorDetail& detail = *actors.detail;
  const ActorRow& actor = detail.actor;
  gui::heading_label(actor.canonical_name);
  ImGui::SameLine();
  if (actor.active) {
    gui::strong_label("ACTIVE", accent(palette));
  } else {
    gui::small_label("INACTIVE", gui::weak_text_colour());
  }
  if (actor.description) {
    gui::add_space(4.0f);
    gui::wrapped_label(*actor.description, ImGui::GetStyle().Colors[ImGuiCol_Text]);
  }
  gui::add_space(8.0f);
  draw_actor_facts(actor);
  gui::separator_line();
  section("Aliases", [&] { draw_aliases(detail.aliases); });
  section("Targeted sectors", [&] { draw_sectors(detail.sectors); });
  section("Associated malware", [&] { draw_malware(detail.malware); });
  gui::separator_line();
  gui::heading_label("ATT&CK Techniques");
  if (detail.techniques.empty()) {
    gui::weak_label("No techniques recorded.");
    return;
  }
  const float width = gui::line_right_edge() - ImGui::GetCursorScreenPos().x;
  // The grid is rebuilt each frame for the current width.
  const TechniqueGrid grid = technique_grid(detail.techniques, width);
  float height = std::min(k_techniques_max_height, grid.height);
  // Room for the horizontal scroll bar when the grid is wider than the panel.
  if (grid.width > width) {
    height += ImGui::GetStyle().ScrollbarSize;
  }
  if (ImGui::BeginChild("##actor_techniques_scroll", ImVec2(width, height), false,
                        ImGuiWindowFlags_HorizontalScrollbar)) {
    draw_actor_techniques_table(grid, palette);
  }
  ImGui::EndChild();
}

TechniqueGrid technique_grid(const std::vector<ActorTechniqueRow>& techniques, float width) {
  // The grid holds a sorted copy of the techniques.
  TechniqueGrid grid{techniques_by_prevalence(techniques)};
  const ColumnTexts texts = measure_columns(grid.rows);
  // Wrapping only adds lines: a grid too tall on single lines scrolls whatever wraps, and its
  // scroll bar takes from the width.
  const float scrolled_width = width - ImGui::GetStyle().ScrollbarSize;
  // The single-line height is the lowest the grid can be; if even that is too tall, the widths
  // leave room for the vertical scroll bar, and wrapped heights are not measured.
  grid.height = single_line_height(grid);
  if (grid.height > k_techniques_max_height) {
    set_widths(grid, texts, scrolled_width);
    return grid;
  }
  set_widths(grid, texts, width);
  // Measured at the full width; if the wrapped grid scrolls, the widths are refitted to make room
  // for the scroll bar, while the height keeps this measure.
  grid.height = wrapped_grid_height(grid);
  if (grid.height > k_techniques_max_height) {
    set_widths(grid, texts, scrolled_width);
  }
  return grid;
}

void draw_actor_facts(const ActorRow& actor) {
  gui::WrapRow row;
  for (const std::string& fact : actor_fact_chips(actor)) {
    row.place(gui::text_width(fact, fonts().small));
    gui::chip(fact, fonts().small);
  }
}

void draw_actor_techniques_table(const TechniqueGrid& grid, const gui::ThemePalette& palette) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, k_technique_cell_padding);
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit;
  // An explicit width only when the grid is wider than the child, which lets the child scroll
  // sideways; otherwise the table takes the available width.
  const float width = grid.width > ImGui::GetContentRegionAvail().x ? grid.width : 0.0f;
  if (ImGui::BeginTable("##actor_techniques", 5, flags, ImVec2(width, 0.0f))) {
    for (std::size_t i = 0; i < k_technique_headers.size(); ++i) {
      ImGui::TableSetupColumn(k_technique_headers[i], ImGuiTableColumnFlags_WidthFixed, grid.widths[i]);
    }
    ImGui::TableNextRow();
    for (const char* header : k_technique_headers) {
      ImGui::TableNextColumn();
      gui::strong_label(header);
    }
    const ImVec4 text = ImGui::GetStyle().Colors[ImGuiCol_Text];
    for (const ActorTechniqueRow& t : grid.rows) {
      ImGui::PushID(t.technique_id.c_str());
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      draw_technique_id(t.technique_id, accent(palette));
      ImGui::TableNextColumn();
      cell_label(t.technique_name, is_high_confidence(t.confidence) ? accent(palette) : text);
      ImGui::TableNextColumn();
      cell_label(cell_text(t.tactic), text);
      for (const auto* value : {&t.prevalence, &t.confidence}) {
        ImGui::TableNextColumn();
        gui::text_label(cell_text(*value));
      }
      // A note gets a row of its own: the first column is skipped, and the note sits under
      // Technique.
      if (t.note) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TableNextColumn();
        cell_label(*t.note, gui::weak_text_colour(), fonts().small);
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

} // namespace cti::ref_intel_ui
