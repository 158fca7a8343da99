#pragma once

#include <cstdint>

#include "db/db.hpp"

// The row counts that ANALYZE records in sqlite_stat1, kept in step with the store.
//
// The planner chooses between the indexes of the store by them. Without them it takes an
// equality on `iocs.type` for a handful of rows and reads a day window's IOCs through that
// index, which at scale is nearly every row, where reading the window's items through their
// time index and then each item's IOCs reads only the window.
namespace cti::db {

// A number that changes whenever another connection commits a change to the store.
Result<std::int64_t> data_version(Db& db);

// Runs ANALYZE on each table of the store that has no recorded statistics while holding rows,
// or whose row count has since doubled or halved. Analysing the whole table is what makes the
// counts of a column with few values (an IOC type) right; a sampled analysis gets them wrong.
// Fails at once, changing nothing, while another connection holds the write lock.
Result<void> refresh_statistics(Db& db);

} // namespace cti::db
