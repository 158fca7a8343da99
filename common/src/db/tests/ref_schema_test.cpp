/*
 * Checks the reference schema that init_ref_schema builds on an in-memory store: how many ref_
 * tables and idx_ref_ indexes it has, its four seeded metadata rows, and that deleting an actor
 * clears its link rows but leaves techniques, malware and sectors. Each test gets its own store
 * from fresh_store. The helpers count and metadata read single values and report failures through
 * gtest without stopping the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "db/ref_schema.hpp"

namespace cti::db {
namespace {

// EXPECT is used rather than ASSERT because gtest's ASSERT cannot be used in a function that
// returns a value; the opened store is moved out of its result.
Db fresh_store() {
  auto db = Db::open(":memory:");
  EXPECT_TRUE(db) << db.error().message;
  auto schema = init_ref_schema(*db);
  EXPECT_TRUE(schema) << schema.error().message;
  return std::move(*db);
}

std::int64_t count(Db& db, const std::string& sql) {
  auto n = db.query_row(sql, [](Stmt& row) { return row.get_int(0); });
  EXPECT_TRUE(n) << sql << ": " << n.error().message;
  // A failed query yields -1, which no row count can equal, so the caller's comparison fails as
  // well.
  return n ? *n : -1;
}

std::string metadata(Db& db, const std::string& key) {
  auto value = db.query_row(
      "SELECT value FROM ref_metadata WHERE key = ?1", [](Stmt& row) { return row.get_text(0); }, key);
  // A failed lookup returns the error text in angle brackets, so the comparison that fails also
  // shows the message.
  return value ? *value : "<error: " + value.error().message + ">";
}

TEST(RefSchema, FreshSchemaHoldsTenTablesTenIndexesAndFourSeeds) {
  Db db = fresh_store();
  // The backslash escapes the underscore, which LIKE otherwise matches as any single character, so
  // a table named, say, 'refx' would also be counted.
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name LIKE 'ref\\_%' ESCAPE '\\'"), 10);
  EXPECT_EQ(
      count(db, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx\\_ref\\_%' ESCAPE '\\'"), 10);
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_metadata"), 4);
  EXPECT_EQ(metadata(db, "ref_schema_version"), "1");
  EXPECT_EQ(metadata(db, "actor_pack_version"), "none");
  EXPECT_EQ(metadata(db, "mitre_pack_version"), "none");
  EXPECT_EQ(metadata(db, "last_pack_imported_at"), "never");
}

TEST(RefSchema, DeletingAnActorRemovesItsLinksButNotSharedRows) {
  Db db = fresh_store();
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
  // Every link row referring to actor 1 must be gone after the delete.
  for (const char* table : {"ref_actor_aliases", "ref_actor_techniques", "ref_actor_technique_procedures",
                            "ref_actor_malware", "ref_actor_sectors"}) {
    EXPECT_EQ(count(db, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  // Techniques, malware and sectors can be shared by actors, so each keeps its single row.
  for (const char* table : {"ref_techniques", "ref_malware", "ref_sectors"}) {
    EXPECT_EQ(count(db, std::string("SELECT count(*) FROM ") + table), 1) << table;
  }
}

} // namespace
} // namespace cti::db
