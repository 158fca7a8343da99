#include "main/keyboard_model.hpp"

#include <array>
#include <utility>

#include "gui/ti_app.hpp"

namespace cti::main {

namespace {

// Every window with a close control or a closing button, by title.
constexpr std::array<std::pair<std::string_view, bool gui::TiApp::*>, 9> k_closable_windows{{
    {"Weekly Report", &gui::TiApp::weekly_open},
    {"TI Stats", &gui::TiApp::show_stats_window},
    {"About", &gui::TiApp::show_about},
    {"Item Summary", &gui::TiApp::show_summary_window},
    {"Update Available", &gui::TiApp::show_update_available},
    {"No Updates", &gui::TiApp::show_up_to_date},
    {"Update Check Failed", &gui::TiApp::show_update_failed},
    {"Attack Flow", &gui::TiApp::flow_open},
    {"MITRE Techniques", &gui::TiApp::techniques_open},
}};

} // namespace

bool close_window_titled(gui::TiApp& app, std::string_view title) {
  for (const auto& [name, open] : k_closable_windows) {
    if (name == title && app.*open) {
      app.*open = false;
      return true;
    }
  }
  return false;
}

void request_search_focus(gui::TiApp& app) {
  app.tab = gui::ViewTab::items;
  app.search_focus_requested = true;
}

} // namespace cti::main
