#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>

#include "util/error.hpp"

namespace cti::ingest {

// The first write of a run that the disk or the file refused (full, read-only, an I/O error), or
// that found the store reset under the run.
// Every later write would fail the same way: the tasks stop handing writes once it is known, and
// the run ends with it, told once instead of once per item.
class StorageFailure {
public:
  // Keeps `error` when it is the run's first.
  void note(const Error& error);
  bool happened() const { return happened_.load(std::memory_order_acquire); }
  std::optional<Error> first() const;

private:
  mutable std::mutex mutex_;
  std::optional<Error> first_; // guarded by mutex_
  std::atomic<bool> happened_{false};
};

// Fails with the first write of the run that the disk or the file refused, naming the database
// at `db_path`, if there was one.
Result<void> stored_or_failed(const StorageFailure& storage, std::string_view db_path);

} // namespace cti::ingest
