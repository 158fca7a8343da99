#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "db/schema.hpp"
#include "ingest/tests/shared_writes.hpp"
#include "ingest/write_turns.hpp"
#include "sandbox.hpp"

namespace cti::ingest {
namespace {

using db::WalCheckpoint;

// A database file of a test's own, in WAL mode, with the table t(v), and the first connection to it.
struct WalFile {
  WalFile() { EXPECT_TRUE(first.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(v)")); }

  test::TempDir dir;
  std::string path = (dir.path() / "x.db").string();
  db::Db first = *db::Db::open(path);
};

// Adds 50 rows of 4000 random bytes to t: some 50 pages of the log.
constexpr std::string_view k_insert_fifty_pages =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
    "INSERT INTO t SELECT randomblob(4000) FROM n";

TEST(WriteTurns, CheckpointsEveryFourThousandPagesAndStartsTheLogAgainFromItsBound) {
  WriteTurns turns(":memory:");
  struct Step {
    int pages;
    std::optional<WalCheckpoint> due;
  };
  // clang-format off
  const std::vector<Step> steps = {
      {3000, std::nullopt}, {3999, std::nullopt}, {4000, WalCheckpoint::passive},
      {7900, std::nullopt}, {8100, WalCheckpoint::passive}, // 4000 pages since the last one
      {1200, std::nullopt},                                 // the log was started again
      {4300, WalCheckpoint::passive}, {15900, WalCheckpoint::passive}, {16000, WalCheckpoint::restart},
      {19900, std::nullopt},                                // readers kept the last one from starting it again
      {20000, WalCheckpoint::restart},                      // tried again 4000 pages on
      {480, std::nullopt},
  };
  // clang-format on
  for (const Step& step : steps) {
    EXPECT_EQ(turns.checkpoint_due(step.pages), step.due) << step.pages;
  }

  // The bound: 16,000 pages (64 MB of log), a 16th of a larger store, at most 128,000 (512 MB).
  for (const auto& [db_pages, bound] : {std::pair<std::int64_t, int>{0, 16000},
                                        {100'000, 16000},
                                        {256'000, 16000},
                                        {1'000'000, 62500},
                                        {2'048'000, 128000},
                                        {40'000'000, 128000}}) {
    EXPECT_EQ(restart_bound(WalLimits{}, db_pages), bound) << db_pages;
  }
  EXPECT_EQ(restart_bound({.restart = 500, .restart_most = 100}, 1'000'000), 500);
}

TEST(WriteTurns, EveryTurnWritesThroughTheRunsOneConnectionElseTheTasksOwn) {
  WalFile file;
  const std::string& path = file.path;
  db::Db& first_task = file.first;
  db::Db second_task = *db::Db::open(path);
  WriteTurns turns(path);
  std::vector<const db::Db*> writers;
  for (db::Db* own : {&first_task, &second_task, &first_task}) {
    ASSERT_TRUE(take(turns, *own, [&](db::Db& writer) {
      writers.push_back(&writer);
      return writer.exec("INSERT INTO t VALUES (1)").has_value();
    }));
  }
  EXPECT_NE(writers[0], &first_task);
  EXPECT_NE(writers[0], &second_task);
  EXPECT_EQ(writers, std::vector<const db::Db*>(3, writers[0]));
  EXPECT_EQ(db::query_single_int(second_task, "SELECT count(*) FROM t")->value_or(-1), 3);

  // A run whose connection cannot be opened writes on each task's own.
  WriteTurns unopened((file.dir.path() / "missing" / "x.db").string());
  ASSERT_TRUE(take(unopened, second_task, [&](db::Db& writer) {
    EXPECT_EQ(&writer, &second_task);
    return writer.exec("INSERT INTO t VALUES (2)").has_value();
  }));
  EXPECT_EQ(db::query_single_int(first_task, "SELECT count(*) FROM t")->value_or(-1), 4);
}

// Two readers whose reads overlap, so that some read is always open, as in an ingest run: they
// keep the plain checkpoint from finishing, and a writer's log would grow all along unless it is
// started again.
TEST(WriteTurns, AWriterTakingTurnsKeepsItsLogShort) {
  WalFile file;
  const std::string& path = file.path;
  db::Db& writer = file.first;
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
  // Limits far below a run's: the log is started again from 1600 pages on.
  WriteTurns turns(path, {.checkpoint = 400, .restart = 1600, .restart_retry = 100});
  std::uintmax_t largest_log = 0;
  for (int batch = 0; batch < 64; ++batch) {
    ASSERT_TRUE(take(turns, writer, [&](db::Db& turn) { return turn.exec(k_insert_fifty_pages).has_value(); }));
    largest_log = std::max(largest_log, std::filesystem::file_size(path + "-wal"));
  }
  done = true;
  first.join();
  second.join();
  EXPECT_EQ(writer.query_row("SELECT COUNT(*) FROM t", [](db::Stmt& s) { return s.get_int(0); }), 3200);
  // 1600 pages and the batch that reached them; 3200 pages (12.8 MB) went through the log.
  EXPECT_LT(largest_log, 8u * 1024 * 1024);
}

// A finished run leaves its rows in the database file and an empty log, even while a read
// begun after finish() is still open.
TEST(WriteTurns, FinishingCopiesTheLogAndEmptiesItsFile) {
  WalFile file;
  const std::string& path = file.path;
  db::Db reader = *db::Db::open(path);
  {
    // No checkpoint on the way: the whole log is left to finish().
    WriteTurns turns(path, {.checkpoint = 1'000'000, .restart = 1'000'000, .restart_retry = 1'000'000});
    for (int batch = 0; batch < 4; ++batch) {
      ASSERT_TRUE(
          take(turns, file.first, [](db::Db& writer) { return writer.exec(k_insert_fifty_pages).has_value(); }));
    }
    EXPECT_GT(std::filesystem::file_size(path + "-wal"), 200u * 4000);
    turns.finish();
    ASSERT_TRUE(reader.exec("BEGIN"));
    EXPECT_EQ(reader.query_row("SELECT COUNT(*) FROM t", [](db::Stmt& s) { return s.get_int(0); }), 200);
  }
  EXPECT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
  ASSERT_TRUE(reader.exec("COMMIT"));
  EXPECT_GT(std::filesystem::file_size(path), 200u * 4000);
}

// Tasks that come while a turn is being written wait for it, and their writes are then made
// together, in one transaction with one commit.
class SharedTurn : public ::testing::Test {
protected:
  void SetUp() override {
    db::Db setup = *db::Db::open(path);
    ASSERT_TRUE(setup.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(v INTEGER)"));
  }

  // Starts `tasks` tasks that each insert their number, while the first turn is held until
  // they all wait for the next; `second` is what each task's write does after its insert.
  void run_held_turn(int tasks, const std::function<bool(db::Db&, int)>& second) {
    db::Db first_own = *db::Db::open(path);
    std::thread first([&] {
      results.push_back(take(turns, first_own, [&](db::Db& writer) {
        held = true;
        // The others are all waiting for their turn before this one ends.
        while (waiting < tasks) {
          std::this_thread::yield();
        }
        // A task's wait begins just after it counts itself in; let those waits begin.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return writer.exec("INSERT INTO t VALUES (0)").has_value();
      }));
    });
    std::vector<std::thread> others;
    std::vector<Result<void>> their(static_cast<std::size_t>(tasks));
    for (int task = 1; task <= tasks; ++task) {
      others.emplace_back([&, task] {
        db::Db own = *db::Db::open(path);
        while (!held) {
          std::this_thread::yield();
        }
        ++waiting;
        their[static_cast<std::size_t>(task - 1)] = take(turns, own, [&, task](db::Db& writer) {
          return writer.exec("INSERT INTO t VALUES (" + std::to_string(task) + ")").has_value() && second(writer, task);
        });
      });
    }
    for (auto& other : others) {
      other.join();
    }
    first.join();
    results.insert(results.end(), their.begin(), their.end());
  }

  std::string values() {
    db::Db db = *db::Db::open(path);
    return *db.query_row("SELECT group_concat(v, ',') FROM (SELECT v FROM t ORDER BY rowid)",
                         [](db::Stmt& row) { return row.get_text(0); });
  }

  test::TempDir dir;
  const std::string path = (dir.path() / "x.db").string();
  WriteTurns turns{path};
  std::atomic<bool> held = false;
  std::atomic<int> waiting = 0;
  std::vector<Result<void>> results;
};

TEST_F(SharedTurn, TasksWaitingForATurnShareOneCommit) {
  int commits = 0;
  run_held_turn(4, [&](db::Db& writer, int task) {
    if (task == 1) {
      sqlite3_commit_hook(
          writer.raw(),
          [](void* count) {
            ++*static_cast<int*>(count);
            return 0;
          },
          &commits);
    }
    return true;
  });
  EXPECT_EQ(commits, 1); // the hook was set in the shared turn, whose commit it saw
  EXPECT_EQ(results.size(), 5u);
  for (const auto& result : results) {
    EXPECT_TRUE(result);
  }
  const std::string stored = values();
  EXPECT_EQ(stored.substr(0, 2), "0,");
  EXPECT_EQ(stored.size(), std::string("0,1,2,3,4").size());
}

TEST_F(SharedTurn, AWriteThatLosesTheTransactionHasEveryWriteOfTheTurnMadeAgain) {
  bool lost_once = false;
  run_held_turn(3, [&](db::Db& writer, int task) {
    if (task == 2 && !lost_once) {
      lost_once = true;
      (void)writer.exec("ROLLBACK"); // as the engine does on an I/O error
      return false;
    }
    return true;
  });
  for (const auto& result : results) {
    EXPECT_TRUE(result);
  }
  std::string stored = values();
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, ",,,0123"); // each task's row once
}

// A write whose every try costs the transaction (a full disk, a failing device) is given up
// after a bound, with which write it was and why, where it was once tried for ever.
TEST(WriteTogether, AWriteThatKeepsLosingTheTransactionIsGivenUpWithItsPlaceAndTheReason) {
  WalFile file;
  ASSERT_TRUE(file.first.exec(
      "CREATE TABLE lost(v); "
      "CREATE TRIGGER lose BEFORE INSERT ON lost BEGIN SELECT RAISE(ROLLBACK, 'the disk is gone'); END"));
  int tries = 0;
  FunctionWrite keeps([](db::Db& db) { return db.exec("INSERT INTO t VALUES (1)").has_value(); });
  FunctionWrite loses([&tries](db::Db& db) {
    ++tries;
    (void)db.exec("INSERT INTO lost VALUES (1)"); // the engine rolls the transaction back
    return db.in_transaction();
  });
  SharedWrite* const writes[] = {&keeps, &loses};
  const Result<void> written = write_together(file.first, writes);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "write 2 of 2 in the transaction lost it 8 times, the last to: the disk is gone");
  EXPECT_EQ(tries, 8);
  EXPECT_EQ(db::query_single_int(file.first, "SELECT count(*) FROM t")->value_or(-1), 0);
  EXPECT_FALSE(file.first.in_transaction());
}

// Once the store's items are reset under the run, every later turn fails without writing, as a
// full disk fails them: the run stops handing writes and ends with it.
TEST(WriteTurns, ATurnAfterTheItemsWereResetFailsAndWritesNothing) {
  WalFile file;
  WriteTurns turns(file.path);
  const auto insert = [](db::Db& writer) { return writer.exec("INSERT INTO t VALUES (1)").has_value(); };
  ASSERT_TRUE(take(turns, file.first, insert));
  ASSERT_TRUE(db::advance_item_generation(file.first));
  for (int turn = 0; turn < 2; ++turn) {
    const Result<void> written = take(turns, file.first, insert);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "the database was reset while this run wrote to it");
    EXPECT_EQ(written.error().fault, Fault::storage);
  }
  EXPECT_EQ(db::query_single_int(file.first, "SELECT count(*) FROM t")->value_or(-1), 1);
}

// A task hands its writes over while another task's turn is being written and goes on; they are
// made together in the next turn.
TEST_F(SharedTurn, AHandedWriteLetsTheTaskGoOnUntilItWaits) {
  db::Db first_own = *db::Db::open(path);
  std::atomic<bool> release = false;
  std::thread first([&] {
    results.push_back(take(turns, first_own, [&](db::Db& writer) {
      held = true;
      while (!release) {
        std::this_thread::yield();
      }
      return writer.exec("INSERT INTO t VALUES (0)").has_value();
    }));
  });
  while (!held) {
    std::this_thread::yield();
  }
  db::Db own = *db::Db::open(path);
  FunctionWrite second([](db::Db& writer) { return writer.exec("INSERT INTO t VALUES (1)").has_value(); });
  FunctionWrite third([](db::Db& writer) { return writer.exec("INSERT INTO t VALUES (2)").has_value(); });
  {
    WriteTurns::Handed handed;
    turns.hand(handed, own, second); // returns while the first turn is still held
    WriteTurns::Handed dropped;
    turns.hand(dropped, own, third);
    EXPECT_EQ(db::query_single_int(own, "SELECT count(*) FROM t")->value_or(-1), 0);
    release = true;
    EXPECT_TRUE(turns.wait(handed));
    // `dropped` is never waited for: leaving the scope waits for its turn.
  }
  first.join();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results.front());
  EXPECT_EQ(values(), "0,1,2");
}

// The run's writer makes a handed write while the task is busy with something else.
TEST_F(SharedTurn, AHandedWriteIsMadeWithoutTheTaskWaiting) {
  db::Db own = *db::Db::open(path);
  FunctionWrite write([](db::Db& writer) { return writer.exec("INSERT INTO t VALUES (5)").has_value(); });
  WriteTurns::Handed handed;
  turns.hand(handed, own, write);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (db::query_single_int(own, "SELECT count(*) FROM t")->value_or(-1) == 0 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(values(), "5");
  EXPECT_TRUE(turns.wait(handed));
}

TEST_F(SharedTurn, AnExceptionInATurnIsThrownToEachTaskOfIt) {
  db::Db own = *db::Db::open(path);
  EXPECT_THROW((void)take(turns, own, [](db::Db&) -> bool { throw std::bad_alloc(); }), std::bad_alloc);
  // The turn is free again, and what the failed turn began is rolled back.
  ASSERT_TRUE(take(turns, own, [](db::Db& writer) { return writer.exec("INSERT INTO t VALUES (9)").has_value(); }));
  EXPECT_EQ(values(), "9");
}

} // namespace
} // namespace cti::ingest
