/*
 * Keeps the run's first storage error under a mutex, with an atomic flag that lets tasks check for
 * it without the lock, and turns it into the run's final error.
 */
#include "ingest/storage_failure.hpp"

#include <fmt/format.h>

namespace cti::ingest {

void StorageFailure::note(const Error& error) {
  const std::lock_guard lock(mutex_);
  if (!first_) {
    first_ = error;
    happened_.store(true, std::memory_order_release);
  }
}

std::optional<Error> StorageFailure::first() const {
  const std::lock_guard lock(mutex_);
  return first_;
}

Result<void> stored_or_failed(const StorageFailure& storage, std::string_view db_path) {
  if (const auto failure = storage.first()) {
    return tl::unexpected(wrap(fmt::format("the items could not be stored in {}", db_path), *failure));
  }
  return {};
}

} // namespace cti::ingest
