#include "gui/text_style_view.hpp"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "gui/text_view.hpp"

namespace cti::gui {

namespace {

Fonts g_fonts;

struct OpenFrame {
  ImVec2 start;
  float width = 0;
  float margin = 0;
  float inner_right = 0; // screen x where texts inside wrap
};

// The frames begun and not yet ended in this frame, innermost last (UI thread only).
std::vector<OpenFrame> g_open_frames;

ImVec4 mix(const ImVec4& a, const ImVec4& b, float t) {
  return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}

void label_in(std::string_view text, ImFont* font) {
  const bool pushed = push_font(font);
  text_label(text);
  pop_font(pushed);
}

} // namespace

float line_right_edge() {
  if (!g_open_frames.empty()) {
    return g_open_frames.back().inner_right;
  }
  return ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
}

void add_space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points); }

void separator_line() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float right = line_right_edge();
  ImGui::GetWindowDrawList()->AddLine(at, ImVec2(right, at.y), ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::Dummy(ImVec2(std::max(0.0f, right - at.x), 1.0f));
}

const Fonts& fonts() { return g_fonts; }
void set_fonts(const Fonts& installed) { g_fonts = installed; }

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

ImVec4 weak_text_colour() {
  const ImGuiStyle& style = ImGui::GetStyle();
  return mix(style.Colors[ImGuiCol_Text], style.Colors[ImGuiCol_WindowBg], 0.5f);
}

ImVec4 faint_background() {
  ImVec4 colour = ImGui::GetStyle().Colors[ImGuiCol_Text];
  colour.w *= 0.1f;
  return colour;
}

void heading_label(std::string_view text) { label_in(text, g_fonts.heading); }

void strong_label(std::string_view text) { label_in(text, g_fonts.strong); }

void strong_label(std::string_view text, const ImVec4& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  strong_label(text);
  ImGui::PopStyleColor();
}

void small_label(std::string_view text, const ImVec4& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  label_in(text, g_fonts.small);
  ImGui::PopStyleColor();
}

void weak_label(std::string_view text) { coloured_label(text, weak_text_colour()); }

void coloured_label(std::string_view text, const ImVec4& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  text_label(text);
  ImGui::PopStyleColor();
}

void wrapped_label(std::string_view text, const ImVec4& colour) {
  const float local_right = line_right_edge() - ImGui::GetWindowPos().x + ImGui::GetScrollX();
  ImGui::PushTextWrapPos(local_right);
  coloured_label(text, colour);
  ImGui::PopTextWrapPos();
}

void chip(std::string_view text, ImFont* font) {
  const bool pushed = push_font(font);
  const std::string shown = label(text);
  const ImVec2 size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y),
                                            ImGui::GetColorU32(faint_background()));
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  pop_font(pushed);
}

WrapRow::WrapRow() : right_(line_right_edge()) {}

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

namespace {

// Lays out runs of text word by word and draws them; the caller reserves the space after.
class RichTextLayout {
public:
  RichTextLayout(ImVec2 start, float wrap_left, float right)
      : pos_(start), wrap_left_(wrap_left), right_(right), max_x_(start.x), line_height_(ImGui::GetTextLineHeight()) {}

  void add(const StyledRun& run) {
    const std::string shown = label(run.text);
    ImFont* font = run.font ? run.font : ImGui::GetFont();
    const float size = font->FontSize;
    const ImU32 colour = ImGui::GetColorU32(run.colour);
    const char* s = shown.data();
    const char* const end = s + shown.size();
    while (s < end) {
      if (*s == '\n') {
        new_line();
        ++s;
        continue;
      }
      const char* line_end = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s)));
      line_end = line_end ? line_end : end;
      const char* cut = font->CalcWordWrapPositionA(1.0f, s, line_end, std::max(0.0f, right_ - pos_.x));
      if (cut < line_end && pos_.x > wrap_left_ && std::find(s, cut, ' ') == cut) {
        // Not even the first word fits after what the line already holds: it starts the next.
        new_line();
        continue;
      }
      if (cut <= s || (cut < line_end && is_continuation(*cut))) {
        // Nothing fits on an empty line, or the cut falls inside a character: take whole characters.
        cut = next_char(s, line_end);
      }
      ImGui::GetWindowDrawList()->AddText(font, size, pos_, colour, s, cut);
      pos_.x += font->CalcTextSizeA(size, FLT_MAX, 0.0f, s, cut).x;
      max_x_ = std::max(max_x_, pos_.x);
      s = cut;
      if (s < line_end) {
        new_line();
        while (s < line_end && *s == ' ') {
          ++s;
        }
      }
    }
  }

  // The bottom of the last line.
  float bottom() const { return pos_.y + line_height_; }
  float max_x() const { return max_x_; }

private:
  static bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

  static const char* next_char(const char* s, const char* end) {
    unsigned int c = 0;
    const int length = ImTextCharFromUtf8(&c, s, end);
    return s + std::max(1, length);
  }

  void new_line() {
    pos_.x = wrap_left_;
    pos_.y += line_height_;
  }

  ImVec2 pos_;
  float wrap_left_;
  float right_;
  float max_x_;
  float line_height_;
};

} // namespace

void rich_text(std::span<const StyledRun> runs, float wrap_left) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  RichTextLayout layout(start, wrap_left, line_right_edge());
  for (const StyledRun& run : runs) {
    layout.add(run);
  }
  ImGui::Dummy(ImVec2(std::max(0.0f, layout.max_x() - start.x), layout.bottom() - start.y));
}

void begin_group_frame(float margin, float width) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  if (width <= 0.0f) {
    width = ImGui::GetContentRegionAvail().x;
  }
  g_open_frames.push_back(OpenFrame{start, width, margin, start.x + width - margin});
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
  ImGui::BeginGroup();
}

void end_group_frame() {
  const OpenFrame open = g_open_frames.back();
  g_open_frames.pop_back();
  ImGui::EndGroup();
  const float inner_bottom = ImGui::GetItemRectMax().y;
  // The bottom margin, as wide as the frame, makes the outer group cover the whole frame.
  ImGui::SetCursorScreenPos(ImVec2(open.start.x, inner_bottom));
  ImGui::Dummy(ImVec2(open.width, open.margin));
  ImGui::EndGroup();
  const ImVec2 end(open.start.x + open.width, inner_bottom + open.margin);
  ImGui::GetWindowDrawList()->AddRect(open.start, end, ImGui::GetColorU32(ImGuiCol_Border),
                                      ImGui::GetStyle().FrameRounding);
}

} // namespace cti::gui
