/*
 * Tests actor tagging against a real database. Each test opens a fresh file in its own temporary
 * directory and creates the schema, then adds items with add_item and reads back the tags linked
 * to them with linked. The cases cover whole-word matching in any case, repeated runs, a name held
 * by a tag of another kind, and a link that fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actors/actor_tags.hpp"
#include "db/schema.hpp"
#include "sandbox.hpp"

namespace cti::actors {
namespace {

using Names = std::vector<std::string>;

class ActorTags : public ::testing::Test {
protected:
  // The schema is created in the constructor, so every test starts from a newly created database
  // file.
  ActorTags() : db(db::Db::open((dir.path() / "ti.db").string()).value()) { EXPECT_TRUE(db::init_schema(db)); }

  std::int64_t add_item(const std::string& url) {
    EXPECT_TRUE(db.execute("INSERT INTO items (source, source_url, item_url) VALUES ('s', 'https://s/', ?1)", url));
    // The new item's rowid is what the tests pass on as item_id.
    return db.last_insert_rowid();
  }

  // The "name/kind" of every tag linked to `item_id`, in tag id order.
  Names linked(std::int64_t item_id) {
    auto stmt = db.prepare("SELECT t.name || '/' || t.kind FROM item_tags it JOIN tags t ON t.id = it.tag_id "
                           "WHERE it.item_id = ?1 ORDER BY t.id")
                    .value();
    EXPECT_TRUE(stmt.bind(1, item_id));
    Names names;
    // value_or(false) ends the loop on a step error as well as after the last row.
    while (stmt.step().value_or(false)) {
      names.push_back(stmt.get_text(0).value());
    }
    return names;
  }

  test::TempDir dir;
  db::Db db;
};

TEST_F(ActorTags, NamesAreWholeWordsInAnyCase) {
  struct Case {
    std::string text;
    Names tags;
  };
  // Lower-case names still match, while "APT290" and "FIN71" fail as whole words and two blanks
  // break "Cozy Bear".
  const std::vector<Case> cases{
      {"activity by apt29 in May", {"APT29/actor"}},
      {"APT29-linked servers", {"APT29/actor"}},
      {"APT290 and FIN71 are not actors here", {}},
      {"Cozy  Bear with two blanks", {}},
      {"cozy bear, then Midnight Blizzard, then APT29", {"APT29/actor", "Cozy Bear/actor", "Midnight Blizzard/actor"}},
      {"Lazarus_group and FIN7\u0301", {}}, // connector punctuation and marks continue a word
      {"nothing to see", {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own item, so links from earlier cases stay out of its count; the URL
    // varies with the case index.
    const std::int64_t item = add_item("https://s/" + std::to_string(i));
    const auto added = tag_actors_in_item(db, item, cases[i].text);
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_EQ(*added, cases[i].tags.size()) << cases[i].text;
    Names tags = linked(item);
    // The tags are sorted because linked lists them by tag id, and tag ids follow the order in
    // which earlier cases first created each tag.
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, cases[i].tags) << cases[i].text;
  }
}

TEST_F(ActorTags, SecondRunAddsNoLink) {
  const std::int64_t item = add_item("https://s/1");
  const std::string text = "FIN7, also tracked as Carbanak.";
  EXPECT_EQ(tag_actors_in_item(db, item, text), 2u);
  // Both links already exist, so the second run's link inserts report no change.
  EXPECT_EQ(tag_actors_in_item(db, item, text), 0u);
  // FIN7 comes first because its tag was created first, following the search order of actor_names.
  EXPECT_EQ(linked(item), (Names{"FIN7/actor", "Carbanak/actor"}));
  // Another item reuses the same tags.
  const std::int64_t other = add_item("https://s/2");
  EXPECT_EQ(tag_actors_in_item(db, other, text), 2u);
  // There are still two tags, because the second item's run finds both by name and creates none.
  EXPECT_EQ(db.query_row("SELECT count(*) FROM tags", [](db::Stmt& s) { return s.get_int(0); }), 2);
}

TEST_F(ActorTags, NameHeldByAnotherKindIsPassedOver) {
  ASSERT_TRUE(db.exec("INSERT INTO tags (name, kind) VALUES ('Lazarus', 'custom')"));
  const std::int64_t item = add_item("https://s/1");
  // The count is three, not four, because the 'custom' Lazarus tag has no 'actor' id, so Lazarus
  // is passed over.
  EXPECT_EQ(tag_actors_in_item(db, item, "Lazarus, Kimsuky, FIN7 and Carbanak"), 3u);
  EXPECT_EQ(linked(item), (Names{"Kimsuky/actor", "FIN7/actor", "Carbanak/actor"}));
}

TEST_F(ActorTags, DatabaseErrorEndsTheCall) {
  // No such item: the link breaks the foreign key.
  const auto failed = tag_actors_in_item(db, 42, "APT28");
  ASSERT_FALSE(failed);
  // The error message carries the database's own text, here its foreign key failure.
  EXPECT_NE(failed.error().message.find("FOREIGN KEY"), std::string::npos) << failed.error().message;
}

} // namespace
} // namespace cti::actors
