#include "ingest/write_turns.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/schema.hpp"
#include "db/wal_batch_vfs.hpp"

namespace cti::ingest {

namespace {

// The run's connection's cache: 32 MB, room for a busy turn's pages on a store of a year's items,
// whose new index entries land on pages of their own, beside the inner pages of the trees. Up to
// 64 MB of a turn's changed pages wait for its commit rather than go to the log before it: a page
// written early is written again at the commit, out of the log's order, which ends the gathering
// of the log writes (db::wal_batch_vfs) and has the commit read back every later frame.
constexpr std::string_view k_writer_setup =
    "PRAGMA cache_size = -32768; PRAGMA cache_spill = 16384; PRAGMA temp_store = MEMORY";

// Notes the item generation of the store in `generation` when it holds none yet; fails when
// it holds another.
Result<void> same_items(db::Db& db, std::optional<std::int64_t>& generation) {
  TRY_ASSIGN(const std::int64_t now, db::item_generation(db));
  if (generation && *generation != now) {
    return tl::unexpected(Error{"the database was reset while this run wrote to it", {}, Fault::storage});
  }
  generation = now;
  return {};
}

} // namespace

Result<void> write_together(db::Db& db, std::span<SharedWrite* const> writes, std::optional<std::int64_t>* generation) {
  // A write may lose the transaction once for each of its parts that fails; past this, what
  // costs it the transaction fails again each time it is made.
  constexpr int k_max_losses = 8;
  std::vector<int> losses(writes.size());
  while (true) {
    TRY_ASSIGN(db::Tx tx, db::Tx::begin_immediate(db));
    if (generation != nullptr) {
      TRY(same_items(db, *generation));
    }
    const auto lost = std::find_if(writes.begin(), writes.end(),
                                   [&db](SharedWrite* write) { return !write->write_in_transaction(db); });
    if (lost == writes.end()) {
      return tx.commit();
    }
    const auto index = static_cast<std::size_t>(lost - writes.begin());
    if (++losses[index] == k_max_losses) {
      // Read before the transaction's end overwrites the engine's last error.
      return fail(fmt::format("write {} of {} in the transaction lost it {} times, the last to: {}", index + 1,
                              writes.size(), k_max_losses, db.last_error().message));
    }
  }
}

WriteTurns::~WriteTurns() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  turn_wanted_.notify_all();
  checkpoint_wanted_.notify_all();
  if (writer_thread_.joinable()) {
    writer_thread_.join();
  }
  if (checkpointer_thread_.joinable()) {
    checkpointer_thread_.join();
  }
}

WriteTurns::Handed::~Handed() {
  if (turns_ != nullptr) {
    try {
      (void)turns_->wait(*this);
    } catch (...) { // the task is ending already; the turn told every other task of it
    }
  }
}

void WriteTurns::hand(Handed& handed, db::Db& own, SharedWrite& write) {
  handed.turns_ = this;
  handed.write_ = &write;
  std::unique_lock lock(mutex_);
  if (!started_) {
    start();
  }
  if (writer_thread_.joinable()) {
    waiting_.push_back(&handed);
    turn_wanted_.notify_one();
    return;
  }
  // Without the run's connections, each task writes its turns on its own, one turn at a time,
  // and the engine checkpoints the log as it does by default.
  turn_ended_.wait(lock, [this] { return !writing_; });
  (void)write_turn(own, {&handed}, lock);
}

Result<void> WriteTurns::wait(Handed& handed) {
  std::unique_lock lock(mutex_);
  turn_ended_.wait(lock, [&handed] { return handed.ended(); });
  lock.unlock();
  handed.turns_ = nullptr;
  if (handed.thrown_) {
    std::rethrow_exception(handed.thrown_);
  }
  return std::move(*handed.committed_);
}

void WriteTurns::start() {
  started_ = true;
  // The other tasks' first writes wait for this, and go to the run's thread as well.
  // With the pragmas of the tasks' connections (a commit waits for no disk sync), and its writes
  // to the log gathered (db::wal_batch_vfs): a turn's commit writes hundreds of frames. A
  // connection checkpoints the log only once it has read the database, which the schema does.
  auto writer = db::Db::open(db_path_, db::wal_batch_vfs());
  auto checkpointer = db::Db::open(db_path_);
  const bool opened = writer && db::init_schema(*writer) && checkpointer && db::init_schema(*checkpointer);
  if (!opened) {
    return;
  }
  writer_.emplace(std::move(*writer));
  checkpointer_.emplace(std::move(*checkpointer));
  writer_->track_wal();
  if (const auto pages = db::query_single_int(*writer_, "PRAGMA page_count"); pages && *pages) {
    restart_at_ = restart_bound(limits_, **pages);
  }
  // An item's write keeps the earlier content of the pages it changes, to undo one part of it
  // alone: in memory, not in a temporary file per item.
  (void)writer_->exec(k_writer_setup);
  try {
    checkpointer_thread_ = std::thread([this] { checkpoint_log(); });
    writer_thread_ = std::thread([this] { write_turns(); });
  } catch (const std::system_error&) {
    // The tasks write their turns themselves; a checkpointer that started has nothing to do.
  }
}

