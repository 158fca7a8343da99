/*
 * Checks the reads behind the Actors tab. The list and detail queries run against an in-memory
 * database seeded with a small fixture. The tab's refresh and detail loads run as jobs on
 * connections of their own, so they need a database file. Each test asserts on the rows the reads
 * return, or on the state and messages they leave in ActorsState, including what is kept when a
 * read fails.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "db/ref_schema.hpp"
#include "db/schema.hpp"
#include "gui/tests/shell_on_file.hpp"
#include "ref_intel_ui/actor_model.hpp"
#include "ref_intel_ui/actors_tab_model.hpp"
#include "sandbox.hpp"

namespace cti::ref_intel_ui {
namespace {

// The fixture mixes cases the reads must handle: names differing only in case, an empty versus a
// NULL short name, active values of 0, 1, -1 and 2, and alias, malware and sector names whose
// case-blind order differs from their insertion order.
constexpr std::string_view k_actors = R"sql(
  INSERT INTO ref_actors (id, canonical_name, short_name, active) VALUES
    (1, 'APT29', NULL, 1), (2, 'apt28', '', 0), (3, 'Lazarus', 'HIDDEN COBRA', -1), (4, 'Sandworm', NULL, 2);
  INSERT INTO ref_actor_aliases (actor_id, alias, alias_norm) VALUES
    (1, 'cozy bear', 'cozy bear'), (1, 'Nobelium', 'nobelium'), (1, 'Midnight Blizzard', 'midnight blizzard');
  INSERT INTO ref_techniques (technique_id, technique_name) VALUES
    ('T1566', 'Phishing'), ('T1059', 'Command and Scripting Interpreter'), ('T1059.001', 'PowerShell');
  INSERT INTO ref_actor_techniques (actor_id, technique_id, prevalence) VALUES
    (1, 'T1566', 'high'), (1, 'T1059.001', NULL), (1, 'T1059', NULL);
  INSERT INTO ref_malware (id, family_name, malware_type) VALUES (1, 'wellmess', 'backdoor'), (2, 'Cobalt Strike', NULL);
  INSERT INTO ref_actor_malware (actor_id, malware_id, confidence) VALUES (1, 1, 'high'), (1, 2, NULL);
  INSERT INTO ref_sectors (id, sector_name) VALUES (1, 'Government'), (2, 'defense');
  INSERT INTO ref_actor_sectors (actor_id, sector_id) VALUES (1, 1), (1, 2);
)sql";

// Passing false leaves out the reference tables and the fixture, so any read of those tables
// fails.
db::Db make_db(bool with_reference_tables = true) {
  auto db = db::Db::open(":memory:");
  EXPECT_TRUE(db::init_schema(*db));
  if (with_reference_tables) {
    EXPECT_TRUE(db::init_ref_schema(*db));
    EXPECT_TRUE(db->exec(k_actors));
  }
  return std::move(*db);
}

TEST(ActorList, OrderedWithoutAsciiCaseAndReadStrictly) {
  db::Db db = make_db();
  auto rows = query_actor_list(db);
  ASSERT_TRUE(rows) << rows.error().message;
  std::vector<std::string> names;
  std::vector<bool> active;
  for (const auto& r : *rows) {
    names.push_back(r.canonical_name);
    active.push_back(r.active);
  }
  // apt28 comes before APT29 only when case is ignored. Only actor 2, stored with active 0, reads
  // as inactive, so -1 and 2 both count as active.
  EXPECT_EQ(names, (std::vector<std::string>{"apt28", "APT29", "Lazarus", "Sandworm"}));
  EXPECT_EQ(active, (std::vector<bool>{false, true, true, true}));
  // An empty short name stays empty, while NULL reads as absent.
  EXPECT_EQ((*rows)[0].short_name, "");
  EXPECT_EQ((*rows)[1].short_name, std::nullopt);

  // A blob in one row's confidence column fails the whole list read instead of skipping that row.
  ASSERT_TRUE(db.exec("UPDATE ref_actors SET confidence = x'05' WHERE id = 3"));
  auto failed = query_actor_list(db);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Invalid column type Blob at index: 9, name: confidence");
}

TEST(ActorDetail, ListsLinkedRowsInTheirOrder) {
  db::Db db = make_db();
  // A link whose technique row is missing is not listed.
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys = OFF; INSERT INTO ref_actor_techniques (actor_id, technique_id) "
                      "VALUES (1, 'T9999'); PRAGMA foreign_keys = ON;"));
  // Aliases, malware and sectors come back ordered without regard to case, so "defense" comes
  // before "Government"; techniques come back ordered by id.
  auto detail = query_actor_detail(db, 1);
  ASSERT_TRUE(detail) << detail.error().message;
  ASSERT_TRUE(*detail);
  const ActorDetail& d = **detail;
  EXPECT_EQ(d.actor.canonical_name, "APT29");
  EXPECT_EQ(d.aliases, (std::vector<std::string>{"cozy bear", "Midnight Blizzard", "Nobelium"}));
  std::vector<std::string> ids;
  for (const auto& t : d.techniques) {
    ids.push_back(t.technique_id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"T1059", "T1059.001", "T1566"}));
  EXPECT_EQ(d.techniques[2].prevalence, "high");
  ASSERT_EQ(d.malware.size(), 2u);
  EXPECT_EQ(d.malware[0].family_name, "Cobalt Strike");
  EXPECT_EQ(d.malware[1].malware_type, "backdoor");
  ASSERT_EQ(d.sectors.size(), 2u);
  EXPECT_EQ(d.sectors[0].sector_name, "defense");

  // Actor 4 has no linked rows, so each list is empty, yet the detail is still found.
  auto bare = query_actor_detail(db, 4);
  ASSERT_TRUE(bare && *bare);
  EXPECT_TRUE((*bare)->aliases.empty() && (*bare)->techniques.empty() && (*bare)->malware.empty() &&
              (*bare)->sectors.empty());
}

TEST(ActorDetail, MissingActorRunsOnlyTheFirstStatement) {
  db::Db db = make_db();
  // Were the alias statement run, it would fail on the dropped table.
  ASSERT_TRUE(db.exec("DROP TABLE ref_actor_aliases"));
  // An unknown id yields a successful read that holds no detail, which shows the later statements
  // were skipped; actor 1 does reach them and fails.
  auto detail = query_actor_detail(db, 99);
  ASSERT_TRUE(detail) << detail.error().message;
  EXPECT_FALSE(*detail);
  EXPECT_FALSE(query_actor_detail(db, 1));
}

// The reads of the tab, each off the frame loop on a connection of its own to a database file.
class ActorReads : public ::testing::Test {
protected:
  // Separate file names keep the bare database apart from the seeded one inside the same temporary
  // folder.
  std::filesystem::path db_path() const { return dir_.path() / (bare_ ? "bare.db" : "ti.db"); }

  // The returned connection stays open in the test so it can edit the data, while the reads under
  // test open their own by path.
  db::Db make_file_db(bool with_reference_tables = true) {
    bare_ = !with_reference_tables;
    auto db = db::Db::open(db_path().string());
    EXPECT_TRUE(db && db::init_schema(*db));
    if (with_reference_tables) {
      EXPECT_TRUE(db::init_ref_schema(*db));
      EXPECT_TRUE(db->exec(k_actors));
    }
    return std::move(*db);
  }

  // "↻ Refresh" on the tab, and its outcome taken as a frame takes it.
  void refresh(ActorsState& actors) {
    refresh_actors(actors, db_path());
    // Both reads are settled, because a refresh with a selection also brings in that actor's
    // detail.
    gui::settle({&actors.list_read, &actors.detail_read});
  }

  test::TempDir dir_;
  bool bare_ = false;
};

TEST_F(ActorReads, RefreshReportsAndKeepsWhatItCannotRead) {
  {
    db::Db bare = make_file_db(false);
    EXPECT_FALSE(query_actor_list(bare));
    ActorsState bare_actors;
    refresh(bare_actors);
    // The message is the database error behind a prefix naming the list read.
    EXPECT_EQ(bare_actors.error, "Failed to refresh actors: no such table: ref_actors");
  }

  db::Db db = make_file_db();
  ActorsState actors;
  actors.selected_id = 1;
  // With actor 1 selected, one refresh fills both the four rows and that actor's detail.
  refresh(actors);
  EXPECT_EQ(actors.rows.size(), 4u);
  ASSERT_TRUE(actors.detail);
  EXPECT_EQ(actors.detail->aliases.size(), 3u);
  EXPECT_EQ(actors.error, std::nullopt);

  // A failing detail read keeps the old detail beside the message.
  ASSERT_TRUE(db.exec("UPDATE ref_actor_aliases SET alias = x'ff' WHERE alias = 'Nobelium'"));
  refresh(actors);
  EXPECT_EQ(actors.error, "Failed to refresh selected actor: Invalid column type Blob at index: 0, name: alias");
  EXPECT_EQ(actors.selected_id, 1);
  EXPECT_TRUE(actors.detail);

  // The selected actor is gone: deselected without a message.
  ASSERT_TRUE(db.exec("DELETE FROM ref_actors WHERE id = 1"));
  refresh(actors);
  EXPECT_EQ(actors.error, std::nullopt);
  EXPECT_EQ(actors.selected_id, std::nullopt);
  EXPECT_EQ(actors.detail, std::nullopt);
  // The list itself still refreshes, to the three remaining rows.
  EXPECT_EQ(actors.rows.size(), 3u);

  // A failing list read keeps the rows.
  ASSERT_TRUE(db.exec("UPDATE ref_actors SET active = 'yes' WHERE id = 2"));
  // Text in the active column fails the list read.
  refresh(actors);
  EXPECT_EQ(actors.rows.size(), 3u);
  EXPECT_EQ(actors.error, "Failed to refresh actors: Invalid column type Text at index: 8, name: active");
}

// The reads run on the job's thread: starting one reads nothing, and its outcome is taken with
// the frame's poll. A click during a refresh keeps the actor it chose.
TEST_F(ActorReads, ReadsRunAsJobsAndAClickOutlivesARefresh) {
  db::Db db = make_file_db();
  std::vector<std::function<void()>> held;
  // Holds each job body instead of running it and reports it as started, so the test decides when,
  // and in which order, the reads happen.
  const gui::ThreadStarter hold = [&](std::function<void()> body) {
    held.push_back(std::move(body));
    return true;
  };
  ActorsState actors;
  actors.selected_id = 1;
  refresh_actors(actors, db_path(), hold);
  load_actor_detail(actors, db_path(), 3, hold);
  ASSERT_EQ(held.size(), 2u);
  // Nothing has been read yet, but the click has already moved the selection to 3.
  EXPECT_TRUE(actors.rows.empty());
  EXPECT_TRUE(actors.list_read.running() && actors.detail_read.running());
  EXPECT_EQ(actors.selected_id, 3);
  // The detail comes first; the refresh's detail of actor 1 is then left aside.
  held[1]();
  held[0]();
  gui::settle({&actors.detail_read});
  gui::settle({&actors.list_read});
  EXPECT_EQ(actors.rows.size(), 4u);
  // The rows arrive from the refresh, while the click's selection and its Lazarus detail stay.
  EXPECT_EQ(actors.selected_id, 3);
  ASSERT_TRUE(actors.detail);
  EXPECT_EQ(actors.detail->actor.canonical_name, "Lazarus");
}

} // namespace
} // namespace cti::ref_intel_ui
