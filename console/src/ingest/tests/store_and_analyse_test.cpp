#include <gtest/gtest.h>

#include <sstream>

#include "db/schema.hpp"
#include "ingest/store_and_analyse.hpp"

namespace cti::ingest {
namespace {

class StoreAndAnalyse : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(db::init_schema(db)); }

  Result<void> insert(std::string_view url) {
    return db.execute("INSERT INTO items(source, source_url, item_url) VALUES ('s', 'https://s/', ?1)", url)
        .map([](int) {});
  }

  db::Db db = *db::Db::open(":memory:");
  std::ostringstream out, err;
  Lines lines{out, err};
};

TEST_F(StoreAndAnalyse, FindsTheItemTheWriteStored) {
  ASSERT_TRUE(insert("https://s/other"));
  const auto item = store_and_analyse(
      db, "https://s/1", "text", "text", [&] { return insert("https://s/1"); }, lines);
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_EQ(item->item_id, 2);
  EXPECT_EQ(item->rules, 0u);
}

TEST_F(StoreAndAnalyse, AFailedWriteOrAMissingItemEndsTheStep) {
  const auto failed = store_and_analyse(
      db, "https://s/1", "text", "text", [] { return Result<void>(fail("disk full")); }, lines);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "disk full");

  const auto missing = store_and_analyse(
      db, "https://s/1", "text", "text", [&] { return insert("https://s/2"); }, lines);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, db::k_no_rows);
}

} // namespace
} // namespace cti::ingest
