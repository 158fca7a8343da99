/*
 * Prepares the window statement that list, export and auto-export step, with the limit, window and
 * junk flag already bound.
 */
#include "store/recent_items.hpp"

#include "store/query_support.hpp"

namespace cti::store {

namespace {

// ?1 limit, ?2 window modifier, ?3 include junk; the columns follow RecentItemColumn.
constexpr std::string_view k_recent_items = R"sql(
SELECT published_at, first_seen_at, source, title, author, country, confidence, item_url, summary
FROM items
WHERE datetime(COALESCE(published_at, first_seen_at)) >= datetime('now', ?2)
  AND (?3 OR is_junk = 0)
ORDER BY datetime(COALESCE(published_at, first_seen_at)) DESC
LIMIT ?1
)sql";

} // namespace

Result<db::Stmt> prepare_recent_items(db::Db& db, std::int64_t days, bool include_junk, std::uint64_t limit) {
  TRY_ASSIGN(auto stmt, db.prepare(k_recent_items));
  // Binding order is ?1 limit, ?2 window modifier, ?3 junk flag as 1 or 0, matching
  // k_recent_items.
  TRY(stmt.bind_all(limit_param(limit), days_back(days), include_junk ? 1 : 0));
  return stmt;
}

} // namespace cti::store
