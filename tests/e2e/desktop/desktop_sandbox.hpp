#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "env/env.hpp"
#include "sandbox.hpp"

// In a test's SetUp or body: when `x11` reached no X display, fails the test under CI (the
// variable CI set, as CI systems set it) and skips it elsewhere, saying why. A desktop test
// never passes without having run.
#define CTI_REQUIRE_DISPLAY(x11)                                                                                       \
  do {                                                                                                                 \
    if (!(x11).connected()) {                                                                                          \
      if (::cti::env::non_empty("CI")) {                                                                               \
        FAIL() << "no X display, and CI is set: this desktop test cannot run (is Xvfb there?)";                        \
      }                                                                                                                \
      GTEST_SKIP() << "no X display: the desktop tests run under Xvfb or on a desktop session";                        \
    }                                                                                                                  \
  } while (false)

namespace cti::test {

// The variables that let the program reach the test's X display, and a cache folder shared by
// the desktop tests: the font atlas the first start of a build keeps there spares the others
// building it, as it spares a user's later starts.
inline std::map<std::string, std::string> display_env() {
  std::map<std::string, std::string> vars{{"DISPLAY", env::raw("DISPLAY").value_or("")},
                                          {"XDG_CACHE_HOME", CTI_E2E_OUTPUT_DIR "/cache"}};
  if (const auto auth = env::raw("XAUTHORITY")) {
    vars["XAUTHORITY"] = *auth;
  }
  return vars;
}

// A sandbox with corvane-ti-ui and a work folder, the program's current folder, that holds
// its default database `ti.db`.
class DesktopSandbox : public ::testing::Test {
protected:
  DesktopSandbox() : box_(SandboxOptions{.program = "corvane-ti-ui", .with_config = false}) {}

  std::filesystem::path db_path() const { return work_.path() / "ti.db"; }

  // Creates `ti.db` with the main schema and runs `sql` on it.
  db::Db create_db(std::string_view sql) {
    auto db = db::Db::open(db_path().string());
    EXPECT_TRUE(db);
    EXPECT_TRUE(db::init_schema(*db));
    EXPECT_TRUE(db->exec(sql));
    return std::move(*db);
  }

  Sandbox box_;
  TempDir work_;
};

} // namespace cti::test
