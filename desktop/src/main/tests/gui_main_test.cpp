#include <gtest/gtest.h>

#include <cstdlib>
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
  bool ran = false;
  const int status = run_gui_main(
      [&](const WindowOptions& options, TiApp& app) -> Result<void> {
        ran = true;
        EXPECT_EQ(options.title, "Corvane CTI");
        EXPECT_EQ(options.min_width, 1100);
        EXPECT_EQ(app.shell.palette.name, "Legacy Dark");
        EXPECT_EQ(app.lists.ioc_limit, 100);
        EXPECT_EQ(app.update.release_base_url, "https://releases.test.invalid");
        return tl::unexpected(Error{"no display", {"X11: the DISPLAY environment variable is missing"}});
      },
      err, "https://releases.test.invalid");
  EXPECT_TRUE(ran);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err.str(), "GUI runner failed: no display: X11: the DISPLAY environment variable is missing\n");
}

TEST_F(GuiMain, OpenFailureNamesThePathBeforeAnyWindow) {
  const fs::path db = dir_.path() / "missing" / "ti.db";
  use_db(db);
  std::ostringstream err;
  const int status = run_gui_main(
      [](const WindowOptions&, TiApp&) -> Result<void> {
        ADD_FAILURE() << "the window must not open";
        return {};
      },
      err, "https://releases.test.invalid");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.str(), "Error: open " + db.string() + "\n\nCaused by:\n    unable to open database file\n");
}

// The window opens before the lists are read: start-up reads none, and the first screen is read
// once the window shows, fifty rows of each list with the count of all items.
TEST_F(GuiMain, FirstScreenHoldsFiftyRowsOfEachList) {
  use_db(dir_.path() / "ti.db");
  {
    auto app = start_app();
    ASSERT_TRUE(app);
    ASSERT_TRUE((*app)->shell.conn.exec(
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 60) "
        "INSERT INTO items (source, source_url, item_url) SELECT 's', 'u', 'https://x/' || k FROM n;"
        "INSERT INTO iocs (item_id, type, value) SELECT id, 'domain', 'd' || id || '.example' FROM items;"
        "INSERT INTO app_settings (key, value) VALUES ('theme', 'Corvane Ember');"));
  }
  auto started = start_app();
  ASSERT_TRUE(started);
  TiApp& app = **started;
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

// A first read that fails ends the program with its error once the window has closed.
TEST_F(GuiMain, AFailedFirstReadEndsTheProgramWithItsError) {
  use_db(dir_.path() / "ti.db");
  {
    auto app = start_app();
    ASSERT_TRUE(app);
    ASSERT_TRUE((*app)->shell.conn.exec("INSERT INTO items (source, source_url, item_url) VALUES ('s', 'u', x'00ff')"));
  }
  std::ostringstream err;
  const int status = run_gui_main(
      [](const WindowOptions&, TiApp& app) -> Result<void> {
        start_first_screen(app);
        gui::settle({&app.first_screen});
        EXPECT_TRUE(app.start_failure);
        return {};
      },
      err, "https://releases.test.invalid");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.str(), "Error: Invalid column type Blob at index: 2, name: url\n");
}

} // namespace
} // namespace cti::main
