/*
 * Tests the lower-level store calls the pack imports build on: metadata writes surviving a re-run
 * of the schema, the malware upsert, and run_import_writes keeping the writes made before a
 * failing statement.
 */
#include "ref_intel/tests/ref_test_support.hpp"

namespace cti::ref_intel {
namespace {

using namespace testing;

TEST(RefStore, SchemaRunsAgainWithoutResettingWrittenKeys) {
  db::Db db = fresh_store();
  ASSERT_TRUE(set_ref_metadata(db, "actor_pack_version", "pack-a"));
  ASSERT_TRUE(set_ref_metadata(db, "actor_pack_version", "pack-b"));
  ASSERT_TRUE(db::init_ref_schema(db));
  EXPECT_EQ(metadata(db, "actor_pack_version"), "pack-b");
  // The schema creates a fixed set of 4 metadata keys. The two writes replaced the value of one of
  // them instead of adding rows.
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_metadata"), 4);
}

// The upsert keys on the exact family name: a second call keeps the row id and created_at and
// overwrites description and malware_type, even to NULL. A name differing only in case makes a new
// row.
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

TEST(RefStore, ImportWritesBeforeAFailingStatementAreCommitted) {
  // Without an outer transaction, none is left open afterwards. With one, run_import_writes
  // neither commits nor ends it, and the kept row survives once the outer one commits.
  for (const bool nested : {false, true}) {
    db::Db db = fresh_store();
    std::optional<db::Tx> outer;
    if (nested) {
      outer.emplace(*db::Tx::begin_immediate(db));
    }
    auto result = run_import_writes(db, [&]() -> Result<int> {
      TRY(db.exec("INSERT INTO ref_sectors(sector_name) VALUES ('kept')"));
      // Ids 99 match no actor or sector, so this statement fails the foreign key after the first
      // insert has run.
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
