/*
 * Tests store_and_analyse against an in-memory store whose commits are counted. An item, its
 * detected rules and its indicators go in one commit. A write refused by a trigger, or an insert
 * silently ignored, ends the step with the engine's message or k_no_rows. A store out of pages
 * leaves neither item nor indicators and names the database path.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/schema.hpp"
#include "ingest/store_and_analyse.hpp"

namespace cti::ingest {
namespace {

class StoreAndAnalyse : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(db::init_schema(db));
    // Counts each commit on the connection; returning 0 lets the commit go ahead.
    sqlite3_commit_hook(
        db.raw(),
        [](void* count) {
          ++*static_cast<int*>(count);
          return 0;
        },
        &commits);
  }

  Result<void> insert(std::string_view url) {
    return db.execute("INSERT INTO items(source, source_url, item_url) VALUES ('s', 'https://s/', ?1)", url)
        .map([](int) {});
  }

  static SingleItem page(std::string url, std::string content = "text") {
    return SingleItem{.source_label = "s",
                      .source_url = "https://s/",
                      .item_url = std::move(url),
                      .title = std::nullopt,
                      .author = std::nullopt,
                      .published = std::nullopt,
                      .ingest_time = time::now(),
                      .content = std::move(content)};
  }

  // The content is copied before the move, so the item's own text is also the text scanned for
  // rules; observables are skipped.
  Result<AnalysedItem> store(SingleItem item, std::optional<ItemIocs> iocs = std::nullopt) {
    const std::string rule_text = item.content;
    return store_and_analyse(db, "/data/ti.db", std::move(item),
                             {.rule_text = rule_text, .observables = Observables::skip, .iocs = std::move(iocs)},
                             lines);
  }

  std::int64_t count(const std::string& table) {
    return *db.query_row("SELECT count(*) FROM " + table, [](db::Stmt& row) { return row.get_int(0); });
  }

  db::Db db = *db::Db::open(":memory:");
  int commits = 0;
  std::ostringstream out, err;
  Lines lines{out, err};
};

// `count` indicators of the report's text, each an address of its own.
ItemIocs addresses(int count) {
  ItemIocs iocs{{}, "2024-06-01T08:00:00+00:00"};
  for (int i = 0; i < count; ++i) {
    iocs.found.push_back({"ip", fmt::format("45.{}.{}.{}", i / 62500 + 1, i / 250 % 250 + 1, i % 250 + 1)});
  }
  return iocs;
}

TEST_F(StoreAndAnalyse, StoresTheItemWithItsRulesAndIndicatorsInOneCommit) {
  // A row stored first makes the tested item's id 2, and the counter is reset so only the item's
  // own commits count.
  ASSERT_TRUE(insert("https://s/other"));
  commits = 0;
  const std::string text = "rule Demo_Rule { strings: $a = \"evil\" condition: $a }\n";
  const auto item = store(page("https://s/1", text), addresses(3));
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_EQ(item->item_id, 2);
  EXPECT_EQ(item->rules, 1u);
  EXPECT_EQ(item->iocs, 3u);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(*db.query_row("SELECT count(*) || ' ' || min(first_seen_at) FROM iocs WHERE item_id = 2",
                          [](db::Stmt& row) { return row.get_text(0); }),
            "3 2024-06-01T08:00:00+00:00");

  // A page of the single-page road stores none.
  const auto plain = store(page("https://s/2"));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->iocs, 0u);
  EXPECT_EQ(count("iocs"), 3);
}

TEST_F(StoreAndAnalyse, AFailedWriteOrAMissingItemEndsTheStep) {
  // RAISE(ABORT) fails the insert with the trigger's text, which reaches the error message
  // unchanged.
  ASSERT_TRUE(db.exec("CREATE TRIGGER full BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  const auto failed = store(page("https://s/1"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "disk full");

  // A write that stores nothing under the URL.
  ASSERT_TRUE(
      db.exec("DROP TRIGGER full; CREATE TRIGGER skipped BEFORE INSERT ON items BEGIN SELECT RAISE(IGNORE); END"));
  const auto missing = store(page("https://s/1"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, db::k_no_rows);
}

// The store may take no page more: the item's row fits in the pages it has, its indicators do not.
TEST_F(StoreAndAnalyse, IndicatorsTheDiskRefusesLeaveNothingOfTheItemAndNameTheFile) {
  const auto pages = *db.query_row("PRAGMA page_count", [](db::Stmt& row) { return row.get_int(0); });
  // Caps the file at four pages beyond what the schema already uses, so 5000 indicator rows
  // overflow it.
  ASSERT_TRUE(db.exec("PRAGMA max_page_count = " + std::to_string(pages + 4)));
  const auto failed = store(page("https://s/1"), addresses(5000));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "the item could not be stored in /data/ti.db");
  EXPECT_EQ(failed.error().causes, std::vector<std::string>{"database or disk is full"});
  EXPECT_EQ(failed.error().fault, Fault::storage);
  // Both counts at zero show the item's row was rolled back with its indicators; the empty err
  // stream shows nothing was reported there.
  EXPECT_EQ(count("items"), 0);
  EXPECT_EQ(count("iocs"), 0);
  EXPECT_EQ(err.str(), "");
  // The same page without them fits.
  EXPECT_TRUE(store(page("https://s/1")));
}

} // namespace
} // namespace cti::ingest
