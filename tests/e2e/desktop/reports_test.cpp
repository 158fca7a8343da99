#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <date/iso_week.h>
#include <fmt/format.h>

#include "desktop_window.hpp"
#include "stand_in_cli.hpp"
#include "weekly_fixture.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace cti::test {
namespace {

// Terminal Green colours, and the toolkit's own where the theme leaves them.
constexpr std::uint32_t k_focused_title = 0x294A7A;
constexpr std::uint32_t k_pure_red = 0xFF0000;

// True when some pixel of the rectangle is within 40 of `colour` on every channel.
bool shows_colour(const Capture& image, int x0, int y0, int x1, int y1, std::uint32_t colour) {
  for (int y = std::max(0, y0); y <= std::min(y1, image.height - 1); ++y) {
    for (int x = std::max(0, x0); x <= std::min(x1, image.width - 1); ++x) {
      const std::uint32_t p = image.at(x, y);
      bool near = true;
      for (const int shift : {16, 8, 0}) {
        near = near && std::abs(channel(p, shift) - channel(colour, shift)) <= 40;
      }
      if (near) {
        return true;
      }
    }
  }
  return false;
}

// A floating window of the toolkit as the screen shows it, found by its focused title bar.
struct ToolWindow {
  int left = 0;
  int right = 0;
  int title_bottom = 0;
};

std::optional<ToolWindow> focused_window(const Capture& image) {
  for (int y = 0; y < image.height; ++y) {
    const auto title = runs(image, y, 0, image.width - 1, equals(k_focused_title), 100);
    if (title.empty()) {
      continue;
    }
    int bottom = y;
    while (bottom + 1 < image.height && image.at(title[0].left + 2, bottom + 1) == k_focused_title) {
      ++bottom;
    }
    return ToolWindow{title[0].left, title[0].right, bottom};
  }
  return std::nullopt;
}

// The button faces of the first row below `top` inside [x0, x1] that holds at least `count`.
std::optional<std::pair<int, std::vector<Span>>> button_row(const Capture& image, int top, int x0, int x1,
                                                            std::size_t count) {
  for (int y = top; y < image.height; ++y) {
    auto found = runs(image, y, x0, x1, button_face, 12);
    if (found.size() >= count) {
      // The row's middle: go down to the bottom of the first face.
      int bottom = y;
      while (bottom + 1 < image.height && button_face(image.at(found[0].left + 1, bottom + 1))) {
        ++bottom;
      }
      return std::make_pair((y + bottom) / 2, std::move(found));
    }
  }
  return std::nullopt;
}

// Whether the text box of `window` below its buttons at `buttons_y` shows text: the box's
// field colour broken by some other colour in its first lines.
bool box_shows_text(const Capture& image, const ToolWindow& window, int buttons_y) {
  for (int y = buttons_y + 10; y < image.height; ++y) {
    const auto box = runs(image, y, window.left, window.right, equals(k_field), 200);
    if (box.empty()) {
      continue;
    }
    for (int line = y; line < std::min(y + 60, image.height); ++line) {
      for (int x = box[0].left + 2; x < box[0].right - 2; ++x) {
        if (image.at(x, line) != k_field) {
          return true;
        }
      }
    }
    return false;
  }
  return false;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The rules of the export test: by item, then by row id, as the bundles must hold them.
constexpr std::string_view k_rules = R"sql(
  INSERT INTO items (id, source, source_url, item_url) VALUES (20, 'r', 'https://r/', 'https://r/20'),
                                                              (10, 'r', 'https://r/', 'https://r/10');
  INSERT INTO artifacts (item_id, kind, name, content) VALUES
    (20, 'yara', 'Emotet', 'rule E3 { condition: true }'),
    (20, 'yara', NULL, 'rule unnamed { condition: true }'),
    (10, 'yara', 'Emotet', 'rule E1 { condition: true }'),
    (10, 'yara', 'Emotet', 'rule E2 { condition: true }'),
    (20, 'yara', 'a b', 'rule ab { condition: true }'),
    (20, 'yara', 'a_b', 'rule a_b { condition: true }'),
    (20, 'yara', 'Рансом', 'rule cyr { condition: true }'),
    (20, 'yara', '../x', 'rule up { condition: true }'),
    (20, 'snort', 'sid:1000001', 'alert tcp any any -> any 80 (sid:1000001;)'),
    (10, 'snort', 'sid:1000002', 'alert udp any any -> any 53 (sid:1000002;)'),
    (10, 'sigma', 'Proc', 'title: Proc'),
    (10, 'sigma', 'Proc', 'title: Proc 2'),
    (10, 'sigma', 'Net', 'title: Net'),
    (20, 'sigma', NULL, 'title: Unnamed');
)sql";

// The desktop program on a seeded `ti.db` in its working folder, started without CORVANE_TI_DB,
// with a stand-in console program named by CORVANE_TI_CLI and a stand-in opener on its PATH.
class DesktopReports : public DesktopWindow {
protected:
  DesktopReports() : cli_(work_.path() / "cli") {}

