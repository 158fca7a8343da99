// Time from starting corvane-ti-ui to its window, to its first drawn frame (the panel colour on
// screen), fonts included, and, on a store given, to the Items list shown (the first row's
// buttons). Without a store the program makes an empty one in its folder; a store of ITEMS items
// (bench/desktop/desktop_bench.hpp) is made at DB_PATH when missing and kept for later runs. Run
// by hand under an X server, e.g.:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/desktop_first_frame 10 [STAGE_DIR|-] [ITEMS DB_PATH]
// STAGE_DIR names another build's stage folder, to compare two builds of the program ("-": this
// build's).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_bench.hpp"
#include "x11_window.hpp"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// "Legacy Dark", the panels of a new store.
constexpr std::uint32_t k_dark_panel = 0x181818;

using Millis = std::vector<double>;

void print(const char* what, Millis times) {
  if (times.empty()) {
    return;
  }
  std::sort(times.begin(), times.end());
  std::printf("%-14s min %6.0f ms, median %6.0f ms, max %6.0f ms\n", what, times.front(), times[times.size() / 2],
              times.back());
}

// True once the Items table below the search field shows a row: its buttons.
bool rows_shown(const cti::test::Capture& image) {
  const auto field = cti::bench::find_search_field(image);
  if (!field) {
    return false;
  }
  for (int y = field->bottom + 40; y < image.height; ++y) {
    if (cti::bench::button_row(image, y)) {
      return true;
    }
  }
  return false;
}

} // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const bool other_build = argc > 2 && std::string(argv[2]) != "-";
  std::optional<std::filesystem::path> store;
  if (argc > 4) {
    store = std::filesystem::absolute(argv[4]);
    if (!std::filesystem::exists(*store) && !cti::bench::make_large_store(*store, std::atol(argv[3]))) {
      std::fprintf(stderr, "could not fill %s\n", store->c_str());
      return 1;
    }
  }
  cti::test::X11Session x11;
  if (!x11.connected()) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const cti::test::Sandbox box = cti::bench::desktop_sandbox(other_build ? argc : 2, argv);
  const auto env = store ? cti::bench::store_env(*store) : cti::bench::display_env();
  const std::uint32_t panel = store ? cti::bench::k_green_panel : k_dark_panel;
  Millis window_times;
  Millis frame_times;
  Millis list_times;
  for (int i = 0; i < runs; ++i) {
    const auto start = steady_clock::now();
    const auto since_start = [&] { return duration<double, std::milli>(steady_clock::now() - start).count(); };
    auto program = box.start({}, env, box.dir(), box.dir() / "ui.log");
    const auto window = x11.wait_for_window("Corvane CTI", 60s);
    if (!window) {
      std::fprintf(stderr, "no window: %s\n", cti::test::read_text(box.dir() / "ui.log").c_str());
      return 1;
    }
    window_times.push_back(since_start());
    if (!x11.wait_for_pixel(*window, 1450, 2, panel, 60s)) {
      std::fprintf(stderr, "no frame\n");
      return 1;
    }
    frame_times.push_back(since_start());
    if (store) {
      const auto limit = start + 60s;
      while (!rows_shown(x11.capture(*window)) && steady_clock::now() < limit) {
        std::this_thread::sleep_for(5ms);
      }
      if (steady_clock::now() >= limit) {
        std::fprintf(stderr, "the Items list never showed\n");
        return 1;
      }
      list_times.push_back(since_start());
    }
    x11.request_close(*window);
    program->wait_exit(10s);
  }
  std::printf("over %d starts%s:\n", runs, store ? (" on " + store->string()).c_str() : " on an empty store");
  print("window", window_times);
  print("first frame", frame_times);
  print("list shown", list_times);
  return 0;
}
