#include "gui/text_view.hpp"

#include <algorithm>

#include <imgui_internal.h>

#include "gui/display_text.hpp"
#include "gui/glyph_pool_view.hpp"

namespace cti::gui {

void text_label(std::string_view text) {
  if (needs_display_swap(text)) {
    const std::string shown = display_text(text);
    ensure_glyphs(ImGui::GetFont(), shown);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  } else {
    ensure_glyphs(ImGui::GetFont(), text);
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

std::string wrapped_display_text(ImFont& font, float size, std::string_view text, float width) {
  const std::string shaped = shaped_text(text);
  ensure_glyphs(&font, shaped);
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

} // namespace cti::gui