  void SetUp() override {
    CTI_REQUIRE_DISPLAY(x11_);
    create_db("INSERT INTO app_settings (key, value) VALUES ('theme', 'Terminal Green');" +
              weekly_fixture(time::now()).seed_sql + std::string(k_rules));
    start_program(k_panel, {{"CORVANE_TI_CLI", cli_.path().string()}});
  }

  // What `find` gives for the first capture where it gives something, within five seconds.
  template <class Find>
  auto capture_until(Find&& find, const char* what) -> decltype(find(std::declval<const Capture&>())) {
    decltype(find(std::declval<const Capture&>())) found;
    capture_when(
        [&](const Capture& image) {
          found = find(image);
          return static_cast<bool>(found);
        },
        what);
    return found;
  }

  // The buttons of the top bar, left to right: "↻ Refresh", the three job buttons, "🧬 Export
  // Rules", "📊 Show Stats", "📅 Weekly Report", "⚙" and "?".
  std::vector<Span> top_buttons() {
    const auto row = capture_until([](const Capture& c) { return button_row(c, 0, 0, c.width - 1, 9); }, "top bar");
    return row ? row->second : std::vector<Span>{};
  }

  void click_top(std::size_t index) {
    const Capture image = x11_.capture(window_);
    const auto row = button_row(image, 0, 0, image.width - 1, 9);
    ASSERT_TRUE(row);
    x11_.click(window_, row->second.at(index).centre(), row->first);
    park_pointer();
  }

  // Kept in the build folder for a look at what the windows showed.
  static void save_shot(const Capture& shot, const std::string& name) {
    const fs::path dir = fs::path(CTI_E2E_OUTPUT_DIR) / "reports";
    fs::create_directories(dir);
    shot.save_png((dir / name).string());
  }

  StandInCli cli_;
};

constexpr std::size_t k_export_rules = 4;
constexpr std::size_t k_show_stats = 5;
constexpr std::size_t k_weekly_report = 6;

TEST_F(DesktopReports, StatsRunOnTheShownDatabaseAndAPressDuringARunQueuesOneRun) {
  cli_.on("stats", StandInBehaviour().held().prints("Items (14 days): 3\nIOCs: 6\n  ip      3\n  domain  2\n"));
  ASSERT_EQ(top_buttons().size(), 9u);
  click_top(k_show_stats);
  const auto first = cli_.wait_for_runs(1, 10s);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].args, (std::vector<std::string>{"stats", "--days", "14"}));
  EXPECT_EQ(first[0].cwd, fs::canonical(work_.path()).string());
  EXPECT_EQ(first[0].db, fs::canonical(db_path()).string());

  // While the run is held: tick "Include junk" (the last field of the control row before its
  // buttons) and press "Refresh" (its first button).
  const auto window = capture_until(focused_window, "stats window");
  ASSERT_TRUE(window);
  const auto controls = button_row(x11_.capture(window_), window->title_bottom + 1, window->left, window->right, 2);
  ASSERT_TRUE(controls);
  const auto fields =
      runs(x11_.capture(window_), controls->first, window->left, controls->second[0].left, equals(k_field), 6);
  ASSERT_GE(fields.size(), 2u);
  x11_.click(window_, fields.back().centre(), controls->first);
  x11_.click(window_, controls->second[0].centre(), controls->first);
  park_pointer();
  cli_.on("stats", StandInBehaviour().prints("Items (14 days, junk included): 4\n"));
  cli_.release();
  const auto runs_after = cli_.wait_for_runs(2, 10s);
  ASSERT_EQ(runs_after.size(), 2u);
  EXPECT_EQ(runs_after[1].args, (std::vector<std::string>{"stats", "--days", "14", "--include-junk"}));
  // The queued run was the one: the frames after it ended start no other.
  let_frames_pass(10);
  EXPECT_EQ(cli_.runs().size(), 2u);
  save_shot(x11_.capture(window_), "stats.png");
}

