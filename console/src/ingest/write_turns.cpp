#include "ingest/write_turns.hpp"

namespace cti::ingest {

namespace {

// An item's write adds some 200 pages to the log, and every checkpoint syncs the log and the
// database and holds up the writers meanwhile: a checkpoint every 4000 pages (16 MB) costs a few
// disk syncs per hundred items, and the log is started again from 64 MB on.
constexpr int k_checkpoint_pages = 4000;
constexpr int k_restart_pages = 16000;

} // namespace

std::optional<db::WalCheckpoint> WriteTurns::checkpoint_due(int pages) {
  if (pages < checkpointed_at_) {
    checkpointed_at_ = 0; // the log was started again
  }
  if (pages >= k_restart_pages) {
    // A restart that finds readers still in the log leaves it as it is; the next commit tries again.
    checkpointed_at_ = pages;
    return db::WalCheckpoint::restart;
  }
  if (pages - checkpointed_at_ >= k_checkpoint_pages) {
    checkpointed_at_ = pages;
    return db::WalCheckpoint::passive;
  }
  return std::nullopt;
}

} // namespace cti::ingest
