/*
 * Tests the tag commands on the seeded store. add-tag creates a tag by exact name once and links
 * an item to it once, and list-tags prints an item's tags with their stored kinds. find-by-tag
 * prints the tagged items of a time window, newest first, filters junk unless asked, and prints at
 * most 200 items.
 */
#include "store/commands.hpp"
#include "store/tests/store_fixture.hpp"

namespace cti::store::testing {
namespace {

TEST_F(SeededStore, AddTagCreatesOnceAndLinksOnce) {
  ASSERT_TRUE(run_add_tag(ctx, {.item_url = "https://a.example/1", .name = "APT1", .kind = "custom"}));
  // Repeating the same call adds neither a tag nor a link. After all four calls there are two
  // tags, APT1 and apt1, and three links: a to APT1, jp to APT1 and a to apt1.
  ASSERT_TRUE(run_add_tag(ctx, {.item_url = "https://a.example/1", .name = "APT1", .kind = "custom"}));
  // An existing tag keeps its stored kind whatever kind is given.
  ASSERT_TRUE(run_add_tag(ctx, {.item_url = "https://jp.example/2", .name = "APT1", .kind = "actor"}));
  // Names are compared exactly.
  ASSERT_TRUE(run_add_tag(ctx, {.item_url = "https://a.example/1", .name = "apt1", .kind = "actor"}));

  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE name = 'APT1' AND kind = 'custom'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM item_tags"), 3);
  EXPECT_EQ(out.str(), ""); // the dispatcher prints the confirmation

  ASSERT_TRUE(run_list_tags(ctx, {.item_url = "https://a.example/1"}));
  EXPECT_EQ(out.str(), "Tags for https://a.example/1\n - APT1 (custom)\n - apt1 (actor)\n");
}

// The unknown URL fails before any tag row is created, and the message names the URL.
TEST_F(SeededStore, AddTagToAnUnknownItemWritesNothing) {
  const auto result = run_add_tag(ctx, {.item_url = "https://nowhere.example", .name = "X", .kind = "custom"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Query returned no rows: no item with item_url=https://nowhere.example");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 0);
}

// Both an item without tags and a URL that matches no item print only the header, without an
// error.
TEST_F(SeededStore, ListTagsOfAnItemWithoutTagsOrOfAnUnknownUrl) {
  ASSERT_TRUE(run_list_tags(ctx, {.item_url = "https://c.example/3"}));
  ASSERT_TRUE(run_list_tags(ctx, {.item_url = "https://nowhere.example"}));
  EXPECT_EQ(out.str(), "Tags for https://c.example/3\nTags for https://nowhere.example\n");
}

// The item time is published_at, or first_seen when published_at is missing. Five items are
// tagged, and the three calls below check the junk filter, the window and exact name matching.
TEST_F(SeededStore, FindByTagUsesTheItemTimeAndTheJunkFilter) {
  for (const char* url : {"https://a.example/1", "https://c.example/3", "https://a.example/junk", "https://f.example/6",
                          "https://e.example/5"}) {
    ASSERT_TRUE(run_add_tag(ctx, {.item_url = url, .name = "FIN7", .kind = "actor"}));
  }

  // In 14 days without junk, a (1 day) and c (first seen 3 days ago, shown with empty parentheses)
  // remain. d is junk, f was published 20 days ago, and e's unreadable date never lets it in.
  ASSERT_TRUE(run_find_by_tag(ctx, {.name = "FIN7", .days = 14, .include_junk = false}));
  EXPECT_EQ(out.str(), "[+] Items tagged 'FIN7':\n"
                       " - [Vendor A] Alpha report  (" +
                           ago(1, 2) +
                           ")\n"
                           "   https://a.example/1\n"
                           " - [Blog C] Beta, with comma  ()\n"
                           "   https://c.example/3\n");

  out.str("");
  // In 30 days with junk, d (1 hour), a, c and f (20 days) are listed newest first, with c placed
  // by its first-seen time; e is still left out.
  ASSERT_TRUE(run_find_by_tag(ctx, {.name = "FIN7", .days = 30, .include_junk = true}));
  EXPECT_EQ(out.str(), "[+] Items tagged 'FIN7':\n"
                       " - [Vendor A] Junk item  (" +
                           ago(0, 1) +
                           ")\n"
                           "   https://a.example/junk\n"
                           " - [Vendor A] Alpha report  (" +
                           ago(1, 2) +
                           ")\n"
                           "   https://a.example/1\n"
                           " - [Blog C] Beta, with comma  ()\n"
                           "   https://c.example/3\n"
                           " - [Blog F] Old news  (" +
                           ago(20, 2) +
                           ")\n"
                           "   https://f.example/6\n");

  out.str("");
  // Tag names match exactly, so 'fin7' finds nothing and only the header prints.
  ASSERT_TRUE(run_find_by_tag(ctx, {.name = "fin7", .days = 14, .include_junk = false}));
  EXPECT_EQ(out.str(), "[+] Items tagged 'fin7':\n");
}

TEST_F(EmptyStore, FindByTagPrintsAtMostTwoHundredItems) {
  for (int i = 0; i < 250; ++i) {
    const auto id =
        add_item({"S", "https://x.example/" + std::to_string(i), "t", {}, ago(0, 1), ago(0, 1), 0, {}, {}, {}});
    ASSERT_TRUE(db.exec("INSERT OR IGNORE INTO tags(name, kind) VALUES ('bulk', 'custom')"));
    ASSERT_TRUE(db.execute("INSERT INTO item_tags(item_id, tag_id) SELECT ?1, id FROM tags WHERE name = 'bulk'", id));
  }
  ASSERT_TRUE(run_find_by_tag(ctx, {.name = "bulk", .days = 14, .include_junk = false}));
  const std::string text = out.str();
  // 1 + 2 * 200 lines: the header, then a title line and a URL line for each of the 200 items
  // printed out of 250.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 2 * 200);
}

} // namespace
} // namespace cti::store::testing
