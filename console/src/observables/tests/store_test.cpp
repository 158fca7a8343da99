/*
 * Tests store_item_observables against a fresh database: each test gets a temporary directory, a
 * database file with the schema, and one item row whose id the calls use. The first test checks
 * what lands in item_observables and item_behaviors, and that a second run writes nothing. The
 * others cover text with no finds and a failure partway through. The rows and count helpers read
 * results back through plain SQL.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "observables/store.hpp"
#include "observables/tests/report_fixture.hpp"
#include "sandbox.hpp"

namespace cti::observables {
namespace {

class StoreItemObservables : public ::testing::Test {
protected:
  // dir is declared before db, so it exists when db opens its file inside it.
  StoreItemObservables() : db(db::Db::open((dir.path() / "ti.db").string()).value()) {
    EXPECT_TRUE(db::init_schema(db));
    EXPECT_TRUE(
        db.execute("INSERT INTO items(source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s/1')"));
    item = db.last_insert_rowid();
  }

  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto stmt = db.prepare(sql).value();
    while (stmt.step().value()) {
      out.push_back(stmt.get_text(0).value());
    }
    return out;
  }

  // The argument is pasted after FROM, so callers can append a WHERE clause.
  std::int64_t count(const std::string& table) {
    return db.query_row("SELECT count(*) FROM " + table, [](db::Stmt& s) { return s.get_int(0); }).value();
  }

  test::TempDir dir;
  db::Db db;
  std::int64_t item = 0;
  const std::string report = incident_report();
};

TEST_F(StoreItemObservables, WritesBothListsOnceWithWidenedConfidences) {
  // Ten is the number of observables written, the report's ten; behaviours are written too but not
  // counted.
  ASSERT_EQ(store_item_observables(db, item, report), 10U);
  // The single-precision confidences, widened: 0.90 is stored as 0.8999999761581421.
  auto stmt =
      db.prepare("SELECT kind, confidence FROM item_observables WHERE kind IN ('process', 'dll') ORDER BY id").value();
  std::vector<std::string> confidences;
  while (stmt.step().value()) {
    confidences.push_back(stmt.get_text(0).value() + " " + fmt::format("{}", stmt.get_double(1).value()));
  }
  // Confidences are floats widened to double and printed in shortest form, so 0.9F reads back as
  // 0.8999999761581421.
  EXPECT_EQ(confidences, (std::vector<std::string>{"process 0.8999999761581421", "dll 0.7799999713897705"}));
  EXPECT_EQ(rows("SELECT evidence FROM item_observables WHERE kind = 'cloud_service'"),
            std::vector<std::string>{"exe\" start= auto Stolen files were staged in a private Telegram channel before "
                                     "the operators deleted the local copies"});

  EXPECT_EQ(rows("SELECT logsource_product || '|' || logsource_category || '|' || sigma_fields || '|' || attack_tags "
                 "FROM item_behaviors WHERE behavior_type = 'create_scheduled_task_persistence'"),
            std::vector<std::string>{"windows|process_creation|Image,CommandLine,ParentImage|"
                                     "attack.persistence,attack.t1053.005"});
  // Empty attack_tags and command_lines are stored as empty text, and source_observables are
  // joined with " | " rather than commas.
  EXPECT_EQ(
      rows("SELECT attack_tags || '|' || source_observables || '|' || command_lines || '|' || artifacts "
           "FROM item_behaviors WHERE behavior_type = 'modify_registry'"),
      std::vector<std::string>{"|registry_path=HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System | "
                               "artifact=HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System||"
                               "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"});
  EXPECT_EQ(count("item_behaviors WHERE sigma_fields IS NULL OR attack_tags IS NULL OR source_observables IS NULL "
                  "OR command_lines IS NULL OR artifacts IS NULL OR evidence IS NULL"),
            0);
  // Every confidence is the score over 100, held between 0.45 and 0.95; 1e-7 allows for the float
  // widening.
  EXPECT_EQ(count("item_behaviors WHERE abs(confidence - max(0.45, min(0.95, score / 100.0))) > 1e-7"), 0);
  EXPECT_GT(count("item_behaviors"), 0);

  // A second run adds nothing and changes nothing.
  const auto before = rows("SELECT group_concat(id || kind || value || evidence, '') FROM item_observables");
  const std::int64_t behaviors = count("item_behaviors");
  EXPECT_EQ(store_item_observables(db, item, report), 0U);
  EXPECT_EQ(rows("SELECT group_concat(id || kind || value || evidence, '') FROM item_observables"), before);
  EXPECT_EQ(count("item_behaviors"), behaviors);
}

TEST_F(StoreItemObservables, TextWithoutFindsWritesNothing) {
  EXPECT_EQ(store_item_observables(db, item, ""), 0U);
  EXPECT_EQ(store_item_observables(db, item, "A quiet text that names nothing of interest at all."), 0U);
  EXPECT_EQ(count("item_observables") + count("item_behaviors"), 0);
}

TEST_F(StoreItemObservables, AFailureEndsTheCallAndKeepsWhatWasWritten) {
  // The trigger makes every behaviour insert abort, which happens after the observables are in.
  ASSERT_TRUE(db.exec("CREATE TRIGGER no_behaviors BEFORE INSERT ON item_behaviors "
                      "BEGIN SELECT RAISE(ABORT, 'behaviours refused'); END;"));
  const auto result = store_item_observables(db, item, report);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("behaviours refused"), std::string::npos) << result.error().message;
  // The ten observables written before the failure stay, so the earlier writes are not undone.
  EXPECT_EQ(count("item_observables"), 10);
  EXPECT_EQ(count("item_behaviors"), 0);

  // An unknown item fails on its first observable: nothing is written for it.
  EXPECT_FALSE(store_item_observables(db, item + 1, report));
  EXPECT_EQ(count("item_observables WHERE item_id <> " + std::to_string(item)), 0);
}

} // namespace
} // namespace cti::observables
