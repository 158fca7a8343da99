/*
 * Draws styled text with ImGui: labels in the kit's heading, strong and small fonts, derived
 * colours, chips, wrapped and multi-run text, and bordered group frames. Group frames share
 * draw_kit().open_frames(): begin_group_frame pushes an entry, line_right_edge reads it as the
 * right limit for separators, wrapping and WrapRow, and end_group_frame pops it. Each begin
 * therefore needs a matching end. Text goes through label, wrapped_display_text or
 * shaped_for_layout before it is measured, so widths match what is drawn.
 */
#include "gui/text_style_view.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "gui/display_text.hpp"
#include "gui/draw_kit_view.hpp"
#include "gui/styled_text_layout.hpp"
#include "gui/text_view.hpp"

namespace cti::gui {

namespace {

// Linear blend per channel, alpha included: t = 0 gives a, t = 1 gives b, and 0.5 the midpoint.
ImVec4 mix(const ImVec4& a, const ImVec4& b, float t) {
  return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}

// With a null font the text draws in the current font, since push_font then pushes nothing and
// pop_font pops nothing.
void label_in(std::string_view text, ImFont* font) {
  const bool pushed = push_font(font);
  text_label(text);
  pop_font(pushed);
}

} // namespace

// The right limit of the current line in screen coordinates: inside a group frame the innermost
// frame's inner edge, otherwise the window's content edge.
float line_right_edge() {
  if (const auto& open = draw_kit().open_frames(); !open.empty()) {
    return open.back().inner_right;
  }
  return ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
}

void add_space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points); }

// The Dummy as wide as the line gives the drawn line a 1-point-high item, so the cursor moves
// below it.
void separator_line() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float right = line_right_edge();
  ImGui::GetWindowDrawList()->AddLine(at, ImVec2(right, at.y), ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::Dummy(ImVec2(std::max(0.0f, right - at.x), 1.0f));
}

const Fonts& fonts() { return draw_kit().fonts(); }

// Returns whether a font was pushed; hand the result to pop_font to keep pushes and pops balanced.
bool push_font(ImFont* font) {
  if (font == nullptr) {
    return false;
  }
  ImGui::PushFont(font);
  return true;
}

void pop_font(bool pushed) {
  if (pushed) {
    ImGui::PopFont();
  }
}

// Halfway between the text colour and the window background, which reads as dimmed text.
ImVec4 weak_text_colour() {
  const ImGuiStyle& style = ImGui::GetStyle();
  return mix(style.Colors[ImGuiCol_Text], style.Colors[ImGuiCol_WindowBg], 0.5f);
}

ImVec4 faint_background() {
  ImVec4 colour = ImGui::GetStyle().Colors[ImGuiCol_Text];
  colour.w *= 0.1f;
  return colour;
}

void heading_label(std::string_view text) { label_in(text, fonts().heading); }

void strong_label(std::string_view text) { label_in(text, fonts().strong); }

void strong_label(std::string_view text, const ImVec4& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  strong_label(text);
  ImGui::PopStyleColor();
}

void small_label(std::string_view text, const ImVec4& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  label_in(text, fonts().small);
  ImGui::PopStyleColor();
}

void weak_label(std::string_view text) { coloured_label(text, weak_text_colour()); }

void coloured_label(std::string_view text, const ImVec4& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  text_label(text);
  ImGui::PopStyleColor();
}

void wrapped_label(std::string_view text, const ImVec4& colour) {
  // Broken into lines as it is read, then each line put in its reading order: one text of
  // several lines, spaced as ImGui spaces them.
  const float width = std::max(1.0f, line_right_edge() - ImGui::GetCursorScreenPos().x);
  const std::string shown = wrapped_display_text(*ImGui::GetFont(), ImGui::GetFontSize(), text, width);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  ImGui::PopStyleColor();
}

void chip(std::string_view text, ImFont* font) {
  const bool pushed = push_font(font);
  // The rectangle is sized from the same label form and drawn at the same cursor position as the
  // text, so it sits exactly under it.
  const std::string shown = label(text);
  const ImVec2 size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y),
                                            ImGui::GetColorU32(faint_background()));
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  pop_font(pushed);
}

// The right limit is taken once, when the row is made, from the frame or window it is in.
WrapRow::WrapRow() : right_(line_right_edge()) {}

