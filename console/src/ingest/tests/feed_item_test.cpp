/*
 * Tests storing feed items by building feed entries, passing them through prepare_feed_item and
 * upsert_feed_item, and reading the stored rows back with SQL. Most tests use a fresh in-memory
 * database from the fixture, and the race test shares a file database among threads. The at,
 * entry_for and upsert helpers build the times, entries and two-step writes the tests share. The
 * tests cover default values, published-time fallback and keeping, replacing thin content, source
 * metadata lookup, failure of a new item, when indicators are found, and concurrent writers.
 */
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "extractor/article_body.hpp"
#include "feeds/entry_link.hpp"
#include "ingest/feed_item.hpp"
#include "ingest/item_analysis.hpp"
#include "sandbox.hpp"
#include "store/item_lookup.hpp"

namespace cti::ingest {
namespace {

using namespace std::chrono;

// Midnight UTC on the given day of May 2024 plus `hour`, in microseconds: at(1, 8) is stored as
// 2024-05-01T08:00:00+00:00.
time::TimePoint at(int day, int hour = 0) {
  return time_point_cast<microseconds>(sys_days{year{2024} / May / day} + hours{hour});
}

// An entry with exactly one link, a fixed title and no updated time, so entry_link always finds a
// link for upsert.
feeds::FeedEntry entry_for(std::string url, std::optional<time::TimePoint> published = std::nullopt) {
  feeds::FeedEntry entry;
  entry.links.push_back(feeds::Link{std::move(url), std::nullopt});
  entry.title = "A title";
  entry.published = published;
  return entry;
}

// The feed item as the ingest roads store it: prepared under the entry's link first, then written
// in a write transaction.
Result<void> upsert(db::Db& db, std::string_view label, std::string_view source_url, const feeds::FeedEntry& entry,
                    const config::SourceMap& sources, time::TimePoint ingest_time, std::string_view text,
                    Lines& lines) {
  // The empty braces give no rule references, so no reference URL is held back from the
  // indicators.
  TRY_ASSIGN(const FeedItem item,
             prepare_feed_item(db, label, net::ParsedUrl(std::string(source_url)), entry,
                               net::ParsedUrl(*feeds::entry_link(entry)), sources, ingest_time, text, {}));
  // If any TRY below returns early, tx is dropped without a commit;
  // FailedNewItemLeavesNothingBehind checks that no row and no open transaction remain.
  TRY_ASSIGN(db::Tx tx, db::Tx::begin_immediate(db));
  TRY(upsert_feed_item(db, item, lines));
  return tx.commit();
}

class FeedItemTest : public ::testing::Test {
protected:
  // Each test gets its own empty in-memory database, so rows never carry over between tests.
  void SetUp() override {
    auto opened = db::Db::open(":memory:");
    ASSERT_TRUE(opened);
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db::init_schema(*db_));
  }

  std::string text_of(std::string_view sql, std::string_view url) {
    auto value = db::query_single_text(*db_, sql, url);
    return value && *value ? **value : "<none>";
  }
  // -1 marks a query that gave no value, which no count(*) can return.
  std::int64_t count(std::string_view sql) { return db::query_single_int(*db_, sql)->value_or(-1); }

