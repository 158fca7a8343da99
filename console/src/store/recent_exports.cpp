/*
 * Builds the auto-export outputs from a window of recent items: an items CSV, an IOC CSV and an
 * IOC JSON document. The items CSV reuses the shared window statement from prepare_recent_items.
 * Both IOC outputs step one local statement that joins each window item to its address and hash
 * IOCs. Each column table pairs a CSV header with a statement column index for write_rows_csv. The
 * JSON reader steps the same IOC statement itself and keeps only its first five columns.
 */
#include "store/recent_exports.hpp"

#include <array>

#include "store/query_support.hpp"
#include "store/recent_items.hpp"

namespace cti::store {

namespace {

// ?1 limit, ?2 window modifier, ?3 include junk. The CROSS JOIN keeps the window's items, read
// in order through their time index, outside each item's IOCs, as the planner's statistics
// would; without them it takes the type test for a few rows and reads every IOC of the types.
constexpr std::string_view k_recent_iocs = R"sql(
SELECT i.type, i.value, it.source, it.title, it.published_at, it.country, it.confidence
FROM items it CROSS JOIN iocs i ON it.id = i.item_id
WHERE i.type IN ('ip', 'md5', 'sha1', 'sha256')
  AND datetime(COALESCE(it.published_at, it.first_seen_at)) >= datetime('now', ?2)
  AND (?3 OR it.is_junk = 0)
ORDER BY datetime(COALESCE(it.published_at, it.first_seen_at)) DESC
LIMIT ?1
)sql";

// Headers are paired with RecentItemColumn indexes, so the file has eight columns: the statement
// also selects summary (k_recent_summary), but no entry names it.
constexpr std::array<CsvColumn, 8> k_items_columns{{{"published_at", k_recent_published_at},
                                                    {"first_seen_at", k_recent_first_seen_at},
                                                    {"source", k_recent_source},
                                                    {"title", k_recent_title},
                                                    {"author", k_recent_author},
                                                    {"country", k_recent_country},
                                                    {"confidence", k_recent_confidence},
                                                    {"item_url", k_recent_item_url}}};

// Indexes are positions in the SELECT of k_recent_iocs. Reordering or adding a selected column
// means renumbering these, and the reads in recent_iocs_json as well.
constexpr std::array<CsvColumn, 7> k_iocs_columns{
    {{"type", 0}, {"value", 1}, {"source", 2}, {"title", 3}, {"published_at", 4}, {"country", 5}, {"confidence", 6}}};

// bind_all fills ?1, ?2 and ?3 in argument order, so limit, window modifier and junk flag must
// stay in that order to match the query's parameter numbers. The flag is bound as 1 or 0 because
// the query tests it with `?3 OR`.
Result<db::Stmt> prepare_recent_iocs(db::Db& db, std::uint64_t limit, bool include_junk, std::int64_t days) {
  TRY_ASSIGN(auto stmt, db.prepare(k_recent_iocs));
  TRY(stmt.bind_all(limit_param(limit), days_back(days), include_junk ? 1 : 0));
  return stmt;
}

} // namespace

Result<void> export_recent_items_csv(db::Db& db, const std::filesystem::path& path, std::uint64_t limit,
                                     bool include_junk, std::int64_t days) {
  // prepare_recent_items takes days, junk, limit, an order that differs from both this function's
  // own parameters and prepare_recent_iocs.
  TRY_ASSIGN(auto stmt, prepare_recent_items(db, days, include_junk, limit));
  return write_rows_csv(stmt, k_items_columns, path);
}

Result<void> export_recent_iocs_csv(db::Db& db, const std::filesystem::path& path, std::uint64_t limit,
                                    bool include_junk, std::int64_t days) {
  TRY_ASSIGN(auto stmt, prepare_recent_iocs(db, limit, include_junk, days));
  // A failure to prepare or bind returns before write_rows_csv is called.
  return write_rows_csv(stmt, k_iocs_columns, path);
}

// Country and confidence are selected but left out of the document, so each entry has five
// members.
Result<nlohmann::json> recent_iocs_json(db::Db& db, bool include_junk, std::int64_t days, std::uint64_t limit) {
  TRY_ASSIGN(auto stmt, prepare_recent_iocs(db, limit, include_junk, days));
  auto rows = nlohmann::json::array();
  while (true) {
    TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) {
      break;
    }
    // A NULL column becomes "". A read error still leaves through TRY_ASSIGN, ending the whole
    // call with that error.
    auto text = [&](int column) -> Result<std::string> {
      TRY_ASSIGN(auto value, stmt.get_opt_text(column));
      return value.value_or("");
    };
    TRY_ASSIGN(auto type, text(0));
    TRY_ASSIGN(auto value, text(1));
    TRY_ASSIGN(auto source, text(2));
    TRY_ASSIGN(auto title, text(3));
    TRY_ASSIGN(auto published, text(4));
    rows.push_back({{"type", std::move(type)},
                    {"value", std::move(value)},
                    {"source", std::move(source)},
                    {"title", std::move(title)},
                    {"published_at", std::move(published)}});
  }
  // An empty window still yields an object with an empty array, {"iocs":[]}.
  return nlohmann::json{{"iocs", std::move(rows)}};
}

} // namespace cti::store
