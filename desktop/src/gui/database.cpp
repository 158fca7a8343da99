#include "gui/database.hpp"

#include "gui/console_job.hpp"
#include "paths/paths.hpp"

namespace cti::gui {

namespace {

tl::unexpected<Error> missing_database(const std::filesystem::path& path) {
  return tl::unexpected(Error{"DB not found at " + paths::path_text(path), {}, Fault::missing});
}

} // namespace

Result<void> database_present(const std::filesystem::path& path) {
  if (exists_at(path)) {
    return {};
  }
  return missing_database(path);
}

Result<db::Db> open_database(const std::filesystem::path& path) {
  auto db = db::Db::open_existing(path.string());
  if (!db) {
    TRY(database_present(path));
  }
  return db;
}

void interrupt_when_set(db::Db& db, std::atomic<bool>& stop) {
  // The engine asks every so many virtual-machine steps: often enough to end a scan of a large
  // store within a few milliseconds, rarely enough to cost nothing.
  constexpr int k_steps_between_asks = 10000;
  sqlite3_progress_handler(
      db.raw(), k_steps_between_asks,
      [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load(std::memory_order_relaxed) ? 1 : 0; }, &stop);
}

} // namespace cti::gui