  std::optional<db::Db> db_;
  config::SourceMap no_sources_;
  std::ostringstream out_;
  std::ostringstream err_;
  // Declared after out_ and err_, so both streams exist when lines_ is constructed.
  Lines lines_{out_, err_};
};

TEST_F(FeedItemTest, NewFeedItemTakesEntryValuesAndDefaults) {
  feeds::FeedEntry entry = entry_for("https://blog.example/a", at(1, 8));
  entry.authors = {{"Ann"}, {"Bob"}};
  // The text holds two indicators, an IP and a 32-digit hex hash, which the count at the end
  // expects with the ingest time at(3).
  ASSERT_TRUE(upsert(*db_, "Label", "https://blog.example/feed", entry, no_sources_, at(3),
                     "Text with 8.8.8.8 and 44d88612fea8a8f36de82e1278abb02f", lines_));
  const auto row = db_->query_row(
      "SELECT source || '|' || source_url || '|' || title || '|' || author || '|' || published_at || '|' || "
      "first_seen_at || '|' || is_junk || '|' || country || '|' || confidence FROM items WHERE item_url = ?1",
      [](db::Stmt& s) { return s.get_text(0); }, "https://blog.example/a");
  ASSERT_TRUE(row);
  // With no source map, the source is the label, the country empty and the confidence Medium; the
  // author is the first of the entry's authors.
  EXPECT_EQ(
      *row,
      "Label|https://blog.example/feed|A title|Ann|2024-05-01T08:00:00+00:00|2024-05-03T00:00:00+00:00|0||Medium");
  EXPECT_EQ(count("SELECT count(*) FROM iocs WHERE first_seen_at = '2024-05-03T00:00:00+00:00'"), 2);
}

// published_at takes entry.published, then entry.updated, then the ingest time: at(2, 5) for the
// first entry, at(9) for the second.
TEST_F(FeedItemTest, PublishedTimeFallsBackToUpdatedThenIngestTime) {
  feeds::FeedEntry updated_only = entry_for("https://x.example/u");
  updated_only.updated = at(2, 5);
  ASSERT_TRUE(upsert(*db_, "L", "", updated_only, no_sources_, at(9), "t", lines_));
  ASSERT_TRUE(upsert(*db_, "L", "", entry_for("https://x.example/n"), no_sources_, at(9), "t", lines_));
  const auto published = "SELECT published_at FROM items WHERE item_url = ?1";
  EXPECT_EQ(text_of(published, "https://x.example/u"), "2024-05-02T05:00:00+00:00");
  EXPECT_EQ(text_of(published, "https://x.example/n"), "2024-05-09T00:00:00+00:00");
}

TEST_F(FeedItemTest, ExistingItemKeepsTheEarlierPublishedTime) {
  const std::string url = "https://x.example/p";
  const auto published = "SELECT published_at FROM items WHERE item_url = ?1";
  ASSERT_TRUE(upsert(*db_, "L", "", entry_for(url, at(5)), no_sources_, at(9), "t", lines_));
  // at(7) is later than the stored at(5), so the stored time stays; at(2) below is earlier and
  // replaces it.
  ASSERT_TRUE(upsert(*db_, "L", "", entry_for(url, at(7)), no_sources_, at(9), "t", lines_));
  EXPECT_EQ(text_of(published, url), "2024-05-05T00:00:00+00:00");
  ASSERT_TRUE(upsert(*db_, "L", "", entry_for(url, at(2)), no_sources_, at(9), "t", lines_));
  EXPECT_EQ(text_of(published, url), "2024-05-02T00:00:00+00:00");
  // A stored time that does not parse counts as now, so the entry's time wins.
  ASSERT_TRUE(db_->execute("UPDATE items SET published_at = 'garbage'"));
  ASSERT_TRUE(upsert(*db_, "L", "", entry_for(url, at(8)), no_sources_, at(9), "t", lines_));
  EXPECT_EQ(text_of(published, url), "2024-05-08T00:00:00+00:00");
  // All the upserts share one URL, so they update one row.
  EXPECT_EQ(count("SELECT count(*) FROM items"), 1);
}

TEST_F(FeedItemTest, ThinContentIsReplacedAndItsIocsExtracted) {
  const std::string url = "https://x.example/c";
  const auto content = "SELECT content FROM items WHERE item_url = ?1";
  // 399 characters count as thin and are replaced by new text; 400 are kept, so indicators of the
  // new text are stored only in the 399 case.
  for (const int length : {399, 400}) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(db_->execute("DELETE FROM items"));
    ASSERT_TRUE(upsert(*db_, "L", "", entry_for(url), no_sources_, at(1), std::string(length, 'x'), lines_));
    // A blank new text never replaces what is stored, whatever its length.
    ASSERT_TRUE(upsert(*db_, "L", "", entry_for(url), no_sources_, at(1), "   ", lines_)); // blank: kept
    EXPECT_EQ(text_of(content, url), std::string(length, 'x'));
    ASSERT_TRUE(upsert(*db_, "L", "", entry_for(url), no_sources_, at(1), "new 9.9.9.9", lines_));
    EXPECT_EQ(text_of(content, url), length == 399 ? "new 9.9.9.9" : std::string(length, 'x'));
    EXPECT_EQ(count("SELECT count(*) FROM iocs WHERE value = '9.9.9.9'"), length == 399 ? 1 : 0);
  }
}

