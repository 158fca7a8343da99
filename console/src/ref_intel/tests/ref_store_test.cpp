#include "ref_intel/tests/ref_test_support.hpp"

namespace cti::ref_intel {
namespace {

using namespace testing;

TEST(RefStore, FreshSchemaHoldsTenTablesTenIndexesAndFourSeeds) {
  db::Db db = fresh_store();
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name LIKE 'ref\\_%' ESCAPE '\\'"), 10);
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx\\_ref\\_%' ESCAPE '\\'"),
            10);
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_metadata"), 4);
  EXPECT_EQ(metadata(db, "ref_schema_version"), "1");
  EXPECT_EQ(metadata(db, "actor_pack_version"), "none");
  EXPECT_EQ(metadata(db, "mitre_pack_version"), "none");
  EXPECT_EQ(metadata(db, "last_pack_imported_at"), "never");
}

TEST(RefStore, SchemaRunsAgainWithoutResettingWrittenKeys) {
  db::Db db = fresh_store();
  ASSERT_TRUE(set_ref_metadata(db, "actor_pack_version", "pack-a"));
  ASSERT_TRUE(set_ref_metadata(db, "actor_pack_version", "pack-b"));
  ASSERT_TRUE(init_ref_schema(db));
  EXPECT_EQ(metadata(db, "actor_pack_version"), "pack-b");
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_metadata"), 4);
}

TEST(RefStore, MalwareUpsertKeepsIdAndCreatedAtAndClearsDescriptionAndType) {
  db::Db db = fresh_store();
  auto first = upsert_ref_malware(db, "Emotet", std::string("loader"), std::string("p1"));
  ASSERT_TRUE(first);
  ASSERT_TRUE(db.exec("UPDATE ref_malware SET description = 'd', created_at = '2000-01-01 00:00:00'"));
  auto again = upsert_ref_malware(db, "Emotet", std::nullopt, std::string("p2"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(text(db, "SELECT description FROM ref_malware"), "<null>");
  EXPECT_EQ(text(db, "SELECT malware_type FROM ref_malware"), "<null>");
  EXPECT_EQ(text(db, "SELECT source_pack FROM ref_malware"), "p2");
  EXPECT_EQ(text(db, "SELECT created_at FROM ref_malware"), "2000-01-01 00:00:00");

  auto lower = upsert_ref_malware(db, "emotet", std::nullopt, std::nullopt);
  ASSERT_TRUE(lower);
  EXPECT_NE(*lower, *first);
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_malware"), 2);
}

TEST(RefStore, DeletingAnActorRemovesItsLinksButNotSharedRows) {
  db::Db db = fresh_store();
  ASSERT_TRUE(db.exec(R"sql(
    INSERT INTO ref_actors(id, canonical_name) VALUES (1, 'A');
    INSERT INTO ref_actor_aliases(actor_id, alias, alias_norm) VALUES (1, 'a', 'a');
    INSERT INTO ref_techniques(technique_id, technique_name) VALUES ('T1', 't');
    INSERT INTO ref_actor_techniques(actor_id, technique_id) VALUES (1, 'T1');
    INSERT INTO ref_actor_technique_procedures(actor_id, technique_id, procedure_text) VALUES (1, 'T1', 'p');
    INSERT INTO ref_malware(id, family_name) VALUES (1, 'm');
    INSERT INTO ref_actor_malware(actor_id, malware_id) VALUES (1, 1);
    INSERT INTO ref_sectors(id, sector_name) VALUES (1, 's');
    INSERT INTO ref_actor_sectors(actor_id, sector_id) VALUES (1, 1);
    DELETE FROM ref_actors;
  )sql"));
  for (const char* table : {"ref_actor_aliases", "ref_actor_techniques", "ref_actor_technique_procedures",
                            "ref_actor_malware", "ref_actor_sectors"}) {
    EXPECT_EQ(count(db, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  for (const char* table : {"ref_techniques", "ref_malware", "ref_sectors"}) {
    EXPECT_EQ(count(db, std::string("SELECT count(*) FROM ") + table), 1) << table;
  }
}

TEST(RefStore, ImportWritesBeforeAFailingStatementAreCommitted) {
  for (const bool nested : {false, true}) {
    db::Db db = fresh_store();
    std::optional<db::Tx> outer;
    if (nested) {
      outer.emplace(*db::Tx::begin_immediate(db));
    }
    auto result = run_import_writes(db, [&]() -> Result<int> {
      TRY(db.exec("INSERT INTO ref_sectors(sector_name) VALUES ('kept')"));
      TRY(db.exec("INSERT INTO ref_actor_sectors(actor_id, sector_id) VALUES (99, 99)"));
      return 1;
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "FOREIGN KEY constraint failed");
    EXPECT_EQ(db.in_transaction(), nested);
    if (outer) {
      ASSERT_TRUE(outer->commit());
    }
    EXPECT_EQ(count(db, "SELECT count(*) FROM ref_sectors"), 1) << nested;
    EXPECT_EQ(count(db, "SELECT count(*) FROM ref_actor_sectors"), 0) << nested;
  }
}

} // namespace
} // namespace cti::ref_intel
