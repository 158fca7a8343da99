#include "gui/text_view.hpp"

#include "gui/display_text.hpp"

namespace cti::gui {

void text_label(std::string_view text) {
  if (needs_display_swap(text)) {
    const std::string shown = display_text(text);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  } else {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
  }
}

std::string label(std::string_view text) { return display_text(text); }

} // namespace cti::gui
