#include "ingest/write_turns.hpp"

namespace cti::ingest {

namespace {

constexpr int k_checkpoint_pages = 1000; // the engine's own threshold
constexpr int k_restart_pages = 4000;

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
