// The windowed reads of the store must reach their rows through an index, never by reading every
// item or IOC: the statements each command runs are recorded as it runs, then planned again
// with EXPLAIN QUERY PLAN on a store shaped like a real one (ten IOCs of five types per item,
// items over sixty days) whose statistics the program keeps.
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "db/statistics.hpp"
#include "store/commands.hpp"
#include "store/recent_exports.hpp"
#include "store/tests/store_fixture.hpp"

namespace cti::store::testing {
namespace {

class PlannedStore : public EmptyStore {
protected:
  void SetUp() override {
    ok(db.exec(R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)
INSERT INTO items(source, source_url, item_url, title, published_at, first_seen_at, is_junk)
SELECT 'Source', 'https://feed.example/rss', 'https://news.example/' || i, 'Item ' || i,
       strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-' || (i * 144) || ' minutes'),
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
)sql"));
    ok(db::refresh_statistics(db));
  }

  // The statements that `run` prepares on the store's connection, in the order they start.
  std::vector<std::string> statements_of(const std::function<void()>& run) {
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

  // The plan lines of `sql` that read all of items or iocs: a scan of either table (under its
  // name or an alias), or the IOCs of every item read through their type.
  std::vector<std::string> full_reads(const std::string& sql) {
    static const std::regex k_full_read(R"(^SCAN (items|iocs|it|i)\b|idx_iocs_type)");
    auto stmt = db.prepare("EXPLAIN QUERY PLAN " + sql).value();
    std::vector<std::string> lines;
    while (stmt.step().value()) {
      const std::string detail = stmt.get_text(3).value();
      if (std::regex_search(detail, k_full_read)) {
        lines.push_back(detail);
      }
    }
    return lines;
  }
};

TEST_F(PlannedStore, WindowedCommandsReadOnlyTheirWindow) {
  const std::string out_dir = dir.path().string();
  const std::vector<std::pair<std::string, std::function<void()>>> commands = {
      {"list", [&] { ok(run_list(ctx, {})); }},
      {"stats", [&] { ok(run_stats(ctx, {})); }},
      {"export", [&] { ok(run_export(ctx, {.out = out_dir + "/items.csv"})); }},
      {"export-iocs", [&] { ok(run_export_iocs(ctx, {.out = out_dir + "/iocs.csv"})); }},
      {"find-by-tag", [&] { ok(run_find_by_tag(ctx, {.name = "apt-x"})); }},
      {"export-artifacts",
       [&] { ok(run_export_artifacts(ctx, {.kind = "yara", .out = out_dir + "/a.ndjson", .days = 7})); }},
      {"auto-export files",
       [&] {
         ok(export_recent_items_csv(db, out_dir + "/recent_items.csv", 100000, false, 14));
         ok(export_recent_iocs_csv(db, out_dir + "/recent_iocs.csv", 100000, false, 14));
         ok(recent_iocs_json(db, false, 14, 100000).map([](const auto&) {}));
       }},
      {"retain", [&] { ok(run_retain(ctx, {})); }},
  };
  for (const auto& [name, run] : commands) {
    const auto statements = statements_of(run);
    bool read_the_store = false;
    for (const std::string& sql : statements) {
      if (sql.find("items") == std::string::npos) {
        continue;
      }
      read_the_store = true;
      EXPECT_EQ(full_reads(sql), std::vector<std::string>{}) << name << ":\n" << sql;
    }
    EXPECT_TRUE(read_the_store) << name;
  }
}

} // namespace
} // namespace cti::store::testing
