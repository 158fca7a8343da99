/*
 * Tests the actor pack import: how aliases are normalized, how the edge fixture's duplicate and
 * blank entries land in the store, and that an invalid or missing file writes nothing. Each test
 * starts from a fresh in-memory store made by the shared test support and reads rows back through
 * its count, text and metadata helpers. A file that cannot be loaded is not an error of the
 * returned Result: the import succeeds with a count of 0 and reports one line on the `err` stream.
 */
#include "ref_intel/actor_pack.hpp"

#include "ref_intel/tests/ref_test_support.hpp"

namespace cti::ref_intel {
namespace {

using namespace testing;

// Whitespace covers tabs, the no-break space and the em space as well as ASCII spaces, and
// lower-casing reaches non-ASCII letters such as Greek. A string of only such spaces normalizes to
// the empty text.
TEST(AliasNorm, TrimsLowerCasesAndCollapsesWhiteSpace) {
  EXPECT_EQ(alias_norm("  Cozy   Bear "), "cozy bear");
  EXPECT_EQ(alias_norm("APT\t29"), "apt 29");
  EXPECT_EQ(alias_norm("ΟΔΟΣ\u00A0ΣΑ"), "οδος σα");
  EXPECT_EQ(alias_norm(" \u2003 "), "");
}

TEST(ActorPack, ImportsTheEdgeCasesOfTheFixturePack) {
  db::Db db = fresh_store();
  std::ostringstream err;
  auto imported = import_actor_pack(db, (data_dir() / "edge/actors_mitre_baseline.json").string(), err);
  ASSERT_TRUE(imported) << imported.error().message;
  // The count is of actor entries read, not of distinct rows: the fixture's 4 entries include
  // APT28 twice, so they leave 3 rows (see below).
  EXPECT_EQ(*imported, 4u);
  EXPECT_EQ(err.str(), "");

  // Canonical names are matched case-sensitively, so `apt28` gets a row of its own.
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_actors"), 3); // APT28 twice, apt28 apart
  // A later entry with the same name replaces the stored fields instead of merging them: the
  // second APT28 has no short_name, so the column goes back to NULL.
  EXPECT_EQ(text(db, "SELECT description FROM ref_actors WHERE canonical_name='APT28'"), "second entry wins");
  EXPECT_EQ(text(db, "SELECT short_name FROM ref_actors WHERE canonical_name='APT28'"), "<null>");
  EXPECT_EQ(count(db, "SELECT active FROM ref_actors WHERE canonical_name='APT28'"), 1);
  EXPECT_EQ(count(db, "SELECT active FROM ref_actors WHERE canonical_name='apt28'"), 1);
  // source_pack takes the pack's `pack_name`, not the file name.
  EXPECT_EQ(text(db, "SELECT source_pack FROM ref_actors WHERE canonical_name='APT29'"), "edge-pack");

  // First writer of a key wins, in the whole store; blanks give the empty key once.
  EXPECT_EQ(text(db, "SELECT group_concat(alias, '|') FROM (SELECT alias FROM ref_actor_aliases ORDER BY id)"),
            "Fancy Bear|Lazarus|   |Cozy Bear|ΟΔΟΣ|Sofacy");
  EXPECT_EQ(text(db, "SELECT alias_norm FROM ref_actor_aliases WHERE alias='ΟΔΟΣ'"), "οδος");

  EXPECT_EQ(text(db, "SELECT malware_type FROM ref_malware WHERE family_name='Zebrocy'"), "trojan");
  // A malware link given without a note stores NULL rather than an empty string.
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_actor_malware WHERE note IS NULL"), 2);
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_sectors"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_actor_sectors"), 2);
  EXPECT_EQ(metadata(db, "actor_pack_version"), "edge-pack");
  // A direct import stamps "runtime-import"; a load at start-up through load_reference_packs
  // leaves "runtime-seed" instead.
  EXPECT_EQ(metadata(db, "last_pack_imported_at"), "runtime-import");

  // Importing the same pack again changes no row count.
  ASSERT_TRUE(import_actor_pack(db, (data_dir() / "edge/actors_mitre_baseline.json").string(), err));
  // A second import of the same file upserts onto the existing keys: 3 actors and 6 aliases again.
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_actors"), 3);
  EXPECT_EQ(count(db, "SELECT count(*) FROM ref_actor_aliases"), 6);
}

