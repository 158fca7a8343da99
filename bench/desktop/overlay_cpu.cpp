// CPU of corvane-ti-ui while the ingest overlay spins, paired with a bare window that draws only
// the overlay (desktop_bare_overlay, built beside this program) in the same minute: the program
// is started with a stand-in console program that holds its run, its window is sized, "↓ Ingest
// (yesterday)" is clicked, and the process's CPU time is sampled once a second; then the bare
// window is sampled the same way. Prints the median share of one core of each and the frames it
// drew a second, counted from the X server's damage reports. Run by hand under
// an X server without vertical sync, e.g.:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/desktop_overlay_cpu 10 1920x1080 [STAGE_DIR]
// STAGE_DIR names another build's stage folder, to compare two builds of the program.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "desktop_bench.hpp"
#include "stand_in_cli.hpp"
#include "x11_window.hpp"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// User and system CPU seconds of process `pid`, all its threads together.
double cpu_seconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) {
      ticks += std::stod(field);
    }
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A button face, or the selected tab, of the default theme.
using cti::bench::button_face;

// The left ends of the top bar's blue blocks, left to right.
std::vector<int> top_bar_buttons(const cti::test::Capture& image) {
  std::vector<int> lefts;
  for (int x = 0; x < image.width; ++x) {
    if (!button_face(image.at(x, 6))) {
      continue;
    }
    const int left = x;
    while (x < image.width && button_face(image.at(x, 6))) {
      ++x;
    }
    if (x - left >= 20) {
      lefts.push_back(left);
    }
  }
  return lefts;
}

// What process `pid` took over `seconds` one-second samples: its shares of one core, sorted, and
// the frames its `window` drew a second.
struct CpuSamples {
  std::vector<double> shares;
  double frames_per_second = 0;
};

CpuSamples sample_cpu(unsigned long window, int pid, int seconds) {
  CpuSamples samples;
  double cpu = cpu_seconds(pid);
  // Frames are counted on a connection of their own: one that watched an earlier window, since
  // closed, hears no more of a later one's. The server reports a window's drawing once until the
  // report is read: read often, so that each frame counts.
  cti::test::X11Session x11;
  const long frames = x11.frames_drawn(window);
  const auto began = steady_clock::now();
  auto at = began;
  for (int i = 0; i < seconds; ++i) {
    while (steady_clock::now() < at + 1s) {
      std::this_thread::sleep_for(2ms);
      x11.frames_drawn(window);
    }
    const double cpu_now = cpu_seconds(pid);
    const auto now = steady_clock::now();
    samples.shares.push_back(100.0 * (cpu_now - cpu) / duration<double>(now - at).count());
    cpu = cpu_now;
    at = now;
  }
  samples.frames_per_second =
      static_cast<double>(x11.frames_drawn(window) - frames) / duration<double>(at - began).count();
  std::sort(samples.shares.begin(), samples.shares.end());
  return samples;
}

void print_samples(const char* what, const CpuSamples& samples) {
  const auto& shares = samples.shares;
  std::printf("%s, %zu one-second samples: median %.0f %%, min %.0f %%, max %.0f %%, %.1f frames/s\n", what,
              shares.size(), shares[shares.size() / 2], shares.front(), shares.back(), samples.frames_per_second);
}

// The program's CPU while its ingest overlay spins in a window of `width` × `height`.
std::optional<CpuSamples> program_shares(cti::test::X11Session& x11, const cti::test::Sandbox& box, int width,
                                         int height, int seconds) {
  cti::test::StandInCli cli(box.dir() / "cli");
  cli.on("ingest-yesterday-only", cti::test::StandInBehaviour().held());
  auto env = cti::bench::display_env();
  env["CORVANE_TI_CLI"] = cli.path().string();
  auto program = box.start({}, env, box.dir(), box.dir() / "ui.log");
  const auto window = x11.wait_for_window("Corvane CTI", 30s);
  if (!window || !x11.resize(*window, width, height, 10s) || !x11.wait_for_pixel(*window, 700, 400, 0x181818, 30s)) {
    std::fprintf(stderr, "no frame\n");
    return std::nullopt;
  }
  x11.move_pointer(*window, 20, 6);
  std::this_thread::sleep_for(500ms);
  const auto buttons = top_bar_buttons(x11.capture(*window));
  if (buttons.size() < 3) {
    std::fprintf(stderr, "no ingest button\n");
    return std::nullopt;
  }
  // The selected tab "Items" and "↻ Refresh" come first, then "↓ Ingest (yesterday)".
  x11.click(*window, buttons[2] + 6, 10);
  x11.move_pointer(*window, 20, 6);
  if (cli.wait_for_runs(1, 10s).empty()) {
    std::fprintf(stderr, "the ingest did not start: %s\n", cti::test::read_text(box.dir() / "ui.log").c_str());
    return std::nullopt;
  }
  std::this_thread::sleep_for(1s); // the overlay settles
  auto shares = sample_cpu(*window, program->pid(), seconds);
  cli.release();
  x11.request_close(*window);
  program->wait_exit(10s);
  return shares;
}

// The bare overlay window's CPU at `width` × `height`.
std::optional<CpuSamples> bare_shares(cti::test::X11Session& x11, int width, int height, int seconds) {
  std::error_code ec;
  const auto own_folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  const cti::test::Sandbox box(
      cti::test::SandboxOptions{.program = "desktop_bare_overlay", .program_dir = own_folder, .with_config = false});
  auto program = box.start({std::to_string(width), std::to_string(height)}, cti::bench::display_env(), box.dir(),
                           box.dir() / "bare.log");
  const auto window = x11.wait_for_window("Bare overlay", 30s);
  if (!window) {
    std::fprintf(stderr, "no bare window\n");
    return std::nullopt;
  }
  std::this_thread::sleep_for(1s);
  auto shares = sample_cpu(*window, program->pid(), seconds);
  x11.request_close(*window);
  program->wait_exit(10s);
  return shares;
}

} // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  int width = 1460;
  int height = 670;
  if (argc > 2 && std::sscanf(argv[2], "%dx%d", &width, &height) != 2) {
    std::fprintf(stderr, "usage: %s SECONDS WIDTHxHEIGHT [STAGE_DIR]\n", argv[0]);
    return 2;
  }
  cti::test::X11Session x11;
  if (!x11.connected()) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const cti::test::Sandbox box = cti::bench::desktop_sandbox(argc, argv, 3);
  const auto program = program_shares(x11, box, width, height, seconds);
  const auto bare = bare_shares(x11, width, height, seconds);
  if (!program || !bare) {
    return 1;
  }
  std::printf("%dx%d\n", width, height);
  print_samples("program while the ingest overlay spins", *program);
  print_samples("bare window drawing the overlay", *bare);
  return 0;
}
