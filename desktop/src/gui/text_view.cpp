#include "gui/text_view.hpp"

#include <algorithm>
#include <cfloat>

#include <imgui_stdlib.h>

#include "gui/display_text.hpp"
#include "gui/draw_kit_view.hpp"
#include "gui/imgui_adapter_view.hpp"
#include "text/utf8.hpp"

namespace cti::gui {

namespace {

// The one place where the glyphs drawn on demand are made ready for a text.
void ready(ImFont* font, std::string_view shown, GlyphUse use) { draw_kit().glyphs().ready(font, shown, use); }

const DrawableEmoji& drawable_emoji() { return draw_kit().fonts().emoji; }

// Readies the glyphs of `shown`, about to be laid out at the cursor as one unwrapped text: drawn
// when it may be seen, only their widths when it lies out of sight, as most rows of a long table
// do, so that those rows take no room among the drawn glyphs.
void ready_glyphs_at_cursor(std::string_view shown) {
  ImFont* font = ImGui::GetFont();
  if (text_wraps()) {
    ready(font, shown, GlyphUse::draw);
    return;
  }
  ready(font, shown, GlyphUse::measure);
  const ImVec2 size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size(), false);
  const ImVec2 at = text_position();
  if (ImGui::IsRectVisible(at, ImVec2(at.x + size.x, at.y + size.y))) {
    ready(font, shown, GlyphUse::draw);
  }
}

} // namespace

void text_label(std::string_view text, TextKind kind) {
  if (needs_display_swap(text)) {
    const std::string shown = display_text(text, drawable_emoji(), kind);
    ready_glyphs_at_cursor(shown);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  } else {
    ready_glyphs_at_cursor(text);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
  }
}

std::string label(std::string_view text) {
  std::string shown = display_text(text, drawable_emoji());
  ready(ImGui::GetFont(), shown, GlyphUse::draw);
  return shown;
}

void draw_clipped_text(std::string_view text, float width, TextKind kind) {
  const std::string shown = display_text(text, drawable_emoji(), kind);
  // Measured with the glyphs' widths; drawn only once it is known to be in sight.
  ImFont* font = ImGui::GetFont();
  ready(font, shown, GlyphUse::measure);
  const char* begin = shown.data();
  const char* end = begin + shown.size();
  const ImVec2 full = ImGui::CalcTextSize(begin, end);
  const ImVec2 min = text_position();
  const ImVec2 max(min.x + width, min.y + full.y);
  if (!add_item(min, ImVec2(width, full.y))) {
    return;
  }
  ready(font, shown, GlyphUse::draw);
  const std::string shaped = shaped_text(text, drawable_emoji(), kind);
  if (full.x > width && shaped != shown) {
    // Text that reorders is cut as it is read, so that it keeps its beginning whatever its
    // direction, and the cut is then put in reading order.
    const float room = std::max(0.0f, width - ImGui::CalcTextSize("…").x);
    const char* kept = nullptr;
    font->CalcTextSizeA(ImGui::GetFontSize(), room, 0.0f, shaped.data(), shaped.data() + shaped.size(), &kept);
    const std::string cut = visual_cut(shaped, static_cast<std::size_t>(kept - shaped.data()));
    draw_text_cut(min, max, cut, ImGui::CalcTextSize(cut.data(), cut.data() + cut.size()));
  } else {
    draw_text_cut(min, max, shown, full);
  }
  if (full.x > width && ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(begin, end);
    ImGui::EndTooltip();
  }
}

namespace {

// Where the window keeps whether field `id` was being edited when the last frame ended.
ImGuiID editing_key(const char* id) {
  ImGui::PushID(id);
  const ImGuiID key = ImGui::GetID("editing");
  ImGui::PopID();
  return key;
}

} // namespace

std::string display_text_in_width(ImFont& font, float size, std::string_view text, float width, TextKind kind) {
  std::string shown = display_text(text, drawable_emoji(), kind);
  ready(&font, shown, GlyphUse::measure);
  if (font.CalcTextSizeA(size, FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size()).x <= width) {
    return shown;
  }
  // Cut as it is read, so that it keeps its beginning whatever its direction, then put in the
  // order drawn.
  constexpr std::string_view k_ellipsis = "…";
  const std::string shaped = shaped_text(text, drawable_emoji(), kind);
  const float room = std::max(
      0.0f,
      width - font.CalcTextSizeA(size, FLT_MAX, 0.0f, k_ellipsis.data(), k_ellipsis.data() + k_ellipsis.size()).x);
  const char* kept = nullptr;
  font.CalcTextSizeA(size, room, 0.0f, shaped.data(), shaped.data() + shaped.size(), &kept);
  return visual_cut(shaped, static_cast<std::size_t>(kept - shaped.data()));
}

