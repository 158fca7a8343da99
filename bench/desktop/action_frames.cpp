// The desktop program's frames while a daily user clicks through it on a large store: the time
// to the first frame, then for each action (Refresh, the STIX export, the YARA export, the first
// item's Attack Flow window, the tabs and list limits, Show Stats, the weekly report, and a search
// that finds nothing with the first item's Attack Flow window opened beside it while it runs) the
// longest gap between two frames in the seconds after the click, while the pointer keeps moving
// over the window (each move asks for a frame, so a gap is a time the window could not draw).
// DB_PATH is a copy of a store made for this run: the bench sets its theme to Terminal Green (the
// colours it reads the screen by) and gives the first listed item an attack flow of eleven steps,
// and the exports write beside it. Run by hand under an X server, e.g.:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/desktop_action_frames /tmp/copy.db [SECONDS] [STAGE_DIR]
// STAGE_DIR names another build's stage folder, to compare two builds of the program; with
// ACTION_SHOTS set to a folder, the screen after each action is saved there.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "desktop_bench.hpp"
#include "x11_window.hpp"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

using cti::bench::button_face;

struct Run {
  int left = 0;
  int right = 0;
};

// Runs of button faces at least 20 pixels wide along row `y`.
std::vector<Run> button_runs(const cti::test::Capture& image, int y, int x0 = 0) {
  std::vector<Run> out;
  for (int x = x0; x < image.width;) {
    if (!button_face(image.at(x, y))) {
      ++x;
      continue;
    }
    Run run{x, x};
    while (x < image.width && button_face(image.at(x, y))) {
      run.right = x++;
    }
    if (run.right - run.left + 1 >= 20) {
      out.push_back(run);
    }
  }
  return out;
}

// The vertical middles of the button faces in column `x` below the top bar.
std::vector<int> button_middles(const cti::test::Capture& image, int x) {
  std::vector<int> middles;
  for (int y = 30; y < image.height; ++y) {
    if (!button_face(image.at(x, y))) {
      continue;
    }
    const int top = y;
    while (y + 1 < image.height && button_face(image.at(x, y + 1))) {
      ++y;
    }
    middles.push_back((top + y) / 2);
  }
  return middles;
}

// An attack flow of all eleven stages, two evidence sentences each, as the console program writes
// the largest.
std::string eleven_step_flow() {
  constexpr const char* k_kinds[] = {
      "delivery",          "execution", "payload",          "malware",      "c2",    "persistence",
      "credential_access", "discovery", "lateral_movement", "exfiltration", "impact"};
  std::string doc = "[";
  int order = 1;
  for (const char* kind : k_kinds) {
    const std::string n = std::to_string(order);
    doc += std::string(order > 1 ? "," : "") + R"({"order":)" + n + R"(,"label":"Stage )" + n + R"(","title":"Step )" +
           n + R"( of the intrusion","kind":")" + kind + R"(","confidence":0.)" + std::to_string(40 + order * 5) +
           R"(,"matched_terms":["Cobalt Strike","rundll32"],"evidence":[)";
    for (int e = 0; e < 2; ++e) {
      doc += std::string(e > 0 ? "," : "") +
             R"({"sentence":"The operators ran Cobalt Strike through rundll32 on the host, then moved on to the )"
             R"(next stage of the intrusion within the same hour.","matched_terms":["Cobalt Strike","rundll32"]})";
    }
    doc += "]}";
    ++order;
  }
  return doc + "]";
}

struct Gaps {
  duration<double> longest{0};
  duration<double> ends{0}; // when the longest gap ended, from the call
  long frames = 0;
};

