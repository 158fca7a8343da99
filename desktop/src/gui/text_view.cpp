#include "gui/text_view.hpp"

#include <algorithm>

#include <imgui_internal.h>

#include "gui/display_text.hpp"
#include "gui/glyph_pool_view.hpp"

namespace cti::gui {

namespace {

// Readies the glyphs of `shown`, about to be laid out at the cursor as one unwrapped text: drawn
// when it may be seen, only their widths when it lies out of sight, as most rows of a long table
// do, so that those rows take no room among the drawn glyphs.
void ready_glyphs_at_cursor(std::string_view shown) {
  ImFont* font = ImGui::GetFont();
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->DC.TextWrapPos >= 0.0f) {
    ensure_glyphs(font, shown);
    return;
  }
  ensure_advances(font, shown);
  const ImVec2 size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size(), false);
  const ImVec2 at(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
  if (ImGui::IsRectVisible(at, ImVec2(at.x + size.x, at.y + size.y))) {
    ensure_glyphs(font, shown);
  }
}

} // namespace

void text_label(std::string_view text) {
  if (needs_display_swap(text)) {
    const std::string shown = display_text(text);
    ready_glyphs_at_cursor(shown);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  } else {
    ready_glyphs_at_cursor(text);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
  }
}

std::string label(std::string_view text) {
  std::string shown = display_text(text);
  ensure_glyphs(ImGui::GetFont(), shown);
  return shown;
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
        wrap = rest + ImTextCountUtf8BytesFromChar(rest, stop);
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
  const std::string shaped = shaped_text(text);
  if (draw_glyphs) {
    ensure_glyphs(&font, shaped);
  } else {
    ensure_advances(&font, shaped);
  }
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
  const ImRect& clip = ImGui::GetCurrentWindow()->ClipRect;
  float y = top.y;
  for (std::size_t start = 0; start <= shown.size() && y < clip.Max.y; y += line_height) {
    const std::size_t end = std::min(shown.find('\n', start), shown.size());
    if (y + line_height > clip.Min.y) {
      ensure_glyphs(&font, shown.substr(start, end - start));
    }
    start = end + 1;
  }
}

} // namespace cti::gui
