#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "sandbox.hpp"

namespace cti::test {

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

  // The variables that let the program reach the test's X display.
  std::map<std::string, std::string> display_env() const {
    std::map<std::string, std::string> env{{"DISPLAY", std::getenv("DISPLAY")}};
    if (const char* auth = std::getenv("XAUTHORITY")) {
      env["XAUTHORITY"] = auth;
    }
    return env;
  }

  Sandbox box_;
  TempDir work_;
};

} // namespace cti::test
