// The desktop program's frames during a search that finds nothing on a large store: the longest
// gap between two frames from the press of Enter until the empty result shows, and the time to
// that result, beside the search query alone on the same file. The store (ITEMS items with two
// IOCs each and about 700 bytes of text) is made at DB_PATH when missing and kept for later runs. Run
// by hand under an X server, e.g.:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/desktop_search_frames 1000000 /tmp/corvane-1m.db [STAGE_DIR]
// STAGE_DIR names another build's stage folder, to compare two builds of the program.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "desktop_bench.hpp"
#include "search/search_model.hpp"
#include "x11_window.hpp"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

constexpr const char* k_no_match = "zq-no-such-text-qz";

// True when a text field of the search row and no row button below it show: the empty result.
bool result_empty(const cti::test::Capture& image, int field_bottom) {
  for (int y = field_bottom + 40; y < image.height; ++y) {
    if (cti::bench::button_row(image, y)) {
      return false;
    }
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  const long items = argc > 1 ? std::atol(argv[1]) : 1000000;
  const std::filesystem::path db_path = argc > 2 ? argv[2] : "/tmp/corvane-search-bench.db";
  if (!std::filesystem::exists(db_path) && !cti::bench::make_large_store(db_path, items)) {
    std::fprintf(stderr, "could not fill %s\n", db_path.c_str());
    return 1;
  }
  {
    std::atomic<bool> never{false};
    const auto start = steady_clock::now();
    const auto found = cti::search::search_database(db_path, k_no_match, 50, never);
    std::printf("the search query alone: %.2f s (%zu items)\n", duration<double>(steady_clock::now() - start).count(),
                found ? found->size() : 0);
  }
  cti::test::X11Session x11;
  if (!x11.connected()) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const cti::test::Sandbox box = cti::bench::desktop_sandbox(argc, argv, 3);
  auto program = box.start({}, cti::bench::store_env(db_path), box.dir(), box.dir() / "ui.log");
  const auto window = x11.wait_for_window("Corvane CTI", 120s);
  if (!window || !x11.wait_for_pixel(*window, 1450, 2, cti::bench::k_green_panel, 120s)) {
    std::fprintf(stderr, "no frame: %s\n", cti::test::read_text(box.dir() / "ui.log").c_str());
    return 1;
  }
  // The first frame's reload of the list ends before the search starts.
  x11.move_pointer(*window, 20, 6);
  x11.wait_for_frames(*window, 1000, 30s);
  std::this_thread::sleep_for(2s);
  const auto field = cti::bench::find_search_field(x11.capture(*window));
  if (!field) {
    std::fprintf(stderr, "no search field\n");
    return 1;
  }
  x11.click(*window, (field->left + field->right) / 2, (field->top + field->bottom) / 2);
  x11.type_text(*window, k_no_match);

  // Frames are watched on a connection of their own, on a thread of their own, while this one
  // presses Enter (held until the program has read it: the toolkit reads which keys are down once
  // a frame) and looks for the result.
  std::atomic<bool> done{false};
  std::vector<steady_clock::time_point> frame_times;
  const auto pressed = steady_clock::now();
  std::thread watch([&, target = *window] {
    cti::test::X11Session watcher;
    long frames = watcher.frames_drawn(target);
    while (!done.load()) {
      std::this_thread::sleep_for(2ms);
      if (const long drawn = watcher.frames_drawn(target); drawn != frames) {
        frames = drawn;
        frame_times.push_back(steady_clock::now());
      }
    }
  });
  x11.press_keys(*window, {"Return"});
  std::optional<steady_clock::time_point> shown;
  while (!shown && steady_clock::now() - pressed < 120s) {
    if (result_empty(x11.capture(*window), field->bottom)) {
      shown = steady_clock::now();
    }
    std::this_thread::sleep_for(20ms);
  }
  done = true;
  watch.join();
  duration<double> longest_gap{0};
  duration<double> gap_ends{0};
  auto last_frame = pressed;
  long frames_during = 0;
  for (const auto at : frame_times) {
    if (shown && at > *shown) {
      break;
    }
    if (at - last_frame > longest_gap) {
      longest_gap = at - last_frame;
      gap_ends = at - pressed;
    }
    last_frame = at;
    ++frames_during;
  }
  if (!shown) {
    x11.capture(*window).save_png("/tmp/corvane-search-frames.png");
  }
  x11.request_close(*window);
  program->wait_exit(10s);
  if (!shown) {
    std::fprintf(stderr, "the empty result never showed: /tmp/corvane-search-frames.png\n");
    return 1;
  }
  std::printf("search on %ld items: result shown after %.2f s, %ld frames meanwhile, longest gap %.0f ms (ending "
              "%.2f s after Enter)\n",
              items, duration<double>(*shown - pressed).count(), frames_during, longest_gap.count() * 1000.0,
              gap_ends.count());
  return 0;
}
