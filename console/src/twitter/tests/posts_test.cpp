/*
 * Tests for the post helpers against a real SQLite file in a temporary folder, with the schema set
 * up by the fixture's constructor. `store` always uses the source "twitter:#cti" and a clock fixed
 * at one timestamp, so `first_seen_at` can be compared exactly. Output goes to two string streams
 * through `lines`, so the tests can check what was reported. `rows` reads back the first column of
 * a query as text.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "sandbox.hpp"
#include "twitter/posts.hpp"

namespace cti::twitter {
namespace {

using nlohmann::json;

// Only LF ends the title, and a CR right before that LF goes with it. A lone CR stays: "a\r\r\nb"
// gives "a\r", and "\r\nsecond" gives an empty title.
TEST(PostTitle, IsTheFirstLineWithoutItsBreak) {
  const struct {
    std::string text;
    std::string title;
  } cases[] = {
      {"one line", "one line"}, {"first\nsecond", "first"},       {"first\r\nsecond", "first"},
      {"\r\nsecond", ""},       {"ends in cr\r", "ends in cr\r"}, {"a\r\r\nb", "a\r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(post_title(c.text), c.title) << c.text;
  }
}

class StorePosts : public ::testing::Test {
protected:
  StorePosts() : db(db::Db::open((dir.path() / "ti.db").string()).value()) { EXPECT_TRUE(db::init_schema(db)); }

  // `.value()` ends the test if `store_posts` returns an error instead of a count.
  std::size_t store(const json& data) {
    return store_posts(
               db, "twitter:#cti", data, [] { return std::string("2024-05-01T08:30:00+00:00"); }, lines)
        .value();
  }

  std::vector<std::string> rows(const std::string& sql) {
    auto stmt = db.prepare(sql).value();
    std::vector<std::string> found;
    while (stmt.step().value()) {
      found.push_back(stmt.get_text(0).value());
    }
    return found;
  }

  test::TempDir dir;
  db::Db db;
  std::ostringstream out;
  std::ostringstream err;
  ingest::Lines lines{out, err};
};

// Of the seven elements only posts 1 and 2 are stored. Empty text, a missing id, a numeric id, a
// non-object element and a repeat of id 1 are each skipped. Post 2's empty title does not stop it.
TEST_F(StorePosts, StoresNewPostsWithTheirIocsAndSkipsTheRest) {
  const std::size_t stored = store(json::parse(R"([
    {"id":"1","text":"C2 at 8.8.8.8\nmore","author_id":"77","created_at":"2024-04-30T10:00:00.000Z"},
    {"id":"2","text":"\r\nbody only"},
    {"id":"3","text":""}, {"text":"no id"}, {"id":4,"text":"numeric id"}, "not a post",
    {"id":"1","text":"again"}
  ])"));
  EXPECT_EQ(stored, 2u);
  // SQLite's `||` turns the whole row NULL if any part is NULL, so post 2's row shows that a
  // missing author and date are stored as empty text. The trailing "111" shows `ingested_at`,
  // `content` and `summary` stay NULL.
  EXPECT_EQ(rows("SELECT source || '|' || source_url || '|' || item_url || '|' || title || '|' || author || '|' || "
                 "published_at || '|' || first_seen_at || '|' || is_junk || '|' || country || '|' || confidence || "
                 "'|' || (ingested_at IS NULL) || (content IS NULL) || (summary IS NULL) FROM items ORDER BY id"),
            (std::vector<std::string>{"twitter:#cti|https://x.com|https://x.com/i/web/status/1|C2 at 8.8.8.8|77|"
                                      "2024-04-30T10:00:00.000Z|2024-05-01T08:30:00+00:00|0||Medium|111",
                                      "twitter:#cti|https://x.com|https://x.com/i/web/status/2||||"
                                      "2024-05-01T08:30:00+00:00|0||Medium|111"}));
  // Only post 1's address becomes an IOC. It is tied to item 1 and carries the fixed clock's time.
  EXPECT_EQ(rows("SELECT item_id || ' ' || type || ' ' || value || ' ' || first_seen_at FROM iocs"),
            std::vector<std::string>{"1 ip 8.8.8.8 2024-05-01T08:30:00+00:00"});
  EXPECT_EQ(err.str(), "");
}

TEST_F(StorePosts, AFailedCommitIsRolledBackAndLaterPostsAreStillStored) {
  // A deferred foreign key is checked at COMMIT only, and SQLite keeps the transaction open when
  // that COMMIT fails.
  ASSERT_TRUE(db.exec("CREATE TABLE anchor(id INTEGER PRIMARY KEY);"
                      "CREATE TABLE guard(anchor_id INTEGER REFERENCES anchor(id) DEFERRABLE INITIALLY DEFERRED);"
                      "CREATE TRIGGER refuse AFTER INSERT ON items WHEN NEW.title = 'refused' "
                      "BEGIN INSERT INTO guard VALUES (9); END;"));
  // Post 1's failed commit is rolled back and counted out; posts 2 and 3 are still stored.
  EXPECT_EQ(store(json::parse(
                R"([{"id":"1","text":"refused"},{"id":"2","text":"kept 8.8.4.4"},{"id":"3","text":"kept too"}])")),
            2u);
  // No transaction is left open after the failed COMMIT, which SQLite itself would have kept open.
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(rows("SELECT title FROM items ORDER BY id"), (std::vector<std::string>{"kept 8.8.4.4", "kept too"}));
  EXPECT_EQ(rows("SELECT value FROM iocs"), std::vector<std::string>{"8.8.4.4"});
  // One error line names the label, the post id and SQLite's message.
  EXPECT_EQ(err.str(), "[!] Twitter twitter:#cti: post 1 not stored: FOREIGN KEY constraint failed\n");
}

TEST_F(StorePosts, CheckpointIsReplaced) {
  // A second checkpoint for the same label replaces the first instead of adding a row.
  ASSERT_TRUE(write_checkpoint(db, "twitter:@a", "10"));
  ASSERT_TRUE(write_checkpoint(db, "twitter:@a", "20"));
  EXPECT_EQ(rows("SELECT label || '=' || since_id FROM twitter_checkpoints"),
            std::vector<std::string>{"twitter:@a=20"});
}

} // namespace
} // namespace cti::twitter
