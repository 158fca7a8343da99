#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "db/db.hpp"

namespace cti::ingest {

// One task's writes in a write transaction that it may share with other tasks' writes (an
// ingest road's item: ItemWriter).
class SharedWrite {
public:
  // Makes the rows on `db`, in the open transaction, and says whether the transaction may be
  // committed (false when a failure cost it, SQLite having rolled it back, or left rows in it
  // that must not stay: it is rolled back, and every write of it is made again).
  virtual bool write_in_transaction(db::Db& db) = 0;
  SharedWrite(const SharedWrite&) = delete;
  SharedWrite& operator=(const SharedWrite&) = delete;

protected:
  SharedWrite() = default;
  ~SharedWrite() = default;
};

// Begins a write transaction on `db`, makes `writes` in it in their order and commits; a write
// that loses the transaction has it begun again and every write made again, up to eight times
// for one write. Gives the error of beginning or of the commit, or of a write that lost the
// transaction the eighth time (which write, and SQLite's last error). With `generation`,
// the transaction first reads the store's item generation (db::item_generation): the first read
// notes it there, and one that finds another, the items having been reset since, fails with
// the fault `Fault::storage` (every later write would find the same) and makes no write.
Result<void> write_together(db::Db& db, std::span<SharedWrite* const> writes,
                            std::optional<std::int64_t>* generation = nullptr);

// When the run's WAL is checkpointed, in pages: each time it has grown by `checkpoint` pages
// (beside the writes, on a thread of the run), and from `restart` pages on it is started again
// (between two turns, which wait for it), or from a `restart_share`th of the database's pages
// when that is more, up to `restart_most`; a restart that found readers still in the WAL is
// tried again `restart_retry` pages later. A restart holds the writes while the rest of the WAL
// is copied and the database file synced, which takes the longer the larger the store (its new
// index entries land on pages of their own). So a large store's WAL is started again seldom, and
// a small store's never grows to many times the store; either WAL file is emptied when the run
// ends. A page that later turns write again is copied once per checkpoint, so the plain ones are
// spaced too.
struct WalLimits {
  int checkpoint = 4000;
  int restart = 16000;
  int restart_most = 128000;
  int restart_share = 16;
  int restart_retry = 4000;
};

// The WAL's size, in pages, from which `limits` start it again on a database of `db_pages` pages.
int restart_bound(const WalLimits& limits, std::int64_t db_pages);

// The turns that the per-feed tasks of one run take at writing the database. A task hands its
// write over (`hand`) and goes on with its next item; a thread of the run writes the handed
// writes through the run's one connection, a turn at a time: the writes handed while a turn is
// written are made together in the next one, in one transaction with one commit, and each still
// succeeds or fails by itself; once the store's items were reset under the run, every turn
// fails (write_together). Another thread of the run checkpoints the WAL as the run's
// `WalLimits` say. When the run's connections cannot be opened, each task writes its own turns on
// its own connection, one at a time.
class WriteTurns {
public:
  // The turns of a run on the database at `db_path`.
  explicit WriteTurns(std::string db_path, WalLimits limits = {})
      : db_path_(std::move(db_path)), limits_(limits), restart_at_(limits.restart) {}
  WriteTurns(const WriteTurns&) = delete;
  WriteTurns& operator=(const WriteTurns&) = delete;
  // Every handed write has been waited for: ends the run's threads.
  ~WriteTurns();

  // A task's write handed to the turns, and how its turn ended. It stays where it is until `wait`
  // has given the outcome (its destructor waits for that).
  class Handed {
  public:
    Handed() = default;
    Handed(const Handed&) = delete;
    Handed& operator=(const Handed&) = delete;
    ~Handed();

  private:
    friend class WriteTurns;
    bool ended() const { return committed_ || thrown_; }

    WriteTurns* turns_ = nullptr; // set while the write is handed and its outcome not yet taken
    SharedWrite* write_ = nullptr;
    std::optional<Result<void>> committed_;
    std::exception_ptr thrown_;
  };

  // Hands `write` to the turns and returns without waiting for its turn, which makes it in a
  // write transaction on the run's connection, together with the writes handed over while the
  // turn before it was written. When the run has no connection of its own, the write is made
  // first, on `own` (the calling task's connection to the same database). `write` and `handed`,
  // the write's place, stay where they are until `wait`.
  void hand(Handed& handed, db::Db& own, SharedWrite& write);

  // Waits for the turn of the write in `handed` and gives how it ended: the error of beginning or
  // committing the transaction. An exception thrown by any write of the turn is thrown to each
  // task of it.
  Result<void> wait(Handed& handed);

  // Every write of the run has been made: copies the whole WAL into the database and returns,
  // and then empties the WAL file on the writer thread while the caller goes on (the destructor
  // waits for that).
  void finish();

  // The checkpoint a WAL of `pages` pages calls for, given those made before (asked after each turn).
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
  std::condition_variable turn_ended_;        // a write has its outcome, the turn is free, or the WAL copied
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
  int restart_at_ = 0;                 // the WAL's size from which it is started again
  int checkpointed_at_ = 0;            // the WAL's size at the last checkpoint
  int restart_tried_at_ = 0;           // and at the last restart, 0 since the WAL started
  // The item generation the run's first turn found; used by the turn being written (`writing_`).
  std::optional<std::int64_t> generation_;
  // Last: ended before the connections they use.
  std::thread writer_thread_;
  std::thread checkpointer_thread_;
};

} // namespace cti::ingest
