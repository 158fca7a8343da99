/*
 * Draws the parts of a job's floating window: the window itself, whose open flag either close path
 * clears; a running line with a spinner and a red error line; and a framed text box sized to its
 * wrapped text. draw_job_output puts the box in a child window that scrolls above a fixed footer
 * of a separator and a Close button. Its result is what the content callback can return to
 * draw_job_window as a close request.
 */
#include "gui/job_window_view.hpp"

#include <algorithm>
#include <string>

#include "gui/spinner_view.hpp"
#include "gui/text_view.hpp"

namespace cti::gui {

void draw_text_box(std::string_view text, int rows, ImFont* font) {
  if (font != nullptr) {
    ImGui::PushFont(font);
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  // Floored at 1 so that a window narrower than its padding still gets a box, and a wrap width,
  // above zero.
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const float wrap_width = std::max(1.0f, width - style.FramePadding.x * 2.0f);
  // Broken into lines as it is read, each line then in its reading order.
  const std::string shown =
      wrapped_display_text(*ImGui::GetFont(), ImGui::GetFontSize(), text, wrap_width, /*draw_glyphs=*/false);
  const float text_height = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).y;
  // For example, rows 4 with a 16-pixel line height gives at least 64 plus the top and bottom
  // padding, even when the text wraps to a single line.
  const float height =
      std::max(text_height, ImGui::GetTextLineHeight() * static_cast<float>(rows)) + style.FramePadding.y * 2.0f;

  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  const ImVec2 bottom_right(top_left.x + width, top_left.y + height);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(top_left, bottom_right, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
  draw->AddRect(top_left, bottom_right, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding);
  const ImVec2 text_at(top_left.x + style.FramePadding.x, top_left.y + style.FramePadding.y);
  ready_lines_in_sight(*ImGui::GetFont(), shown, text_at, ImGui::GetTextLineHeight());
  ImGui::SetCursorScreenPos(text_at);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  // The box's whole area counts as laid out, whatever the text took.
  ImGui::SetCursorScreenPos(top_left);
  ImGui::Dummy(ImVec2(width, height));
  if (font != nullptr) {
    ImGui::PopFont();
  }
}

void draw_job_window(const char* title, ImVec2 size, bool& open, const std::function<bool()>& content) {
  if (!open) {
    return;
  }
  bool still_open = true;
  bool close_requested = false;
  ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
  if (ImGui::Begin(title, &still_open, ImGuiWindowFlags_NoCollapse)) {
    close_requested = content();
  }
  // End is paired with every Begin, whatever Begin returned, as ImGui requires; when Begin returns
  // false the content is not drawn, so only the close control can clear open.
  ImGui::End();
  open = still_open && !close_requested;
}

bool draw_job_output(std::string_view running_label, bool running, const std::optional<std::string>& error,
                     std::string_view text, int rows, ImFont* font) {
  if (running) {
    ImGui::AlignTextToFramePadding();
    text_label(running_label);
    ImGui::SameLine();
    draw_spinner(ImGui::GetFrameHeight());
  }
  if (error) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.0f, 0.0f, 1.0f));
    text_label(*error);
    ImGui::PopStyleColor();
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  // Reserves room under the child for the separator (1 pixel with item spacing on each side) and
  // the Close button's frame height; the negative height makes the child take all the space but
  // that.
  const float footer = style.ItemSpacing.y * 2.0f + 1.0f + ImGui::GetFrameHeight();
  if (ImGui::BeginChild("##job_output", ImVec2(0.0f, -footer))) {
    draw_text_box(text, rows, font);
  }
  // EndChild is called whether or not BeginChild returned true, as ImGui requires.
  ImGui::EndChild();
  ImGui::Separator();
  return ImGui::Button("Close");
}

} // namespace cti::gui
