#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ingest/write_turns.hpp"
#include "sandbox.hpp"

namespace cti::ingest {
namespace {

using db::WalCheckpoint;

TEST(WriteTurns, CheckpointsEveryFourThousandPagesAndStartsTheLogAgainFromSixteenThousand) {
  WriteTurns turns(":memory:");
  struct Step {
    int pages;
    std::optional<WalCheckpoint> due;
  };
  // clang-format off
  const std::vector<Step> steps = {
      {600, std::nullopt}, {3999, std::nullopt}, {4000, WalCheckpoint::passive},
      {7900, std::nullopt}, {8100, WalCheckpoint::passive}, // 4000 pages since the last one
      {1200, std::nullopt},                                 // the log was started again
      {5200, WalCheckpoint::passive}, {16000, WalCheckpoint::restart},
      {16400, WalCheckpoint::restart},                      // readers kept the last one from starting it again
      {480, std::nullopt},
  };
  // clang-format on
  for (const Step& step : steps) {
    EXPECT_EQ(turns.checkpoint_due(step.pages), step.due) << step.pages;
  }
}

TEST(WriteTurns, EveryTurnWritesThroughTheRunsOneConnectionElseTheTasksOwn) {
  test::TempDir dir;
  const std::string path = (dir.path() / "x.db").string();
  db::Db first_task = *db::Db::open(path);
  ASSERT_TRUE(first_task.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(v)"));
  db::Db second_task = *db::Db::open(path);
  WriteTurns turns(path);
  std::vector<const db::Db*> writers;
  for (db::Db* own : {&first_task, &second_task, &first_task}) {
    ASSERT_TRUE(turns.take(*own, [&](db::Db& writer) {
      writers.push_back(&writer);
      return writer.exec("INSERT INTO t VALUES (1)");
    }));
  }
  EXPECT_NE(writers[0], &first_task);
  EXPECT_NE(writers[0], &second_task);
  EXPECT_EQ(writers, std::vector<const db::Db*>(3, writers[0]));
  EXPECT_EQ(db::query_single_int(second_task, "SELECT count(*) FROM t")->value_or(-1), 3);

  // A run whose connection cannot be opened writes on each task's own.
  WriteTurns unopened((dir.path() / "missing" / "x.db").string());
  ASSERT_TRUE(unopened.take(second_task, [&](db::Db& writer) {
    EXPECT_EQ(&writer, &second_task);
    return writer.exec("INSERT INTO t VALUES (2)");
  }));
  EXPECT_EQ(db::query_single_int(first_task, "SELECT count(*) FROM t")->value_or(-1), 4);
}

// Two readers whose reads overlap, so that some read is always open, as in an ingest run: they
// keep the plain checkpoint from finishing, and a writer's log would grow all along unless it is
// started again.
TEST(WriteTurns, AWriterTakingTurnsKeepsItsLogShort) {
  test::TempDir dir;
  const std::string path = (dir.path() / "x.db").string();
  db::Db writer = *db::Db::open(path);
  ASSERT_TRUE(writer.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(v BLOB)"));
  std::atomic<bool> done = false;
  const auto read = [&path, &done] {
    db::Db db = *db::Db::open(path);
    while (!done) {
      (void)db.exec("BEGIN; SELECT max(rowid) FROM t");
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      (void)db.exec("COMMIT");
    }
  };
  std::thread first(read);
  std::thread second(read);
  WriteTurns turns(path);
  std::uintmax_t largest_log = 0;
  for (int batch = 0; batch < 640; ++batch) {
    ASSERT_TRUE(turns.take(writer, [&](db::Db& turn) {
      return turn.exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
                       "INSERT INTO t SELECT randomblob(4000) FROM n; COMMIT");
    }));
    largest_log = std::max(largest_log, std::filesystem::file_size(path + "-wal"));
  }
  done = true;
  first.join();
  second.join();
  EXPECT_EQ(writer.query_row("SELECT COUNT(*) FROM t", [](db::Stmt& s) { return s.get_int(0); }), 32000);
  // 16000 pages and the batch that reached them; 32000 pages (128 MB) went through the log.
  EXPECT_LT(largest_log, 80u * 1024 * 1024);
}

} // namespace
} // namespace cti::ingest
