/*
 * Tests the MITRE baseline import: techniques, actor-technique links and procedures, each of which
 * names an actor that must already be in the store. An entry whose actor is not found is skipped
 * with one line on `err`. A link to an unknown technique instead stops the import with the
 * database's foreign-key error, and rows written before it stay. An unreadable file is reported
 * and writes nothing, as in the actor pack tests.
 */
#include "ref_intel/mitre_pack.hpp"

#include "ref_intel/actor_pack.hpp"
#include "ref_intel/tests/ref_test_support.hpp"

namespace cti::ref_intel {
namespace {

using namespace testing;

// A store holding the actors of the edge fixture pack.
db::Db store_with_edge_actors() {
  db::Db db = fresh_store();
  std::ostringstream err;
  // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_TRUE(import_actor_pack(db, (data_dir() / "edge/actors_mitre_baseline.json").string(), err));
  return db;
}

TEST(MitrePack, ImportsTechniquesLinksAndProcedures) {
  db::Db db = store_with_edge_actors();
  std::ostringstream err;
  auto count_run = import_mitre_baseline(db, (data_dir() / "edge/mitre_tech_baseline.json").string(), err);
  ASSERT_TRUE(count_run) << count_run.error().message;
  EXPECT_EQ(*count_run, 7u); // 2 techniques + 3 links + 2 procedure inserts
  // Actor names are matched exactly against canonical names. An alias (Fancy Bear), a leading
  // space (" APT29") or a lower-case spelling ("apt29") each miss, even though the actor pack
  // stored those actors and aliases.
  EXPECT_EQ(err.str(), "MITRE actor-technique skipped, actor not found: Fancy Bear -> T1566\n"
                       "MITRE actor-technique skipped, actor not found:  APT29 -> T9999\n"
                       "MITRE procedure skipped, actor not found: apt29 -> T1059\n");
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_techniques WHERE source_pack='baseline'"), 2);
  // The import counted 3 link writes, but only 2 link rows are left, so the returned count is of
  // writes made, not of distinct rows.
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_actor_techniques"), 2);
  // Four columns are concatenated so that one comparison checks them all: prevalence "high",
  // confidence "High", note "n" and source_pack "mitre_tech_baseline".
  EXPECT_EQ(text(db, "SELECT prevalence || confidence || note || source_pack FROM ref_actor_techniques "
                     "WHERE technique_id='T1566'"),
            "highHighnmitre_tech_baseline");
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_actor_technique_procedures"), 1);
  // Two procedure inserts leave one row, and it keeps the first entry's reference_name, so a
  // repeated procedure does not overwrite the stored one.
  EXPECT_EQ(text(db, "SELECT reference_name FROM ref_actor_technique_procedures"), "first");
  EXPECT_EQ(metadata(db, "mitre_pack_version"), "mitre_tech_baseline");
  EXPECT_EQ(metadata(db, "last_pack_imported_at"), "runtime-import");
}

// A re-import rewrites technique_name and sets an absent tactic back to NULL. It leaves
// source_pack and updated_at as they were stored.
TEST(MitrePack, ReimportUpdatesTechniquesButKeepsTheirStamps) {
  test::TempDir dir;
  db::Db db = fresh_store();
  std::ostringstream err;
  ASSERT_TRUE(import_mitre_baseline(
      db, write_pack(dir, "m.json", R"({"techniques":[{"technique_id":"T1","technique_name":"a","tactic":"x"}]})"),
      err));
  // The backdated stamp and foreign source_pack make any rewrite by the second import visible.
  ASSERT_TRUE(db.exec("UPDATE ref_techniques SET updated_at = '2000-01-01 00:00:00', source_pack = 'older'"));
  ASSERT_TRUE(import_mitre_baseline(
      db, write_pack(dir, "m.json", R"({"techniques":[{"technique_id":"T1","technique_name":"b"}]})"), err));
  EXPECT_EQ(text(db, "SELECT technique_name || '|' || ifnull(tactic, 'NULL') || '|' || source_pack || '|' || "
                     "updated_at FROM ref_techniques"),
            "b|NULL|older|2000-01-01 00:00:00");
}

// The T404 link fails the foreign key, so the T1 technique and the first link stay. The later
// APT29 link and the procedure are never written, and the version is not stamped.
TEST(MitrePack, UnknownTechniqueStopsTheImportAndKeepsEarlierRows) {
  test::TempDir dir;
  db::Db db = store_with_edge_actors();
  std::ostringstream err;
  auto result = import_mitre_baseline(db, write_pack(dir, "m.json", R"({
      "techniques": [{"technique_id": "T1", "technique_name": "one"}],
      "actor_techniques": [{"actor_name": "APT28", "technique_id": "T1"},
                           {"actor_name": "APT28", "technique_id": "T404"},
                           {"actor_name": "APT29", "technique_id": "T1"}],
      "actor_technique_procedures": [{"actor_name": "APT28", "technique_id": "T1", "procedure_text": "p"}]})"),
                                      err);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "FOREIGN KEY constraint failed");
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_techniques"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_actor_techniques"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_actor_technique_procedures"), 0);
  EXPECT_EQ(metadata(db, "mitre_pack_version"), "none");
  EXPECT_EQ(metadata(db, "last_pack_imported_at"), "runtime-import"); // the actor pack's stamp
}

TEST(MitrePack, EmptyObjectStampsAndInvalidFilesAreRefused) {
  test::TempDir dir;
  struct Case {
    std::string content;
    std::string error; // empty: the file loads
  };
  // An object without the known top-level keys loads and stamps the version, and a "techniques"
  // key nested under another key is ignored. Parse errors carry the line and column where the
  // parser stopped.
  const Case cases[] = {
      {R"({})", ""},
      {R"({"other": [1, {"techniques": null}]})", ""},
      {R"({"techniques":[{"technique_id":"T1"}]})", "missing field `technique_name`"},
      {R"({"techniques":[{"technique_id":"T1","technique_name":"a","tactic":5}]})",
       "invalid type: integer `5`, expected a string at line 1 column 67"},
      {R"({"techniques":null})", "invalid type: null, expected a sequence"},
      {R"({"actor_techniques":[{"actor_name":"A","technique_id":"T1","prevalence":1}]})", "integer `1`"},
      {R"({"actor_technique_procedures":[{"actor_name":"A","technique_id":"T1"}]})", "missing field `procedure_text`"},
      {R"({"techniques":[],"techniques":[]})", "duplicate field `techniques`"},
      {"\xEF\xBB\xBF{}", ""}, // a leading byte-order mark is skipped, as in every text file read
      {R"({} x)", "line 1, column 4"},
  };
  for (const Case& c : cases) {
    db::Db db = fresh_store();
    std::ostringstream err;
    auto imported = import_mitre_baseline(db, write_pack(dir, "m.json", c.content), err);
    ASSERT_TRUE(imported) << c.content;
    // Even a file that loads stores nothing here, so its count is 0 too.
    EXPECT_EQ(*imported, 0u);
    if (c.error.empty()) {
      EXPECT_EQ(err.str(), "");
      // The version stamp is the same fixed text whatever the file is called: this file is m.json.
      EXPECT_EQ(metadata(db, "mitre_pack_version"), "mitre_tech_baseline");
      continue;
    }
    EXPECT_TRUE(err.str().starts_with("failed to load MITRE baseline pack: ")) << err.str();
    EXPECT_NE(err.str().find(c.error), std::string::npos) << c.content << " -> " << err.str();
    EXPECT_EQ(metadata(db, "mitre_pack_version"), "none");
  }
}

} // namespace
} // namespace cti::ref_intel
