/*
 * Tests that find_item_id matches an item's URL exactly. It separates "no such item", an empty
 * result inside a success, from a failed query, which is an error.
 */
#include "store/item_lookup.hpp"
#include "store/tests/store_fixture.hpp"

namespace cti::store {
namespace {

using ItemLookup = testing::EmptyStore;

// The match is case-sensitive, and a trailing slash makes a different URL. Renaming the table
// turns the lookup into an error carrying the database's message.
TEST_F(ItemLookup, FindsTheItemByItsExactUrlAndTellsAbsentFromFailed) {
  const auto id = add_item({"S", "https://x.example/a", {}, {}, {}, {}, 0, {}, {}, {}});
  EXPECT_EQ(*find_item_id(db, "https://x.example/a"), id);
  EXPECT_EQ(*find_item_id(db, "https://x.example/A"), std::nullopt);
  EXPECT_EQ(*find_item_id(db, "https://x.example/a/"), std::nullopt);

  ASSERT_TRUE(db.exec("ALTER TABLE items RENAME TO gone"));
  const auto failed = find_item_id(db, "https://x.example/a");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no such table: items");
}

} // namespace
} // namespace cti::store
