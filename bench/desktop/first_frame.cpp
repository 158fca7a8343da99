// Time from starting corvane-ti-ui to its first drawn frame (the panel colour on screen), fonts
// included. Run by hand under an X server, e.g.:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/desktop_first_frame 10 [STAGE_DIR]
// STAGE_DIR names another build's stage folder, to compare two builds of the program.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop_bench.hpp"
#include "x11_window.hpp"

using namespace std::chrono;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  cti::test::X11Session x11;
  if (!x11.connected()) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const cti::test::Sandbox box = cti::bench::desktop_sandbox(argc, argv);
  const auto env = cti::bench::display_env();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = steady_clock::now();
    auto program = box.start({}, env, box.dir(), box.dir() / "ui.log");
    const auto window = x11.wait_for_window("Corvane CTI", 30s);
    // "Legacy Dark" panels: the first frame has been drawn once this colour shows.
    if (!window || !x11.wait_for_pixel(*window, 700, 400, 0x181818, 30s)) {
      std::fprintf(stderr, "no frame\n");
      return 1;
    }
    times.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
    x11.request_close(*window);
    program->wait_exit(10s);
  }
  std::sort(times.begin(), times.end());
  std::printf("first frame over %d starts: min %.0f ms, median %.0f ms, max %.0f ms\n", runs, times.front(),
              times[times.size() / 2], times.back());
  return 0;
}
