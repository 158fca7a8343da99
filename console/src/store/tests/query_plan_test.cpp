// The windowed reads of the store must reach their rows through an index, never by reading every
// item or IOC: the statements each command runs are recorded as it runs, then planned again
// with EXPLAIN QUERY PLAN on a store shaped like a real one, once with the statistics the program
// keeps and once without any (a store filled outside the program, before its first write).
#include <string>
#include <vector>

#include "db/statistics.hpp"
#include "query_plan.hpp"
#include "store/commands.hpp"
#include "store/recent_exports.hpp"
#include "store/tests/store_fixture.hpp"

namespace cti::store::testing {
namespace {

enum class Statistics { kept, none };

class PlannedStore : public EmptyStore, public ::testing::WithParamInterface<Statistics> {
protected:
  void SetUp() override {
    ok(db.exec(test::k_store_shape_sql));
    if (GetParam() == Statistics::kept) {
      ok(db::refresh_statistics(db));
    }
  }
};

TEST_P(PlannedStore, WindowedCommandsReadOnlyTheirWindow) {
  const std::string out_dir = dir.path().string();
  const std::vector<std::pair<std::string, std::function<void()>>> commands = {
      {"list", [&] { ok(run_list(ctx, {})); }},
      {"stats", [&] { ok(run_stats(ctx, {})); }},
      {"export", [&] { ok(run_export(ctx, {.out = out_dir + "/items.csv"})); }},
      {"export-iocs", [&] { ok(run_export_iocs(ctx, {.out = out_dir + "/iocs.csv"})); }},
      {"find-by-tag", [&] { ok(run_find_by_tag(ctx, {.name = "apt-x"})); }},
      {"export-artifacts",
       [&] { ok(run_export_artifacts(ctx, {.kind = "yara", .out = out_dir + "/a.ndjson", .days = 7})); }},
      {"auto-export files",
       [&] {
         ok(export_recent_items_csv(db, out_dir + "/recent_items.csv", 100000, false, 14));
         ok(export_recent_iocs_csv(db, out_dir + "/recent_iocs.csv", 100000, false, 14));
         ok(recent_iocs_json(db, false, 14, 100000).map([](const auto&) {}));
       }},
      {"retain", [&] { ok(run_retain(ctx, {})); }},
  };
  for (const auto& [name, run] : commands) {
    const auto statements = test::statements_of(db, run);
    bool read_the_store = false;
    for (const std::string& sql : statements) {
      if (sql.find("items") == std::string::npos) {
        continue;
      }
      read_the_store = true;
      EXPECT_EQ(test::full_reads(db, sql), std::vector<std::string>{}) << name << ":\n" << sql;
    }
    EXPECT_TRUE(read_the_store) << name;
  }
  EXPECT_EQ(test::has_statistics(db), GetParam() == Statistics::kept);
}

// The closing statistics of every ingest count the window's rule artifacts through the window's
// items: through the kind, they would read every artifact of it that the store ever kept.
TEST_P(PlannedStore, StatsCountTheWindowsArtifactsThroughItsItems) {
  for (const std::string& sql : test::statements_of(db, [&] { ok(run_stats(ctx, {})); })) {
    auto plan = db.prepare("EXPLAIN QUERY PLAN " + sql);
    ASSERT_TRUE(plan) << sql;
    while (plan->step().value_or(false)) {
      EXPECT_EQ(plan->get_text(3).value_or("").find("idx_artifacts_kind"), std::string::npos) << sql;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Statistics, PlannedStore, ::testing::Values(Statistics::kept, Statistics::none),
                         [](const auto& param_info) { return param_info.param == Statistics::kept ? "Kept" : "None"; });

} // namespace
} // namespace cti::store::testing
