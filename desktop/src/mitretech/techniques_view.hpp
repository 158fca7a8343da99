#pragma once

#include <optional>
#include <string>
#include <vector>

// The "MITRE Techniques" window: the techniques the console program mapped for an item.
namespace cti::mitretech {

struct TechniquesState;

// The window while `techniques.open` holds; its close control and "Close" clear the flag.
void show_techniques_window(TechniquesState& techniques);

// The window's content: the count, then the running note, the error, or the lines; "Close"
// sets `close_requested`.
void draw_techniques_window(const std::vector<std::string>& lines, const std::optional<std::string>& error,
                            bool running, bool& close_requested);

} // namespace cti::mitretech
