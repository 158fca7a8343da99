/*
 * Tests the retention pass and the store reset on real tables. Retention marks items older than
 * seven days as junk and deletes those older than thirty along with their IOCs and artifacts; a
 * failing statement rolls the whole run back. The reset removes every item with all its child
 * rows, rebuilds the schema exactly as a new store has it and bumps the item generation. It keeps
 * tags, IOC enrichment, settings and X state. Each test seeds rows through the fixture's helpers,
 * runs the command on the fixture's context, then reads rows back with `count` and `row`.
 */
#include "db/schema.hpp"
#include "seed.hpp"
#include "store/commands.hpp"
#include "store/retention.hpp"
#include "store/tests/store_fixture.hpp"

namespace cti::store::testing {
namespace {

// What `row` reads of one item: its is_junk value and whether the row exists at all; an absent
// item carries is_junk -1.
struct Row {
  std::int64_t is_junk;
  bool exists;
};

class Retention : public EmptyStore {
protected:
  // When query_row yields no value for the id, the item counts as absent, so a deleted item reads
  // as {-1, false}.
  Row row(std::int64_t id) {
    auto junk = db.query_row(
        "SELECT is_junk FROM items WHERE id = ?1", [](db::Stmt& s) { return s.get_int(0); }, id);
    return junk ? Row{*junk, true} : Row{-1, false};
  }
};

TEST_F(Retention, MarksAfterSevenDaysAndDeletesAfterThirty) {
  // Published six days ago but first seen forty days ago: published_at decides, so this item stays
  // unmarked.
  const auto six = add_item({"S", "https://x/6", "six", {}, ago(6), ago(40), 0, {}, {}, {}});
  const auto eight = add_item({"S", "https://x/8", "eight", {}, ago(8), ago(8), 0, {}, {}, {}});
  const auto old = add_item({"S", "https://x/31", "old", {}, ago(31), ago(31), 0, {}, {}, {}});
  const auto old_junk = add_item({"S", "https://x/31j", "old junk", {}, ago(31), ago(31), 1, {}, {}, {}});
  // With no published_at, the first-seen time of eight days counts, so this item gets marked.
  const auto by_first_seen = add_item({"S", "https://x/fs", "first seen", {}, {}, ago(8), 0, {}, {}, {}});
  const auto no_time = add_item({"S", "https://x/none", "none", {}, {}, {}, 0, {}, {}, {}});
  // An unreadable published_at leaves the item untouched even though first_seen is sixty days old;
  // there is no fallback to first_seen for it.
  const auto bad_time = add_item({"S", "https://x/bad", "bad", {}, "yesterday", ago(60), 0, {}, {}, {}});
  // The SQL date form is read as a time, so this item from 2000 is deleted.
  const auto sql_form = add_item({"S", "https://x/sql", "sql form", {}, "2000-01-01 00:00:00", {}, 0, {}, {}, {}});
  add_ioc(old, "ip", "1.1.1.1");
  add_ioc(eight, "ip", "2.2.2.2");
  add_artifact(old, "yara", "r", "rule r {}");
  ASSERT_TRUE(db.exec("INSERT INTO ioc_enrichment(ioc, ioc_type) VALUES ('1.1.1.1', 'ip')"));

  ASSERT_TRUE(run_retain(ctx, {}));
  EXPECT_EQ(out.str(), "");

  EXPECT_EQ(row(six).is_junk, 0);
  EXPECT_EQ(row(eight).is_junk, 1);
  EXPECT_FALSE(row(old).exists);
  EXPECT_FALSE(row(old_junk).exists);
  EXPECT_EQ(row(by_first_seen).is_junk, 1);
  EXPECT_EQ(row(no_time).is_junk, 0);
  EXPECT_EQ(row(bad_time).is_junk, 0);
  EXPECT_FALSE(row(sql_form).exists);
  EXPECT_EQ(count("SELECT COUNT(*) FROM iocs"), 1); // the 8-day item keeps its IOC
  // The only artifact belonged to the deleted 31-day item.
  EXPECT_EQ(count("SELECT COUNT(*) FROM artifacts"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ioc_enrichment"), 1);
  EXPECT_FALSE(db.in_transaction());
}

// The mark and the delete run in one transaction, so the delete's failure undoes the eight-day
// item's mark and both items remain.
TEST_F(Retention, AFailureKeepsNothingOfTheRun) {
  const auto eight = add_item({"S", "https://x/8", "eight", {}, ago(8), ago(8), 0, {}, {}, {}});
  add_item({"S", "https://x/31", "old", {}, ago(31), ago(31), 0, {}, {}, {}});
  // A trigger makes the delete, the second statement, fail after the mark succeeded.
  ASSERT_TRUE(db.exec("CREATE TRIGGER no_delete BEFORE DELETE ON items BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  const auto result = apply_retention(db);
  ASSERT_FALSE(result);
  // The error carries the trigger's RAISE text unchanged.
  EXPECT_EQ(result.error().message, "refused");
  EXPECT_EQ(row(eight).is_junk, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 2);
  EXPECT_FALSE(db.in_transaction());
}

TEST_F(SeededStore, ResetDbRemovesItemsWithAllTheirRowsAndKeepsTheRest) {
  ASSERT_TRUE(run_add_tag(ctx, {.item_url = "https://a.example/1", .name = "APT1", .kind = "actor"}));
  ASSERT_TRUE(db.exec(R"sql(
    INSERT INTO item_techniques(item_id, technique_id, technique_name) VALUES (1, 'T1566', 'Phishing');
    INSERT INTO item_cves(item_id, cve) VALUES (1, 'CVE-2024-0001');
    INSERT INTO item_malware(item_id, family) VALUES (1, 'Emotet');
    INSERT INTO item_attack_flows(item_id, flow_json, generated_at) VALUES (1, '[]', 'now');
    INSERT INTO item_observables(item_id, kind, value) VALUES (1, 'file', 'x.exe');
    INSERT INTO item_behaviors(item_id, behavior_type, logsource_category, sigma_fields, confidence)
      VALUES (1, 'b', 'process_creation', '{}', 0.5);
    INSERT INTO ioc_enrichment(ioc, ioc_type) VALUES ('1.2.3.4', 'ip');
    INSERT INTO app_settings(key, value) VALUES ('theme', 'Dark');
    INSERT INTO twitter_checkpoints(label, since_id) VALUES ('twitter:@x', '1');
    INSERT INTO twitter_users(username, user_id) VALUES ('x', '1');
  )sql"));

  // Lists every schema object with its SQL, sorted by name. Two stores compare equal only when
  // they hold the same tables, indexes and definitions. Objects without SQL, such as automatic
  // indexes, show an empty text.
  const auto schema = [](db::Db& of) {
    std::string listed;
    auto rows = of.prepare("SELECT type, name, sql FROM sqlite_schema ORDER BY name").value();
    while (rows.step().value()) {
      listed += rows.get_text(0).value() + " " + rows.get_text(1).value() + ": " +
                rows.get_opt_text(2).value().value_or("") + "\n";
    }
    return listed;
  };
  // The generation before the reset; afterwards it must be exactly one higher.
  const std::int64_t generation = db::item_generation(db).value();

  ASSERT_TRUE(run_reset_db(ctx, {}));
  EXPECT_EQ(out.str(), ""); // the dispatcher prints the confirmation
  // Foreign keys are on again once the reset returns.
  EXPECT_EQ(count("PRAGMA foreign_keys"), 1);
  // Every table and index is there at once, as a new store has them, and a writer can tell the
  // items were reset.
  db::Db fresh_store = db::Db::open(":memory:").value();
  ASSERT_TRUE(db::init_schema(fresh_store));
  EXPECT_EQ(schema(db), schema(fresh_store));
  EXPECT_EQ(db::item_generation(db).value(), generation + 1);

  // A new item reuses id 1 and inherits nothing.
  const auto fresh = add_item({"S", "https://new.example", "new", {}, ago(0), ago(0), 0, {}, {}, {}});
  // Getting id 1 again shows that no id counter of the old items survives the reset.
  EXPECT_EQ(fresh, 1);
  for (std::string_view table : test::k_item_child_tables) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + std::string(table)), 0) << table;
  }
  // Rows not owned by items survive, including the tag whose only link, to item 1, was removed.
  for (const char* table : {"tags", "ioc_enrichment", "app_settings", "twitter_checkpoints", "twitter_users"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 1) << table;
  }
}

// A trigger on item_behaviors makes the reset fail partway through. The items, the tag link and
// the foreign-key setting must all be as before.
TEST_F(SeededStore, AFailedResetLosesNothingAndTurnsForeignKeysBackOn) {
  ASSERT_TRUE(run_add_tag(ctx, {.item_url = "https://a.example/1", .name = "APT1", .kind = "actor"}));
  // The failure comes after the tag links were deleted, inside the transaction.
  ASSERT_TRUE(db.exec(R"sql(
    INSERT INTO item_behaviors(item_id, behavior_type, logsource_category, sigma_fields, confidence)
      VALUES (1, 'b', 'process_creation', '{}', 0.5);
    CREATE TRIGGER keep_behaviors BEFORE DELETE ON item_behaviors BEGIN SELECT RAISE(ABORT, 'refused'); END;
  )sql"));
  const std::int64_t items = count("SELECT COUNT(*) FROM items");

  const auto reset = run_reset_db(ctx, {});
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().message, "refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), items);
  EXPECT_EQ(count("SELECT COUNT(*) FROM item_tags"), 1);
  // foreign_keys is turned back on even on the failure path.
  EXPECT_EQ(count("PRAGMA foreign_keys"), 1);
  EXPECT_FALSE(db.in_transaction());
}

} // namespace
} // namespace cti::store::testing
