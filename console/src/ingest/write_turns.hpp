#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "db/db.hpp"

namespace cti::ingest {

// The turns that the per-feed tasks of one run take at writing the database, and the checkpoints
// of its write-ahead log between their writes. The writes go through one connection of the run,
// opened at the first turn: a task waiting for its turn sleeps until the turn is free, instead of
// polling the database's lock as a connection's busy handler does (writers of other processes
// still meet that), and the pages the writes go through stay in that connection's cache from one
// item to the next, where a connection of each task would read them all again after every other
// task's write. The log is checkpointed by one task at a time, on its own connection, after its
// turn, each time the log has grown by 4000 pages (16 MB), and from 16000 pages on it is started
// again from its beginning: the tasks write all run long, and a log that keeps growing makes
// every read search more of it.
class WriteTurns {
public:
  // The turns of a run on the database at `db_path`.
  explicit WriteTurns(std::string db_path) : db_path_(std::move(db_path)) {}

  // Runs `write` with the run's connection (else `own`, when that cannot be opened), one write
  // transaction, in turn with the other tasks, then the checkpoint that has become due, if any,
  // on `own`, the calling task's connection to the same database.
  template <class Write> auto take(db::Db& own, const Write& write) {
    std::optional<db::WalCheckpoint> due;
    auto written = [&] {
      std::lock_guard turn(mutex_);
      db::Db& writer = writer_or(own);
      auto result = write(writer);
      due = checkpoint_due(writer.wal_pages());
      return result;
    }();
    if (due) {
      own.checkpoint_wal(*due);
    }
    return written;
  }

  // The checkpoint a log of `pages` pages calls for, given those made before (take asks it in turn).
  std::optional<db::WalCheckpoint> checkpoint_due(int pages);

private:
  // The run's connection, opened on the first call; `own` when it cannot be opened or given the
  // schema. Called in turn.
  db::Db& writer_or(db::Db& own);

  std::string db_path_;
  std::mutex mutex_;
  std::optional<db::Db> writer_;
  bool writer_failed_ = false;
  int checkpointed_at_ = 0; // the log's size at the last checkpoint
};

} // namespace cti::ingest
