#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>

#include "main/icon.hpp"
#include "main/ti_app.hpp"

namespace cti::main {

inline constexpr std::string_view k_app_name = "Corvane CTI";

// What the window is opened with; sizes are inner sizes in points.
struct WindowOptions {
  std::string_view title = k_app_name;
  int width = 1460;
  int height = 670;
  int min_width = 1100;
  int min_height = 650;
  IconData icon;
};

// Opens the window and runs the frame loop over `app` until the window is closed; fails when
// no window, event loop or OpenGL context can be had.
using WindowRunner = std::function<Result<void>(const WindowOptions&, TiApp&)>;

// The database file: CORVANE_TI_DB as given when set, valid UTF-8 and not empty, else "ti.db"
// in the working folder ("./ti.db" when that folder cannot be determined).
std::filesystem::path gui_db_path();

// Start-up before any window: stores the API keys from the environment, opens the database,
// puts its absolute path into CORVANE_TI_DB for every job, runs the main schema and reads the
// stored theme. Never fails: a database that cannot be opened (the app then has no connection)
// or a schema that cannot be run (a file that is no database, damaged, or locked past the wait)
// becomes the app's `start_failure`, naming the path, with the "Legacy Dark" theme. The lists
// are read once the window shows (start_first_screen).
std::unique_ptr<TiApp> start_app();

// The program: window options, start-up, then `run_window`; update checks ask
// `release_base_url`. Returns 1 with "Error: " and the chain on `err` when the window icon
// cannot be decoded, before any window. A start-up failure (start_app, or the first read of the
// lists) is shown in the window, which stays until it is closed; then the same report goes to
// `err` and the result is 1. Otherwise 0 once the window is closed, and also when the window
// cannot be opened (one line on `err`, after the report of a start-up failure).
int run_gui_main(const WindowRunner& run_window, std::ostream& err, std::string_view release_base_url);

} // namespace cti::main
