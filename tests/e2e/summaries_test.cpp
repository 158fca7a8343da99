#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "sandbox.hpp"

namespace cti::test {
namespace {

constexpr std::string_view k_three_paragraphs = "Alpha one starts here. Alpha two follows.\n\n"
                                                "Bravo one starts here. Bravo two follows.\n\n"
                                                "Charlie one starts here. Charlie two follows.";
constexpr std::string_view k_three_paragraphs_summary =
    "Bravo one starts here. Charlie one starts here. Alpha one starts here. Alpha two follows.";

class Summaries : public ::testing::Test {
protected:
  void SetUp() override {
    auto opened = db::Db::open(box.db_path().string());
    ASSERT_TRUE(opened);
    ASSERT_TRUE(db::init_schema(*opened));
  }

  void add_item(std::int64_t id, std::string_view url, std::string_view title,
                const std::optional<std::string>& content, const std::optional<std::string>& summary = std::nullopt) {
    auto db = db::Db::open(box.db_path().string()).value();
    ASSERT_TRUE(db.execute("INSERT INTO items (id, source, source_url, item_url, title, content, summary) "
                           "VALUES (?1, 's', 's', ?2, ?3, ?4, ?5)",
                           id, url, title, content, summary));
  }

  std::optional<std::string> summary_of(std::int64_t id) {
    auto db = db::Db::open(box.db_path().string()).value();
    return db
        .query_row(
            "SELECT summary FROM items WHERE id = ?1", [](db::Stmt& stmt) { return stmt.get_opt_text(0); }, id)
        .value();
  }

  Sandbox box;
};

TEST_F(Summaries, BatchFillsMissingAndShortSummaries) {
  add_item(1, "u1", "", std::string(k_three_paragraphs));
  add_item(2, "u2", "",
           "Noise first.\n\nExecutive Summary\n\nThe group deployed ransomware across five hospitals. Later text.");
  add_item(3, "u3", "", std::string(k_three_paragraphs), std::string(39, 'x'));
  add_item(4, "u4", "", std::string(k_three_paragraphs), std::string(40, 'x'));
  add_item(5, "u5", "", std::nullopt);
  add_item(6, "u6", "", "");
  add_item(7, "u7", "", "Too short to count.");

  const RunResult first = box.run({"summarize-batch"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "[summaries] updated 3 items\n");
  EXPECT_EQ(summary_of(1), k_three_paragraphs_summary);
  EXPECT_EQ(summary_of(2), "The group deployed ransomware across five hospitals.");
  EXPECT_EQ(summary_of(3), k_three_paragraphs_summary);
  EXPECT_EQ(summary_of(4), std::string(40, 'x'));
  EXPECT_EQ(summary_of(5), std::nullopt);
  EXPECT_EQ(summary_of(6), std::nullopt);
  EXPECT_EQ(summary_of(7), std::nullopt);

  const RunResult second = box.run({"summarize-batch"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "[summaries] updated 0 items\n");
}

TEST_F(Summaries, BatchDoesTheThousandNewest) {
  {
    auto db = db::Db::open(box.db_path().string()).value();
    ASSERT_TRUE(db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
                           "INSERT INTO items (id, source, source_url, item_url, content) "
                           "SELECT i, 's', 's', 'u' || i, ?1 FROM n",
                           k_three_paragraphs));
  }
  const RunResult run = box.run({"summarize-batch"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "[summaries] updated 1000 items\n");
  EXPECT_EQ(summary_of(1), std::nullopt);
  EXPECT_EQ(summary_of(2), k_three_paragraphs_summary);
}

TEST_F(Summaries, BatchOnAnEmptyDatabase) {
  const RunResult run = box.run({"summarize-batch"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "[summaries] updated 0 items\n");
}

} // namespace
} // namespace cti::test
