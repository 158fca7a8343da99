/*
 * Exercises the list reads on a real database file per test. It calls the queries directly, and
 * reload_items and refresh_iocs through their background jobs, waiting in settle before checking
 * how each outcome lands in Lists and in the shell's status texts. The cases cover ordering and
 * limits, time fallbacks, typed-column failures, invalid UTF-8, messages written while a read is
 * in flight, and a deleted database file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/tests/shell_on_file.hpp"
#include "panel/list_reads.hpp"

namespace cti::panel {
namespace {

// A shell on a database file of its own with `seed`, and the lists read from it.
struct ListsOnFile {
  // The seed SQL runs on the new file. The default empty seed leaves the tables empty.
  explicit ListsOnFile(std::string_view seed = {}) : on_file(seed) {}

  gui::ShellOnFile on_file;
  // Must follow `on_file`: members initialise in declaration order, and this reference binds to
  // `on_file.shell`.
  gui::Shell& shell = on_file.shell;
  Lists lists;

  // Waits for the list reads in flight and applies their outcomes.
  void settle() { gui::settle({&lists.items_read, &lists.iocs_read}); }
};

std::vector<std::string> ioc_values(const std::vector<IocRow>& rows) {
  std::vector<std::string> values;
  for (const auto& r : rows) {
    values.push_back(r.value);
  }
  return values;
}

// An offset is converted (12:00+02:00 gives 10:00Z), a space separator is accepted, and fractions
// are cut off, not rounded (.75 is dropped). A value with no offset, or one that is not a date,
// falls back to `now`, whose .9 second is dropped as well.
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
    EXPECT_EQ(format_pub(c.stored, now), c.shown) << c.stored;
  }
}

// B has no published time, so its first-seen time at +01:00 becomes 23:00Z on the previous day and
// still sorts newest. A limit of 2 drops the oldest item, A. B's NULL title reads as empty and its
// missing confidence as nullopt.
TEST(ReportList, NewestFirstWithFallbacksAndLimit) {
  ListsOnFile parts;
  ASSERT_TRUE(parts.shell.conn->exec(R"sql(
    INSERT INTO items (source, source_url, item_url, title, published_at, confidence)
      VALUES ('A', 'https://a/', 'https://a/1', 'old', '2024-01-01T00:00:00Z', 'High');
    INSERT INTO items (source, source_url, item_url, title, published_at, first_seen_at)
      VALUES ('B', 'https://b/', 'https://b/2', NULL, NULL, '2024-03-01T00:00:00+01:00');
    INSERT INTO items (source, source_url, item_url, title, published_at)
      VALUES ('C', 'https://c/', 'https://c/3', 'mid', '2024-02-01T00:00:00Z');
  )sql"));
  auto rows = query_report_list(*parts.shell.conn, 2);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].url, "https://b/2");
  EXPECT_EQ((*rows)[0].title, "");
  EXPECT_EQ((*rows)[0].pub, "2024-02-29T23:00:00Z");
  EXPECT_EQ((*rows)[0].confidence, std::nullopt);
  EXPECT_EQ((*rows)[1].title, "mid");

  // reload_items uses the default `items_limit` of 50, so all three rows and the count of 3
  // arrive.
  reload_items(parts.lists, parts.shell);
  parts.settle();
  EXPECT_EQ(parts.lists.item_total, 3);
  EXPECT_EQ(parts.lists.item_rows.size(), 3u);
}

// Both 'url' and 'URL' are left out. The join on type is exact, so the 'Domain' enrichment does
// not attach to the 'domain' IOC. The order is newest stored first, so bad.example, inserted last,
// leads.
TEST(RecentIocs, LeavesOutUrlsAndJoinsEnrichmentExactly) {
  ListsOnFile parts;
  ASSERT_TRUE(parts.shell.conn->exec(R"sql(
    INSERT INTO items (source, source_url, item_url) VALUES ('A', 'https://a/', 'https://a/1');
    INSERT INTO iocs (item_id, type, value) VALUES
      (1, 'ip', '1.2.3.4'), (1, 'url', 'http://x/'), (1, 'URL', 'http://y/'), (1, 'domain', 'bad.example');
    INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits, first_seen, enriched_at)
      VALUES ('1.2.3.4', 'ip', 21, '2024-01-01', '2024-05-01 10:00:00'),
             ('bad.example', 'Domain', 5, NULL, '2024-05-01 10:00:00');
  )sql"));
  auto rows = query_recent_iocs(*parts.shell.conn, 10);
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(ioc_values(*rows), (std::vector<std::string>{"bad.example", "1.2.3.4"}));
  EXPECT_EQ((*rows)[0].vt_hits, std::nullopt);
  EXPECT_EQ((*rows)[0].enriched_at, std::nullopt);
  EXPECT_EQ((*rows)[1].vt_hits, 21);
  EXPECT_EQ((*rows)[1].first_seen, "2024-01-01");
}

TEST(RecentIocs, RefreshUsesTheLimitAndAFailureKeepsTheRows) {
  ListsOnFile parts;
  ASSERT_TRUE(parts.shell.conn->exec(
      "INSERT INTO items (source, source_url, item_url) VALUES ('A', 'https://a/', 'https://a/1');"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 120) "
      "INSERT INTO iocs (item_id, type, value) SELECT 1, 'md5', printf('%032d', k) FROM n;"));
  // The first load takes 50 of the 120 IOCs. The refresh then uses the default `ioc_limit` of 100.
  parts.lists.ioc_rows = *query_recent_iocs(*parts.shell.conn, 50);
  EXPECT_EQ(parts.lists.ioc_rows.size(), 50u);
  refresh_iocs(parts.lists, parts.shell);
  parts.settle();
  EXPECT_EQ(parts.lists.ioc_rows.size(), 100u);
  EXPECT_EQ(parts.shell.ioc_status, std::nullopt);

  ASSERT_TRUE(parts.shell.conn->exec(
      "INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) VALUES (printf('%032d', 120), 'md5', 'x')"));
  refresh_iocs(parts.lists, parts.shell);
  parts.settle();
  EXPECT_EQ(parts.lists.ioc_rows.size(), 100u);
  EXPECT_EQ(parts.shell.ioc_status, "Invalid column type Text at index: 3, name: vt_hits");

  // Once the bad row is gone, the next good read clears the IOC status.
  ASSERT_TRUE(parts.shell.conn->exec("DELETE FROM ioc_enrichment"));
  refresh_iocs(parts.lists, parts.shell);
  parts.settle();
  EXPECT_EQ(parts.shell.ioc_status, std::nullopt);
}

// A blob in a text column fails the read, and the message names the failing column and its index
// in the select list. The count read still succeeds, so `item_total` stays 1 while the old row is
// kept.
TEST(ReportList, StrictColumnsFailTheWholeRead) {
  const struct {
    const char* update;
    const char* error;
  } cases[] = {
      {"UPDATE items SET item_url = x'01'", "Invalid column type Blob at index: 2, name: url"},
      {"UPDATE items SET confidence = 0.5, source = x'00'", "Invalid column type Blob at index: 4, name: source"},
  };
  for (const auto& c : cases) {
    // A fresh file for each case, so one case's update never reaches the next.
    ListsOnFile parts("INSERT INTO items (source, source_url, item_url) VALUES ('A', 'https://a/', 'https://a/1')");
    reload_items(parts.lists, parts.shell);
    parts.settle();
    ASSERT_EQ(parts.lists.item_rows.size(), 1u);
    ASSERT_TRUE(parts.shell.conn->exec(c.update));
    reload_items(parts.lists, parts.shell);
    parts.settle();
    EXPECT_EQ(parts.lists.item_rows.size(), 1u) << c.update;
    EXPECT_EQ(parts.shell.status_text, c.error);
    EXPECT_EQ(parts.lists.item_total, 1);
  }
}

// Text with invalid UTF-8 is read with U+FFFD in place of the bad bytes, and neither status shows
// an error.
TEST(ReportList, ShowsTextThatIsNotUtf8WithReplacementsAndKeepsItStored) {
  ListsOnFile parts;
  ASSERT_TRUE(parts.shell.conn->exec("INSERT INTO items (source, source_url, item_url, title, confidence) VALUES "
                                     "(CAST(x'41ff' AS TEXT), 'https://a/', 'https://a/1', CAST(x'ff41e282' AS TEXT), "
                                     "CAST(x'c0af' AS TEXT))"));
  ASSERT_TRUE(parts.shell.conn->exec("INSERT INTO iocs (item_id, type, value, first_seen_at) VALUES "
                                     "(1, 'domain', CAST(x'61ff2e6578' AS TEXT), '2024-05-01')"));
  reload_items(parts.lists, parts.shell);
  refresh_iocs(parts.lists, parts.shell);
  parts.settle();
  EXPECT_EQ(parts.shell.status_text, std::nullopt);
  EXPECT_EQ(parts.shell.ioc_status, std::nullopt);
  ASSERT_EQ(parts.lists.item_rows.size(), 1u);
  EXPECT_EQ(parts.lists.item_rows[0].title, "\uFFFDA\uFFFD");
  EXPECT_EQ(parts.lists.item_rows[0].source, "A\uFFFD");
  EXPECT_EQ(parts.lists.item_rows[0].confidence, "\uFFFD\uFFFD");
  ASSERT_EQ(parts.lists.ioc_rows.size(), 1u);
  EXPECT_EQ(parts.lists.ioc_rows[0].value, "a\uFFFD.ex");

  // The bytes are read back as hex, which shows that the replacements were made only for display
  // and the stored text is unchanged.
  const auto stored =
      parts.shell.conn->query_row("SELECT hex(title) || hex(value) FROM items JOIN iocs ON item_id = items.id",
                                  [](db::Stmt& row) { return row.get_text(0); });
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "FF41E28261FF2E6578");
}

// The reads run off the frame loop, so a message written while one is in flight is newer than
// its outcome: the outcome replaces only the status text shown when it began.
TEST(ListReads, AnOutcomeReplacesOnlyTheStatusShownWhenItBegan) {
  ListsOnFile parts("INSERT INTO items (source, source_url, item_url) VALUES ('A', 'https://a/', 'https://a/1')");
  parts.shell.status_text = "old message";
  // "old message" was shown when this read began, so the good outcome clears it.
  reload_items(parts.lists, parts.shell);
  parts.settle();
  EXPECT_EQ(parts.shell.status_text, std::nullopt);
  EXPECT_EQ(parts.lists.item_rows.size(), 1u);

  reload_items(parts.lists, parts.shell);
  // This message is written after the read began, so it is newer than the outcome and stays.
  parts.shell.status_text = "✔ STIX export completed to /data";
  parts.settle();
  EXPECT_EQ(parts.shell.status_text, "✔ STIX export completed to /data");

  // An ingest's text stays whatever the reload after it finds.
  parts.shell.status_text = " ✔ Ingest completed";
  // With keep, the outcome leaves the status alone whatever it holds.
  reload_items(parts.lists, parts.shell, ReadStatus::keep);
  parts.settle();
  EXPECT_EQ(parts.shell.status_text, " ✔ Ingest completed");
}

// The rows read before are gone with the file: the tables empty instead of keeping them.
TEST(ListReads, ADeletedDatabaseIsReportedAndNotMadeAgain) {
  ListsOnFile parts(R"sql(
    INSERT INTO items (source, source_url, item_url) VALUES ('A', 'https://a/', 'https://a/1');
    INSERT INTO iocs (item_id, type, value) VALUES (1, 'domain', 'evil.example');
  )sql");
  reload_items(parts.lists, parts.shell);
  refresh_iocs(parts.lists, parts.shell);
  parts.settle();
  ASSERT_EQ(parts.lists.item_total, 1);
  ASSERT_EQ(parts.lists.ioc_rows.size(), 1u);
  // Removes the file after both lists have loaded, so the next reads must handle a missing
  // database.
  std::filesystem::remove(parts.shell.db_path);
  reload_items(parts.lists, parts.shell);
  refresh_iocs(parts.lists, parts.shell);
  parts.settle();
  // Both reads report the same missing-file text, and the rows and the count empty rather than
  // keep stale data.
  const std::string missing = "DB not found at " + parts.shell.db_path.string();
  EXPECT_EQ(parts.shell.status_text, missing);
  EXPECT_EQ(parts.shell.ioc_status, missing);
  EXPECT_TRUE(parts.lists.item_rows.empty());
  EXPECT_TRUE(parts.lists.ioc_rows.empty());
  EXPECT_EQ(parts.lists.item_total, 0);
  // The reads do not create a new, empty database at the path.
  EXPECT_FALSE(std::filesystem::exists(parts.shell.db_path));
}

} // namespace
} // namespace cti::panel
