/*
 * Tests the reads behind the report list and the recent IOC table: how timestamps are shown, plus
 * the ordering, fallbacks and limits of the queries. It also covers strict column types and text
 * that is not UTF-8. Each test first fills an AppOnFile database with SQL. Reads started by
 * reload_items or refresh_iocs reach TiApp only once settle_list_reads has run, so every check of
 * app state comes after that call.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/item_reads.hpp"
#include "gui/tests/app_on_file.hpp"

namespace cti::gui {
namespace {

// Collects values in row order so a whole ordering compares in one check.
std::vector<std::string> ioc_values(const std::vector<IocRow>& rows) {
  std::vector<std::string> values;
  for (const auto& r : rows) {
    values.push_back(r.value);
  }
  return values;
}

TEST(FormatPub, WritesUtcWholeSecondsOrTheTimeOfTheRead) {
  const auto now = *time::parse_rfc3339("2030-01-02T03:04:05.9Z");
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01 12:00:00Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00.75Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01 12:00:00", "2030-01-02T03:04:05Z"},
      {"yesterday", "2030-01-02T03:04:05Z"},
  };
  for (const auto& c : cases) {
    // Offsets are turned into UTC and fractions dropped; a stamp without a zone, or one that does
    // not parse, shows `now`, itself cut to whole seconds (05.9 becomes 05).
    EXPECT_EQ(format_pub(c.stored, now), c.shown) << c.stored;
  }
}

TEST(ReportList, NewestFirstWithFallbacksAndLimit) {
  AppOnFile on_file;
  TiApp& app = on_file.app;
  ASSERT_TRUE(app.conn.exec(R"sql(
    INSERT INTO items (source, source_url, item_url, title, published_at, confidence)
      VALUES ('A', 'https://a/', 'https://a/1', 'old', '2024-01-01T00:00:00Z', 'High');
    INSERT INTO items (source, source_url, item_url, title, published_at, first_seen_at)
      VALUES ('B', 'https://b/', 'https://b/2', NULL, NULL, '2024-03-01T00:00:00+01:00');
    INSERT INTO items (source, source_url, item_url, title, published_at)
      VALUES ('C', 'https://c/', 'https://c/3', 'mid', '2024-02-01T00:00:00Z');
  )sql"));
  // Item B has no published_at, so its first_seen_at of 2024-03-01T00:00+01:00 is used:
  // 2024-02-29T23:00:00Z, the newest. The January item falls past the limit of 2.
  auto rows = query_report_list(app.conn, 2);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].url, "https://b/2");
  EXPECT_EQ((*rows)[0].title, "");
  EXPECT_EQ((*rows)[0].pub, "2024-02-29T23:00:00Z");
  EXPECT_EQ((*rows)[0].confidence, std::nullopt);
  EXPECT_EQ((*rows)[1].title, "mid");

  // Settled, the reload counts all 3 items and loads all 3 rows.
  reload_items(app);
  settle_list_reads(app);
  EXPECT_EQ(app.item_total, 3);
  EXPECT_EQ(app.item_rows.size(), 3u);
}

TEST(RecentIocs, LeavesOutUrlsAndJoinsEnrichmentExactly) {
  AppOnFile on_file;
  TiApp& app = on_file.app;
  ASSERT_TRUE(app.conn.exec(R"sql(
    INSERT INTO items (source, source_url, item_url) VALUES ('A', 'https://a/', 'https://a/1');
    INSERT INTO iocs (item_id, type, value) VALUES
      (1, 'ip', '1.2.3.4'), (1, 'url', 'http://x/'), (1, 'URL', 'http://y/'), (1, 'domain', 'bad.example');
    INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits, first_seen, enriched_at)
      VALUES ('1.2.3.4', 'ip', 21, '2024-01-01', '2024-05-01 10:00:00'),
             ('bad.example', 'Domain', 5, NULL, '2024-05-01 10:00:00');
  )sql"));
  // IOCs of type url are left out in either case. Enrichment joins on the exact type, so 'Domain'
  // does not match 'domain' and bad.example gets no vt_hits.
  auto rows = query_recent_iocs(app.conn, 10);
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(ioc_values(*rows), (std::vector<std::string>{"bad.example", "1.2.3.4"}));
  EXPECT_EQ((*rows)[0].vt_hits, std::nullopt);
  EXPECT_EQ((*rows)[0].enriched_at, std::nullopt);
  EXPECT_EQ((*rows)[1].vt_hits, 21);
  EXPECT_EQ((*rows)[1].first_seen, "2024-01-01");
}

TEST(RecentIocs, RefreshUsesTheLimitAndAFailureKeepsTheRows) {
  AppOnFile on_file;
  TiApp& app = on_file.app;
  ASSERT_TRUE(
      app.conn.exec("INSERT INTO items (source, source_url, item_url) VALUES ('A', 'https://a/', 'https://a/1');"
                    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 120) "
                    "INSERT INTO iocs (item_id, type, value) SELECT 1, 'md5', printf('%032d', k) FROM n;"));
  // A direct query with a limit of 50 fills 50 rows; refresh_iocs reads with its own limit, giving
  // 100 of the 120.
  app.ioc_rows = *query_recent_iocs(app.conn, 50);
  EXPECT_EQ(app.ioc_rows.size(), 50u);
  refresh_iocs(app);
  settle_list_reads(app);
  EXPECT_EQ(app.ioc_rows.size(), 100u);
  EXPECT_EQ(app.ioc_status, std::nullopt);

  ASSERT_TRUE(
      app.conn.exec("INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) VALUES (printf('%032d', 120), 'md5', 'x')"));
  refresh_iocs(app);
  settle_list_reads(app);
  EXPECT_EQ(app.ioc_rows.size(), 100u);
  EXPECT_EQ(app.ioc_status, "Invalid column type Text at index: 3, name: vt_hits");

  // With the bad row gone, the next refresh clears the status.
  ASSERT_TRUE(app.conn.exec("DELETE FROM ioc_enrichment"));
  refresh_iocs(app);
  settle_list_reads(app);
  EXPECT_EQ(app.ioc_status, std::nullopt);
}

TEST(ReportList, StrictColumnsFailTheWholeRead) {
  const struct {
    const char* update;
    const char* error;
  } cases[] = {
      {"UPDATE items SET item_url = x'01'", "Invalid column type Blob at index: 2, name: url"},
      {"UPDATE items SET confidence = 0.5, source = x'00'", "Invalid column type Blob at index: 4, name: source"},
  };
  for (const auto& c : cases) {
    AppOnFile on_file("INSERT INTO items (source, source_url, item_url) VALUES ('A', 'https://a/', 'https://a/1')");
    TiApp& app = on_file.app;
    reload_items(app);
    settle_list_reads(app);
    ASSERT_EQ(app.item_rows.size(), 1u);
    ASSERT_TRUE(app.conn.exec(c.update));
    reload_items(app);
    settle_list_reads(app);
    // The failed read keeps the rows and total from before.
    EXPECT_EQ(app.item_rows.size(), 1u) << c.update;
    EXPECT_EQ(app.status_text, c.error);
    EXPECT_EQ(app.item_total, 1);
  }
}

TEST(ReportList, ShowsTextThatIsNotUtf8WithReplacementsAndKeepsItStored) {
  AppOnFile on_file;
  TiApp& app = on_file.app;
  // Invalid bytes are shown as U+FFFD: the cut-off e2 82 becomes one replacement, and c0 af
  // becomes two.
  ASSERT_TRUE(app.conn.exec("INSERT INTO items (source, source_url, item_url, title, confidence) VALUES "
                            "(CAST(x'41ff' AS TEXT), 'https://a/', 'https://a/1', CAST(x'ff41e282' AS TEXT), "
                            "CAST(x'c0af' AS TEXT))"));
  ASSERT_TRUE(app.conn.exec("INSERT INTO iocs (item_id, type, value, first_seen_at) VALUES "
                            "(1, 'domain', CAST(x'61ff2e6578' AS TEXT), '2024-05-01')"));
  reload_items(app);
  refresh_iocs(app);
  settle_list_reads(app);
  EXPECT_EQ(app.status_text, std::nullopt);
  EXPECT_EQ(app.ioc_status, std::nullopt);
  ASSERT_EQ(app.item_rows.size(), 1u);
  EXPECT_EQ(app.item_rows[0].title, "\uFFFDA\uFFFD");
  EXPECT_EQ(app.item_rows[0].source, "A\uFFFD");
  EXPECT_EQ(app.item_rows[0].confidence, "\uFFFD\uFFFD");
  ASSERT_EQ(app.ioc_rows.size(), 1u);
  EXPECT_EQ(app.ioc_rows[0].value, "a\uFFFD.ex");

  // The hex of the stored values shows the original bytes unchanged.
  const auto stored = app.conn.query_row("SELECT hex(title) || hex(value) FROM items JOIN iocs ON item_id = items.id",
                                         [](db::Stmt& row) { return row.get_text(0); });
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "FF41E28261FF2E6578");
}

// The reads run off the frame loop, so a message written while one is in flight is newer than
// its outcome: the outcome replaces only the status text shown when it began.
TEST(ListReads, AnOutcomeReplacesOnlyTheStatusShownWhenItBegan) {
  AppOnFile on_file("INSERT INTO items (source, source_url, item_url) VALUES ('A', 'https://a/', 'https://a/1')");
  TiApp& app = on_file.app;
  app.status_text = "old message";
  // "old message" was shown when the read began, so the successful outcome replaces it with none.
  reload_items(app);
  settle_list_reads(app);
  EXPECT_EQ(app.status_text, std::nullopt);
  EXPECT_EQ(app.item_rows.size(), 1u);

  reload_items(app);
  // Written after the read started, this message is newer than the outcome and is kept.
  app.status_text = "✔ STIX export completed to /data";
  settle_list_reads(app);
  EXPECT_EQ(app.status_text, "✔ STIX export completed to /data");

  // An ingest's text stays whatever the reload after it finds.
  app.status_text = " ✔ Ingest completed";
  // With ReadStatus::keep, the read's outcome leaves the status text alone.
  reload_items(app, ReadStatus::keep);
  settle_list_reads(app);
  EXPECT_EQ(app.status_text, " ✔ Ingest completed");
}

TEST(ListReads, ADeletedDatabaseIsReportedAndNotMadeAgain) {
  AppOnFile on_file("INSERT INTO items (source, source_url, item_url) VALUES ('A', 'https://a/', 'https://a/1')");
  TiApp& app = on_file.app;
  reload_items(app);
  settle_list_reads(app);
  ASSERT_EQ(app.item_total, 1);
  // With the file gone, both reads report it missing instead of making a new database. The rows
  // stay, but the total drops to 0.
  std::filesystem::remove(app.db_path);
  reload_items(app);
  refresh_iocs(app);
  settle_list_reads(app);
  const std::string missing = "DB not found at " + app.db_path.string();
  EXPECT_EQ(app.status_text, missing);
  EXPECT_EQ(app.ioc_status, missing);
  EXPECT_EQ(app.item_rows.size(), 1u);
  EXPECT_EQ(app.item_total, 0);
  EXPECT_FALSE(std::filesystem::exists(app.db_path));
}

} // namespace
} // namespace cti::gui
