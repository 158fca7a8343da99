#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "db/schema.hpp"
#include "ingest/item_writer.hpp"
#include "observables/tests/report_fixture.hpp"

namespace cti::ingest {
namespace {

// An incident report that gives every analyser something to store: an actor, observables and
// behaviours, a flow of several stages, a detection rule, a CVE and a malware family.
std::string report() {
  return observables::incident_report() +
         "\nThe activity is attributed to APT29, who exploited CVE-2024-1234 to deliver Emotet.\n"
         "rule Demo_Rule { strings: $a = \"evil\" condition: $a }\n";
}

class WriteItem : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(db::init_schema(db));
    sqlite3_commit_hook(
        db.raw(),
        [](void* count) {
          ++*static_cast<int*>(count);
          return 0;
        },
        &commits);
  }

  Result<void> insert_item() {
    return db
        .execute("INSERT INTO items(source, source_url, item_url, title, content) VALUES "
                 "('s', 'https://s/', 'https://s/1', 'Title', ?1)",
                 text)
        .map([](int) {});
  }

  // The item's row as a single page: https://s/1, titled "Title", holding `content`.
  static SingleItem page(std::string content) {
    return SingleItem{.source_label = "s",
                      .source_url = "https://s/",
                      .item_url = "https://s/1",
                      .title = "Title",
                      .author = std::nullopt,
                      .published = std::nullopt,
                      .ingest_time = time::now(),
                      .content = std::move(content)};
  }

  Result<WrittenItem> write(ItemRow row, RowFailure on_row_failure = RowFailure::ends_write) {
    return write_item(db, ItemWrite{"https://s/1", std::move(row), on_row_failure, tags, std::nullopt}, analysis,
                      lines);
  }

  Result<WrittenItem> write() { return write(page(text)); }

  // Every insert of an item's row fails with `message`, or none when it is empty.
  void refuse_items(std::string_view message) {
    ASSERT_TRUE(db.exec("DROP TRIGGER IF EXISTS refuse_items"));
    if (!message.empty()) {
      ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_items BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, '" +
                          std::string(message) + "'); END"));
    }
  }

  // The number of rows of every table an item's write fills.
  std::map<std::string, std::int64_t> counts() {
    std::map<std::string, std::int64_t> rows;
    for (const char* table : {"items", "iocs", "item_cves", "item_malware", "item_tags", "item_observables",
                              "item_behaviors", "item_attack_flows", "artifacts"}) {
      rows[table] =
          *db.query_row(std::string("SELECT count(*) FROM ") + table, [](db::Stmt& row) { return row.get_int(0); });
    }
    return rows;
  }

  void refuse(std::string_view table, std::string_view how) {
    ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_" + std::string(table) + " BEFORE INSERT ON " + std::string(table) +
                        " BEGIN SELECT RAISE(" + std::string(how) + ", 'refused'); END"));
  }

  db::Db db = *db::Db::open(":memory:");
  int commits = 0;
  const std::string text = report();
  const ItemAnalysis analysis = analyse_text(text, text);
  const tagging::ScannedItemText tags = tagging::scan_item_text("Title\n\n" + text);
  std::ostringstream out, err;
  Lines lines{out, err};
};

TEST_F(WriteItem, WritesTheItemAndEveryAnalysersRowsInOneCommit) {
  const auto written = write();
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(written->item_id, 1);
  ASSERT_TRUE(written->rules);
  EXPECT_EQ(*written->rules, 1u);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(err.str(), "");
  const auto rows = counts();
  for (const auto& [table, count] : rows) {
    if (table != "iocs") { // the caller's write stores no indicators here
      EXPECT_GT(count, 0) << table;
    }
  }
  EXPECT_EQ(*db.query_row("SELECT group_concat(cve) || ' ' || (SELECT group_concat(family) FROM item_malware) "
                          "FROM item_cves",
                          [](db::Stmt& row) { return row.get_text(0); }),
            "CVE-2024-1234 Emotet");
}

// A new feed item holds the text its tags were scanned from, and has its tags from that text: a
// stored text that differs shows that the item is not read back. A page is read back.
TEST_F(WriteItem, TheTagsComeFromTheScannedTextOnlyWhenTheWriteStoredIt) {
  const auto stored_families = [this] {
    return *db.query_row("SELECT COALESCE(group_concat(family), '') FROM item_malware",
                         [](db::Stmt& row) { return row.get_text(0); });
  };
  const std::string other_text = "A Ryuk report";
  FeedItem feed_item{.url = "https://s/1",
                     .source = "s",
                     .source_url = "https://s/",
                     .title = "Title",
                     .author = std::nullopt,
                     .published = "2024-06-01T00:00:00+00:00",
                     .first_seen = "2024-06-02T00:00:00+00:00",
                     .country = "",
                     .confidence = "Medium",
                     .content = other_text,
                     .ioc_text = other_text,
                     .references = {},
                     .iocs = std::nullopt};
  ASSERT_TRUE(write(std::move(feed_item)));
  EXPECT_EQ(stored_families(), "Emotet");

  ASSERT_TRUE(db.exec("DELETE FROM items"));
  ASSERT_TRUE(write(page(other_text)));
  EXPECT_EQ(stored_families(), "Ryuk");
}

