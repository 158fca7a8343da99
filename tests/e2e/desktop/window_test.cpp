#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

#include <sys/stat.h>

#include "desktop_sandbox.hpp"
#include "desktop_window.hpp"
#include "keystore/secrets.hpp"
#include "x11_window.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace cti::test {
namespace {

constexpr std::string_view k_window_seed = R"sql(
  INSERT INTO items (source, source_url, item_url, title, published_at)
    VALUES ('Feed A', 'https://a.example/', 'https://a.example/1', 'Ransomware wave', '2024-05-01T12:00:00+02:00');
  INSERT INTO items (source, source_url, item_url, title, first_seen_at)
    VALUES ('源', 'https://b.example/', 'https://b.example/2', '勒索软件攻击报告', '2024-05-02T08:00:00Z');
  INSERT INTO iocs (item_id, type, value) VALUES (1, 'ip', '203.0.113.7'), (2, 'domain', 'bad.example');
  INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits, first_seen) VALUES ('203.0.113.7', 'ip', 31, '2024-04-30');
)sql";

constexpr std::uint32_t k_terminal_green_panel = 0x0C120C;
constexpr std::uint32_t k_high_contrast_panel = 0x0A0A0A;
constexpr std::uint32_t k_about_fill = 0x16161A;

class DesktopProgram : public DesktopSandbox {
protected:
  db::Db seeded_db(std::string_view extra_sql = {}) {
    auto db = create_db(k_window_seed);
    if (!extra_sql.empty()) {
      EXPECT_TRUE(db.exec(extra_sql));
    }
    return db;
  }

  // A run that never opens a window: no display at all.
  RunResult run_headless(const std::map<std::string, std::string>& env = {}) { return box_.run({}, env, work_.path()); }
};

std::set<std::string> schema_names(db::Db& db, std::string_view type) {
  auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  EXPECT_TRUE(stmt->bind(1, type));
  std::set<std::string> names;
  while (*stmt->step()) {
    names.insert(*stmt->get_text(0));
  }
  return names;
}

std::vector<std::pair<std::string, std::string>> settings_rows(const fs::path& path) {
  auto db = db::Db::open(path.string());
  auto stmt = db->prepare("SELECT key, value FROM app_settings ORDER BY key");
  std::vector<std::pair<std::string, std::string>> rows;
  while (*stmt->step()) {
    rows.emplace_back(*stmt->get_text(0), *stmt->get_text(1));
  }
  return rows;
}

// The x ranges, right to left, where row `y` of the capture differs from `background`.
std::vector<std::pair<int, int>> runs_from_right(const Capture& image, int y, std::uint32_t background) {
  std::vector<std::pair<int, int>> runs;
  int x = image.width - 1;
  while (x >= 0) {
    while (x >= 0 && image.at(x, y) == background) {
      --x;
    }
    const int right = x;
    while (x >= 0 && image.at(x, y) != background) {
      --x;
    }
    if (right >= 0) {
      runs.emplace_back(x + 1, right);
    }
  }
  return runs;
}

TEST_F(DesktopProgram, WithoutADisplayCreatesTheDatabaseAndEndsWithOneLine) {
  const RunResult run = run_headless();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  auto db = db::Db::open(db_path().string());
  ASSERT_TRUE(db);
  const auto tables = schema_names(*db, "table");
  EXPECT_EQ(tables.size(), 15u);
  // The specified 24, and the four time indexes of the store's day windows.
  EXPECT_EQ(schema_names(*db, "index").size(), 28u);
  EXPECT_EQ(std::count_if(tables.begin(), tables.end(), [](const std::string& t) { return t.starts_with("ref_"); }), 0);
  EXPECT_EQ(db->query_row("PRAGMA journal_mode", [](db::Stmt& s) { return s.get_text(0); }), "wal");
}

// Without a display, a database that cannot be opened still ends the program with its report and
// status 1, after the one line that says no window could be had; nothing is made in its place.
TEST_F(DesktopProgram, WithoutADisplayAnOpenFailureEndsWithItsReport) {
  const fs::path db = work_.path() / "nope" / "ti.db";
  const RunResult run = run_headless({{"CORVANE_TI_DB", db.string()}});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const std::string report = "Error: open " + db.string() + "\n\nCaused by:\n    unable to open database file\n";
  EXPECT_TRUE(run.err.starts_with(report + "GUI runner failed: ")) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 5) << run.err;
  EXPECT_FALSE(fs::exists(db.parent_path()));
  EXPECT_FALSE(fs::exists(db_path()));
}

