#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "db/db.hpp"

namespace cti::ingest {

// One task's writes in a write transaction that it may share with other tasks' writes: makes
// its rows on `db`, in the transaction, and says whether the transaction is still open (false
// when a failure cost it: the engine rolled it back, and every write of it is made again).
using SharedWrite = std::function<bool(db::Db&)>;

// Begins a write transaction on `db`, makes `writes` in it in their order and commits; a write
// that loses the transaction has it begun again and every write made again, up to eight times
// for one write. Gives the error of beginning or of the commit, or of a write that lost the
// transaction the eighth time (which write, and the engine's last error).
Result<void> write_together(db::Db& db, std::span<const SharedWrite* const> writes);

// When the log is checkpointed, in pages: each time it has grown by `checkpoint` pages, and
// from `restart` pages on it is started again; a restart that found readers still in the log
// is tried again `restart_retry` pages later, since each try holds off the writers while it
// waits for the readers. The plain checkpoints are made beside the writes, and often: a restart,
// which the writes wait for, first copies and syncs what the last of them left, and the syncs
// take time in proportion to what they write. Every checkpoint syncs the log and the database;
// an item's write adds some 50 pages to the log.
struct WalLimits {
  int checkpoint = 500;
  int restart = 16000;
  int restart_retry = 1000;
};

// The turns that the per-feed tasks of one run take at writing the database, and the checkpoints
// of its write-ahead log between their writes. The writes go through one connection of the run,
// opened at the first write, on a thread of the run's own that writes one turn after another: a
// task hands its write over and goes on with its next item, so no task spends its time writing
// the others' items while its own wait, and the next turn begins as soon as the last one ends
// when writes are waiting. The pages the writes go through stay in that connection's cache from
// one item to the next, where a connection of each task would read them all again after every
// other task's write. Writers of other processes still meet the database's lock as a
// connection's busy handler does.
//
// The writes handed over while a turn is being written are made together in the next turn, one
// transaction with one commit: an item's rows touch some 200 pages of the indexes, many of them
// the same pages as the next item's (the ends of the time and kind indexes, the tree interiors),
// and each commit writes every page it touched to the log, so a commit shared by the waiting
// writes writes such a page once for all of them. Each task's write still succeeds or fails by
// itself.
//
// The log is checkpointed as the run's `WalLimits` say: on another thread of the run, on a
// connection of its own, while the next turns are written; and from their restart size on, it is
// started again from its beginning by the writer thread between two turns: the tasks write all
// run long, and a log that keeps growing makes every read search more of it. When the run's
// connections cannot be opened, each task writes its own turns on its own connection, one at a
// time.
class WriteTurns {
public:
  // The turns of a run on the database at `db_path`.
  explicit WriteTurns(std::string db_path, WalLimits limits = {}) : db_path_(std::move(db_path)), limits_(limits) {}
  WriteTurns(const WriteTurns&) = delete;
  WriteTurns& operator=(const WriteTurns&) = delete;
  // Every handed write has been waited for: ends the run's threads.
  ~WriteTurns();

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
    const SharedWrite* write = nullptr;
    std::optional<Result<void>> committed;
    std::exception_ptr thrown;
  };

  // Makes `write` in a write transaction on the run's connection (else `own`, the calling task's
  // connection to the same database, when that cannot be opened), together with the writes
  // handed over while the turn before it was written. Gives the error of beginning or committing
  // the transaction. An exception thrown by any write of the turn is thrown to each task of it.
  Result<void> take(db::Db& own, const SharedWrite& write);

  // The first half of `take`: hands `write` to the turns and returns without waiting for its
  // turn, so that the task can go on with its next item (when the run has no connection of its
  // own, the write is made on `own` first). `handed` is the write's place until `wait`.
  void hand(Handed& handed, db::Db& own, const SharedWrite& write);

  // The second half of `take`: waits for the turn of the write in `handed` and gives how it
  // ended (or throws what the turn threw).
  Result<void> wait(Handed& handed);

  // Every write of the run has been made: copies the whole log into the database and returns,
  // and then empties the log file on the writer thread while the caller goes on (the destructor
  // waits for that). Reads begun after the return read the database file alone and do not hold
  // it up; so the connection closed last finds next to nothing to copy, and no large log file to
  // delete, which costs as much time as the file is large.
  void finish();

  // The checkpoint a log of `pages` pages calls for, given those made before (asked after each turn).
  std::optional<db::WalCheckpoint> checkpoint_due(int pages);

private:
  // Opens the run's connections and starts its threads, at the first write; on failure the
  // tasks write on their own connections. Called with `mutex_` held.
  void start();

  // The writer thread: writes the handed writes, a turn at a time, until the run ends.
  void write_turns();

  // The writer thread's part of finish(). Called with `lock` held and no turn waiting; returns
  // with it held.
  void empty_log(std::unique_lock<std::mutex>& lock);

  // Waits for the checkpointer to be free and makes `mode` on the writer's connection, whose
  // writes wait meanwhile. Called with `lock` held; returns with it held.
  void checkpoint_between_turns(db::WalCheckpoint mode, std::unique_lock<std::mutex>& lock);

  // The checkpointer thread: makes the plain checkpoints that the turns found due.
  void checkpoint_log();

  // Writes `turn` on `writer` and gives each write its outcome; gives the checkpoint that has
  // become due. Called with `lock` held and no turn being written; returns with it held.
  std::optional<db::WalCheckpoint> write_turn(db::Db& writer, const std::vector<Handed*>& turn,
                                              std::unique_lock<std::mutex>& lock);

  std::string db_path_;
  WalLimits limits_;
  std::mutex mutex_;
  std::condition_variable turn_wanted_;       // a write was handed, or the run ends
  std::condition_variable turn_ended_;        // a write has its outcome, the turn is free, or the log copied
  std::condition_variable checkpoint_wanted_; // a checkpoint is due, or the run ends
  std::condition_variable checkpoint_ended_;  // the checkpointer is free again
  std::vector<Handed*> waiting_;              // guarded by mutex_
  bool writing_ = false;                      // guarded by mutex_
  bool started_ = false;                      // guarded by mutex_
  bool ending_ = false;                       // guarded by mutex_
  // How far finish() has got, in order: guarded by mutex_.
  enum class Finish { not_asked, asked, log_copied } finish_ = Finish::not_asked;
  std::optional<db::WalCheckpoint> checkpoint_; // a plain one due, guarded by mutex_
  bool checkpointing_ = false;                  // guarded by mutex_
  std::uint64_t checkpoints_made_ = 0;          // by the checkpointer, guarded by mutex_
  // A restart is due once the checkpointer has made this many: guarded by mutex_.
  std::optional<std::uint64_t> restart_after_;
  std::optional<db::Db> writer_;       // the writer thread's
  std::optional<db::Db> checkpointer_; // the checkpointer thread's
  int checkpointed_at_ = 0;            // the log's size at the last checkpoint
  int restart_tried_at_ = 0;           // and at the last restart, 0 since the log started
  // Last: ended before the connections they use.
  std::thread writer_thread_;
  std::thread checkpointer_thread_;
};

} // namespace cti::ingest
