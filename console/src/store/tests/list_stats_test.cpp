/*
 * Tests the list and stats commands against an empty store and the seeded store, comparing the
 * full text they print. The list table has time placeholders, each exactly as wide as a stored
 * time, and each is swapped for the real time before comparing. Stats runs check counts per window
 * and junk setting, and that output is held back on failure.
 */
#include <string>

#include "store/commands.hpp"
#include "store/tests/store_fixture.hpp"

namespace cti::store::testing {
namespace {

// Replaces the first occurrence of token. The ASSERT fails the test if the token is missing and
// returns from this void helper.
void replace(std::string& text, std::string_view token, std::string_view value) {
  const auto pos = text.find(token);
  ASSERT_NE(pos, std::string::npos) << token;
  text.replace(pos, token.size(), value);
}

// An empty list still prints the header and borders. Stats uses the 14-day default and prints no
// per-type lines.
TEST_F(EmptyStore, ListAndStatsOfAnEmptyDatabase) {
  ASSERT_TRUE(run_list(ctx, {}));
  ASSERT_TRUE(run_stats(ctx, {}));
  EXPECT_EQ(out.str(), "┌──────┬──────┬───────────┬────────┬──────┬────────────┬─────────┬─────┐\n"
                       "│ S.no ┆ Name ┆ Publisher ┆ Author ┆ Time ┆ Confidence ┆ Country ┆ URL │\n"
                       "╞══════╪══════╪═══════════╪════════╪══════╪════════════╪═════════╪═════╡\n"
                       "└──────┴──────┴───────────┴────────┴──────┴────────────┴─────────┴─────┘\n"
                       "[+] TI Stats (last 14 days, by ingestion time)\n"
                       " - Articles ingested: 0\n"
                       " - IOCs (from ingested articles): 0\n"
                       " - YARA rules: 0\n"
                       " - SIGMA rules: 0\n"
                       " - SNORT rules: 0\n");
}

// Wide characters take two columns each: the six characters of 日本語の報告 fill 12, padded with four
// spaces to the 16 of "Beta, with comma". A title with a newline spans two table lines. The JP
// CERT item, whose confidence the CSV export leaves empty, shows Medium.
TEST_F(SeededStore, ListShowsTheRecentItemsNewestFirst) {
  ASSERT_TRUE(run_list(ctx, {}));
  // Times are 25 columns wide; the tokens below are replaced by the stored texts.
  std::string expected = "┌──────┬──────────────────┬───────────┬────────┬───────────────────────────┬────────────┬────"
                         "─────┬──────────────────────┐\n"
                         "│ S.no ┆ Name             ┆ Publisher ┆ Author ┆ Time                      ┆ Confidence ┆ "
                         "Country ┆ URL                  │\n"
                         "╞══════╪══════════════════╪═══════════╪════════╪═══════════════════════════╪════════════╪════"
                         "═════╪══════════════════════╡\n"
                         "│ 1    ┆ Alpha report     ┆ Vendor A  ┆ Ann    ┆ T1_______________________ ┆ High       ┆ US "
                         "     ┆ https://a.example/1  │\n"
                         "├╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌"
                         "╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┤\n"
                         "│ 2    ┆ 日本語の報告     ┆ JP CERT   ┆        ┆ T2_______________________ ┆ Medium     ┆    "
                         "     ┆ https://jp.example/2 │\n"
                         "├╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌"
                         "╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┤\n"
                         "│ 3    ┆ Beta, with comma ┆ Blog C    ┆ Bo     ┆                           ┆ Low        ┆ DE "
                         "     ┆ https://c.example/3  │\n"
                         "├╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌"
                         "╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┤\n"
                         "│ 4    ┆ Two              ┆ Feed G    ┆ Gus    ┆ T7_______________________ ┆ Medium     ┆ FR "
                         "     ┆ https://g.example/7  │\n"
                         "│      ┆ lines            ┆           ┆        ┆                           ┆            ┆    "
                         "     ┆                      │\n"
                         "└──────┴──────────────────┴───────────┴────────┴───────────────────────────┴────────────┴────"
                         "─────┴──────────────────────┘\n";
  // Each placeholder is 25 characters, the width of a stored time, so the column widths in the
  // literal stay correct after the swap.
  replace(expected, "T1_______________________", ago(1, 2));
  replace(expected, "T2_______________________", ago(2, 2));
  replace(expected, "T7_______________________", ago(5, 2));
  EXPECT_EQ(out.str(), expected);
}

// With junk allowed and limit 2, the junk item is newest and comes first, and no third row
// appears.
TEST_F(SeededStore, ListLimitAndJunk) {
  ASSERT_TRUE(run_list(ctx, {.limit = 2, .include_junk = true}));
  const std::string text = out.str();
  EXPECT_NE(text.find("│ 1    ┆ Junk item"), std::string::npos) << text;
  EXPECT_NE(text.find("│ 2    ┆ Alpha report"), std::string::npos) << text;
  EXPECT_EQ(text.find("│ 3 "), std::string::npos) << text;
}

// The per-type total is 2 + 1 + 1 + 1 + 1 + 1 = 7. Types of equal count come in name order after
// ip, which has the most.
TEST_F(SeededStore, StatsCountByIngestionTime) {
  ASSERT_TRUE(run_stats(ctx, {}));
  EXPECT_EQ(out.str(), "[+] TI Stats (last 14 days, by ingestion time)\n"
                       " - Articles ingested: 6\n"
                       " - IOCs (from ingested articles): 7\n"
                       "    • ip: 2\n"
                       "    • domain: 1\n"
                       "    • md5: 1\n"
                       "    • sha1: 1\n"
                       "    • sha256: 1\n"
                       "    • url: 1\n"
                       " - YARA rules: 1\n"
                       " - SIGMA rules: 1\n"
                       " - SNORT rules: 1\n");
}

// Thirty days with junk adds the junk item: one more article, one more ip IOC and one more YARA
// rule.
TEST_F(SeededStore, StatsWithJunkAndOtherWindows) {
  ASSERT_TRUE(run_stats(ctx, {.days = 30, .include_junk = true}));
  EXPECT_EQ(out.str(), "[+] TI Stats (last 30 days, by ingestion time)\n"
                       " - Articles ingested: 7\n"
                       " - IOCs (from ingested articles): 8\n"
                       "    • ip: 3\n"
                       "    • domain: 1\n"
                       "    • md5: 1\n"
                       "    • sha1: 1\n"
                       "    • sha256: 1\n"
                       "    • url: 1\n"
                       " - YARA rules: 2\n"
                       " - SIGMA rules: 1\n"
                       " - SNORT rules: 1\n");

  // Clears the captured output so the next check sees only the second run.
  out.str("");
  // The negative count is printed as given, and every count is zero.
  ASSERT_TRUE(run_stats(ctx, {.days = -3, .include_junk = true}));
  EXPECT_EQ(out.str(), "[+] TI Stats (last -3 days, by ingestion time)\n"
                       " - Articles ingested: 0\n"
                       " - IOCs (from ingested articles): 0\n"
                       " - YARA rules: 0\n"
                       " - SIGMA rules: 0\n"
                       " - SNORT rules: 0\n");
}

// The item and IOC counts succeed before the artifact count fails. Nothing is printed, because the
// report is only written once every count has been read.
TEST_F(SeededStore, StatsPrintsNothingWhenAQueryFails) {
  ASSERT_TRUE(db.exec("DROP TABLE artifacts"));
  const auto result = run_stats(ctx, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no such table: artifacts");
  EXPECT_EQ(out.str(), "");
}

// The stored type begins with an escape byte. Stats prints U+FFFD (UTF-8 EF BF BD) in its place,
// and the rest of the type follows unchanged.
TEST_F(SeededStore, StatsShowsAnImportedTypeTerminalSafe) {
  add_ioc(a, "ip\x1B[2J", "10.0.0.1");
  ASSERT_TRUE(run_stats(ctx, {}));
  EXPECT_NE(out.str().find("    • ip\xEF\xBF\xBD[2J: 1\n"), std::string::npos) << out.str();
}

} // namespace
} // namespace cti::store::testing
