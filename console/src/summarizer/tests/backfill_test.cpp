/*
 * Tests backfill_summaries against a fresh database in a temporary directory for each test. The
 * fixture inserts items with chosen content and summary, runs a pass with the shared limits and a
 * row limit, and reads summaries back by id. The cases cover which rows get a summary,
 * newest-first selection under the limit, the plan of the selecting query, a row whose content is
 * not text, and rollback of the whole pass when one write fails.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "query_plan.hpp"
#include "sandbox.hpp"
#include "summarizer/backfill.hpp"

namespace cti::summarizer {
namespace {

// Content whose summary is well over 40 bytes.
constexpr std::string_view k_article = "Alpha one starts here with words. Alpha two follows with more.\n\n"
                                       "Bravo one starts here with words. Bravo two follows.";

class BackfillSummaries : public ::testing::Test {
protected:
  // A failed ASSERT here skips the test body, so the tests can dereference db without checking it.
  void SetUp() override {
    auto opened = db::Db::open((dir.path() / "t.db").string());
    ASSERT_TRUE(opened);
    db.emplace(std::move(*opened));
    ASSERT_TRUE(db::init_schema(*db));
  }

  // Every row shares source, source_url and title, while item_url is built from the id so each row
  // gets its own; a nullopt content or summary is stored as NULL.
  void add_item(std::int64_t id, const std::optional<std::string>& content,
                const std::optional<std::string>& summary = std::nullopt) {
    ASSERT_TRUE(db->execute("INSERT INTO items (id, source, source_url, item_url, title, content, summary) "
                            "VALUES (?1, 's', 's', ?2, 'T', ?3, ?4)",
                            id, fmt::format("u{}", id), content, summary));
  }

  // A read error and a NULL column both come back as nullopt.
  std::optional<std::string> summary_of(std::int64_t id) {
    auto stmt = db->prepare("SELECT summary FROM items WHERE id = ?1");
    EXPECT_TRUE(stmt && stmt->bind(1, id) && stmt->step().value_or(false));
    return stmt->get_opt_text(0).value_or(std::nullopt);
  }

  test::TempDir dir;
  std::optional<db::Db> db;
  std::ostringstream err;
};

TEST_F(BackfillSummaries, WritesMissingAndShortSummariesOnly) {
  const std::string article(k_article);
  add_item(1, std::nullopt);
  add_item(2, "");
  // A 39-byte summary is rewritten and a 40-byte one kept, so 40 bytes is the threshold; rows 1, 2
  // and 5 show that NULL, empty and this short content get no summary.
  add_item(3, article, std::string(39, 'x'));
  add_item(4, article, std::string(40, 'x'));
  add_item(5, "Short text here.");
  add_item(6, article);

  EXPECT_EQ(backfill_summaries(*db, k_summary_limits, 1000, err), 2U);
  const std::string expected = "Bravo one starts here with words. Alpha one starts here with words. "
                               "Alpha two follows with more. Bravo one starts here with words.";
  EXPECT_EQ(summary_of(3), expected);
  EXPECT_EQ(summary_of(6), expected);
  EXPECT_EQ(summary_of(4), std::string(40, 'x'));
  EXPECT_EQ(summary_of(1), std::nullopt);
  EXPECT_EQ(summary_of(2), std::nullopt);
  EXPECT_EQ(summary_of(5), std::nullopt);

  // Both new summaries are longer than 40 bytes, so a second pass finds nothing to do.
  EXPECT_EQ(backfill_summaries(*db, k_summary_limits, 1000, err), 0U);
  EXPECT_FALSE(db->in_transaction());
}

TEST_F(BackfillSummaries, TakesTheNewestUpToTheLimit) {
  const std::string article(k_article);
  for (std::int64_t id = 1; id <= 3; ++id) {
    add_item(id, article);
  }
  // A limit of 0 writes nothing; with 2, ids 3 and 2 are written and id 1, the oldest, is left.
  EXPECT_EQ(backfill_summaries(*db, k_summary_limits, 0, err), 0U);
  EXPECT_EQ(backfill_summaries(*db, k_summary_limits, 2, err), 2U);
  EXPECT_EQ(summary_of(1), std::nullopt);
  EXPECT_NE(summary_of(2), std::nullopt);
  EXPECT_NE(summary_of(3), std::nullopt);
}

// Once nearly every item has a summary, a pass that read the items in id order would read them
// all, with their content, to find the few left.
TEST_F(BackfillSummaries, ReadsOnlyTheItemsWaitingForASummary) {
  // statements_of records the SQL the pass runs, and the selecting statement is the one containing
  // "SELECT id".
  const auto statements =
      test::statements_of(*db, [&] { ASSERT_TRUE(backfill_summaries(*db, k_summary_limits, 1000, err)); });
  const auto select = std::find_if(statements.begin(), statements.end(),
                                   [](const std::string& sql) { return sql.find("SELECT id") != std::string::npos; });
  ASSERT_NE(select, statements.end());
  auto plan = db->prepare("EXPLAIN QUERY PLAN " + *select);
  ASSERT_TRUE(plan);
  std::string lines;
  while (plan->step().value_or(false)) {
    lines += plan->get_text(3).value_or("") + "\n";
  }
  EXPECT_NE(lines.find("USING INDEX idx_items_to_summarize"), std::string::npos) << lines;
  // No temporary B-tree means the index supplies the row order and no sort step runs.
  EXPECT_EQ(lines.find("TEMP B-TREE"), std::string::npos) << lines;
}

TEST_F(BackfillSummaries, ARowThatIsNotTextIsSkippedAndNamed) {
  add_item(3, std::string(k_article));
  // Row 2's content is a BLOB literal, so reading it as text fails for that row alone.
  ASSERT_TRUE(
      db->exec("INSERT INTO items (id, source, source_url, item_url, content) VALUES (2, 's', 's', 'u2', X'414243')"));
  add_item(1, std::string(k_article));

  EXPECT_EQ(backfill_summaries(*db, k_summary_limits, 1000, err), 2U);
  EXPECT_NE(summary_of(1), std::nullopt);
  EXPECT_NE(summary_of(3), std::nullopt);
  const std::string lines = err.str();
  // Rows 1 and 3 on either side still get summaries, and the skipped row yields exactly one line
  // on err, naming its id and the column-type error.
  EXPECT_TRUE(lines.starts_with("[summaries] item 2 skipped: Invalid column type Blob")) << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
}

TEST_F(BackfillSummaries, AnErrorHalfWayRollsTheWholePassBack) {
  add_item(2, std::string(k_article));
  add_item(1, std::string(k_article));
  // The trigger aborts any update of row 1's summary. The pass goes newest first, so row 2 is
  // written before row 1 fails; its NULL summary afterwards shows that the earlier write was
  // undone too.
  ASSERT_TRUE(db->exec("CREATE TRIGGER refuse BEFORE UPDATE OF summary ON items WHEN NEW.id = 1 "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));

  const auto result = backfill_summaries(*db, k_summary_limits, 1000, err);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("refused"), std::string::npos) << result.error().message;
  EXPECT_EQ(summary_of(2), std::nullopt);
  EXPECT_FALSE(db->in_transaction());
}

} // namespace
} // namespace cti::summarizer