TEST_F(DesktopReports, WeeklyReportIsExportedBesideTheDatabaseAndNeverReplacedByNothing) {
  ASSERT_EQ(top_buttons().size(), 9u);
  click_top(k_weekly_report);
  const auto window = capture_until(focused_window, "weekly window");
  ASSERT_TRUE(window);
  const auto buttons = button_row(x11_.capture(window_), window->title_bottom + 1, window->left, window->right, 3);
  ASSERT_TRUE(buttons);
  const int y = buttons->first;
  const Span regenerate = buttons->second[0];
  const Span export_md = buttons->second[2];

  const fs::path reports = work_.path() / "reports";
  // The report is built on a thread of its own: exported once its text shows.
  capture_when([&](const Capture& c) { return box_shows_text(c, *window, y); }, "weekly report");
  x11_.click(window_, export_md.centre(), y);
  park_pointer();
  for (int attempt = 0; attempt < 500 && names_in(reports).empty(); ++attempt) {
    std::this_thread::sleep_for(10ms);
  }
  const auto now = time::now();
  const iso_week::year_weeknum_weekday week(date::floor<date::days>(now));
  const std::string name =
      fmt::format("weekly-{}-W{:02}.md", static_cast<int>(week.year()), static_cast<unsigned>(week.weeknum()));
  const std::set<std::string> files = names_in(reports);
  ASSERT_EQ(files, std::set<std::string>{name});
  const std::string report = weekly_title(now) + weekly_fixture(now).body;
  EXPECT_EQ(read_text(reports / name), report);
  save_shot(x11_.capture(window_), "weekly.png");

  // A failed build shows its error in pure red, and the export then leaves the file alone.
  ASSERT_TRUE(db::Db::open(db_path().string())->exec("DROP TABLE iocs"));
  x11_.click(window_, regenerate.centre(), y);
  park_pointer();
  const auto red = capture_until(
      [&](const Capture& c) -> std::optional<bool> {
        if (shows_colour(c, window->left, y, window->right, y + 80, k_pure_red)) {
          return true;
        }
        return std::nullopt;
      },
      "weekly error");
  EXPECT_TRUE(red);
  x11_.click(window_, export_md.centre(), y);
  park_pointer();
  let_frames_pass();
  EXPECT_EQ(read_text(reports / name), report);
  EXPECT_EQ(names_in(reports), files);
}