// The blank text is still stored as content, while the three IPs come from the title, summary and
// content of the entry.
TEST_F(FeedItemTest, BlankArticleTextTakesIocsFromTheFeedTexts) {
  feeds::FeedEntry entry = entry_for("https://x.example/b");
  entry.title = "Title 1.1.1.1";
  entry.summary = "Summary 2.2.2.2";
  entry.content = "Body 3.3.3.3";
  ASSERT_TRUE(upsert(*db_, "L", "", entry, no_sources_, at(1), "  ", lines_));
  EXPECT_EQ(text_of("SELECT content FROM items WHERE item_url = ?1", "https://x.example/b"), "  ");
  EXPECT_EQ(count("SELECT count(*) FROM iocs WHERE type = 'ip'"), 3);
}

// The cases show the host lowercased and a leading www dropped, the full host tried before its
// last two labels, the confidence trimmed and written as a capitalised word, and a missing country
// stored empty.
TEST_F(FeedItemTest, SourceMetadataByHostThenLastTwoLabels) {
  config::SourceMap sources;
  sources["a.b.c"] = config::SourceMeta{"Publisher ABC", "DE", " HIGH "};
  sources["b.c"] = config::SourceMeta{"Publisher BC", std::nullopt, "Lo"};
  sources["two.example"] = config::SourceMeta{"Two", "FR", "medium"};
  const struct {
    const char* source_url;
    const char* expected;
  } cases[] = {
      {"https://WWW.A.B.C/feed", "Publisher ABC|DE|High"},
      {"https://x.b.c/feed", "Publisher BC||Low"},
      {"https://www.b.c/feed", "Publisher BC||Low"},
      {"https://two.example/feed", "Two|FR|Medium"},
      {"https://sub.two.example/feed", "Two|FR|Medium"},
      {"https://other.example/feed", "Label||Medium"},
      {"not a url", "Label||Medium"}, // then the entry's link host: other.example
  };
  // Each case gets its own item URL, so each writes a separate row.
  int n = 0;
  for (const auto& [source_url, expected] : cases) {
    const std::string url = "https://other.example/" + std::to_string(++n);
    ASSERT_TRUE(upsert(*db_, "Label", source_url, entry_for(url), sources, at(1), "t", lines_));
    EXPECT_EQ(text_of("SELECT source || '|' || country || '|' || confidence FROM items WHERE item_url = ?1", url),
              expected)
        << source_url;
  }
}

TEST_F(FeedItemTest, FailedNewItemLeavesNothingBehind) {
  // The trigger aborts the insert of the item's row, so the whole upsert must fail after the item
  // was prepared.
  ASSERT_TRUE(db_->execute("CREATE TRIGGER fail_commit AFTER INSERT ON items WHEN NEW.title = 'fail' BEGIN SELECT "
                           "RAISE(ABORT, 'boom'); END"));
  feeds::FeedEntry entry = entry_for("https://x.example/f");
  entry.title = "fail";
  EXPECT_FALSE(upsert(*db_, "L", "", entry, no_sources_, at(1), "8.8.8.8", lines_));
  EXPECT_EQ(count("SELECT count(*) FROM items"), 0);
  EXPECT_FALSE(db_->in_transaction());
}

// A page's rule as its article text gives it, the short lines that tell its references
// dropped, and as its rule text keeps it.
const extractor::ArticleBody k_page_with_rule{
    "new 9.9.9.9\n\nrule K { reference = \"https://vendor-blog.net/k\" $a = \"https://kestrel-c2.net/gate\"",
    "new 9.9.9.9\n\n```\nrule K {\n  meta:\n    reference = \"https://vendor-blog.net/k\"\n  strings:\n"
    "    $a = \"https://kestrel-c2.net/gate\"\n  condition:\n    $a\n}\n```"};

