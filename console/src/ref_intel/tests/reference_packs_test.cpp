/*
 * Tests load_reference_packs as start-up calls it, with the folder taken from paths::reference_dir
 * and set through an environment variable. The tests cover a missing folder, a partial folder, an
 * import that fails midway, and how a stored fingerprint skips unchanged packs while their
 * messages are printed again. They also cover a store too small for the packs, which must be left
 * with none of them, and the packs shipped in the source tree.
 */
#include "ref_intel/reference_packs.hpp"

#include <cstdlib>
#include <fstream>

#include "paths/paths.hpp"
#include "ref_intel/tests/ref_test_support.hpp"

namespace cti::ref_intel {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Points CORVANE_TI_REFERENCE_DIR at `dir` for the life of the object.
class ReferenceDir {
public:
  // The third argument 1 overwrites any value already set. The destructor unsets the variable
  // rather than restoring it, so after a nested object ends the outer folder must be set again.
  explicit ReferenceDir(const fs::path& dir) { ::setenv("CORVANE_TI_REFERENCE_DIR", dir.c_str(), 1); }
  ~ReferenceDir() { ::unsetenv("CORVANE_TI_REFERENCE_DIR"); }
};

std::string load(db::Db& db) {
  std::ostringstream err;
  const auto loaded = load_reference_packs(db, paths::reference_dir(), err);
  // Returns the lines written to `err`, so a test can compare the whole report.
  EXPECT_TRUE(loaded) << loaded.error().message;
  return err.str();
}

void copy_packs(const fs::path& from, const test::TempDir& to) {
  for (const char* name : {"actors_mitre_baseline.json", "mitre_tech_baseline.json", "malware_families.json"}) {
    fs::copy_file(from / name, to.path() / name);
  }
}

// A missing folder gives one line naming the variable and the path, and the 4 seeded metadata rows
// are all the store holds.
TEST(ReferencePacks, MissingFolderSkipsEveryPack) {
  ReferenceDir env("/missing");
  db::Db db = fresh_store();
  EXPECT_EQ(load(db), "reference packs skipped: CORVANE_TI_REFERENCE_DIR not found: /missing\n");
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_metadata"), 4);
}

// A missing file is a load failure of that pack only, not a skip of the folder: two "failed to
// load" lines and no "skipped:" line. The malware pack is still imported, with the start-up stamp
// "runtime-seed".
TEST(ReferencePacks, FolderWithOnlyTheMalwarePack) {
  test::TempDir dir;
  fs::copy_file(data_dir() / "edge/malware_families.json", dir.path() / "malware_families.json");
  ReferenceDir env(dir.path());
  db::Db db = fresh_store();
  const std::string err = load(db);
  EXPECT_NE(err.find("failed to load actor pack: No such file or directory\n"), std::string::npos) << err;
  EXPECT_NE(err.find("failed to load MITRE baseline pack: No such file or directory\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("skipped: "), std::string::npos) << err;
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_malware"), 3);
  EXPECT_EQ(metadata(db, "last_pack_imported_at"), "runtime-seed");
}

TEST(ReferencePacks, FailingImportIsReportedAndTheNextOneRuns) {
  test::TempDir dir;
  for (const char* name : {"actors_mitre_baseline.json", "malware_families.json"}) {
    fs::copy_file(data_dir() / "clean" / name, dir.path() / name);
  }
  write_pack(dir, "mitre_tech_baseline.json", R"({"techniques":[{"technique_id":"T1","technique_name":"t"}],
      "actor_techniques":[{"actor_name":"APT28","technique_id":"T404"}]})");
  ReferenceDir env(dir.path());
  db::Db db = fresh_store();
  // A failing MITRE import is reported as one line with the database error, and the import still
  // returns success.
  EXPECT_EQ(load(db), "mitre tech pack import skipped: FOREIGN KEY constraint failed\n");
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_techniques"), 1); // written before the failure
  EXPECT_EQ(metadata(db, "actor_pack_version"), "clean-pack");
  EXPECT_EQ(metadata(db, "mitre_pack_version"), "none");
  EXPECT_EQ(metadata(db, "last_pack_imported_at"), "runtime-seed");
}

// After a load that printed nothing, a load of the same pack contents leaves every row alone.
// Deleted rows, a copy of the packs in another folder and a changed file each decide whether the
// packs are imported again.
TEST(ReferencePacks, UnchangedPacksAreNotImportedAgainAfterACleanImport) {
  test::TempDir dir;
  copy_packs(data_dir() / "clean", dir);
  ReferenceDir env(dir.path());
  db::Db db = fresh_store();
  EXPECT_EQ(load(db), "");
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_actor_technique_procedures"), 1);

  // A marker in updated_at shows whether the next load rewrote the actor rows.
  ASSERT_TRUE(db.exec("UPDATE ref_actors SET updated_at = 'kept'"));
  EXPECT_EQ(load(db), "");
  EXPECT_EQ(text(db, "SELECT updated_at FROM ref_actors"), "kept");

  // Rows deleted by another program bring the import back, once.
  ASSERT_TRUE(db.exec("DELETE FROM ref_actors"));
  // The import ran again because the store no longer matched, and the next load skips it once
  // more.
  EXPECT_EQ(load(db), "");
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_actor_technique_procedures"), 1);
  EXPECT_NE(text(db, "SELECT updated_at FROM ref_actors"), "kept");
  ASSERT_TRUE(db.exec("UPDATE ref_actors SET updated_at = 'kept'"));
  EXPECT_EQ(load(db), "");
  EXPECT_EQ(text(db, "SELECT updated_at FROM ref_actors"), "kept");

  // The same packs in another folder (another installation of the program) need no import.
  test::TempDir other;
  // The fingerprint follows the content of the packs, not their folder.
  copy_packs(dir.path(), other);
  {
    ReferenceDir other_env(other.path());
    EXPECT_EQ(load(db), "");
    EXPECT_EQ(text(db, "SELECT updated_at FROM ref_actors"), "kept");
  }
  ReferenceDir back(dir.path());

  // A pack whose content changed brings the import back.
  std::ofstream(dir.path() / "malware_families.json", std::ios::app) << "\n";
  EXPECT_EQ(load(db), "");
  EXPECT_NE(text(db, "SELECT updated_at FROM ref_actors"), "kept");
}

// The edge packs print skip messages. A second load prints the same report, but the marker in
// ref_malware survives, so no rows were rewritten.
TEST(ReferencePacks, PacksThatPrintMessagesPrintThemAgainAtEveryStartWithoutAnImport) {
  ReferenceDir env(data_dir() / "edge");
  db::Db db = fresh_store();
  const std::string first = load(db);
  EXPECT_NE(first.find("MITRE procedure skipped, actor not found: apt29 -> T1059"), std::string::npos) << first;
  ASSERT_TRUE(db.exec("UPDATE ref_malware SET updated_at = 'kept'"));
  EXPECT_EQ(load(db), first);
  EXPECT_EQ(text(db, "SELECT DISTINCT updated_at FROM ref_malware"), "kept");
}

TEST(ReferencePacks, PacksTheDiskCannotTakeAreNotStoredAndAreImportedAtTheNextStart) {
  test::TempDir dir;
  copy_packs(fs::path(CTI_SOURCE_DIR) / "assets/reference", dir);
  ReferenceDir env(dir.path());
  db::Db db = fresh_store();
  const std::int64_t pages = count(db, "PRAGMA page_count");
  // Capping the database at 40 pages more than the empty schema makes the shipped packs fail with
  // "database or disk is full".
  ASSERT_TRUE(db.exec("PRAGMA max_page_count = " + std::to_string(pages + 40)));
  std::ostringstream err;
  const auto loaded = load_reference_packs(db, paths::reference_dir(), err);
  ASSERT_FALSE(loaded);
  // The failure is returned rather than printed: one message, the SQLite text as its only cause
  // and the storage fault. Every reference table stays empty, the version stays "none" and no
  // transaction is left open.
  EXPECT_EQ(loaded.error().message, "reference packs not stored");
  EXPECT_EQ(loaded.error().causes, std::vector<std::string>{"database or disk is full"});
  EXPECT_EQ(loaded.error().fault, Fault::storage);
  EXPECT_EQ(err.str(), "");
  for (const char* table :
       {"ref_actors", "ref_actor_aliases", "ref_techniques", "ref_actor_techniques", "ref_actor_technique_procedures",
        "ref_malware", "ref_actor_malware", "ref_sectors", "ref_actor_sectors"}) {
    EXPECT_EQ(count(db, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(metadata(db, "actor_pack_version"), "none");
  EXPECT_FALSE(db.in_transaction());

  ASSERT_TRUE(db.exec("PRAGMA max_page_count = 1000000"));
  // Once the cap is lifted, the next load imports everything, since nothing was recorded as
  // imported.
  EXPECT_EQ(load(db), "");
  EXPECT_GT(count(db, "SELECT count(*) FROM ref_actor_technique_procedures"), 4000);
}

TEST(ReferencePacks, ShippedPacksImportCleanlyAndAgainToTheSameRows) {
  ReferenceDir env(fs::path(CTI_SOURCE_DIR) / "assets/reference");
  db::Db db = fresh_store();
  EXPECT_EQ(load(db), "");
  const std::string counts_sql =
      "SELECT (SELECT count(*) FROM ref_actors) || ' ' || (SELECT count(*) FROM ref_actor_aliases) || ' ' || "
      "(SELECT count(*) FROM ref_techniques) || ' ' || (SELECT count(*) FROM ref_actor_techniques) || ' ' || "
      "(SELECT count(*) FROM ref_actor_technique_procedures) || ' ' || (SELECT count(*) FROM ref_malware) || ' ' || "
      "(SELECT count(*) FROM ref_actor_malware) || ' ' || (SELECT count(*) FROM ref_actor_sectors)";
  const std::string counts = text(db, counts_sql);
  EXPECT_GT(count(db, "SELECT count(*) FROM ref_actors"), 150);
  EXPECT_GT(count(db, "SELECT count(*) FROM ref_actor_technique_procedures"), 4000);
  for (const char* name :
       {"APT29", "Cozy Bear", "Midnight Blizzard", "APT28", "Fancy Bear", "Lazarus", "Kimsuky", "FIN7", "Carbanak"}) {
    // Each listed name, lower-cased, matches exactly one normalized alias across the whole table.
    EXPECT_EQ(count(db, std::string("SELECT count(*) FROM ref_actor_aliases WHERE alias_norm = lower('") + name + "')"),
              1)
        << name;
  }
  // Removing the stored fingerprint forces a full re-import, which must reproduce the same row
  // counts.
  ASSERT_TRUE(db.exec("DELETE FROM ref_metadata WHERE key = 'reference_packs_fingerprint'"));
  EXPECT_EQ(load(db), "");
  EXPECT_EQ(text(db, counts_sql), counts);
}

} // namespace
} // namespace cti::ref_intel
