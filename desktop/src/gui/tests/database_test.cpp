/*
 * Checks open_database, which opens only a file that already exists and passes the engine's own
 * message on for anything else. Also checks interrupt_when_set, whose set flag ends a running
 * statement with "interrupted", while a cleared flag lets the connection run again.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/database.hpp"
#include "sandbox.hpp"

namespace cti::gui {
namespace {

TEST(OpenDatabase, OpensAnExistingFileAndNeverMakesOne) {
  test::TempDir dir;
  const auto path = dir.path() / "ti.db";
  const auto missing = open_database(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "DB not found at " + path.string());
  // The failed open must leave no empty database file behind.
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_TRUE(db::Db::open(path.string())->exec("CREATE TABLE t(v)"));
  auto db = open_database(path);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_TRUE(db->exec("INSERT INTO t VALUES (1)"));

  // Something that is there but no database file keeps the engine's own failure.
  const auto folder = open_database(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "unable to open database file");
}

TEST(InterruptWhenSet, EndsAStatementThatWouldRunForever) {
  auto db = db::Db::open(":memory:");
  std::atomic<bool> stop{true};
  interrupt_when_set(*db, stop);
  // The recursive count has no end of its own, so query_row returns only because the set flag
  // interrupts it.
  const auto endless = db->query_row("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n) "
                                     "SELECT count(*) FROM n",
                                     [](db::Stmt& row) { return row.get_int(0); });
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message, "interrupted");
  // Clearing the flag is enough for the next statement on the same connection to succeed.
  stop = false;
  EXPECT_EQ(db->query_row("SELECT 1", [](db::Stmt& row) { return row.get_int(0); }).value(), 1);
}

} // namespace
} // namespace cti::gui
