#include <gtest/gtest.h>

#include "text/terminal.hpp"

namespace cti::text {
namespace {

TEST(TerminalSafe, ControlCharactersAndBrokenBytesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain title", "plain title"},
      {"tab\tand\nline feed", "tab\tand\nline feed"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\x92",
       "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\x92"},
      // Set the window title, clear the screen, recolour; bell, carriage return, NUL, DEL.
      {"\x1B]0;pwned\x07title", r + "]0;pwned" + r + "title"},
      {"\x1B[2J\x1B[31mred", r + "[2J" + r + "[31mred"},
      {std::string("a\rb\0c\x7F", 6), "a" + r + "b" + r + "c" + r},
      // C1 controls, as characters (CSI U+009B, NEL U+0085) and as stray bytes.
      {"\xC2\x9B"
       "31m \xC2\x85",
       r + "31m " + r},
      {"\x9B"
       "31m",
       r + "31m"},
      {"cut \xE6\x97", "cut " + r},
      {"\xEF\xBF\xBD", r},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(terminal_safe(text), expected) << text;
  }
}

TEST(TerminalExcerpt, ALongTextIsCutWhereACharacterEndsAndSaysHowLongItWas) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"short", 5, "short"},
      {"longer", 5, "longe... (6 bytes in all)"},
      // "é" is two bytes: a cut between them leaves it out whole.
      {"ab\xC3\xA9z", 3, "ab... (5 bytes in all)"},
      {"ab\xC3\xA9z", 4, "ab\xC3\xA9... (5 bytes in all)"},
      {"\x1B[2Jxyz", 4, r + "[2J... (7 bytes in all)"},
      {std::string(2 << 20, 'x'), 8, "xxxxxxxx... (2097152 bytes in all)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_excerpt(c.text, c.max), c.expected) << c.text.substr(0, 20);
  }
}

} // namespace
} // namespace cti::text
