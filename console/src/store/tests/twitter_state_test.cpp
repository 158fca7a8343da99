/*
 * Checks that a NULL since_id reads like a missing label and that caching a username twice keeps
 * the later user id.
 */
#include "store/tests/store_fixture.hpp"
#include "store/twitter_state.hpp"

namespace cti::store {
namespace {

using TwitterState = testing::EmptyStore;

TEST_F(TwitterState, CheckpointAndUserCache) {
  ASSERT_TRUE(db.execute("INSERT INTO twitter_checkpoints(label, since_id) VALUES ('twitter:@a', '123'), "
                         "('twitter:@b', NULL)"));
  EXPECT_EQ(*get_twitter_checkpoint(db, "twitter:@a"), "123");
  EXPECT_EQ(*get_twitter_checkpoint(db, "twitter:@b"), std::nullopt);
  EXPECT_EQ(*get_twitter_checkpoint(db, "twitter:@c"), std::nullopt);
  EXPECT_EQ(*lookup_twitter_user_id(db, "alice"), std::nullopt);
  // The second call replaces the stored id instead of failing on the existing username.
  ASSERT_TRUE(cache_twitter_user(db, "alice", "1"));
  ASSERT_TRUE(cache_twitter_user(db, "alice", "2"));
  EXPECT_EQ(*lookup_twitter_user_id(db, "alice"), "2");
}

} // namespace
} // namespace cti::store