// Moves the pointer to and fro, calls `act` and goes on moving it for `watch`, while another
// connection counts the frames drawn; the longest gap between frames from the call on.
Gaps watch_frames(cti::test::X11Session& x11, unsigned long window, duration<double> watch,
                  const std::function<void()>& act) {
  std::atomic<bool> done{false};
  std::atomic<bool> watching{false};
  std::vector<steady_clock::time_point> frame_times;
  std::thread watcher_thread([&] {
    cti::test::X11Session watcher;
    long frames = watcher.frames_drawn(window);
    watching = true;
    while (!done.load()) {
      std::this_thread::sleep_for(2ms);
      if (const long drawn = watcher.frames_drawn(window); drawn != frames) {
        frames = drawn;
        frame_times.push_back(steady_clock::now());
      }
    }
  });
  while (!watching.load()) {
    std::this_thread::sleep_for(1ms);
  }
  int moves = 0;
  const auto move = [&] {
    x11.move_pointer(window, 900 + (moves++ % 2) * 40, 600);
    std::this_thread::sleep_for(10ms);
  };
  // The window is drawing for the moving pointer when the action starts.
  for (const auto warm = steady_clock::now(); steady_clock::now() - warm < 300ms;) {
    move();
  }
  const auto started = steady_clock::now();
  act();
  while (steady_clock::now() - started < watch) {
    move();
  }
  done = true;
  watcher_thread.join();
  Gaps gaps;
  auto last = started;
  frame_times.push_back(steady_clock::now());
  for (const auto at : frame_times) {
    if (at < started) {
      continue;
    }
    if (at - last > gaps.longest) {
      gaps.longest = at - last;
      gaps.ends = at - started;
    }
    last = at;
    ++gaps.frames;
  }
  --gaps.frames;
  return gaps;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DB_PATH [SECONDS] [STAGE_DIR]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path db_path = std::filesystem::absolute(argv[1]);
  const duration<double> watch(argc > 2 ? std::atof(argv[2]) : 8.0);
  {
    auto db = cti::db::Db::open_existing(db_path.string());
    // The Items list's first row, in the list's own order.
    constexpr std::string_view k_first_row_flow = R"sql(
      INSERT OR REPLACE INTO item_attack_flows (item_id, flow_json, generated_at)
        SELECT id, ?1, '2024-05-01T00:00:00Z' FROM items
        ORDER BY datetime(COALESCE(published_at, first_seen_at, CURRENT_TIMESTAMP)) DESC LIMIT 1
    )sql";
    if (!db || !db->exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('theme', 'Terminal Green')") ||
        !db->execute(k_first_row_flow, eleven_step_flow())) {
      std::fprintf(stderr, "cannot open %s\n", db_path.c_str());
      return 1;
    }
  }
  cti::test::X11Session x11;
  if (!x11.connected()) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const cti::test::Sandbox box = cti::bench::desktop_sandbox(argc, argv, 3);
  auto env = cti::bench::store_env(db_path);
  env["CORVANE_TI_CLI"] = (std::filesystem::path(CTI_STAGE_DIR) / "corvane-ti").string();
  const auto started = steady_clock::now();
  auto program = box.start({}, env, db_path.parent_path(), box.dir() / "ui.log");
  const auto window = x11.wait_for_window("Corvane CTI", 300s);
  if (!window || !x11.wait_for_pixel(*window, 1450, 2, cti::bench::k_green_panel, 300s)) {
    std::fprintf(stderr, "no frame: %s\n", cti::test::read_text(box.dir() / "ui.log").c_str());
    return 1;
  }
  std::printf("first frame after %.2f s\n", duration<double>(steady_clock::now() - started).count());
  // The first frame's reload of the list ends before the first action.
  const auto report = [&](const char* name, const Gaps& gaps) {
    std::printf("%-22s longest gap %6.0f ms (ending %5.2f s after the click), %ld frames in %.0f s\n", name,
                gaps.longest.count() * 1e3, gaps.ends.count(), gaps.frames, watch.count());
    std::fflush(stdout);
  };
  report("after the first frame", watch_frames(x11, *window, watch, [] {}));
  report("idle", watch_frames(x11, *window, watch, [] {}));

  const auto first_screen = x11.capture(*window);
  const int width = first_screen.width;
  const auto top = button_runs(first_screen, 6);
  if (top.size() < 7) {
    std::fprintf(stderr, "found %zu top-bar buttons\n", top.size());
    return 1;
  }
  const auto press = [&](std::size_t button) { x11.click(*window, top[button].left + 6, 8); };
  // The rule menu opens before the watch: only the click on its entry starts the export.
  std::vector<int> menu_entries;
  const auto open_rule_menu = [&] {
    press(4);
    x11.wait_for_frames(*window, 3, 2s);
    menu_entries = button_middles(x11.capture(*window), top[4].left + 12);
  };
  // The Items table's first row: the first line below the top bar with three buttons or more,
  // the last of them "Attack Flow".
  const auto press_first_row_flow = [&] {
    const auto image = x11.capture(*window);
    for (int y = 60; y < image.height; ++y) {
      const auto row = button_runs(image, y);
      if (row.size() >= 3) {
        x11.click(*window, row.back().left + 6, y);
        return;
      }
    }
  };
  const struct {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> act;
  } actions[] = {
      {"Refresh", [] {}, [&] { press(0); }},
      {"Export STIX", [] {}, [&] { press(3); }},
      {"Export Rules > YARA", open_rule_menu,
       [&] {
         if (!menu_entries.empty()) {
           x11.click(*window, top[4].left + 12, menu_entries.front());
         }
       }},
      {"Attack Flow (row 1)", [] {}, press_first_row_flow},
      // The tabs and the list limits by their places in the window of 1460 x 670 points.
      {"Items: Show 250", [] {}, [&] { x11.click(*window, width - 30, 40); }},
      {"IOCs tab", [] {}, [&] { x11.click(*window, top[0].left - 65, 13); }},
      {"IOCs: Show 1000", [] {}, [&] { x11.click(*window, width - 30, 40); }},
      {"Actors tab", [] {}, [&] { x11.click(*window, top[0].left - 30, 13); }},
      {"Actors: Refresh", [] {}, [&] { press(0); }},
      {"Actors: first actor", [] {}, [&] { x11.click(*window, 60, 155); }},
      {"Items tab", [] {}, [&] { x11.click(*window, top[0].left - 100, 13); }},
      {"Show Stats", [] {}, [&] { press(5); }},
      {"Weekly Report", [] {}, [&] { press(6); }},
      {"Search + Attack Flow",
       [&] {
         if (const auto field = cti::bench::find_search_field(x11.capture(*window))) {
           x11.click(*window, (field->left + field->right) / 2, (field->top + field->bottom) / 2);
           x11.type_text(*window, "zq-no-such-text-qz");
         }
       },
       [&] {
         x11.press_keys(*window, {"Return"});
         x11.wait_for_frames(*window, 3, 2s);
         press_first_row_flow();
       }},
  };
  for (const auto& action : actions) {
    action.prepare();
    report(action.name, watch_frames(x11, *window, watch, action.act));
    if (const char* shots = std::getenv("ACTION_SHOTS")) {
      // What each action left on screen, to check that the clicks hit what they name.
      x11.capture(*window).save_png(std::string(shots) + "/" + action.name + ".png");
    }
    x11.press_keys(*window, {"Escape"});
  }
  x11.request_close(*window);
  program->wait_exit(10s);
  return 0;
}
