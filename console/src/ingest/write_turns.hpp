#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/db.hpp"

namespace cti::ingest {

// One task's writes in a write transaction that it may share with other tasks' writes: makes
// its rows on `db`, in the transaction, and says whether the transaction is still open (false
// when a failure cost it: the engine rolled it back, and every write of it is made again).
using SharedWrite = std::function<bool(db::Db&)>;

// Begins a write transaction on `db`, makes `writes` in it in their order and commits; a write
// that loses the transaction has it begun again and every write made again. Gives the error of
// beginning or of the commit.
Result<void> write_together(db::Db& db, std::span<const SharedWrite* const> writes);

// When the log is checkpointed, in pages: each time it has grown by `checkpoint` pages, and
// from `restart` pages on it is started again; a restart that found readers still in the log
// is tried again `restart_retry` pages later, since each try holds off the writers while it
// waits for the readers. An item's write adds some 200 pages to the log, and every checkpoint
// syncs the log and the database: the defaults cost a few disk syncs per hundred items.
struct WalLimits {
  int checkpoint = 4000;
  int restart = 16000;
  int restart_retry = 1000;
};

// The turns that the per-feed tasks of one run take at writing the database, and the checkpoints
// of its write-ahead log between their writes. The writes go through one connection of the run,
// opened at the first turn: a task waiting for its turn sleeps until the turn is free, instead of
// polling the database's lock as a connection's busy handler does (writers of other processes
// still meet that), and the pages the writes go through stay in that connection's cache from one
// item to the next, where a connection of each task would read them all again after every other
// task's write.
//
// The writes of the tasks that came while another turn was being written are made together in
// the next turn, one transaction with one commit: an item's rows touch some 200 pages of the
// indexes, many of them the same pages as the next item's (the ends of the time and kind
// indexes, the tree interiors), and each commit writes every page it touched to the log, so a
// commit shared by the tasks waiting writes such a page once for all of them. Each task's write
// still succeeds or fails by itself. A task need not wait for its write: it can hand it over
// (`hand`), go on with its next item and take the outcome later (`wait`). No thread of its own
// writes the turns: a task that hands a write while no turn is being written, or that waits for
// one whose turn has not come, writes the next turn itself.
//
// The log is checkpointed by one task at a time, on its own connection, after its turn, as the
// run's `WalLimits` say, and from their restart size on it is started again from its beginning:
// the tasks write all run long, and a log that keeps growing makes every read search more of it.
class WriteTurns {
public:
  // The turns of a run on the database at `db_path`.
  explicit WriteTurns(std::string db_path, WalLimits limits = {}) : db_path_(std::move(db_path)), limits_(limits) {}

  // A task's write handed to the turns, and how its turn ended. It stays where it is, and so does
  // the write, until `wait` has given the outcome (its destructor waits for that).
  class Handed {
  public:
    Handed() = default;
    Handed(const Handed&) = delete;
    Handed& operator=(const Handed&) = delete;
    ~Handed();

  private:
    friend class WriteTurns;
    bool ended() const { return committed || thrown; }

    WriteTurns* turns = nullptr; // set while the write is handed and its outcome not yet taken
    db::Db* own = nullptr;
    const SharedWrite* write = nullptr;
    std::optional<Result<void>> committed;
    std::exception_ptr thrown;
  };

  // Makes `write` in a write transaction on the run's connection (else `own`, when that cannot
  // be opened), together with the writes of the tasks that are waiting for the same turn, then
  // the checkpoint that has become due, if any, on `own`, the calling task's connection to the
  // same database. Gives the error of beginning or committing the transaction. An exception
  // thrown by any write of the turn is thrown to each task of it.
  Result<void> take(db::Db& own, const SharedWrite& write);

  // The first half of `take`: hands `write` to the turns and returns without waiting for its
  // turn when another task is writing one, so that the task can go on with its next item; when
  // none is, the caller writes the turn now. `handed` is the write's place until `wait`.
  void hand(Handed& handed, db::Db& own, const SharedWrite& write);

  // The second half of `take`: waits for the turn of the write in `handed`, writing turns itself
  // while no other task does, and gives how it ended (or throws what the turn threw).
  Result<void> wait(Handed& handed);

  // The checkpoint a log of `pages` pages calls for, given those made before (take asks it in turn).
  std::optional<db::WalCheckpoint> checkpoint_due(int pages);

private:
  // Writes the waiting tasks' writes in one turn, then the checkpoint that has become due, on
  // `own`. Called with `lock` held and no turn being written; returns with it held.
  void lead(db::Db& own, std::unique_lock<std::mutex>& lock);

  // Writes the waiting tasks' writes in one turn; gives the checkpoint that has become due.
  std::optional<db::WalCheckpoint> write_turn(db::Db& own, std::unique_lock<std::mutex>& lock);

  // The run's connection, opened on the first call; `own` when it cannot be opened or given the
  // schema. Called in turn.
  db::Db& writer_or(db::Db& own);

  std::string db_path_;
  WalLimits limits_;
  std::mutex mutex_;
  std::condition_variable turn_ended_;
  std::vector<Handed*> waiting_; // guarded by mutex_
  bool writing_ = false;         // guarded by mutex_
  std::optional<db::Db> writer_;
  bool writer_failed_ = false;
  int checkpointed_at_ = 0; // the log's size at the last checkpoint
};

} // namespace cti::ingest
