#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <sqlite3.h>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "db/statistics.hpp"
#include "sandbox.hpp"

namespace cti::db {
namespace {

class StatisticsTest : public ::testing::Test {
protected:
  Db open() {
    auto db = Db::open(path_);
    EXPECT_TRUE(db) << db.error().message;
    return std::move(*db);
  }

  void add_items(Db& db, int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(db.execute("INSERT INTO items(source, source_url, item_url) VALUES ('s', 'u', ?1)",
                             "https://a.example/" + std::to_string(next_++)));
    }
  }

  // The item count that the statistics record, or "none".
  std::string recorded_items(Db& db) {
    auto stat = query_single_text(db, "SELECT stat FROM sqlite_stat1 WHERE tbl = 'items' LIMIT 1");
    if (!stat) {
      return "none"; // no sqlite_stat1 table yet
    }
    return stat->has_value() ? stat->value().substr(0, stat->value().find(' ')) : "none";
  }

  test::TempDir dir_;
  std::string path_ = (dir_.path() / "ti.db").string();
  int next_ = 0;
};

TEST_F(StatisticsTest, TablesAreAnalysedWhenTheirRowCountHasDoubledOrHalved) {
  Db db = open();
  ASSERT_TRUE(init_schema(db));
  ASSERT_TRUE(refresh_statistics(db)); // empty tables: nothing to record
  EXPECT_EQ(recorded_items(db), "none");

  add_items(db, 10);
  ASSERT_TRUE(refresh_statistics(db));
  EXPECT_EQ(recorded_items(db), "10");

  add_items(db, 10); // 20: not more than twice as many
  ASSERT_TRUE(refresh_statistics(db));
  EXPECT_EQ(recorded_items(db), "10");

  add_items(db, 1);
  ASSERT_TRUE(refresh_statistics(db));
  EXPECT_EQ(recorded_items(db), "21");

  // Retention deletes the oldest items; fewer than half are left.
  ASSERT_TRUE(db.execute("DELETE FROM items WHERE id <= 11"));
  ASSERT_TRUE(refresh_statistics(db));
  EXPECT_EQ(recorded_items(db), "10");

  // After reset-db the item tables are missing until the next start-up.
  ASSERT_TRUE(db.exec("DROP TABLE iocs; DROP TABLE items;"));
  EXPECT_TRUE(refresh_statistics(db));
}

TEST_F(StatisticsTest, AnotherProgramsWriteLeavesTheRefreshToALaterCommand) {
  Db db = open();
  ASSERT_TRUE(init_schema(db));
  add_items(db, 10);
  Db other = open();
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE; INSERT INTO tags(name, kind) VALUES ('held', 'custom')"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(refresh_statistics(db));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(k_busy_timeout_ms));
  EXPECT_EQ(recorded_items(db), "none");
  // The connection's other writes wait for the lock as before.
  const std::chrono::milliseconds usual(k_busy_timeout_ms);
  EXPECT_EQ(db.exchange_lock_wait_limit(usual), usual);
  ASSERT_TRUE(other.exec("COMMIT"));
  ASSERT_TRUE(refresh_statistics(db));
  EXPECT_EQ(recorded_items(db), "10");
}

// Every command that changed the store asks: on a large store whose counts still hold, the
// question reads the ends of each table, not its rows.
TEST_F(StatisticsTest, AStoreWhoseCountsHoldIsReadOnlyAtTheEndsOfItsTables) {
  {
    Db db = open();
    ASSERT_TRUE(init_schema(db));
    add_items(db, 1);
    ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
                        "INSERT INTO iocs(item_id, type, value) SELECT 1, 'domain', 'host' || i || '.example' FROM n"));
    ASSERT_TRUE(refresh_statistics(db));
  }
  Db db = open(); // its cache is empty: each page it needs is read
  ASSERT_TRUE(refresh_statistics(db));
  int read = 0;
  int highest = 0;
  ASSERT_EQ(sqlite3_db_status(db.raw(), SQLITE_DBSTATUS_CACHE_MISS, &read, &highest, 0), SQLITE_OK);
  EXPECT_LT(read, 100) << read; // reading every IOC takes some 200 pages
}

TEST_F(StatisticsTest, DataVersionMovesWhenAnotherConnectionCommits) {
  Db db = open();
  ASSERT_TRUE(init_schema(db));
  const std::int64_t before = data_version(db).value();
  add_items(db, 1); // this connection's own changes leave it
  EXPECT_EQ(data_version(db).value(), before);
  Db other = open();
  add_items(other, 1);
  EXPECT_NE(data_version(db).value(), before);
}

} // namespace
} // namespace cti::db
