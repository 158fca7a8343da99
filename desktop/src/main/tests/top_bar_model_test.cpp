/*
 * Runs top_bar_rows over a table of cases with 5 points of spacing, checking the row it gives each
 * piece and naming any failing case.
 */
#include <gtest/gtest.h>

#include <vector>

#include "main/top_bar_model.hpp"

namespace cti::main {
namespace {

TEST(TopBarRows, PiecesThatDoNotFitStartTheNextRow) {
  // With spacing 5, "one point short" needs 40 + 5 + 30 + 5 + 21 = 101 points, one over the row's
  // 100, so its third piece opens row 1.
  const struct {
    const char* name;
    std::vector<float> widths;
    float first_room;
    float room;
    std::vector<std::size_t> rows;
  } cases[] = {
      {"all on one row, spacing counted", {40, 30, 20}, 100, 100, {0, 0, 0}},
      {"one point short", {40, 30, 21}, 100, 100, {0, 0, 1}},
      {"the first row is shorter than the others", {40, 30, 20}, 80, 100, {0, 0, 1}},
      {"a further row fills up too", {50, 50, 50, 50}, 60, 110, {0, 1, 1, 2}},
      {"a piece wider than a row stays first on its own", {200, 10}, 100, 100, {0, 1}},
      {"no pieces", {}, 100, 100, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(top_bar_rows(c.widths, 5, c.first_room, c.room), c.rows) << c.name;
  }
}

} // namespace
} // namespace cti::main