void WriteTurns::finish() {
  std::unique_lock lock(mutex_);
  if (!writer_thread_.joinable()) {
    return; // no write went through the run's connection
  }
  finish_ = Finish::asked;
  turn_wanted_.notify_one();
  turn_ended_.wait(lock, [this] { return finish_ >= Finish::log_copied; });
}

void WriteTurns::write_turns() {
  std::unique_lock lock(mutex_);
  while (true) {
    turn_wanted_.wait(lock, [this] { return !waiting_.empty() || ending_ || finish_ == Finish::asked; });
    if (waiting_.empty()) {
      if (ending_) {
        return;
      }
      empty_log(lock);
      continue;
    }
    const std::vector<Handed*> turn = std::exchange(waiting_, {});
    const auto due = write_turn(*writer_, turn, lock);
    if (due == db::WalCheckpoint::restart && !restart_after_) {
      // The writes go on while the checkpointer copies what the log holds now; the restart,
      // which they wait for, then has only the turns written meanwhile left to copy.
      restart_after_ = checkpoints_made_ + (checkpointing_ ? 2 : 1);
      checkpoint_ = db::WalCheckpoint::passive;
      checkpoint_wanted_.notify_one();
    } else if (due == db::WalCheckpoint::restart || (restart_after_ && checkpoints_made_ >= *restart_after_)) {
      // The log is started again before the next turn: at once when it has grown on by the
      // retry size while the checkpointer was still at it, so that it stays within its size
      // however far the checkpointer has got.
      restart_after_.reset();
      checkpoint_between_turns(db::WalCheckpoint::restart, lock);
    } else if (due && !restart_after_) {
      checkpoint_ = due;
      checkpoint_wanted_.notify_one();
    }
  }
}

void WriteTurns::empty_log(std::unique_lock<std::mutex>& lock) {
  restart_after_.reset(); // the log is emptied instead
  checkpoint_between_turns(db::WalCheckpoint::passive, lock);
  finish_ = Finish::log_copied;
  turn_ended_.notify_all();
  // Nothing is left to copy: the restart that empties the file holds up no one.
  checkpoint_between_turns(db::WalCheckpoint::truncate, lock);
}

void WriteTurns::checkpoint_between_turns(db::WalCheckpoint mode, std::unique_lock<std::mutex>& lock) {
  // A checkpoint being made would keep this one from being made, and one not yet begun is
  // part of it.
  checkpoint_.reset();
  checkpoint_ended_.wait(lock, [this] { return !checkpointing_; });
  lock.unlock();
  writer_->checkpoint_wal(mode);
  lock.lock();
}

void WriteTurns::checkpoint_log() {
  std::unique_lock lock(mutex_);
  while (true) {
    checkpoint_wanted_.wait(lock, [this] { return checkpoint_ || ending_; });
    if (ending_) {
      return; // the last connection to close checkpoints what is left
    }
    const db::WalCheckpoint mode = *std::exchange(checkpoint_, std::nullopt);
    checkpointing_ = true;
    lock.unlock();
    checkpointer_->checkpoint_wal(mode);
    lock.lock();
    checkpointing_ = false;
    ++checkpoints_made_;
    checkpoint_ended_.notify_all();
  }
}

std::optional<db::WalCheckpoint> WriteTurns::write_turn(db::Db& writer, const std::vector<Handed*>& turn,
                                                        std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  lock.unlock();
  std::optional<Result<void>> committed;
  std::exception_ptr thrown;
  std::optional<db::WalCheckpoint> due;
  try {
    std::vector<SharedWrite*> writes;
    writes.reserve(turn.size());
    for (const Handed* handed : turn) {
      writes.push_back(handed->write_);
    }
    committed = write_together(writer, writes, &generation_);
    due = checkpoint_due(writer.wal_pages());
  } catch (...) {
    thrown = std::current_exception();
  }
  lock.lock();
  for (Handed* handed : turn) {
    if (thrown) {
      handed->thrown_ = thrown;
    } else {
      handed->committed_ = *committed;
    }
  }
  writing_ = false;
  turn_ended_.notify_all();
  return due;
}

int restart_bound(const WalLimits& limits, std::int64_t db_pages) {
  const std::int64_t share = limits.restart_share > 0 ? db_pages / limits.restart_share : 0;
  return static_cast<int>(std::max<std::int64_t>(limits.restart, std::min<std::int64_t>(share, limits.restart_most)));
}

std::optional<db::WalCheckpoint> WriteTurns::checkpoint_due(int pages) {
  if (pages < checkpointed_at_) {
    checkpointed_at_ = 0; // the log was started again
    restart_tried_at_ = 0;
  }
  if (pages >= restart_at_ && (restart_tried_at_ == 0 || pages - restart_tried_at_ >= limits_.restart_retry)) {
    // A restart that finds readers still in the log leaves it as it is, to be tried again later.
    checkpointed_at_ = pages;
    restart_tried_at_ = pages;
    return db::WalCheckpoint::restart;
  }
  if (pages - checkpointed_at_ >= limits_.checkpoint) {
    checkpointed_at_ = pages;
    return db::WalCheckpoint::passive;
  }
  return std::nullopt;
}

} // namespace cti::ingest
