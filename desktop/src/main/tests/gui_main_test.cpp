#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gui/tests/shell_on_file.hpp"
#include "main/first_screen.hpp"
#include "main/gui_main.hpp"
#include "sandbox.hpp"

namespace fs = std::filesystem;

namespace cti::main {

namespace {

// Runs with CORVANE_TI_DB set to `db`, restoring the environment afterwards.
class GuiMain : public ::testing::Test {
protected:
  void use_db(const fs::path& db) { ::setenv("CORVANE_TI_DB", db.c_str(), 1); }
  ~GuiMain() override { ::unsetenv("CORVANE_TI_DB"); }

  // The program's entry with `window` in the window's place, its report in `err`: its exit
  // status, once it is checked that the window was reached.
  static int run_window(const WindowRunner& window, std::ostringstream& err) {
    bool ran = false;
    const int status = run_gui_main(
        [&](const WindowOptions& options, TiApp& app) -> Result<void> {
          ran = true;
          return window(options, app);
        },
        err, "https://releases.test.invalid");
    EXPECT_TRUE(ran);
    return status;
  }

  test::TempDir dir_;
};

TEST_F(GuiMain, IconIsTheBuiltInSquare) {
  auto icon = load_window_icon();
  ASSERT_TRUE(icon) << icon.error().message;
  EXPECT_EQ(icon->width, 256u);
  EXPECT_EQ(icon->height, 256u);
  EXPECT_EQ(icon->rgba.size(), 256u * 256u * 4u);
  const unsigned char not_png[] = {'n', 'o'};
  EXPECT_FALSE(decode_icon(not_png));
}

TEST_F(GuiMain, RunnerFailureIsOneLineAndExitZero) {
  use_db(dir_.path() / "ti.db");
  std::ostringstream err;
  const int status = run_window(
      [&](const WindowOptions& options, TiApp& app) -> Result<void> {
        EXPECT_EQ(options.title, "Corvane CTI");
        EXPECT_EQ(options.min_width, 1100);
        EXPECT_EQ(app.shell.palette.name, "Legacy Dark");
        EXPECT_EQ(app.lists.ioc_limit, 100);
        EXPECT_EQ(app.update.release_base_url, "https://releases.test.invalid");
        return tl::unexpected(Error{"no display", {"X11: the DISPLAY environment variable is missing"}});
      },
      err);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err.str(), "GUI runner failed: no display: X11: the DISPLAY environment variable is missing\n");
}

// A database that cannot be opened (a missing folder, a folder) leaves the app without a
// connection and with the failure naming the path; the window shows it (frame_view_test), no
// other file is opened in its place, and the program ends with the report once it is closed.
TEST_F(GuiMain, AnOpenFailureIsShownInTheWindowWithoutAStore) {
  const fs::path folder = dir_.path() / "folder";
  fs::create_directory(folder);
  for (const fs::path& db : {dir_.path() / "missing" / "ti.db", folder}) {
    use_db(db);
    std::ostringstream err;
    const int status = run_window(
        [&](const WindowOptions&, TiApp& app) -> Result<void> {
          EXPECT_TRUE(app.start_failure);
          EXPECT_FALSE(app.shell.conn);
          EXPECT_EQ(app.shell.palette.name, "Legacy Dark");
          EXPECT_EQ(err.str(), ""); // nothing is said before the window closes
          return {};
        },
        err);
    EXPECT_EQ(status, 1) << db;
    EXPECT_EQ(err.str(), "Error: open " + db.string() + "\n\nCaused by:\n    unable to open database file\n");
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
  EXPECT_TRUE(fs::is_empty(folder));
}

// The window opens before the lists are read: start-up reads none, and the first screen is read
// once the window shows, fifty rows of each list with the count of all items.
TEST_F(GuiMain, FirstScreenHoldsFiftyRowsOfEachList) {
  use_db(dir_.path() / "ti.db");
  {
    auto app = start_app();
    ASSERT_TRUE(app->shell.conn);
    ASSERT_TRUE(app->shell.conn->exec(
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 60) "
        "INSERT INTO items (source, source_url, item_url) SELECT 's', 'u', 'https://x/' || k FROM n;"
        "INSERT INTO iocs (item_id, type, value) SELECT id, 'domain', 'd' || id || '.example' FROM items;"
        "INSERT INTO app_settings (key, value) VALUES ('theme', 'Corvane Ember');"));
  }
  const auto started = start_app();
  TiApp& app = *started;
  EXPECT_TRUE(app.lists.item_rows.empty() && app.lists.ioc_rows.empty());
  EXPECT_EQ(app.lists.item_total, 0);
  EXPECT_EQ(app.shell.palette.name, "Corvane Ember");
  EXPECT_EQ(app.shell.db_path, dir_.path() / "ti.db");

  start_first_screen(app);
  EXPECT_EQ(gui::running_notes(app.shell.jobs), std::vector<std::string>{"Loading…"});
  gui::settle({&app.first_screen});
  EXPECT_EQ(app.lists.item_rows.size(), 50u);
  EXPECT_EQ(app.lists.ioc_rows.size(), 50u);
  EXPECT_TRUE(app.lists.items_read.running()); // the count follows
  gui::settle({&app.lists.items_read});
  EXPECT_EQ(app.lists.item_total, 60);
  EXPECT_TRUE(app.actors.rows.empty());
  EXPECT_FALSE(app.start_failure);
}

// A first read that fails is shown in the window, which stays; once it is closed the program
// ends with the error, naming the database, and status 1.
TEST_F(GuiMain, AFailedFirstReadStaysInTheWindowAndEndsTheProgramWithItsError) {
  const fs::path db = dir_.path() / "ti.db";
  use_db(db);
  {
    auto app = start_app();
    ASSERT_TRUE(app->shell.conn);
    ASSERT_TRUE(app->shell.conn->exec("INSERT INTO items (source, source_url, item_url) VALUES ('s', 'u', x'00ff')"));
  }
  std::ostringstream err;
  const int status = run_window(
      [&](const WindowOptions&, TiApp& app) -> Result<void> {
        start_first_screen(app);
        gui::settle({&app.first_screen});
        EXPECT_TRUE(app.start_failure);
        EXPECT_EQ(err.str(), ""); // nothing is said before the window closes
        return {};
      },
      err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.str(), "Error: Invalid column type Blob at index: 2, name: url: " + db.string() + "\n");
}

// A file that is no database, or one locked past the wait, fails the schema: start-up goes on to
// the window, which shows the failure (frame_view_test), and the program ends with it.
TEST_F(GuiMain, ASchemaThatCannotRunIsShownInTheWindow) {
  const fs::path junk = dir_.path() / "junk.db";
  std::ofstream(junk) << std::string(4096, 'x') << std::flush;
  const fs::path locked = dir_.path() / "locked.db";
  auto holder = db::Db::open(locked.string());
  ASSERT_TRUE(holder && holder->exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; CREATE TABLE t (x);"));
  db::LockWaitPolicy short_wait;
  short_wait.limit = std::chrono::milliseconds(50);
  db::set_lock_wait_policy(short_wait);
  const struct {
    fs::path db;
    std::string report_starts;
  } cases[] = {
      {junk, "Error: file is not a database: "},
      {locked, "Error: database is locked"},
  };
  for (const auto& c : cases) {
    use_db(c.db);
    std::ostringstream err;
    const int status = run_window(
        [&](const WindowOptions&, TiApp& app) -> Result<void> {
          EXPECT_TRUE(app.start_failure);
          EXPECT_EQ(app.shell.palette.name, "Legacy Dark");
          return {};
        },
        err);
    EXPECT_EQ(status, 1) << c.db;
    EXPECT_TRUE(err.str().starts_with(c.report_starts)) << err.str();
    EXPECT_TRUE(err.str().ends_with(": " + c.db.string() + "\n")) << err.str();
  }
  db::set_lock_wait_policy({});
}

} // namespace
} // namespace cti::main
