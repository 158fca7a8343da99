/*
 * Checks how upsert_single_item merges a refetched page into its stored row in an in-memory store:
 * which fields a later fetch replaces, which it keeps, and how blank confidence and blank content
 * are handled.
 */
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "ingest/single_item.hpp"

namespace cti::ingest {
namespace {

TEST(SingleItem, Upsert) {
  using namespace std::chrono;
  // Midnight UTC of the given day of May 2024, which the stored timestamps show as
  // 2024-05-DDT00:00:00+00:00.
  const auto at = [](int day) { return time::TimePoint(sys_days{year{2024} / May / day}); };
  db::Db db = *db::Db::open(":memory:");
  ASSERT_TRUE(db::init_schema(db));
  const std::string url = "https://x.example/s";
  const auto text_of = [&](std::string_view sql) {
    auto value = db::query_single_text(db, sql, url);
    return value && *value ? **value : "<none>";
  };
  const auto page = [&](std::string_view source_url, std::optional<std::string> title,
                        std::optional<std::string> author, std::optional<time::TimePoint> published,
                        time::TimePoint ingest_time, std::string content) {
    return SingleItem{"Src",       std::string(source_url), url, std::move(title), std::move(author), published,
                      ingest_time, std::move(content)};
  };

  ASSERT_TRUE(
      upsert_single_item(db, page("https://x.example/", "  Title  ", std::nullopt, at(4), at(5), "content one")));
  const auto row = "SELECT title || '|' || author || '|' || published_at || '|' || first_seen_at || '|' || "
                   "confidence || '|' || content || '|' || ifnull(country, 'NULL') FROM items WHERE item_url = ?1";
  EXPECT_EQ(text_of(row), "Title||2024-05-04T00:00:00+00:00|2024-05-05T00:00:00+00:00|Medium|content one|NULL");
  ASSERT_TRUE(db.execute("UPDATE items SET confidence = 'High'"));
  // This refetch gives no title and no date: the title becomes empty, published_at and
  // first_seen_at stay at the 4th and 5th, and the High confidence set above stays.
  ASSERT_TRUE(upsert_single_item(db, page("", std::nullopt, "Ann", std::nullopt, at(9), "two")));
  EXPECT_EQ(text_of(row), "|Ann|2024-05-04T00:00:00+00:00|2024-05-05T00:00:00+00:00|High|two|NULL");
  ASSERT_TRUE(db.execute("UPDATE items SET confidence = ' '"));
  ASSERT_TRUE(upsert_single_item(db, page("", std::nullopt, std::nullopt, std::nullopt, at(9), "three")));
  EXPECT_EQ(text_of("SELECT confidence FROM items WHERE item_url = ?1"), "Medium");
  // A later fetch whose page gave no text keeps the stored article.
  ASSERT_TRUE(db.execute("UPDATE items SET title = 'T', author = 'A'"));
  ASSERT_TRUE(upsert_single_item(db, page("", std::nullopt, std::nullopt, at(1), at(9), " \n\t")));
  EXPECT_EQ(text_of(row), "T|A|2024-05-01T00:00:00+00:00|2024-05-05T00:00:00+00:00|Medium|three|NULL");
}

} // namespace
} // namespace cti::ingest
