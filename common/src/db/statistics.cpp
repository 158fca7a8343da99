#include "db/statistics.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace cti::db {

namespace {

// The tables the windowed reads and their joins go through.
constexpr std::array<std::string_view, 7> k_tables = {
    "items", "iocs", "artifacts", "item_tags", "item_techniques", "item_cves", "item_malware",
};

constexpr std::string_view k_table_exists = R"sql(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)sql";
// The first number of a table's statistics is its row count when it was analysed.
constexpr std::string_view k_recorded = R"sql(SELECT stat FROM sqlite_stat1 WHERE tbl = ?1 LIMIT 1)sql";

std::optional<std::int64_t> leading_number(std::string_view stat) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(stat.data(), stat.data() + stat.size(), value);
  if (error != std::errc{} || end == stat.data()) {
    return std::nullopt;
  }
  return value;
}

// Row ids are handed out in rising order and retention deletes the oldest rows, so the span of
// ids is a count that costs two lookups at the ends of the table. Each end is a query of its own:
// the engine finds a lone MIN or MAX at the end of the tree, but both in one query by reading
// every row.
Result<std::int64_t> estimated_rows(Db& db, std::string_view table) {
  TRY_ASSIGN(auto stmt,
             db.prepare(fmt::format("SELECT (SELECT MIN(rowid) FROM {0}), (SELECT MAX(rowid) FROM {0})", table)));
  TRY(stmt.step());
  TRY_ASSIGN(const auto low, stmt.get_opt_int(0));
  TRY_ASSIGN(const auto high, stmt.get_opt_int(1));
  return low && high ? *high - *low + 1 : 0;
}

// Rows of each index that ANALYZE reads.
constexpr std::string_view k_sampled = "PRAGMA analysis_limit = 1000";
constexpr std::string_view k_unsampled = "PRAGMA analysis_limit = 0";

bool is_stale(std::optional<std::int64_t> recorded, std::int64_t rows) {
  if (!recorded) {
    return rows > 0;
  }
  return rows > 2 * *recorded || 2 * rows < *recorded;
}

// ANALYZE of each table whose row count has doubled or halved since it was last analysed.
Result<void> refresh_stale(Db& db, bool has_statistics) {
  for (const std::string_view table : k_tables) {
    // A file that another program changed since this run's start-up may lack a table; it is
    // passed over rather than failing the refresh of the others.
    TRY_ASSIGN(const auto exists, query_single_int(db, k_table_exists, table));
    if (!exists) {
      continue;
    }
    std::optional<std::int64_t> recorded;
    if (has_statistics) {
      TRY_ASSIGN(const auto stat, query_single_text(db, k_recorded, table));
      recorded = stat ? leading_number(*stat) : std::nullopt;
    }
    TRY_ASSIGN(const std::int64_t rows, estimated_rows(db, table));
    if (is_stale(recorded, rows)) {
      TRY(db.exec(fmt::format("ANALYZE {}", table)));
    }
  }
  return {};
}

} // namespace

Result<std::int64_t> data_version(Db& db) {
  TRY_ASSIGN(const auto version, query_single_int(db, "PRAGMA data_version"));
  return version.value_or(0);
}

Result<void> refresh_statistics(Db& db) {
  TRY_ASSIGN(const auto has_statistics, query_single_int(db, k_table_exists, "sqlite_stat1"));
  // A sample of each index is enough for the shape of its keys, and a run that filled the
  // tables is not kept waiting while every index is read.
  TRY(db.exec(k_sampled));
  // Nor for another program's write: the refresh is left to a later command then.
  const auto usual_wait = db.exchange_lock_wait_limit(std::chrono::milliseconds(0));
  Result<void> refreshed = refresh_stale(db, has_statistics.has_value());
  db.exchange_lock_wait_limit(usual_wait);
  TRY(db.exec(k_unsampled));
  return refreshed;
}

} // namespace cti::db