TEST_F(WriteItem, AFailedAnalyserIsReportedAndTheOthersAndTheItemAreKept) {
  // ABORT undoes the statement, ROLLBACK the whole transaction: either costs only its own part.
  for (const char* how : {"ABORT", "ROLLBACK"}) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(db.exec("DELETE FROM items; DELETE FROM tags"));
    err.str("");
    for (const char* table : {"item_tags", "item_behaviors", "item_attack_flows"}) {
      refuse(table, how);
    }
    const auto written = write();
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(err.str(), "[analysis] actor tagging failed item_id=1: refused\n"
                         "[analysis] observables and behaviours failed item_id=1: refused\n"
                         "[analysis] attack flow failed item_id=1: refused\n");
    const auto rows = counts();
    EXPECT_EQ(rows.at("items"), 1);
    EXPECT_GT(rows.at("item_cves"), 0);
    EXPECT_EQ(rows.at("item_tags"), 0);
    EXPECT_EQ(rows.at("item_attack_flows"), 0);
    EXPECT_EQ(rows.at("artifacts"), 1);
    // Observables written before the behaviour failed stay, unless that failure ended the
    // transaction: the part is then written again without them.
    EXPECT_EQ(rows.at("item_observables") > 0, std::string(how) == "ABORT");
    ASSERT_TRUE(db.exec("DROP TRIGGER refuse_item_tags; DROP TRIGGER refuse_item_behaviors; "
                        "DROP TRIGGER refuse_item_attack_flows"));
  }
}

TEST_F(WriteItem, TaggingFailsSilentlyAndTheRulesFailureIsGivenBack) {
  refuse("item_malware", "ABORT");
  refuse("artifacts", "ABORT");
  const auto written = write();
  ASSERT_TRUE(written) << written.error().message;
  ASSERT_FALSE(written->rules);
  EXPECT_EQ(written->rules.error().message, "refused");
  EXPECT_EQ(err.str(), "");
  const auto rows = counts();
  EXPECT_EQ(rows.at("item_cves"), 0); // the tags are written whole or not at all
  EXPECT_EQ(rows.at("artifacts"), 0);
  EXPECT_GT(rows.at("item_behaviors"), 0);
  EXPECT_EQ(rows.at("items"), 1);
}

TEST_F(WriteItem, AFailedWriteEndsTheCallOrIsHandedOn) {
  refuse_items("disk full");
  const auto failed = write();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "disk full");
  EXPECT_EQ(counts().at("items"), 0);
  EXPECT_FALSE(db.in_transaction());

  // Handed on: the analysis still goes to the item stored under the URL before.
  refuse_items("");
  ASSERT_TRUE(insert_item());
  refuse_items("disk full");
  const auto handed = write(page(text), RowFailure::go_on);
  const std::string reported = handed && handed->row_failure ? handed->row_failure->message : "";
  ASSERT_TRUE(handed);
  EXPECT_EQ(reported, "disk full");
  EXPECT_EQ(handed->item_id, 1);
  EXPECT_GT(counts().at("item_behaviors"), 0);
}

TEST_F(WriteItem, APartTheDiskRefusesLeavesNothingOfTheItem) {
  // Another item's behaviour fills the page the behaviours go to, and the store may take no page
  // more: the item's row fits in the pages it has, its behaviours do not.
  ASSERT_TRUE(db.exec("INSERT INTO items(source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s/other');"
                      "INSERT INTO item_behaviors(item_id, behavior_type, logsource_category, sigma_fields, "
                      "confidence, evidence) VALUES (last_insert_rowid(), 'b', 'c', '{}', 0.5, "
                      "printf('%.3900c', 'x'))"));
  const auto pages = *db.query_row("PRAGMA page_count", [](db::Stmt& row) { return row.get_int(0); });
  ASSERT_TRUE(db.exec("PRAGMA max_page_count = " + std::to_string(pages)));
  const auto before = counts();
  bool item_written = false;
  sqlite3_update_hook(
      db.raw(),
      [](void* written, int operation, const char*, const char* table, sqlite3_int64) {
        *static_cast<bool*>(written) =
            *static_cast<bool*>(written) || (operation == SQLITE_INSERT && std::string_view(table) == "items");
      },
      &item_written);
  const auto failed = write();
  ASSERT_TRUE(item_written); // a later part met the full disk
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "database or disk is full");
  EXPECT_EQ(failed.error().fault, Fault::storage);
  EXPECT_EQ(err.str(), ""); // the caller tells it, once
  EXPECT_EQ(counts(), before);

  // Handed on, the failure goes to the caller's report, and still nothing is stored.
  const auto handed = write(page(text), RowFailure::go_on);
  const std::optional<Error> reported = handed ? handed->write_failure : std::nullopt;
  ASSERT_TRUE(handed);
  EXPECT_FALSE(handed->item_id);
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->fault, Fault::storage);
  EXPECT_EQ(counts(), before);
  EXPECT_FALSE(db.in_transaction());
}

} // namespace
} // namespace cti::ingest
