#pragma once

#include <cstdint>

#include "db/db.hpp"

// The recent-items window that list, export and auto-export read: the items whose item time
// (published_at, else first_seen_at) lies in the last `days` days, newest first.
namespace cti::store {

// The window of list, export and export-iocs.
inline constexpr std::int64_t k_default_window_days = 14;

// The columns of a recent-items row, in statement order.
enum RecentItemColumn : int {
  k_recent_published_at,
  k_recent_first_seen_at,
  k_recent_source,
  k_recent_title,
  k_recent_author,
  k_recent_country,
  k_recent_confidence,
  k_recent_item_url,
  k_recent_summary,
};

// The window statement, bound and ready to step: at most `limit` rows of the last `days` days
// (a negative count matches nothing), junk items left out unless `include_junk`.
Result<db::Stmt> prepare_recent_items(db::Db& db, std::int64_t days, bool include_junk, std::uint64_t limit);

} // namespace cti::store