// The folder under `exports` whose name begins with `prefix`, once there is one.
std::optional<fs::path> export_folder(const fs::path& exports, const std::string& prefix) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    for (const std::string& name : names_in(exports)) {
      if (name.starts_with(prefix)) {
        return exports / name;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST_F(DesktopReports, RuleExportsWriteEachKindIntoANewFolderAndOpenIt) {
  // A name longer than a file name may be still exports, under its first 200 bytes.
  ASSERT_TRUE(db::Db::open(db_path().string())
                  ->exec("INSERT INTO artifacts (item_id, kind, name, content) VALUES (20, 'yara', '" +
                         std::string(300, 'L') + "', 'rule long { condition: true }')"));
  const auto top = top_buttons();
  ASSERT_EQ(top.size(), 9u);
  const Span menu_button = top[k_export_rules];
  const auto status_in_accent = [](const Capture& c) -> std::optional<bool> {
    if (shows_colour(c, 0, 30, 700, 100, k_accent)) {
      return true;
    }
    return std::nullopt;
  };
  EXPECT_FALSE(status_in_accent(x11_.capture(window_)));

  // The menu's entries, top to bottom: "YARA", "SIGMA", "SNORT".
  const auto choose = [&](std::size_t entry) {
    click_top(k_export_rules);
    const auto entries = capture_until(
        [&](const Capture& c) -> std::optional<std::vector<int>> {
          std::vector<int> middles;
          const int x = menu_button.left + 12;
          for (int y = 30; y < c.height; ++y) {
            if (!button_face(c.at(x, y))) {
              continue;
            }
            const int top_y = y;
            while (y + 1 < c.height && button_face(c.at(x, y + 1))) {
              ++y;
            }
            middles.push_back((top_y + y) / 2);
          }
          return middles.size() == 3 ? std::optional(middles) : std::nullopt;
        },
        "rules menu");
    ASSERT_TRUE(entries);
    x11_.click(window_, menu_button.left + 12, entries->at(entry));
    park_pointer();
  };

  const fs::path exports = work_.path() / "exports";
  const auto bundle = [](std::initializer_list<std::string_view> rules, std::string_view before,
                         std::string_view after) {
    std::string text;
    for (const std::string_view rule : rules) {
      text.append(before).append(rule).append(after);
    }
    return text;
  };

  choose(0);
  const auto yara = export_folder(exports, "yara_");
  ASSERT_TRUE(yara);
  const std::string long_stem(200, 'L');
  EXPECT_EQ(names_in(*yara / "yara"),
            (std::set<std::string>{"Emotet.yar", "Emotet_1.yar", "Emotet_2.yar", "rule_3.yar", "a_b.yar", "a_b_1.yar",
                                   "yara_rule.yar", ".._x.yar", long_stem + ".yar"}));
  EXPECT_EQ(read_text(*yara / "yara" / "Emotet_2.yar"), "rule E3 { condition: true }");
  EXPECT_EQ(read_text(*yara / "yara_bundle.yar"),
            bundle({"rule E1 { condition: true }", "rule E2 { condition: true }", "rule E3 { condition: true }",
                    "rule unnamed { condition: true }", "rule ab { condition: true }", "rule a_b { condition: true }",
                    "rule cyr { condition: true }", "rule up { condition: true }", "rule long { condition: true }"},
                   "", "\n\n/* ---- next rule ---- */\n\n"));
  EXPECT_TRUE(capture_until(status_in_accent, "yara status"));

  choose(1);
  const auto sigma = export_folder(exports, "sigma_");
  ASSERT_TRUE(sigma);
  EXPECT_EQ(names_in(*sigma / "sigma"),
            (std::set<std::string>{"Proc.yml", "Proc_1.yml", "Net.yml", "sigma_rule_3.yml"}));
  EXPECT_EQ(read_text(*sigma / "sigma_bundle.yml"),
            bundle({"title: Proc", "title: Proc 2", "title: Net", "title: Unnamed"}, "---\n", "\n"));

  choose(2);
  const auto snort = export_folder(exports, "snort_");
  ASSERT_TRUE(snort);
  EXPECT_EQ(names_in(*snort / "snort"), (std::set<std::string>{"sid_1000002.rules", "sid_1000001.rules"}));
  EXPECT_EQ(read_text(*snort / "snort_bundle.rules"),
            bundle({"alert udp any any -> any 53 (sid:1000002;)", "alert tcp any any -> any 80 (sid:1000001;)"}, "",
                   "\n\n# ---- next rule ----\n\n"));
  EXPECT_TRUE(capture_until(status_in_accent, "snort status"));

  // Each folder was handed to the opener, whole.
  EXPECT_EQ(wait_for_opener(6),
            (std::vector<std::string>{"1", yara->string(), "1", sigma->string(), "1", snort->string()}));
  EXPECT_EQ(names_in(exports).size(), 3u);
}

} // namespace
} // namespace cti::test
