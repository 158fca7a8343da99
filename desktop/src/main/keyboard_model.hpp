#pragma once

#include <string_view>

namespace cti::main {

struct TiApp;

// Closes the window titled `title` as its close control would, by clearing its open flag; false
// when no window of that title can be closed (the panels, a popup).
bool close_window_titled(TiApp& app, std::string_view title);

// Asks the Items tab's search field for the keyboard: the Items tab is shown and the field takes
// the keys from the next frame on.
void request_search_focus(TiApp& app);

} // namespace cti::main