// Found when prepared, or when written if the item was stored when prepared and is gone by then:
// either way without the references of the page's rules.
TEST_F(FeedItemTest, IndicatorsAreFoundWhenPreparedOnlyWhenTheyWillBeStored) {
  // The reference URL in the rule's meta is left out of the expected indicators; only the IP and
  // the rule's string URL are found.
  const std::string url = "https://x.example/i";
  const std::vector<ioc::FoundIoc> page_iocs = {{"ip", "9.9.9.9"}, {"url", "https://kestrel-c2.net/gate"}};
  const ioc::RuleReferences references = analyse_text(k_page_with_rule.text, k_page_with_rule.rule_text).references;
  auto fresh = prepare_feed_item(*db_, "L", net::ParsedUrl(""), entry_for(url), net::ParsedUrl(url), no_sources_, at(1),
                                 k_page_with_rule.text, references);
  ASSERT_TRUE(fresh && fresh->iocs);
  EXPECT_EQ(*fresh->iocs, page_iocs);
  // 400 characters is not thin content, so the next prepare treats the item as known.
  ASSERT_TRUE(upsert(*db_, "L", "", entry_for(url), no_sources_, at(1), std::string(400, 'x'), lines_));
  // Stored with full content: a repeated run is spared the scan.
  const auto known = prepare_feed_item(*db_, "L", net::ParsedUrl(""), entry_for(url), net::ParsedUrl(url), no_sources_,
                                       at(1), k_page_with_rule.text, references);
  ASSERT_TRUE(known);
  EXPECT_FALSE(known->iocs);
  // Prepared as a known item, stored as a new one (deleted meanwhile): its indicators are found
  // when it is written.
  ASSERT_TRUE(db_->execute("DELETE FROM items"));
  // The item was prepared as known and so carries no indicators; written as new, its indicators
  // are found from its text, still without the rule reference.
  ASSERT_TRUE(upsert_feed_item(*db_, *known, lines_));
  EXPECT_EQ(count("SELECT count(*) FROM iocs WHERE value IN ('9.9.9.9', 'https://kestrel-c2.net/gate')"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM iocs"), 2);
}

// Eight threads, each on its own connection to one file, store the same forty entries; one row per
// URL and one indicator per item must result.
TEST(FeedItemRace, WritersOfTheSameFeedStoreEachItemOnceWithoutErrors) {
  test::TempDir dir;
  const std::string path = (dir.path() / "ti.db").string();
  {
    auto db = db::Db::open(path);
    ASSERT_TRUE(db && db::init_schema(*db));
  }
  constexpr int k_writers = 8;
  constexpr int k_entries = 40;
  // Each thread writes only its own slot, so the vector needs no lock.
  std::vector<std::string> failures(k_writers);
  std::vector<std::thread> writers;
  for (int w = 0; w < k_writers; ++w) {
    // w is copied so that each thread keeps its own index while the loop moves on.
    writers.emplace_back([&, w] {
      auto db = db::Db::open(path);
      if (!db) {
        failures[w] = db.error().message;
        return;
      }
      std::ostringstream report;
      Lines lines(report, report);
      for (int e = 0; e < k_entries; ++e) {
        const auto entry = entry_for("https://blog.example/" + std::to_string(e), at(1));
        if (auto stored =
                upsert(*db, "Label", "https://blog.example/feed", entry, {}, at(3), "Text naming 8.8.8.8", lines);
            !stored) {
          failures[w] += stored.error().message + "\n";
        }
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  // Read only after every join, and it expects every slot to be empty.
  EXPECT_EQ(failures, std::vector<std::string>(k_writers));
  auto db = db::Db::open(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(db::query_single_int(*db, "SELECT count(*) FROM items")->value_or(-1), k_entries);
  EXPECT_EQ(db::query_single_int(*db, "SELECT count(*) FROM iocs")->value_or(-1), k_entries);
}

} // namespace
} // namespace cti::ingest
