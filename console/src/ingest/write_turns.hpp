#pragma once

#include <mutex>
#include <optional>

#include "db/db.hpp"

namespace cti::ingest {

// The turns that the per-feed tasks of one run take at the database's write lock, and the
// checkpoints of its write-ahead log between their writes. A task waiting for its turn sleeps
// until the turn is free, instead of polling the database's lock as a connection's busy handler
// does (writers of other processes still meet that). The log is checkpointed by one writer at a
// time, after its turn, each time it has grown by 4000 pages (16 MB), and from 16000 pages on it
// is started again from its beginning: the tasks write all run long, and a log that keeps growing
// makes every read search more of it.
class WriteTurns {
public:
  // Runs `write`, one write transaction on `db` (a connection on which track_wal was called), in
  // turn with the other tasks, then the checkpoint that has become due, if any.
  template <class Write> auto take(db::Db& db, const Write& write) {
    std::optional<db::WalCheckpoint> due;
    auto written = [&] {
      std::lock_guard turn(mutex_);
      auto result = write();
      due = checkpoint_due(db.wal_pages());
      return result;
    }();
    if (due) {
      db.checkpoint_wal(*due);
    }
    return written;
  }

  // The checkpoint a log of `pages` pages calls for, given those made before (take asks it in turn).
  std::optional<db::WalCheckpoint> checkpoint_due(int pages);

private:
  std::mutex mutex_;
  int checkpointed_at_ = 0; // the log's size at the last checkpoint
};

} // namespace cti::ingest
