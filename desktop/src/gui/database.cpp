#include "gui/database.hpp"

#include "gui/console_job.hpp"
#include "paths/paths.hpp"

namespace cti::gui {

Result<db::Db> open_database(const std::filesystem::path& path) {
  auto db = db::Db::open_existing(path.string());
  if (!db && !exists_at(path)) {
    return fail("DB not found at " + paths::path_text(path));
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
