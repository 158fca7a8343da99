/*
 * Draws the item summary window with ImGui: a control row (item id, Regenerate, Copy), a progress
 * line while a run is in flight, the error line, a scrolling child holding a framed box, and a
 * Close button. The summary is wrapped and drawn line by line onto the draw list instead of
 * through a text widget. Regenerate and Copy act directly on the shared SummaryState. Visibility
 * lives in `show_window`, which draw_summary_window rewrites each frame from the title-bar close
 * control and the Close button. Wrapping goes through summary_layout, so the lines drawn are the
 * same ones its tests check.
 */
#include "summary/summary_view.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "gui/display_text.hpp"
#include "gui/spinner_view.hpp"
#include "gui/text_view.hpp"
#include "gui/theme.hpp"
#include "gui/theme_view.hpp"
#include "summary/summary_model.hpp"

namespace cti::summary {

namespace {

// Glyph size for both wrapping and drawing; if the two differed, lines would be wrapped at one
// size and drawn at another.
constexpr float k_font_size = 12.0f;
// Row pitch; with the 12-point font each glyph sits (22 - 12) / 2 = 5 points below the top of its
// row.
constexpr float k_line_height = 22.0f;
// Minimum box height in rows, so a short summary still gets a full box: 3 lines give 18 * 22 = 396
// points plus frame padding.
constexpr int k_box_rows = 18;
// Gap kept between the box and the scroll area, horizontal then vertical.
const ImVec2 k_frame_margin{10.0f, 8.0f};

void draw_summary_controls(SummaryState& summary) {
  if (summary.item_id) {
    ImGui::AlignTextToFramePadding();
    ImGui::Text("Item ID: %lld", static_cast<long long>(*summary.item_id));
    ImGui::SameLine();
  }
  if (ImGui::Button("Regenerate")) {
    regenerate_summary(summary);
  }
  ImGui::SameLine();
  if (ImGui::Button("Copy")) {
    // Copies the stored text itself, not the shaped or wrapped lines.
    ImGui::SetClipboardText(summary.text.c_str());
  }
}

} // namespace

std::vector<std::string_view> summary_layout(const ImFont& font, std::string_view text, float width) {
  return gui::wrapped_lines(font, k_font_size, text, width);
}

namespace {

// The summary in a read-only box that takes no focus and no selection: the program lays the
// text out itself, 22 points apart, at least 18 rows high.
void draw_summary_text(const SummaryState& summary, const gui::ThemePalette& palette) {
  // Broken into lines as it is read, each line then drawn in its reading order; only the lines
  // in sight draw their glyphs.
  ImFont& font = *ImGui::GetFont();
  // Both wrapping and drawing use this shaped copy; the string_views in `lines` point into it, so
  // it must outlive them.
  const std::string shaped = gui::shaped_for_layout(font, summary.text);
  const ImGuiStyle& style = ImGui::GetStyle();
  // Both widths are clamped to at least 1, so a very narrow window never hands a zero or negative
  // width to the wrapper.
  const float box_width = std::max(1.0f, ImGui::GetContentRegionAvail().x - k_frame_margin.x * 2.0f);
  const float text_width = std::max(1.0f, box_width - style.FramePadding.x * 2.0f);
  const auto lines = summary_layout(font, shaped, text_width);
  // The box grows past 18 rows when there are more lines, so the scroll child scrolls rather than
  // the box clipping its text.
  const float rows = static_cast<float>(std::max<std::size_t>(k_box_rows, lines.size()));
  const ImVec2 box_size(box_width, rows * k_line_height + style.FramePadding.y * 2.0f);

  ImGui::Dummy(ImVec2(0.0f, k_frame_margin.y));
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + k_frame_margin.x);
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  // The Dummy reserves the box's area so the scroll child knows its content height; the frame
  // itself is painted straight onto the draw list at the saved corner.
  ImGui::Dummy(box_size);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 bottom_right(top_left.x + box_size.x, top_left.y + box_size.y);
  draw->AddRectFilled(top_left, bottom_right, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
  draw->AddRect(top_left, bottom_right, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding);
  const ImU32 colour = ImGui::GetColorU32(gui::to_imvec4(palette.slot(gui::k_slot_text)));
  const float glyph_offset = (k_line_height - k_font_size) * 0.5f;
  float y = top_left.y + style.FramePadding.y + glyph_offset;
  // Each logical line is turned into its drawn order; every step moves down exactly one row,
  // matching the row count used for the box height.
  for (const std::string& shown : gui::visual_lines(shaped, lines)) {
    gui::draw_line(*draw, font, k_font_size, ImVec2(top_left.x + style.FramePadding.x, y), colour, shown);
    y += k_line_height;
  }
  ImGui::Dummy(ImVec2(0.0f, k_frame_margin.y));
}

// The window's content; true when its "Close" button was pressed.
bool draw_summary_content(SummaryState& summary, const gui::ThemePalette& palette) {
  draw_summary_controls(summary);
  ImGui::Separator();
  if (summary.job.running()) {
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imvec4(palette.slot(gui::k_slot_text)));
    ImGui::AlignTextToFramePadding();
    gui::text_label("Generating summary…");
    ImGui::SameLine();
    gui::draw_spinner(ImGui::GetFrameHeight());
    ImGui::PopStyleColor();
  }
  if (summary.job.error) {
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imvec4(palette.slot(gui::k_slot_error)));
    gui::text_label(*summary.job.error);
    ImGui::PopStyleColor();
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  // Room below the scroll child for the separator (1 point plus spacing) and the Close button; a
  // negative child height leaves that much space free.
  const float footer = style.ItemSpacing.y * 2.0f + 1.0f + ImGui::GetFrameHeight();
  if (ImGui::BeginChild("##summary_scroll", ImVec2(0.0f, -footer))) {
    draw_summary_text(summary, palette);
  }
  // EndChild is called whether or not BeginChild returned true, as ImGui requires.
  ImGui::EndChild();
  ImGui::Separator();
  return ImGui::Button("Close");
}

} // namespace

void draw_summary_window(SummaryState& summary, const gui::ThemePalette& palette) {
  if (!summary.show_window) {
    return;
  }
  bool open = true;
  bool close_requested = false;
  ImGui::SetNextWindowSize(ImVec2(700.0f, 420.0f), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Item Summary", &open, ImGuiWindowFlags_NoCollapse)) {
    close_requested = draw_summary_content(summary, palette);
  }
  // End is likewise called even when Begin returned false.
  ImGui::End();
  // Either the title-bar close (which clears `open`) or the Close button hides the window; the job
  // slot is untouched, so a run keeps going.
  summary.show_window = open && !close_requested;
}

} // namespace cti::summary
