#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "db/db.hpp"
#include "db/wal_batch_vfs.hpp"
#include "sandbox.hpp"

namespace cti::db {
namespace {

std::int64_t single_int(Db& db, std::string_view sql) {
  return db.query_row(sql, [](Stmt& row) { return row.get_int(0); }).value_or(-1);
}

class WalBatch : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(wal_batch_vfs(), nullptr);
    auto opened = Db::open(path, wal_batch_vfs());
    ASSERT_TRUE(opened) << opened.error().message;
    writer.emplace(std::move(*opened));
    ASSERT_TRUE(writer->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                             "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t(v)"));
  }

  test::TempDir dir;
  const std::string path = (dir.path() / "x.db").string();
  std::optional<Db> writer;
};

// Transactions larger than the writer's cache spill frames to the log before their commit and
// read them back; a log started again is written from its beginning. Every commit reads back
// whole through a connection of the system's own layer.
TEST_F(WalBatch, WhatTheWriterCommitsReadsBackWholeElsewhere) {
  ASSERT_TRUE(writer->exec("PRAGMA cache_size = 20"));
  Db reader = *Db::open(path);
  for (int round = 0; round < 6; ++round) {
    ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 400) INSERT INTO t(v) SELECT hex(randomblob(300)) FROM n; "
                             "UPDATE t SET v = v || 'x' WHERE k % 7 = 0; COMMIT"));
    EXPECT_EQ(single_int(reader, "SELECT count(*) FROM t"), 400 * (round + 1));
    EXPECT_EQ(single_int(reader, "SELECT count(*) FROM t WHERE v LIKE '%x'"),
              single_int(*writer, "SELECT count(*) FROM t WHERE v LIKE '%x'"));
    if (round == 2) {
      ASSERT_TRUE(writer->exec("PRAGMA wal_checkpoint(RESTART)"));
    }
  }
  // What a transaction spilled to the log is seen by no one until its commit, and not after its
  // rollback.
  ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 400) INSERT INTO t(v) SELECT 'gone' || hex(randomblob(300)) FROM n"));
  EXPECT_EQ(single_int(reader, "SELECT count(*) FROM t WHERE v LIKE 'gone%'"), 0);
  ASSERT_TRUE(writer->exec("ROLLBACK"));
  EXPECT_EQ(single_int(reader, "SELECT count(*) FROM t WHERE v LIKE 'gone%'"), 0);
  EXPECT_EQ(reader.query_row("PRAGMA integrity_check", [](Stmt& row) { return row.get_text(0); }), "ok");
  writer.reset();
  // The log left by a writer that closed holds every commit.
  EXPECT_EQ(single_int(reader, "SELECT count(*) FROM t"), 2400);
}

// A reader of another connection that reads all along never sees half a commit: each commit
// moves a row's worth of total from one row to another.
TEST_F(WalBatch, AReaderMeetsOnlyWholeCommits) {
  ASSERT_TRUE(writer->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                           "INSERT INTO t(k, v) SELECT i, '100' FROM n"));
  std::atomic<bool> done = false;
  std::atomic<int> reads = 0;
  std::thread reader_thread([&] {
    Db reader = *Db::open(path);
    while (!done) {
      const auto total =
          reader.query_row("SELECT sum(CAST(v AS INTEGER)) FROM t", [](Stmt& row) { return row.get_int(0); });
      ASSERT_TRUE(total) << total.error().message;
      EXPECT_EQ(*total, 200000);
      ++reads;
    }
  });
  for (int commit = 0; commit < 300; ++commit) {
    const int from = 1 + (commit * 37) % 2000;
    const int to = 1 + (commit * 91 + 5) % 2000;
    ASSERT_TRUE(
        writer->exec("BEGIN IMMEDIATE; UPDATE t SET v = CAST(v AS INTEGER) - 7 WHERE k = " + std::to_string(from) +
                     "; UPDATE t SET v = CAST(v AS INTEGER) + 7 WHERE k = " + std::to_string(to) +
                     "; INSERT INTO t(v) VALUES ('0'); COMMIT"));
  }
  done = true;
  reader_thread.join();
  EXPECT_GT(reads, 0);
}

} // namespace
} // namespace cti::db
