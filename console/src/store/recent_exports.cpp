#include "store/recent_exports.hpp"

#include <array>

#include "store/query_support.hpp"

namespace cti::store {

namespace {

// In every query ?1 is the limit, ?2 the window modifier and ?3 the include-junk flag.
constexpr std::string_view k_recent_items = R"sql(
SELECT published_at, first_seen_at, source, title, author, country, confidence, item_url
FROM items
WHERE datetime(COALESCE(published_at, first_seen_at)) >= datetime('now', ?2)
  AND (?3 OR is_junk = 0)
ORDER BY datetime(COALESCE(published_at, first_seen_at)) DESC
LIMIT ?1
)sql";

constexpr std::string_view k_recent_iocs = R"sql(
SELECT i.type, i.value, it.source, it.title, it.published_at, it.country, it.confidence
FROM iocs i JOIN items it ON it.id = i.item_id
WHERE i.type IN ('ip', 'md5', 'sha1', 'sha256')
  AND datetime(COALESCE(it.published_at, it.first_seen_at)) >= datetime('now', ?2)
  AND (?3 OR it.is_junk = 0)
ORDER BY datetime(COALESCE(it.published_at, it.first_seen_at)) DESC
LIMIT ?1
)sql";

constexpr std::array<std::string_view, 8> k_items_header{"published_at", "first_seen_at", "source",     "title",
                                                         "author",       "country",       "confidence", "item_url"};

constexpr std::array<std::string_view, 7> k_iocs_header{"type",         "value",   "source",    "title",
                                                        "published_at", "country", "confidence"};

Result<db::Stmt> prepare_recent(db::Db& db, std::string_view sql, std::uint64_t limit, bool include_junk,
                                std::int64_t days) {
  TRY_ASSIGN(auto stmt, db.prepare(sql));
  TRY(stmt.bind_all(limit_param(limit), days_back(days), include_junk ? 1 : 0));
  return stmt;
}

} // namespace

Result<void> export_recent_items_csv(db::Db& db, const std::filesystem::path& path, std::uint64_t limit,
                                     bool include_junk, std::int64_t days) {
  TRY_ASSIGN(auto stmt, prepare_recent(db, k_recent_items, limit, include_junk, days));
  return write_rows_csv(stmt, k_items_header, path);
}

Result<void> export_recent_iocs_csv(db::Db& db, const std::filesystem::path& path, std::uint64_t limit,
                                    bool include_junk, std::int64_t days) {
  TRY_ASSIGN(auto stmt, prepare_recent(db, k_recent_iocs, limit, include_junk, days));
  return write_rows_csv(stmt, k_iocs_header, path);
}

Result<nlohmann::json> recent_iocs_json(db::Db& db, bool include_junk, std::int64_t days, std::uint64_t limit) {
  TRY_ASSIGN(auto stmt, prepare_recent(db, k_recent_iocs, limit, include_junk, days));
  auto rows = nlohmann::json::array();
  while (true) {
    TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) {
      break;
    }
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
  return nlohmann::json{{"iocs", std::move(rows)}};
}

} // namespace cti::store
