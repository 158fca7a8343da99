#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "sandbox.hpp"
#include "scoped_env.hpp"
#include "stand_in_cli.hpp"

namespace cti::test {

// For tests of the desktop program's console-program jobs: a database with the main schema in
// a folder of its own, and the stand-in console program named by CORVANE_TI_CLI, with
// CORVANE_TI_DB set to the database as the program's start-up sets it. The environment is put
// back afterwards.
class ConsoleJobFixture : public ::testing::Test {
protected:
  ConsoleJobFixture() : cli_(dir_.path()) {
    std::filesystem::create_directories(db_path().parent_path());
    auto db = db::Db::open(db_path().string());
    EXPECT_TRUE(db && db::init_schema(*db));
    env_.set("CORVANE_TI_CLI", cli_.path().string());
    env_.set("CORVANE_TI_DB", db_path().string());
  }

  std::filesystem::path db_path() const { return dir_.path() / "data" / "ti.db"; }

  // Runs `sql` on the database.
  void seed(std::string_view sql) {
    auto db = db::Db::open(db_path().string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(sql));
  }

  TempDir dir_;
  StandInCli cli_;
  ScopedEnv env_;
};

} // namespace cti::test
