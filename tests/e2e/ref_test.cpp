/*
 * Runs the program in sandboxes and checks what its start does to the reference tables. A fresh
 * store without packs gets empty tables, seeded metadata and the ref indexes. Shipped packs import
 * without complaint, and a second start leaves the same rows. A broken pack is reported while the
 * command still exits 0, and eight processes starting at once all succeed. store_snapshot turns
 * every table's count and the metadata into one text, so two stores compare with a single
 * equality, and has_import_message spots any import complaint on standard error.
 */
#include <gtest/gtest.h>

#include "db/db.hpp"
#include "sandbox.hpp"

namespace fs = std::filesystem;

namespace cti::test {
namespace {

// Fixture packs from the source tree; the failing-pack test copies its actor and malware packs
// from the "clean" folder under it.
const fs::path k_fixtures = fs::path(CTI_SOURCE_DIR) / "console/src/ref_intel/tests/data";

// The counts of every reference table, and the metadata, as one comparable text.
std::string store_snapshot(const fs::path& db_path) {
  auto db = db::Db::open(db_path.string());
  EXPECT_TRUE(db);
  std::string snapshot;
  for (const char* table :
       {"ref_actors", "ref_actor_aliases", "ref_techniques", "ref_actor_techniques", "ref_actor_technique_procedures",
        "ref_malware", "ref_actor_malware", "ref_sectors", "ref_actor_sectors"}) {
    // A count that fails puts its error message where the number would be, so a snapshot
    // comparison fails and shows the reason.
    auto n = db->query_row(std::string("SELECT count(*) FROM ") + table, [](db::Stmt& s) { return s.get_int(0); });
    snapshot += std::string(table) + "=" + (n ? std::to_string(*n) : n.error().message) + "\n";
  }
  // Ordering by key keeps the text the same however the rows were written; the fingerprint key is
  // kept out of the comparison.
  auto stmt = db->prepare("SELECT key || '=' || value FROM ref_metadata WHERE key <> 'reference_packs_fingerprint' "
                          "ORDER BY key");
  while (stmt && *stmt->step()) {
    snapshot += *stmt->get_text(0) + "\n";
  }
  return snapshot;
}

// A clean start must print none of these words. "not found" also matches the message for a missing
// reference folder, so the fresh-store test checks that message by itself.
bool has_import_message(const std::string& err) {
  for (const char* word : {"skipped", "failed", "not found"}) {
    if (err.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// With no packs, the start reports the missing folder, every table stays empty and the metadata
// keeps its seeded defaults.
TEST(ReferenceStore, FreshDatabaseWithoutPacksHoldsOnlyTheSeeds) {
  Sandbox box;
  const RunResult run = box.run({"stats"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("reference packs skipped: Reference directory not found: "), std::string::npos) << run.err;
  EXPECT_EQ(store_snapshot(box.db_path()),
            "ref_actors=0\nref_actor_aliases=0\nref_techniques=0\nref_actor_techniques=0\n"
            "ref_actor_technique_procedures=0\nref_malware=0\nref_actor_malware=0\nref_sectors=0\n"
            "ref_actor_sectors=0\nactor_pack_version=none\nlast_pack_imported_at=never\n"
            "mitre_pack_version=none\nref_schema_version=1\n");
  auto db = db::Db::open(box.db_path().string());
  // The ten ref indexes exist although no pack was imported.
  EXPECT_EQ(db->query_row("SELECT count(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_ref_%'",
                          [](db::Stmt& s) { return s.get_int(0); }),
            10);
}

TEST(ReferenceStore, ShippedPacksImportWithoutMessagesAndAgainToTheSameRows) {
  Sandbox box({.with_config = true, .with_reference = true});
  const RunResult first = box.run({"stats"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_FALSE(has_import_message(first.err)) << first.err;
  const std::string snapshot = store_snapshot(box.db_path());
  EXPECT_NE(snapshot.find("actor_pack_version=mitre_attack_enterprise_v18.1\n"), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find("last_pack_imported_at=runtime-seed\n"), std::string::npos) << snapshot;

  const RunResult second = box.run({"stats"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_FALSE(has_import_message(second.err)) << second.err;
  EXPECT_EQ(store_snapshot(box.db_path()), snapshot);

  // Another program empties a table: the next start imports again; with nothing changed, the
  // start after it does not (the marker stays).
  const auto edit = [&](const char* sql) {
    auto db = db::Db::open(box.db_path().string());
    ASSERT_TRUE(db && db->exec(sql));
  };
  // With one table emptied, the next start imports again and must restore the exact snapshot taken
  // before.
  edit("DELETE FROM ref_actors");
  EXPECT_EQ(box.run({"stats"}).exit_code, 0);
  EXPECT_EQ(store_snapshot(box.db_path()), snapshot);
  // Checks the snapshot itself, so the restored table is shown to hold 172 actors and not zero.
  EXPECT_NE(snapshot.find("ref_actors=172\n"), std::string::npos) << snapshot;
  // Every actor row is marked; a start that imported again would rewrite updated_at and the count
  // below would fall short of 172.
  edit("UPDATE ref_actors SET updated_at = 'marker'");
  EXPECT_EQ(box.run({"stats"}).exit_code, 0);
  auto db = db::Db::open(box.db_path().string());
  EXPECT_EQ(db->query_row("SELECT count(*) FROM ref_actors WHERE updated_at = 'marker'",
                          [](db::Stmt& s) { return s.get_int(0); }),
            172);
}

// Only the technique pack is broken: its second link names T404, which no technique row has, so
// the foreign key check fails while stats still exits 0.
TEST(ReferenceStore, FailingPackIsReportedAndTheCommandRuns) {
  Sandbox box;
  for (const char* name : {"actors_mitre_baseline.json", "malware_families.json"}) {
    box.write_file(fs::path("packs") / name, read_text(k_fixtures / "clean" / name));
  }
  box.write_file("packs/mitre_tech_baseline.json",
                 R"({"techniques":[{"technique_id":"T1","technique_name":"t"}],
                     "actor_techniques":[{"actor_name":"APT28","technique_id":"T1"},
                                         {"actor_name":"APT28","technique_id":"T404"}]})");
  // Points the program at the sandbox's packs folder, so only these three files are read.
  const RunResult run = box.run({"stats"}, {{"CORVANE_TI_REFERENCE_DIR", (box.dir() / "packs").string()}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("mitre tech pack import skipped: FOREIGN KEY constraint failed\n"), std::string::npos)
      << run.err;
  const std::string snapshot = store_snapshot(box.db_path());
  // One technique and one link are counted, while mitre_pack_version stays none, so the failed
  // pack is not recorded as imported.
  EXPECT_NE(snapshot.find("ref_techniques=1\nref_actor_techniques=1\n"), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find("mitre_pack_version=none\n"), std::string::npos) << snapshot;
}

// Runs once on a new store and once on a store whose pack just changed, so both first creation and
// re-import are raced by eight processes.
TEST(ReferenceStore, EightProcessesStartingTogetherAllStart) {
  for (const bool fresh : {true, false}) {
    Sandbox box({.with_config = true, .with_reference = true, .attack_map_noted = false});
    if (!fresh) {
      ASSERT_EQ(box.run({"stats"}).exit_code, 0);
      // Touching a pack makes every process import it again, all at once.
      fs::last_write_time(box.dir() / "assets/reference/malware_families.json", fs::file_time_type::clock::now());
    }
    // Each process must exit 0 and print no import complaint, whichever of them did the import.
    for (const RunResult& result : box.run_together(8, {"stats"})) {
      EXPECT_EQ(result.exit_code, 0) << (fresh ? "fresh: " : "existing: ") << result.err;
      EXPECT_FALSE(has_import_message(result.err)) << result.err;
    }
  }
}

} // namespace
} // namespace cti::test