// The first item stays where the cursor is. Each later one joins the previous item's line only if
// it ends within the limit: with a previous end of 100, spacing 8 and width 50, a limit of 160
// keeps the line, while a limit of 150 starts a new one.
void WrapRow::place(float width) {
  if (first_) {
    first_ = false;
    return;
  }
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  if (ImGui::GetItemRectMax().x + spacing + width <= right_) {
    ImGui::SameLine();
  }
}

float text_width(std::string_view text, ImFont* font) {
  const bool pushed = push_font(font);
  const std::string shown = label(text);
  const float width = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x;
  pop_font(pushed);
  return width;
}

void rich_text(std::span<const StyledRun> runs, float wrap_left) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  std::vector<std::string> shown;
  std::vector<ImFont*> run_fonts;
  shown.reserve(runs.size());
  run_fonts.reserve(runs.size());
  // Laid out and broken into lines as it is read; each line is then put in its reading order.
  std::string whole;
  for (const StyledRun& run : runs) {
    run_fonts.push_back(run.font ? run.font : ImGui::GetFont());
    shown.push_back(shaped_for_layout(*run_fonts.back(), run.text));
    whole += shown.back();
  }
  const bool right_to_left = reads_right_to_left(whole);
  std::vector<TextRun> text_runs;
  text_runs.reserve(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // The run's index serves as its style, so advance and drawing can look up that run's font and
    // colour.
    text_runs.push_back(TextRun{shown[i], i});
  }
  // The fonts have no kerning: a text is as wide as the sum of its glyphs' advances.
  const GlyphAdvance advance = [&](char32_t c, std::size_t style) {
    // Code points above 0xFFFF are measured as ImGui's invalid code point.
    return run_fonts[style]->GetCharAdvance(c <= 0xFFFF ? static_cast<ImWchar>(c) : IM_UNICODE_CODEPOINT_INVALID);
  };
  const StyledTextLayout layout = layout_styled_text(text_runs, start.x, wrap_left, line_right_edge(), advance);
  const float line_height = ImGui::GetTextLineHeight();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (std::size_t first = 0; first < layout.pieces.size();) {
    std::size_t last = first;
    std::vector<std::string_view> line;
    for (; last < layout.pieces.size() && layout.pieces[last].line == layout.pieces[first].line; ++last) {
      line.push_back(layout.pieces[last].text);
    }
    const float y = start.y + static_cast<float>(layout.pieces[first].line) * line_height;
    float x = layout.pieces[first].x;
    // visual_pieces yields the line's pieces in drawing order, each with an index back into the
    // line, and x moves on by each drawn width.
    for (const VisualPiece& visual : visual_pieces(line, right_to_left)) {
      const PlacedText& piece = layout.pieces[first + visual.piece];
      ImFont& font = *run_fonts[piece.run];
      // The pieces of a line follow one another without gaps, in either order.
      x += draw_line(*draw, font, font.FontSize, ImVec2(x, y), ImGui::GetColorU32(runs[piece.run].colour), visual.text);
    }
    first = last;
  }
  const float height = static_cast<float>(layout.lines) * line_height;
  // Reserves the laid-out block, from the start to the rightmost line end and one line height per
  // line, so the next item goes below it.
  ImGui::Dummy(ImVec2(std::max(0.0f, layout.right - start.x), height));
}

// Needs a matching end_group_frame. A width of 0 or less takes the available width. The pushed
// inner right edge, start plus width minus margin, limits the lines drawn inside, and the inner
// group starts one margin in on both axes.
void begin_group_frame(float margin, float width) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  if (width <= 0.0f) {
    width = ImGui::GetContentRegionAvail().x;
  }
  draw_kit().open_frames().push_back(OpenFrame{start, width, margin, start.x + width - margin});
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
  ImGui::BeginGroup();
}

void end_group_frame() {
  std::vector<OpenFrame>& frames = draw_kit().open_frames();
  const OpenFrame open = frames.back();
  frames.pop_back();
  ImGui::EndGroup();
  const float inner_bottom = ImGui::GetItemRectMax().y;
  // The bottom margin, as wide as the frame, makes the outer group cover the whole frame.
  ImGui::SetCursorScreenPos(ImVec2(open.start.x, inner_bottom));
  ImGui::Dummy(ImVec2(open.width, open.margin));
  ImGui::EndGroup();
  const ImVec2 end(open.start.x + open.width, inner_bottom + open.margin);
  // The border is drawn only after the content's height is known, and it covers the whole frame.
  ImGui::GetWindowDrawList()->AddRect(open.start, end, ImGui::GetColorU32(ImGuiCol_Border),
                                      ImGui::GetStyle().FrameRounding);
}

} // namespace cti::gui
