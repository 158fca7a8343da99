// The weekly report reads its seven days through the time indexes of items and IOCs, never every
// row of either, on a store shaped like a real one, with the statistics the console program keeps
// and without any.
#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "db/statistics.hpp"
#include "query_plan.hpp"
#include "sandbox.hpp"
#include "weekly_report/weekly_report_model.hpp"

namespace cti::weekly_report {
namespace {

TEST(WeeklyReportPlan, EveryStatementReadsOnlyItsWindow) {
  for (const bool analysed : {true, false}) {
    test::TempDir dir;
    auto db = db::Db::open((dir.path() / "ti.db").string()).value();
    ASSERT_TRUE(db::init_schema(db));
    ASSERT_TRUE(db.exec(test::k_store_shape_sql));
    if (analysed) {
      ASSERT_TRUE(db::refresh_statistics(db));
    }
    ASSERT_EQ(test::has_statistics(db), analysed);

    const auto statements = test::statements_of(db, [&] { ASSERT_TRUE(query_weekly_figures(db)); });
    ASSERT_GE(statements.size(), 12u);
    for (const std::string& sql : statements) {
      EXPECT_EQ(test::full_reads(db, sql), std::vector<std::string>{}) << (analysed ? "" : "no statistics: ") << sql;
    }
  }
}

} // namespace
} // namespace cti::weekly_report
