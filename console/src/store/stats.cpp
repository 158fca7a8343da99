#include "store/stats.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "store/query_support.hpp"
#include "text/terminal.hpp"

namespace cti::store {

namespace {

// In every query ?1 is the window modifier and ?2 the include-junk flag.
constexpr std::string_view k_count_items = R"sql(
SELECT COUNT(*) FROM items
WHERE datetime(first_seen_at) >= datetime('now', ?1)
  AND (?2 OR is_junk = 0)
)sql";

// Types of equal count come by name, so the report is stable. The window's items come first
// (CROSS JOIN), whether or not the planner has statistics.
constexpr std::string_view k_count_iocs_by_type = R"sql(
SELECT i.type, COUNT(*) AS n
FROM items it CROSS JOIN iocs i ON it.id = i.item_id
WHERE datetime(it.first_seen_at) >= datetime('now', ?1)
  AND (?2 OR it.is_junk = 0)
GROUP BY i.type
ORDER BY n DESC, i.type
)sql";

// ?3 is the artifact kind, compared exactly. The window's items come first here too: through
// the kind, the count would read every artifact of it ever stored.
constexpr std::string_view k_count_artifacts = R"sql(
SELECT COUNT(*)
FROM items it CROSS JOIN artifacts a ON a.item_id = it.id
WHERE a.kind = ?3
  AND datetime(it.first_seen_at) >= datetime('now', ?1)
  AND (?2 OR it.is_junk = 0)
)sql";

struct Window {
  std::string modifier;
  int include_junk;
};

Result<std::int64_t> count_artifacts(db::Db& db, const Window& window, std::string_view kind) {
  TRY_ASSIGN(auto stmt, db.prepare(k_count_artifacts));
  TRY(stmt.bind_all(window.modifier, window.include_junk, kind));
  TRY(stmt.step());
  return stmt.get_int(0);
}

} // namespace

Result<void> show_stats(db::Db& db, std::ostream& out, std::int64_t days, bool include_junk) {
  const Window window{days_back(days), include_junk ? 1 : 0};

  TRY_ASSIGN(auto items_stmt, db.prepare(k_count_items));
  TRY(items_stmt.bind_all(window.modifier, window.include_junk));
  TRY(items_stmt.step());
  TRY_ASSIGN(const std::int64_t articles, items_stmt.get_int(0));

  TRY_ASSIGN(auto types_stmt, db.prepare(k_count_iocs_by_type));
  TRY(types_stmt.bind_all(window.modifier, window.include_junk));
  std::vector<std::pair<std::string, std::int64_t>> types;
  std::int64_t total = 0;
  while (true) {
    TRY_ASSIGN(bool has_row, types_stmt.step());
    if (!has_row) {
      break;
    }
    TRY_ASSIGN(auto type, types_stmt.get_text(0));
    TRY_ASSIGN(auto count, types_stmt.get_int(1));
    total += count;
    types.emplace_back(std::move(type), count);
  }

  TRY_ASSIGN(const std::int64_t yara, count_artifacts(db, window, "yara"));
  TRY_ASSIGN(const std::int64_t snort, count_artifacts(db, window, "snort"));
  TRY_ASSIGN(const std::int64_t sigma, count_artifacts(db, window, "sigma"));

  std::string report = fmt::format("[+] TI Stats (last {} days, by ingestion time)\n", days);
  report += fmt::format(" - Articles ingested: {}\n", articles);
  report += fmt::format(" - IOCs (from ingested articles): {}\n", total);
  for (const auto& [type, count] : types) {
    // An imported IOC file names its own types.
    report += fmt::format("    • {}: {}\n", text::terminal_safe(type), count);
  }
  report += fmt::format(" - YARA rules: {}\n", yara);
  report += fmt::format(" - SIGMA rules: {}\n", sigma);
  report += fmt::format(" - SNORT rules: {}\n", snort);
  out << report;
  return {};
}

} // namespace cti::store
