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

  static SingleItem page(std::string url) {
    return SingleItem{.source_label = "s",
                      .source_url = "https://s/",
                      .item_url = std::move(url),
                      .title = std::nullopt,
                      .author = std::nullopt,
                      .published = std::nullopt,
                      .ingest_time = time::now(),
                      .content = "text"};
  }

  db::Db db = *db::Db::open(":memory:");
  std::ostringstream out, err;
  Lines lines{out, err};
};

TEST_F(StoreAndAnalyse, FindsTheItemTheWriteStored) {
  ASSERT_TRUE(insert("https://s/other"));
  const auto item = store_and_analyse(db, page("https://s/1"), "text", lines);
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_EQ(item->item_id, 2);
  EXPECT_EQ(item->rules, 0u);
}

TEST_F(StoreAndAnalyse, AFailedWriteOrAMissingItemEndsTheStep) {
  ASSERT_TRUE(db.exec("CREATE TRIGGER full BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  const auto failed = store_and_analyse(db, page("https://s/1"), "text", lines);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "disk full");

  // A write that stores nothing under the URL.
  ASSERT_TRUE(
      db.exec("DROP TRIGGER full; CREATE TRIGGER skipped BEFORE INSERT ON items BEGIN SELECT RAISE(IGNORE); END"));
  const auto missing = store_and_analyse(db, page("https://s/1"), "text", lines);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, db::k_no_rows);
}

} // namespace
} // namespace cti::ingest