// Overwrites the root page of table `table` in the database file at `path`: a damaged data page,
// which the engine meets when it reads the table, not when it opens the file.
void damage_table(const fs::path& path, std::string_view table) {
  std::int64_t root = 0;
  std::int64_t page_size = 0;
  {
    auto db = db::Db::open(path.string());
    ASSERT_TRUE(db);
    // The log folded back into the file, so the page is read from there.
    ASSERT_TRUE(db->exec("PRAGMA journal_mode=DELETE"));
    const auto integer = [](db::Stmt& s) { return s.get_int(0); };
    root = *db->query_row("SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = ?1", integer, table);
    page_size = *db->query_row("PRAGMA page_size", integer);
  }
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((root - 1) * page_size);
  const std::string garbage(static_cast<std::size_t>(page_size), '\x5A');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  ASSERT_TRUE(file.good());
}

class DesktopStartFailure : public DesktopWindow {};

// A store that cannot be opened or read keeps the window, which shows the error with the
// database's path until it is closed; the program then ends with status 1 and the report on
// standard error.
TEST_F(DesktopStartFailure, AStoreThatCannotBeOpenedOrReadIsShownUntilTheWindowIsClosed) {
  CTI_REQUIRE_DISPLAY(x11_);
  constexpr std::uint32_t k_terminal_green_error = 0xDC5A5A;
  constexpr std::uint32_t k_legacy_dark_panel = 0x181818;
  constexpr std::uint32_t k_legacy_dark_error = 0xDC4242;
  const fs::path missing = work_.path() / "nope" / "ti.db";
  const fs::path folder = work_.path() / "folder";
  const struct {
    const char* name;
    std::function<void()> prepare;
    fs::path db; // given in CORVANE_TI_DB, when not the default
    std::uint32_t panel;
    std::uint32_t error;
    std::string report;
  } cases[] = {
      {"missing folder", [] {}, missing, k_legacy_dark_panel, k_legacy_dark_error, "Error: open " + missing.string()},
      {"a folder", [&] { fs::create_directory(folder); }, folder, k_legacy_dark_panel, k_legacy_dark_error,
       "Error: open " + folder.string()},
      {"not a database",
       [&] { std::ofstream(db_path()) << std::string(4096, 'x'); },
       {},
       k_legacy_dark_panel,
       k_legacy_dark_error,
       "Error: file is not a database: "},
      {"damaged page",
       [&] {
         create_db(std::string(k_window_seed) +
                   "INSERT INTO app_settings (key, value) VALUES ('theme', 'Terminal Green');");
         damage_table(db_path(), "items");
       },
       {},
       k_panel,
       k_terminal_green_error,
       "Error: database disk image is malformed"},
      {"blob item_url",
       [&] {
         create_db(std::string(k_window_seed) +
                   "UPDATE items SET item_url = x'00ff' WHERE id = 1;"
                   "INSERT INTO app_settings (key, value) VALUES ('theme', 'Terminal Green');");
       },
       {},
       k_panel,
       k_terminal_green_error,
       "Error: Invalid column type Blob at index: 2, name: url: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(db_path(), ec);
    c.prepare();
    std::map<std::string, std::string> env;
    if (!c.db.empty()) {
      env["CORVANE_TI_DB"] = c.db.string();
    }
    start_program(c.panel, env);
    // The report in the theme's error colour, and the window still there once it has shown it.
    const auto reddish = [&](const Capture& image) {
      for (int y = 0; y < image.height; ++y) {
        if (!runs(image, y, 0, image.width - 1, [&](std::uint32_t p) { return tinted(p, c.panel, c.error); }).empty()) {
          return true;
        }
      }
      return false;
    };
    capture_when(reddish, "start-failure");
    let_frames_pass();
    EXPECT_FALSE(program_->wait_exit(std::chrono::milliseconds(0)));
    x11_.request_close(window_);
    EXPECT_EQ(program_->wait_exit(std::chrono::seconds(10)), 1);
    const std::string err = read_text(log_path());
    EXPECT_TRUE(err.starts_with(c.report)) << err;
    EXPECT_NE(err.find((c.db.empty() ? db_path() : c.db).string()), std::string::npos) << err;
  }
  // Nothing was made in place of a store that could not be opened.
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(DesktopProgram, StoresTrimmedKeysBesideItself) {
  // A '-' never occurs in Base64, so the key cannot turn up in the sealed value by chance.
  const RunResult run = run_headless({{"VT_API_KEY", "  k1-key  "}, {"URLHAUS_AUTH_KEY", "   "}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const fs::path secrets = box_.dir() / "config" / "secrets.json";
  ASSERT_TRUE(fs::exists(secrets));
  struct stat st {};
  ASSERT_EQ(::stat(secrets.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = read_text(secrets);
  EXPECT_EQ(text.find("k1-key"), std::string::npos) << text;
  EXPECT_NE(text.find("\"urlhaus_api_key\": null"), std::string::npos) << text;
  ::setenv("XDG_CONFIG_HOME", (box_.dir() / "home" / ".config").c_str(), 1);
  EXPECT_EQ(keystore::get_virustotal_key({}, secrets), "k1-key");
}

TEST_F(DesktopProgram, ShowsTheStoredThemeAndSwitchesThemesFromTheMenu) {
  X11Session x11;
  CTI_REQUIRE_DISPLAY(x11);
  seeded_db("INSERT INTO app_settings (key, value) VALUES ('theme', 'Terminal Green')");
  auto program = box_.start({}, display_env(), work_.path(), work_.path() / "ui.log");
  const auto window = x11.wait_for_window("Corvane CTI", 20s);
  ASSERT_TRUE(window) << read_text(work_.path() / "ui.log");
  ASSERT_TRUE(x11.wait_for_pixel(*window, 2, 2, k_terminal_green_panel, 20s));

  const WindowFacts facts = x11.facts(*window);
  EXPECT_EQ(facts.width, 1460);
  EXPECT_EQ(facts.height, 670);
  EXPECT_EQ(facts.min_width, 1100);
  EXPECT_EQ(facts.min_height, 650);
  EXPECT_EQ(facts.icon_width, 256);
  EXPECT_EQ(facts.icon_height, 256);

  // Both panels: the top bar and the body, down to the last row.
  const Capture first = x11.capture(*window);
  EXPECT_EQ(first.at(700, 2), k_terminal_green_panel);
  EXPECT_EQ(first.at(700, 400), k_terminal_green_panel);
  EXPECT_EQ(first.at(1459, 669), k_terminal_green_panel);

  // The two buttons at the right end of the top bar: "?" last, "⚙" before it.
  const int bar_y = 14;
  const auto buttons = runs_from_right(first, bar_y, k_terminal_green_panel);
  ASSERT_GE(buttons.size(), 2u);
  const auto [help_left, help_right] = buttons[0];
  const auto [gear_left, gear_right] = buttons[1];
  EXPECT_GT(help_left, 1400);

  x11.click(*window, (help_left + help_right) / 2, bar_y);
  EXPECT_TRUE(x11.wait_for_pixel(*window, 1460 - 12 - 4, 44 + 30, k_about_fill, 5s));
  // The About window now stands below the buttons too: only what the menu adds to this counts.
  const Capture before_menu = x11.capture(*window);

  // "⚙", then "Themes": the submenu lists the themes with the current one filled with slot 8.
  // The menu's top, once it shows below the button.
  x11.click(*window, (gear_left + gear_right) / 2, bar_y);
  int popup_top = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + 5s;
       popup_top == 0 && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    const Capture menu = x11.capture(*window);
    for (int y = bar_y; y < 100 && popup_top == 0; ++y) {
      if (before_menu.at(gear_right - 4, y) == k_terminal_green_panel &&
          menu.at(gear_right - 4, y) != k_terminal_green_panel) {
        popup_top = y;
      }
    }
  }
  ASSERT_GT(popup_top, 0);
  // "Themes" comes after "Check for updates" and a separator: padding 8, button 18, spacing 8,
  // separator 1, spacing 8, then the entry's 12-point row.
  x11.click(*window, gear_right - 30, popup_top + 49);
  constexpr std::uint32_t k_terminal_green_accent = 0x5AFF8C;
  int selected_top = -1;
  int selected_bottom = -1;
  int selected_x = -1;
  for (int attempt = 0; attempt < 50 && selected_top < 0; ++attempt) {
    if (attempt > 0) {
      x11.wait_for_frames(*window, 1, 100ms);
    }
    const Capture submenu = x11.capture(*window);
    for (int x = 0; x < submenu.width && selected_top < 0; x += 4) {
      for (int y = 0; y < 400; ++y) {
        // The selected tab and limit share the accent: only what the menu added counts.
        if (submenu.at(x, y) == k_terminal_green_accent && first.at(x, y) != k_terminal_green_accent) {
          // Measured at the entry's right end, clear of its text.
          while (submenu.at(x + 1, y) == k_terminal_green_accent) {
            ++x;
          }
          selected_x = x - 1;
          x = selected_x;
          selected_top = y;
          selected_bottom = y;
          while (selected_bottom + 1 < submenu.height &&
                 submenu.at(x, selected_bottom + 1) == k_terminal_green_accent) {
            ++selected_bottom;
          }
          break;
        }
      }
    }
  }
  ASSERT_GE(selected_top, 0) << "no selected theme entry";
  // "High Contrast" is the entry after "Terminal Green".
  const int pitch = selected_bottom - selected_top + 1;
  x11.click(*window, selected_x, (selected_top + selected_bottom) / 2 + pitch);
  EXPECT_TRUE(x11.wait_for_pixel(*window, 700, 400, k_high_contrast_panel, 5s));

  x11.request_close(*window);
  EXPECT_EQ(program->wait_exit(10s), 0);
  EXPECT_EQ(settings_rows(db_path()), (std::vector<std::pair<std::string, std::string>>{{"theme", "High Contrast"}}));
  for (const fs::path& dir : {work_.path(), box_.dir(), box_.dir() / "home"}) {
    EXPECT_FALSE(fs::exists(dir / "imgui.ini")) << dir;
  }
}

// Whenever the release of a click is read, be it in the last of the frames its press woke the
// program for, what it opens is drawn without waiting for more input.
TEST_F(DesktopProgram, AClickIsDrawnWhicheverFrameItsReleaseLandsIn) {
  X11Session x11;
  CTI_REQUIRE_DISPLAY(x11);
  constexpr std::uint32_t k_default_panel = 0x181818;
  seeded_db();
  auto program = box_.start({}, display_env(), work_.path(), work_.path() / "ui.log");
  const auto window = x11.wait_for_window("Corvane CTI", 20s);
  ASSERT_TRUE(window) << read_text(work_.path() / "ui.log");
  ASSERT_TRUE(x11.wait_for_pixel(*window, 2, 2, k_default_panel, 20s));
  const int bar_y = 14;
  const Capture first = x11.capture(*window);
  const auto buttons = runs_from_right(first, bar_y, k_default_panel);
  ASSERT_GE(buttons.size(), 2u);
  const auto [gear_left, gear_right] = buttons[1];
  const int column = gear_right - 4;
  const auto menu_shown = [&](const Capture& image) {
    for (int y = bar_y + 12; y < 100; ++y) {
      if (image.at(column, y) != first.at(column, y)) {
        return true;
      }
    }
    return false;
  };
  const auto wait_until_menu = [&](bool shown) {
    for (const auto deadline = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) {
      if (menu_shown(x11.capture(*window)) == shown) {
        return true;
      }
    }
    return false;
  };
  // The press wakes the program for a few frames; the release is read in each of them in turn.
  for (int hold = 0; hold <= 64; hold += 16) {
    x11.click(*window, (gear_left + gear_right) / 2, bar_y, std::chrono::milliseconds(hold));
    ASSERT_TRUE(wait_until_menu(true)) << "menu not drawn after a click held " << hold << " ms";
    x11.click(*window, 20, 300); // outside the menu, which closes it
    ASSERT_TRUE(wait_until_menu(false)) << "menu still drawn after a click beside it";
  }
  x11.request_close(*window);
  EXPECT_EQ(program->wait_exit(10s), 0);
}

TEST_F(DesktopProgram, StoredThemeNamesMatchExactly) {
  X11Session x11;
  CTI_REQUIRE_DISPLAY(x11);
  const struct {
    const char* stored; // null: no row
    std::uint32_t panel;
  } cases[] = {
      {"federal dark", 0x181818},
      {" Federal Dark", 0x181818},
      {"Federal Dark", 0x0C1220},
      {nullptr, 0x181818},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(db_path(), ec);
    auto db = seeded_db();
    if (c.stored) {
      ASSERT_TRUE(db.execute("INSERT INTO app_settings (key, value) VALUES ('theme', ?1)", std::string(c.stored)));
    }
    auto program = box_.start({}, display_env(), work_.path(), work_.path() / "ui.log");
    const auto window = x11.wait_for_window("Corvane CTI", 20s);
    ASSERT_TRUE(window);
    EXPECT_TRUE(x11.wait_for_pixel(*window, 700, 400, c.panel, 20s)) << (c.stored ? c.stored : "no row");
    x11.request_close(*window);
    EXPECT_EQ(program->wait_exit(10s), 0);
    const auto rows = settings_rows(db_path());
    EXPECT_EQ(rows.size(), c.stored ? 1u : 0u);
  }
}

} // namespace
} // namespace cti::test