// The version and timestamp are written even when there is no actor to store.
TEST(ActorPack, EmptyActorListStillStampsTheStore) {
  test::TempDir dir;
  db::Db db = fresh_store();
  std::ostringstream err;
  auto imported = import_actor_pack(db, write_pack(dir, "a.json", R"({"pack_name":"p","actors":[]})"), err);
  ASSERT_TRUE(imported);
  EXPECT_EQ(*imported, 0u);
  EXPECT_EQ(metadata(db, "actor_pack_version"), "p");
  EXPECT_EQ(metadata(db, "last_pack_imported_at"), "runtime-import");
}

// The store must stay as fresh_store left it: no actor rows and the version still "none". The
// message must start with the fixed prefix and contain the parser's own text.
TEST(ActorPack, RefusesAnInvalidFileWithoutWritingAnything) {
  struct Case {
    std::string content;
    std::string error;
  };
  const std::string actor = R"({"pack_name":"p","actors":[)";
  // The cases cover missing required fields at each level, wrong JSON types (a fractional
  // confidence is refused), a repeated key, trailing content after the object and a byte that is
  // not UTF-8.
  const Case cases[] = {
      {R"({"actors":[]})", "missing field `pack_name`"},
      {R"({"pack_name":"p"})", "missing field `actors`"},
      {actor + R"({"aliases":[]}]})", "missing field `canonical_name`"},
      {actor + R"({"canonical_name":"A","malware":[{"malware_type":"x"}]}]})", "missing field `family_name`"},
      {actor + R"({"canonical_name":"A","sectors":[{}]}]})", "missing field `sector_name`"},
      {actor + R"({"canonical_name":"A","techniques":[{"tactic":"x"}]}]})", "missing field `technique_id`"},
      {actor + R"({"canonical_name":"A","techniques":[{"technique_id":"T1","tactic":3}]}]})",
       "invalid type: integer `3`, expected a string"},
      {actor + R"({"canonical_name":"A","techniques":[{"technique_id":"T1","technique_name":null}]}]})",
       "invalid type: null, expected a string"},
      {actor + R"({"canonical_name":"A","confidence":0.9}]})", "invalid type: floating point `0.9`"},
      {actor + R"({"canonical_name":"A","aliases":null}]})", "invalid type: null, expected a sequence"},
      {actor + R"({"canonical_name":"A","active":"yes"}]})", "expected a boolean"},
      {actor + R"({"canonical_name":"A","canonical_name":"B"}]})", "duplicate field `canonical_name`"},
      {R"({"pack_name":"p","actors":[]} [])", "expected end of input"},
      {"{\"pack_name\":\"p\xFF\",\"actors\":[]}", "stream did not contain valid UTF-8"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    // Each case gets its own store, so rows left by one case cannot mask a failure in the next;
    // the same file name is simply overwritten.
    db::Db db = fresh_store();
    std::ostringstream err;
    auto imported = import_actor_pack(db, write_pack(dir, "a.json", c.content), err);
    // ASSERT_TRUE checks only that the call returned success, which a refused file still does.
    ASSERT_TRUE(imported) << c.content;
    EXPECT_EQ(*imported, 0u);
    EXPECT_TRUE(err.str().starts_with("failed to load actor pack: ")) << err.str();
    EXPECT_NE(err.str().find(c.error), std::string::npos) << c.content << " -> " << err.str();
    EXPECT_EQ(count(db, "SELECT count(*) FROM ref_actors"), 0);
    EXPECT_EQ(metadata(db, "actor_pack_version"), "none");
  }
  // A leading byte-order mark is skipped, as in every text file read.
  db::Db db = fresh_store();
  std::ostringstream err;
  ASSERT_TRUE(import_actor_pack(db,
                                write_pack(dir, "a.json",
                                           "\xEF\xBB\xBF"
                                           R"({"pack_name":"p","actors":[]})"),
                                err));
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(metadata(db, "actor_pack_version"), "p");
}

// The OS error text is passed through after the prefix, and the call still returns success.
TEST(ActorPack, MissingFileIsALoadFailure) {
  db::Db db = fresh_store();
  std::ostringstream err;
  auto imported = import_actor_pack(db, "/nonexistent/actors.json", err);
  ASSERT_TRUE(imported);
  EXPECT_EQ(err.str(), "failed to load actor pack: No such file or directory\n");
}

} // namespace
} // namespace cti::ref_intel
