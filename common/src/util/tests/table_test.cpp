/*
 * Tests display_width, which counts the terminal columns of UTF-8 text, and render. render draws a
 * header and rows as a box table whose columns are padded to the widest cell by that width.
 */
#include <gtest/gtest.h>

#include "util/table.hpp"

namespace cti::table {
namespace {

// Wide and fullwidth characters take two columns. Combining marks, control and format characters
// take none. An ill-formed byte and characters of ambiguous width take one.
TEST(DisplayWidth, CountsTerminalColumns) {
  struct Case {
    std::string_view text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"é", 1},       // one precomposed character, two bytes
      {"e\u0301", 1}, // combining acute accent takes no column
      {"日本", 4},    // wide
      {"ＡＢ", 4},    // fullwidth
      {"한", 2},      // Hangul syllable
      {"a\tb", 2},    // control characters take none
      {"\u200Bx", 1}, // zero-width space is a format character
      {"\xff"
       "a",
       2},       // an ill-formed byte counts one
      {"Ω≈", 2}, // ambiguous width counts one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_width(c.text), c.width) << c.text;
  }
}

TEST(Render, HeaderOnly) {
  // Each column is its widest text plus one space on either side: "S.no" is 4 columns, so 6 rules.
  EXPECT_EQ(render({"S.no", "Name"}, {}), "┌──────┬──────┐\n"
                                          "│ S.no ┆ Name │\n"
                                          "╞══════╪══════╡\n"
                                          "└──────┴──────┘\n");
}

TEST(Render, PadsByDisplayWidthAndDrawsMultiLineCells) {
  // 日本語 takes 6 columns, making the Name column 8 rules wide. A row with fewer cells gets empty
  // ones, a cell with a newline spans two lines with blanks beside it, and dashed rules separate
  // the rows.
  const std::string table = render({"S.no", "Name", "URL"}, {
                                                                {"1", "日本語", "https://a"},
                                                                {"2", "two\nlines", ""},
                                                                {"3"},
                                                            });
  EXPECT_EQ(table, "┌──────┬────────┬───────────┐\n"
                   "│ S.no ┆ Name   ┆ URL       │\n"
                   "╞══════╪════════╪═══════════╡\n"
                   "│ 1    ┆ 日本語 ┆ https://a │\n"
                   "├╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌┤\n"
                   "│ 2    ┆ two    ┆           │\n"
                   "│      ┆ lines  ┆           │\n"
                   "├╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌┤\n"
                   "│ 3    ┆        ┆           │\n"
                   "└──────┴────────┴───────────┘\n");
}

} // namespace
} // namespace cti::table