bool text_field(const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags) {
  ImFont* font = ImGui::GetFont();
  ready(font, text, GlyphUse::draw);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = editing_key(id);
  // Whether the field is edited in this frame is known once it is drawn, so the last frame's
  // answer decides whether ImGui's drawing of the stored text is kept or hidden.
  const bool hidden = !storage->GetBool(key) && needs_display_swap(text);
  if (hidden) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
  }
  const bool returned =
      hint != nullptr ? ImGui::InputTextWithHint(id, hint, &text, flags) : ImGui::InputText(id, &text, flags);
  if (hidden) {
    ImGui::PopStyleColor();
  }
  const bool editing = ImGui::IsItemActive();
  storage->SetBool(key, editing);
  if (hidden && !editing) {
    // Where and as ImGui draws a field's text, clipped to the field.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const float size = ImGui::GetFontSize();
    const std::string shown =
        display_text_in_width(*font, size, text, max.x - min.x - padding.x * 2.0f, TextKind::value);
    ready(font, shown, GlyphUse::draw);
    const ImVec4 clip(min.x, min.y, max.x, max.y);
    ImGui::GetWindowDrawList()->AddText(font, size, ImVec2(min.x + padding.x, min.y + padding.y),
                                        ImGui::GetColorU32(ImGuiCol_Text), shown.data(), shown.data() + shown.size(),
                                        0.0f, &clip);
  }
  return returned;
}

void draw_text_field_preview(const char* id, std::string_view text) {
  if (!ImGui::GetStateStorage()->GetBool(editing_key(id)) || !needs_display_swap(text)) {
    return;
  }
  ImGui::SameLine();
  ImFont* font = ImGui::GetFont();
  const std::string shown = display_text_in_width(*font, ImGui::GetFontSize(), text,
                                                  std::max(0.0f, ImGui::GetContentRegionAvail().x), TextKind::value);
  ready(font, shown, GlyphUse::draw);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
}

std::string shaped_for_layout(ImFont& font, std::string_view text) {
  std::string shaped = shaped_text(text, drawable_emoji());
  ready(&font, shaped, GlyphUse::measure);
  return shaped;
}

std::vector<std::string_view> wrapped_lines(const ImFont& font, float size, std::string_view text, float width) {
  std::vector<std::string_view> lines;
  const char* const end = text.data() + text.size();
  const char* line = text.data();
  while (true) {
    const char* stop = std::find(line, end, '\n');
    const char* rest = line;
    do {
      const char* wrap = font.CalcWordWrapPositionA(size / font.FontSize, rest, stop, width);
      if (wrap <= rest + 1) {
        // A glyph wider than the box still takes a line of its own, whole.
        const std::string_view left(rest, static_cast<std::size_t>(stop - rest));
        wrap = left.empty() ? stop : rest + std::max<std::size_t>(1, text::well_formed_length_at(left, 0));
      }
      wrap = std::min(wrap, stop);
      lines.emplace_back(rest, static_cast<std::size_t>(wrap - rest));
      rest = wrap;
      while (rest < stop && *rest == ' ') {
        ++rest;
      }
    } while (rest < stop);
    if (stop == end) {
      break;
    }
    line = stop + 1;
  }
  return lines;
}

std::string wrapped_display_text(ImFont& font, float size, std::string_view text, float width, bool draw_glyphs) {
  const std::string shaped = shaped_text(text, drawable_emoji());
  ready(&font, shaped, draw_glyphs ? GlyphUse::draw : GlyphUse::measure);
  const std::vector<std::string_view> lines = wrapped_lines(font, size, shaped, width);
  std::string shown;
  shown.reserve(shaped.size() + lines.size());
  const std::vector<std::string> ordered = visual_lines(shaped, lines);
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (i > 0) {
      shown += '\n';
    }
    shown += ordered[i];
  }
  return shown;
}

void ready_lines_in_sight(ImFont& font, std::string_view shown, ImVec2 top, float line_height) {
  const auto [clip_top, clip_bottom] = window_clip_y();
  float y = top.y;
  for (std::size_t start = 0; start <= shown.size() && y < clip_bottom; y += line_height) {
    const std::size_t end = std::min(shown.find('\n', start), shown.size());
    if (y + line_height > clip_top) {
      ready(&font, shown.substr(start, end - start), GlyphUse::draw);
    }
    start = end + 1;
  }
}

float draw_line(ImDrawList& draw, ImFont& font, float size, ImVec2 pos, ImU32 colour, std::string_view shown) {
  const char* begin = shown.data();
  const char* end = begin + shown.size();
  const float width = font.CalcTextSizeA(size, FLT_MAX, 0.0f, begin, end).x;
  if (ImGui::IsRectVisible(pos, ImVec2(pos.x + width, pos.y + size))) {
    ready(&font, shown, GlyphUse::draw);
  }
  draw.AddText(&font, size, pos, colour, begin, end);
  return width;
}

} // namespace cti::gui
