// A long session over a store whose items and IOCs hold many thousands of distinct glyphs (CJK
// ideographs, Hangul syllables, emoji with modifiers, Arabic, Devanagari): the Items table at
// Show 250 and Show 1000 scrolled from top to bottom and back, then the IOC table, the Actors
// tab, and the summary window and weekly report window opened, scrolled and closed, with texts
// of thousands of distinct glyphs, round after round. Prints the longest and the median frame, how many frames asked to
// be drawn again for glyphs they could not draw, the glyphs the fonts hold and the resident memory after each round. No
// window: the toolkit draws into its lists only. Run by hand:
//   build/bench/desktop_glyph_frames [rounds]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <imgui.h>
#include <unicode/utf8.h>

#include "db/schema.hpp"
#include "gui/draw_kit_view.hpp"
#include "gui/tests/headless_context.hpp"
#include "main/frame_view.hpp"
#include "main/tests/load_lists_here.hpp"
#include "main/ti_app.hpp"

namespace {

using namespace cti;
using BenchClock = std::chrono::steady_clock;

void append_utf8(std::string& out, char32_t c) {
  std::array<char, U8_MAX_LENGTH> bytes{};
  std::size_t length = 0;
  U8_APPEND_UNSAFE(bytes.data(), length, static_cast<UChar32>(c));
  out.append(bytes.data(), length);
}

// A title of row `k`: ten ideographs of its own (20,000 over the store), Hangul syllables,
// an emoji with a skin tone, Arabic and Devanagari words.
std::string title_of(int k, std::mt19937& random) {
  std::string title;
  for (int i = 0; i < 10; ++i) {
    append_utf8(title, static_cast<char32_t>(0x4E00 + (k * 10 + i) % 20000));
  }
  title += ' ';
  std::uniform_int_distribution<int> hangul(0xAC00, 0xD7A3);
  for (int i = 0; i < 4; ++i) {
    append_utf8(title, static_cast<char32_t>(hangul(random)));
  }
  title += " \U0001F44D\U0001F3FD \u0647\u062C\u0648\u0645 \u0939\u092E\u0932\u093E #" + std::to_string(k);
  return title;
}

std::unique_ptr<main::TiApp> glyph_app() {
  auto db = db::Db::open(":memory:");
  (void)db::init_schema(*db);
  std::mt19937 random(7);
  auto insert = db->prepare("INSERT INTO items (source, source_url, item_url, title, published_at) VALUES "
                            "(?1, 'https://feed.example/', 'https://news.example/' || ?2, ?3, '2024-01-01 00:00:00')");
  auto ioc = db->prepare("INSERT INTO iocs (item_id, type, value) VALUES (?1, 'domain', ?2)");
  (void)db->exec("BEGIN");
  for (int k = 1; k <= 2000; ++k) {
    std::string source;
    append_utf8(source, static_cast<char32_t>(0xAC00 + (k * 3) % 11172));
    append_utf8(source, static_cast<char32_t>(0x6000 + k % 9000));
    insert->reset();
    (void)insert->bind(1, source + " feed");
    (void)insert->bind(2, std::to_string(k));
    (void)insert->bind(3, title_of(k, random));
    (void)insert->step();
    std::string value;
    for (int i = 0; i < 6; ++i) {
      append_utf8(value, static_cast<char32_t>(0x3400 + (k * 6 + i) % 6592));
    }
    ioc->reset();
    (void)ioc->bind(1, k);
    (void)ioc->bind(2, value + ".example");
    (void)ioc->step();
  }
  (void)db->exec("COMMIT");
  return std::make_unique<main::TiApp>("ti.db", std::move(*db), gui::legacy_dark());
}

// A text of `lines` lines, each of ten ideographs from `first` on, Hangul and an emoji.
std::string long_text(char32_t first, int lines) {
  std::string text;
  for (int line = 0; line < lines; ++line) {
    text += "- ";
    for (int i = 0; i < 10; ++i) {
      append_utf8(text, first + static_cast<char32_t>(line * 10 + i));
    }
    append_utf8(text, static_cast<char32_t>(0xAC00 + line * 7 % 11172));
    text += " \U0001F469\U0001F3FB\u200D\U0001F4BB \u0939\u092E\u0932\u093E\n";
  }
  return text;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::strtol(line.c_str() + 6, nullptr, 10);
    }
  }
  return -1;
}

struct Figures {
  std::vector<double> frame_ms;
  int drawn_again = 0;
};

// Draws one whole frame with the mouse wheel turned by `wheel` over the central panel.
void frame(main::TiApp& app, float wheel, Figures& figures) {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 60.0f;
  io.MousePos = ImVec2(io.DisplaySize.x / 2.0f, io.DisplaySize.y / 2.0f);
  io.MouseWheel = wheel;
  const auto start = BenchClock::now();
  ImGui::NewFrame();
  gui::Frame state{gui::Clock::now()};
  main::update_frame(app, state);
  ImGui::Render();
  figures.drawn_again += gui::draw_kit().glyphs().flush() ? 1 : 0;
  figures.frame_ms.push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - start).count());
}

void scroll_through(main::TiApp& app, int steps, Figures& figures) {
  for (int i = 0; i < steps; ++i) {
    frame(app, -10.0f, figures);
  }
  for (int i = 0; i < steps; ++i) {
    frame(app, 10.0f, figures);
  }
}

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const gui::HeadlessContext context(ImVec2(1460.0f, 670.0f));
  const auto owned = glyph_app();
  main::TiApp& app = *owned;
  std::printf("round  frames  longest_ms  median_ms  drawn_again  body_glyphs  rss_kib\n");
  for (int round = 0; round < rounds; ++round) {
    Figures figures;
    for (const std::int64_t limit : {250, 1000}) {
      app.lists.items_limit = limit;
      app.lists.ioc_limit = limit;
      main::load_lists_here(app);
      app.shell.tab = gui::ViewTab::items;
      scroll_through(app, 60, figures);
      app.shell.tab = gui::ViewTab::iocs;
      scroll_through(app, 60, figures);
    }
    app.shell.tab = gui::ViewTab::actors;
    scroll_through(app, 5, figures);
    app.shell.tab = gui::ViewTab::items;
    app.summary.item_id = 1;
    app.summary.text = long_text(0x7000 + static_cast<char32_t>(round % 4) * 3000, 300);
    app.summary.show_window = true;
    scroll_through(app, 40, figures);
    app.summary.show_window = false;
    app.weekly.text = long_text(0x8000, 600);
    app.weekly.open = true;
    scroll_through(app, 40, figures);
    app.weekly.open = false;
    frame(app, 0.0f, figures);
    std::vector<double> sorted = figures.frame_ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%5d  %6zu  %10.1f  %9.2f  %11d  %11d  %7ld\n", round, sorted.size(), sorted.back(),
                sorted[sorted.size() / 2], figures.drawn_again, gui::fonts().body->Glyphs.Size, resident_kib());
  }
  return 0;
}
