#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "gui/styled_text_layout.hpp"

namespace cti::gui {
namespace {

// Style 0 advances one point per character, style 1 (a bold face) two.
float advance(char32_t, std::size_t style) { return style == 0 ? 1.0f : 2.0f; }

// The layout as "line@x:text" pieces joined by " | ".
std::string shown(const StyledTextLayout& layout) {
  std::ostringstream out;
  for (const PlacedText& piece : layout.pieces) {
    out << (out.tellp() > 0 ? " | " : "") << piece.line << '@' << piece.x << ':' << piece.text;
  }
  return out.str();
}

TEST(StyledTextLayout, WrapsBetweenWordsAcrossRuns) {
  const struct {
    const char* name;
    std::vector<TextRun> runs;
    float start_x;
    float right;
    const char* pieces;
    std::size_t lines;
  } cases[] = {
      {"fits exactly", {{"aaa bbb"}}, 0, 7, "0@0:aaa bbb", 1},
      {"wraps at the last blank that fits", {{"aaa bbb ccc"}}, 0, 9, "0@0:aaa bbb | 1@0:ccc", 2},
      {"blanks before a wrapped word are dropped", {{"aa    bb"}}, 0, 4, "0@0:aa | 1@0:bb", 2},
      {"a run goes on where the last ended", {{"a "}, {"b", 1}}, 0, 10, "0@0:a  | 0@2:b", 1},
      {"a word that does not fit after others starts the next line",
       {{"The "}, {"bold", 1}, {" end"}},
       0,
       10,
       "0@0:The  | 1@0:bold | 2@0:end",
       3},
      {"after a bullet the first word moves down, then is cut", {{"abcdefgh"}}, 2, 6, "1@0:abcdef | 2@0:gh", 3},
      {"line feeds start lines, also empty ones", {{"one\n\ntwo"}}, 0, 80, "0@0:one | 2@0:two", 3},
      {"at least one character on every line", {{"abc"}}, 0, 0.5f, "0@0:a | 1@0:b | 2@0:c", 3},
      {"an empty run places nothing", {{""}, {"x"}}, 0, 5, "0@0:x", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StyledTextLayout layout = layout_styled_text(c.runs, c.start_x, 0, c.right, advance);
    EXPECT_EQ(shown(layout), c.pieces);
    EXPECT_EQ(layout.lines, c.lines);
  }
}

TEST(StyledTextLayout, KeepsCharactersWholeAndReportsTheWidestLine) {
  // Two-byte and three-byte characters cut between characters, never inside one.
  const std::vector<TextRun> runs{{"éééé勒索"}};
  const StyledTextLayout cut = layout_styled_text(runs, 0, 0, 2.5f, advance);
  EXPECT_EQ(shown(cut), "0@0:éé | 1@0:éé | 2@0:勒索");
  EXPECT_EQ(cut.pieces[0].text.data(), runs[0].text.data()); // the run's own bytes

  // Lines after the first start at the wrap margin; the rightmost end counts every line.
  const std::vector<TextRun> indented{{"ab cdefg"}};
  const StyledTextLayout layout = layout_styled_text(indented, 10, 4, 13, advance);
  EXPECT_EQ(shown(layout), "0@10:ab | 1@4:cdefg");
  EXPECT_EQ(layout.right, 12);
}

} // namespace
} // namespace cti::gui
