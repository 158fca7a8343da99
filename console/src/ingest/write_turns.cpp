#include "ingest/write_turns.hpp"

#include <algorithm>
#include <utility>

#include "db/schema.hpp"
#include "db/wal_batch_vfs.hpp"

namespace cti::ingest {

namespace {

// The run's connection's cache, 32 MB at most: the index pages the items' rows go to are spread
// over the whole file, and each page read again costs the turn its time.
constexpr std::string_view k_writer_setup = "PRAGMA cache_size = -32768; PRAGMA temp_store = MEMORY";

// Makes `db` the connection the turns write on. An item's write keeps the earlier content of the
// pages it changes, to undo one part of it alone: in memory, not in a temporary file per item.
db::Db& as_writer(db::Db& db) {
  db.track_wal();
  (void)db.exec(k_writer_setup);
  return db;
}

} // namespace

Result<void> write_together(db::Db& db, std::span<const SharedWrite* const> writes) {
  while (true) {
    TRY_ASSIGN(db::Tx tx, db::Tx::begin_immediate(db));
    if (std::all_of(writes.begin(), writes.end(), [&db](const SharedWrite* write) { return (*write)(db); })) {
      return tx.commit();
    }
  }
}

WriteTurns::Handed::~Handed() {
  if (turns != nullptr) {
    try {
      (void)turns->wait(*this);
    } catch (...) { // the task is ending already; the turn told every other task of it
    }
  }
}

Result<void> WriteTurns::take(db::Db& own, const SharedWrite& write) {
  Handed handed;
  hand(handed, own, write);
  return wait(handed);
}

void WriteTurns::hand(Handed& handed, db::Db& own, const SharedWrite& write) {
  handed.turns = this;
  handed.own = &own;
  handed.write = &write;
  std::unique_lock lock(mutex_);
  waiting_.push_back(&handed);
  if (!writing_) {
    lead(own, lock);
  }
}

Result<void> WriteTurns::wait(Handed& handed) {
  std::unique_lock lock(mutex_);
  while (!handed.ended()) {
    if (!writing_) {
      lead(*handed.own, lock); // its write is still waiting, so the turn writes it
      continue;
    }
    turn_ended_.wait(lock);
  }
  lock.unlock();
  handed.turns = nullptr;
  if (handed.thrown) {
    std::rethrow_exception(handed.thrown);
  }
  return std::move(*handed.committed);
}

void WriteTurns::lead(db::Db& own, std::unique_lock<std::mutex>& lock) {
  const std::optional<db::WalCheckpoint> due = write_turn(own, lock);
  if (due) {
    lock.unlock();
    own.checkpoint_wal(*due);
    lock.lock();
  }
}

std::optional<db::WalCheckpoint> WriteTurns::write_turn(db::Db& own, std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  const std::vector<Handed*> turn = std::exchange(waiting_, {});
  lock.unlock();
  std::optional<Result<void>> committed;
  std::exception_ptr thrown;
  std::optional<db::WalCheckpoint> due;
  try {
    std::vector<const SharedWrite*> writes;
    writes.reserve(turn.size());
    for (const Handed* handed : turn) {
      writes.push_back(handed->write);
    }
    db::Db& writer = writer_or(own);
    committed = write_together(writer, writes);
    due = checkpoint_due(writer.wal_pages());
  } catch (...) {
    thrown = std::current_exception();
  }
  lock.lock();
  for (Handed* handed : turn) {
    if (thrown) {
      handed->thrown = thrown;
    } else {
      handed->committed = *committed;
    }
  }
  writing_ = false;
  turn_ended_.notify_all();
  return due;
}

db::Db& WriteTurns::writer_or(db::Db& own) {
  if (writer_) {
    return *writer_;
  }
  if (!writer_failed_) {
    // With the pragmas of the tasks' connections (a commit waits for no disk sync), and its
    // writes to the log gathered (db::wal_batch_vfs): a turn's commit writes hundreds of frames.
    if (auto opened = db::Db::open(db_path_, db::wal_batch_vfs()); opened && db::init_schema(*opened)) {
      return as_writer(writer_.emplace(std::move(*opened)));
    }
    writer_failed_ = true;
  }
  return as_writer(own);
}

std::optional<db::WalCheckpoint> WriteTurns::checkpoint_due(int pages) {
  if (pages < checkpointed_at_) {
    checkpointed_at_ = 0; // the log was started again
  }
  if (pages >= limits_.restart && pages - checkpointed_at_ >= limits_.restart_retry) {
    // A restart that finds readers still in the log leaves it as it is, to be tried again later.
    checkpointed_at_ = pages;
    return db::WalCheckpoint::restart;
  }
  if (pages - checkpointed_at_ >= limits_.checkpoint) {
    checkpointed_at_ = pages;
    return db::WalCheckpoint::passive;
  }
  return std::nullopt;
}

} // namespace cti::ingest
