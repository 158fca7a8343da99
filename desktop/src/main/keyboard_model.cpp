/*
 * Maps window titles to the TiApp open flags that close them, for Escape, and sends Ctrl+F to the
 * Items tab's search field.
 */
#include "main/keyboard_model.hpp"

#include <array>
#include <utility>

#include "main/ti_app.hpp"

namespace cti::main {

namespace {

using OpenFlag = bool& (*)(TiApp&);

// Every window with a close control or a closing button, by title.
constexpr std::array<std::pair<std::string_view, OpenFlag>, 9> k_closable_windows{{
    {"Weekly Report", [](TiApp& app) -> bool& { return app.weekly.open; }},
    {"TI Stats", [](TiApp& app) -> bool& { return app.stats.show_window; }},
    {"About", [](TiApp& app) -> bool& { return app.show_about; }},
    {"Item Summary", [](TiApp& app) -> bool& { return app.summary.show_window; }},
    {"Update Available", [](TiApp& app) -> bool& { return app.update.show_available; }},
    {"No Updates", [](TiApp& app) -> bool& { return app.update.show_up_to_date; }},
    {"Update Check Failed", [](TiApp& app) -> bool& { return app.update.show_failed; }},
    {"Attack Flow", [](TiApp& app) -> bool& { return app.flow.open; }},
    {"MITRE Techniques", [](TiApp& app) -> bool& { return app.techniques.open; }},
}};

} // namespace

// Scans the table in order and clears only a flag that is set, so an already closed window, or a
// title not in the table such as a panel's, gives false.
bool close_window_titled(TiApp& app, std::string_view title) {
  for (const auto& [name, flag] : k_closable_windows) {
    bool& open = flag(app);
    if (name == title && open) {
      open = false;
      return true;
    }
  }
  return false;
}

void request_search_focus(TiApp& app) {
  // The tab switches first, so the search field is drawn and can take the focus request.
  app.shell.tab = gui::ViewTab::items;
  app.search.focus_requested = true;
}

} // namespace cti::main
