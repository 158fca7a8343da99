#include <gtest/gtest.h>

#include <set>

#include "db/schema.hpp"
#include "sandbox.hpp"

namespace cti::db {
namespace {

std::set<std::string> names_of(Db& db, std::string_view type) {
  auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind(1, type));
  std::set<std::string> names;
  while (*stmt->step()) {
    names.insert(*stmt->get_text(0));
  }
  return names;
}

std::int64_t count(Db& db, const std::string& table) {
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
  std::string path_ = (dir_.path() / "ti.db").string();
};

TEST_F(SchemaTest, CreatesEveryTableAndIndexOnceAndKeepsThemOnRerun) {
  Db db = open();
  ASSERT_TRUE(init_schema(db));
  ASSERT_TRUE(init_schema(db));
  EXPECT_EQ(names_of(db, "table"),
            (std::set<std::string>{"items", "iocs", "tags", "item_tags", "artifacts", "twitter_checkpoints",
                                   "twitter_users", "item_techniques", "ioc_enrichment", "item_cves", "item_malware",
                                   "app_settings", "item_attack_flows", "item_observables", "item_behaviors"}));
  EXPECT_EQ(names_of(db, "index"),
            (std::set<std::string>{"idx_pub", "idx_first", "idx_junk", "idx_items_url", "idx_iocs_type",
                                   "idx_iocs_value", "idx_iocs_item", "idx_item_tags_item", "idx_item_tags_tag",
                                   "idx_artifacts_item", "idx_artifacts_kind", "idx_item_tech_item",
                                   "idx_item_tech_tid", "idx_ioc_enrichment_ioc_type", "idx_item_cves_cve",
                                   "idx_item_malware_family", "idx_item_cves_item", "idx_item_malware_item",
                                   "idx_item_observables_item", "idx_item_observables_kind",
                                   "idx_item_observables_value", "idx_item_behaviors_item",
                                   "idx_item_behaviors_type", "idx_item_behaviors_score"}));

  Db fresh = open();
  EXPECT_EQ(fresh.query_row("PRAGMA journal_mode", [](Stmt& s) { return s.get_text(0); }), "wal");
}

TEST_F(SchemaTest, DeletingAnItemCascadesOnAConnectionWithoutTheBatch) {
  {
    Db db = open();
    ASSERT_TRUE(init_schema(db));
  }
  Db db = open();  // foreign keys come from opening, not from the batch
  ASSERT_TRUE(db.exec(R"sql(
    INSERT INTO items (source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s/1');
    INSERT INTO tags (name, kind) VALUES ('APT1', 'actor');
    INSERT INTO iocs (item_id, type, value) VALUES (1, 'ip', '1.2.3.4');
    INSERT INTO item_tags (item_id, tag_id) VALUES (1, 1);
    INSERT INTO artifacts (item_id, kind, content) VALUES (1, 'yara', 'rule x {}');
    INSERT INTO item_techniques (item_id, technique_id, technique_name) VALUES (1, 'T1566', 'Phishing');
    INSERT INTO item_cves (item_id, cve) VALUES (1, 'CVE-2024-0001');
    INSERT INTO item_malware (item_id, family) VALUES (1, 'Emotet');
    INSERT INTO item_attack_flows (item_id, flow_json, generated_at) VALUES (1, '[]', 'now');
    INSERT INTO item_observables (item_id, kind, value) VALUES (1, 'process', 'cmd.exe');
    INSERT INTO item_behaviors (item_id, behavior_type, logsource_category, sigma_fields, confidence)
      VALUES (1, 'b', 'process_creation', '{}', 0.5);
    INSERT INTO ioc_enrichment (ioc, ioc_type) VALUES ('1.2.3.4', 'ip');
  )sql"));
  EXPECT_EQ(db.query_row("SELECT id FROM items", [](Stmt& s) { return s.get_int(0); }), 1);
  EXPECT_FALSE(db.exec("DELETE FROM tags"));  // still linked
  EXPECT_FALSE(db.exec("INSERT INTO items (source, source_url, item_url) VALUES ('s', 'u', 'https://s/1')"));

  ASSERT_TRUE(db.exec("DELETE FROM items WHERE id = 1"));
  for (const char* child : {"iocs", "item_tags", "artifacts", "item_techniques", "item_cves", "item_malware",
                            "item_attack_flows", "item_observables", "item_behaviors"}) {
    EXPECT_EQ(count(db, child), 0) << child;
  }
  EXPECT_EQ(count(db, "tags"), 1);
  EXPECT_EQ(count(db, "ioc_enrichment"), 1);
}

} // namespace
} // namespace cti::db
