#pragma once

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "db/db.hpp"

// Whether the day-window reads of both programs reach their rows through an index: a store
// shaped like a real one, the statements a piece of code runs, and the lines of their plans that
// read all of items or iocs.
namespace cti::test {

// Six hundred items over the last sixty days (every twentieth junk), ten IOCs of five types on
// each, and a few artifacts, tags, techniques, CVEs and malware families: the proportions by
// which the planner, given the statistics, picks its indexes.
inline const char* const k_store_shape_sql = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)
INSERT INTO items(source, source_url, item_url, title, summary, confidence, published_at, first_seen_at, is_junk)
SELECT 'Source ' || (i % 9), 'https://feed.example/rss', 'https://news.example/' || i, 'Item ' || i, 'Summary',
       'Medium', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-' || (i * 144) || ' minutes'),
       strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-' || (i * 144) || ' minutes'), i % 20 = 0
FROM n;
WITH kinds(k) AS (VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9))
INSERT INTO iocs(item_id, type, value, first_seen_at)
SELECT id, CASE k % 5 WHEN 0 THEN 'ip' WHEN 1 THEN 'md5' WHEN 2 THEN 'sha1' WHEN 3 THEN 'sha256' ELSE 'url' END,
       'value-' || id || '-' || k, first_seen_at
FROM items CROSS JOIN kinds;
INSERT INTO artifacts(item_id, kind, name, content) SELECT id, 'yara', 'r', 'rule ' || id FROM items WHERE id % 7 = 0;
INSERT INTO tags(name, kind) VALUES ('apt-x', 'actor');
INSERT INTO item_tags(item_id, tag_id) SELECT id, 1 FROM items WHERE id % 3 = 0;
INSERT INTO item_techniques(item_id, technique_id, technique_name) SELECT id, 'T1566', 'Phishing' FROM items WHERE id % 2 = 0;
INSERT INTO item_cves(item_id, cve) SELECT id, 'CVE-2024-' || (id % 40) FROM items WHERE id % 4 = 0;
INSERT INTO item_malware(item_id, family) SELECT id, 'Family' || (id % 10) FROM items WHERE id % 5 = 0;
)sql";

// True when the planner has statistics of the store: ANALYZE has left rows in sqlite_stat1.
inline bool has_statistics(db::Db& db) {
  auto stmt = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = 'sqlite_stat1'");
  if (!stmt || !stmt->step().value_or(false) || stmt->get_int(0).value_or(0) == 0) {
    return false;
  }
  auto rows = db.prepare("SELECT COUNT(*) FROM sqlite_stat1");
  return rows && rows->step().value_or(false) && rows->get_int(0).value_or(0) > 0;
}

// The text of every statement that `run` starts on `db`, in order.
inline std::vector<std::string> statements_of(db::Db& db, const std::function<void()>& run) {
  std::vector<std::string> seen;
  sqlite3_trace_v2(
      db.raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* stmt, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        static_cast<std::vector<std::string>*>(context)->push_back(sql != nullptr ? sql : "");
        return 0;
      },
      &seen);
  run();
  sqlite3_trace_v2(db.raw(), 0, nullptr, nullptr);
  return seen;
}

// The lines of the plan of `sql` that read all of items or iocs: a scan of either table, under
// its name or the alias the statement gives it, IOCs read through their type alone or items
// through their junk flag alone, which at scale is nearly all of them. `sql` must mention one of
// the two tables.
inline std::vector<std::string> full_reads(db::Db& db, const std::string& sql) {
  static const std::set<std::string> k_keywords = {"WHERE", "JOIN",  "LEFT", "INNER", "CROSS",   "ON",  "GROUP",
                                                   "ORDER", "LIMIT", "SET",  "USING", "INDEXED", "NOT", "AS"};
  std::set<std::string> names = {"items", "iocs"};
  static const std::regex k_alias(R"(\b(?:items|iocs)\s+(?:AS\s+)?([A-Za-z_]\w*))", std::regex::icase);
  for (auto it = std::sregex_iterator(sql.begin(), sql.end(), k_alias); it != std::sregex_iterator(); ++it) {
    std::string alias = (*it)[1];
    std::string upper = alias;
    for (char& c : upper) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (k_keywords.count(upper) == 0) {
      names.insert(alias);
    }
  }
  auto stmt = db.prepare("EXPLAIN QUERY PLAN " + sql);
  if (!stmt) {
    return {"cannot plan: " + stmt.error().message};
  }
  std::vector<std::string> lines;
  while (stmt->step().value_or(false)) {
    const std::string detail = stmt->get_text(3).value_or("");
    const bool scan = detail.starts_with("SCAN ") && names.count(detail.substr(5, detail.find(' ', 5) - 5)) > 0;
    const bool by_type =
        detail.find("idx_iocs_type") != std::string::npos || detail.find("(type=?)") != std::string::npos;
    if (scan || by_type || detail.find("INDEX idx_junk ") != std::string::npos) {
      lines.push_back(detail);
    }
  }
  return lines;
}

} // namespace cti::test
