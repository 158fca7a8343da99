#pragma once

#include <string>
#include <string_view>

#include <imgui.h>

namespace cti::gui {

// Draws `text` as one label, with code points the toolkit cannot draw replaced by stand-ins.
void text_label(std::string_view text);

// `text` ready for a widget label: stand-ins in place, NUL-terminated.
std::string label(std::string_view text);

} // namespace cti::gui
