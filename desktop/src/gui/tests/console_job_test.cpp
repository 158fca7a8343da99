#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <unistd.h>

#include "console_job_fixture.hpp"
#include "env/env.hpp"
#include "gui/console_job.hpp"
#include "paths/paths.hpp"
#include "sandbox.hpp"
#include "scoped_env.hpp"

namespace fs = std::filesystem;

namespace cti::gui {
namespace {

// A folder with a program file "tool.sh", "bin/cli", a dangling "gone.sh" and "data/ti.db",
// made the working folder for the test.
class ConsoleJob : public ::testing::Test {
protected:
  ConsoleJob() : before_(fs::current_path()) {
    for (const char* file : {"tool.sh", "bin/cli", "data/ti.db"}) {
      fs::create_directories((dir_.path() / file).parent_path());
      std::ofstream(dir_.path() / file) << "x";
    }
    fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "gone.sh");
    fs::current_path(dir_.path());
  }
  ~ConsoleJob() override { fs::current_path(before_); }

  fs::path in_dir(const char* relative) const { return fs::canonical(dir_.path()) / relative; }

  test::TempDir dir_;
  test::ScopedEnv env_;
  fs::path before_;
};

fs::path exe_dir() { return paths::executable_dir().value(); }

TEST_F(ConsoleJob, ConsoleProgramLookup) {
  const std::string not_beside =
      "CLI not found next to app: " + (exe_dir() / "corvane-ti").string() + " (or set CORVANE_TI_CLI to full path)";
  const struct {
    std::string value; // of CORVANE_TI_CLI; "<unset>" for none
    std::string found; // the path, or the failure text
    bool ok;
  } cases[] = {
      {"corvane-ti", "corvane-ti", true}, // a program name, left to the program search
      {"no-such-program", "no-such-program", true},
      {".hidden", ".hidden", true},         // a leading dot is no extension
      {"tool.sh", in_dir("tool.sh"), true}, // an extension: a file in the working folder
      {"bin/../bin/cli", in_dir("bin/cli"), true},
      {"./tool.sh", in_dir("tool.sh"), true},
      {"missing.sh", "CORVANE_TI_CLI missing: missing.sh", false},
      {"bin/none", "CORVANE_TI_CLI missing: bin/none", false},
      {"gone.sh", "CORVANE_TI_CLI missing: gone.sh", false},
      {"", not_beside, false},         // empty counts as unset
      {"\xff\xfe", not_beside, false}, // so does text that is not UTF-8
      {"<unset>", not_beside, false},
  };
  for (const auto& c : cases) {
    if (c.value == "<unset>") {
      env_.unset("CORVANE_TI_CLI");
    } else {
      env_.set("CORVANE_TI_CLI", c.value);
    }
    const auto found = resolve_cli_path();
    ASSERT_EQ(found.has_value(), c.ok) << c.value;
    EXPECT_EQ(c.ok ? found->string() : found.error().message, c.found) << c.value;
  }
}

TEST_F(ConsoleJob, DatabaseLookups) {
  env_.set("CORVANE_TI_DB", "data/../data/ti.db");
  EXPECT_EQ(resolve_db_path().value(), in_dir("data/ti.db"));
  EXPECT_EQ(job_db_path("other.db"), "data/../data/ti.db");

  env_.set("CORVANE_TI_DB", "data/none.db");
  EXPECT_EQ(resolve_db_path().error().message, "DB not found at CORVANE_TI_DB=data/none.db");

  env_.set("CORVANE_TI_DB", "");
  EXPECT_EQ(job_db_path("other.db"), "other.db");
  EXPECT_EQ(resolve_db_path().error().message,
            "CORVANE_TI_DB not set and ti.db not found next to the executable (expected: " +
                (exe_dir() / "ti.db").string() + ")");

  // Start-up pins the database it opened, as an absolute path, for every later job.
  EXPECT_EQ(pin_job_database("data/ti.db"), in_dir("data/ti.db"));
  EXPECT_EQ(env::raw("CORVANE_TI_DB"), in_dir("data/ti.db").string());
  EXPECT_EQ(resolve_db_path().value(), in_dir("data/ti.db"));

  EXPECT_EQ(db_folder("ti.db"), ".");
  EXPECT_EQ(db_folder("/srv/data/ti.db"), "/srv/data");
}

TEST(ConsoleJobText, ExitStatusAndOutput) {
  const struct {
    int code;
    std::optional<int> signal;
    std::string text;
  } cases[] = {
      {0, std::nullopt, "exit code: 0"},
      {2, std::nullopt, "exit code: 2"},
      {static_cast<int>(0x80000001U), std::nullopt, "exit code: 0x80000001"},
      {128 + SIGKILL, SIGKILL, "signal: 9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exit_status_text(ChildOutput{c.code, c.signal, "", ""}), c.text);
  }
  EXPECT_EQ(output_text(" a\xff\n"), " a\xEF\xBF\xBD\n");
}

// Every child works in the database's folder with CORVANE_TI_DB naming the database, whatever
// this program's own folder and variable.
using ConsoleChild = test::ConsoleJobFixture;

TEST_F(ConsoleChild, RunsInTheDatabaseFolderOnThatDatabase) {
  cli_.on("stats", test::StandInBehaviour().prints("report\n").complains("warning\n").exits(3));
  env_.set("CORVANE_TI_DB", "elsewhere.db");
  auto child = run_console(cli_.path(), {"stats", "--days", "3"}, db_path());
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_EQ(child->exit_code, 3);
  EXPECT_EQ(child->out, "report\n");
  EXPECT_EQ(child->err, "warning\n");
  const auto runs = cli_.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"stats", "--days", "3"}));
  EXPECT_EQ(runs[0].cwd, fs::canonical(db_path().parent_path()).string());
  EXPECT_EQ(runs[0].db, db_path().string());
}

} // namespace
} // namespace cti::gui
