/*
 * Checks init_schema on a database file in a temporary directory. Running it twice must leave
 * exactly the expected tables and indexes, and a later connection must still see WAL journal mode.
 * Deleting an item must remove its child rows while tags and IOC enrichment stay. The fixture
 * opens a new connection to the same path each time, which separates what persists in the file
 * from what is set per connection.
 */
#include <gtest/gtest.h>

#include <set>

#include "db/schema.hpp"
#include "sandbox.hpp"
#include "seed.hpp"

namespace cti::db {
namespace {

std::set<std::string> names_of(Db& db, std::string_view type) {
  // SQLite's own internal objects are left out, so only the schema's declared objects are
  // compared.
  auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind(1, type));
  std::set<std::string> names;
  // Loops while step reports a row; the first column of each row is an object name.
  while (*stmt->step()) {
    names.insert(*stmt->get_text(0));
  }
  return names;
}

std::int64_t count_rows_of_table(Db& db, const std::string& table) {
  // The table name is joined into the SQL text because a table name cannot be bound as a
  // parameter.
  return *db.query_row("SELECT count(*) FROM " + table, [](Stmt& s) { return s.get_int(0); });
}

class SchemaTest : public ::testing::Test {
protected:
  Db open() {
    auto db = Db::open(path_);
    EXPECT_TRUE(db) << db.error().message;
    return std::move(*db);
  }

  test::TempDir dir_;
  // Built after dir_ because of declaration order, so the temporary directory exists when the path
  // is formed.
  std::string path_ = (dir_.path() / "ti.db").string();
};

TEST_F(SchemaTest, CreatesEveryTableAndIndexOnceAndKeepsThemOnRerun) {
  Db db = open();
  ASSERT_TRUE(init_schema(db));
  // The second call must succeed and leave the same set of objects, so every statement in the
  // schema must accept objects that already exist.
  ASSERT_TRUE(init_schema(db));
  EXPECT_EQ(names_of(db, "table"),
            (std::set<std::string>{"items", "iocs", "tags", "item_tags", "artifacts", "twitter_checkpoints",
                                   "twitter_users", "item_techniques", "ioc_enrichment", "item_cves", "item_malware",
                                   "app_settings", "item_attack_flows", "item_observables", "item_behaviors"}));
  std::set<std::string> indexes = {"idx_pub",
                                   "idx_first",
                                   "idx_junk",
                                   "idx_items_url",
                                   "idx_iocs_type",
                                   "idx_iocs_value",
                                   "idx_iocs_item",
                                   "idx_item_tags_item",
                                   "idx_item_tags_tag",
                                   "idx_artifacts_item",
                                   "idx_artifacts_kind",
                                   "idx_item_tech_item",
                                   "idx_item_tech_tid",
                                   "idx_ioc_enrichment_ioc_type",
                                   "idx_item_cves_cve",
                                   "idx_item_malware_family",
                                   "idx_item_cves_item",
                                   "idx_item_malware_item",
                                   "idx_item_observables_item",
                                   "idx_item_observables_kind",
                                   "idx_item_observables_value",
                                   "idx_item_behaviors_item",
                                   "idx_item_behaviors_type",
                                   "idx_item_behaviors_score"};
  // The time indexes of the day windows of both programs' reads.
  indexes.insert({"idx_items_item_time", "idx_items_seen_time", "idx_items_pub_time", "idx_iocs_seen_time"});
  EXPECT_EQ(names_of(db, "index"), indexes);

  Db fresh = open();
  // A fresh connection still reports WAL because that journal mode is stored in the database file,
  // not held per connection.
  EXPECT_EQ(fresh.query_row("PRAGMA journal_mode", [](Stmt& s) { return s.get_text(0); }), "wal");
}

TEST_F(SchemaTest, DeletingAnItemCascadesOnAConnectionWithoutTheBatch) {
  {
    Db db = open();
    ASSERT_TRUE(init_schema(db));
  }
  // A new connection is opened here so that the cascade checks below do not rely on the connection
  // that ran init_schema.
  Db db = open(); // foreign keys come from opening, not from the batch
  ASSERT_TRUE(db.exec(test::k_item_with_every_child_row));
  EXPECT_EQ(db.query_row("SELECT id FROM items", [](Stmt& s) { return s.get_int(0); }), 1);
  // The delete is refused because an item row still refers to the tag, which shows foreign keys
  // are enforced on this new connection.
  EXPECT_FALSE(db.exec("DELETE FROM tags")); // still linked
  EXPECT_FALSE(db.exec("INSERT INTO items (source, source_url, item_url) VALUES ('s', 'u', 'https://s/1')"));

  ASSERT_TRUE(db.exec("DELETE FROM items WHERE id = 1"));
  for (std::string_view child : test::k_item_child_tables) {
    EXPECT_EQ(count_rows_of_table(db, std::string(child)), 0) << child;
  }
  // Tags and IOC enrichment are not children of the item, so each keeps its single row.
  EXPECT_EQ(count_rows_of_table(db, "tags"), 1);
  EXPECT_EQ(count_rows_of_table(db, "ioc_enrichment"), 1);
}

} // namespace
} // namespace cti::db
