#include "store/retention.hpp"

#include <chrono>

#include "util/time.hpp"

namespace cti::store {

namespace {

// The unary plus keeps the junk flag's own index out of the plan: without statistics the planner
// would read every item not yet junk through it, where the time index (which holds the flag too)
// reads only the old ones.
constexpr std::string_view k_mark_junk = R"sql(
UPDATE items SET is_junk = 1
WHERE +is_junk = 0 AND datetime(COALESCE(published_at, first_seen_at)) < datetime(?1)
)sql";

constexpr std::string_view k_delete_old = R"sql(
DELETE FROM items WHERE datetime(COALESCE(published_at, first_seen_at)) < datetime(?1)
)sql";

constexpr std::chrono::seconds k_junk_age{604'800};     // 7 days
constexpr std::chrono::seconds k_delete_age{2'592'000}; // 30 days

} // namespace

Result<void> apply_retention(db::Db& db) {
  const auto now = time::now();
  const std::string junk_cutoff = time::format_rfc3339(now - k_junk_age);
  const std::string delete_cutoff = time::format_rfc3339(now - k_delete_age);

  TRY_ASSIGN(auto tx, db::Tx::begin_deferred(db));
  TRY(db.execute(k_mark_junk, junk_cutoff));
  // Child rows of the deleted items go with them (ON DELETE CASCADE).
  TRY(db.execute(k_delete_old, delete_cutoff));
  return tx.commit();
}

} // namespace cti::store
