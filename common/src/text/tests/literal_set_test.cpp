#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/literal_set.hpp"
#include "text/regex.hpp"

namespace cti::text {
namespace {

TEST(LiteralSet, ReportsEveryLiteralThatOccursInAnyCaseOverlapsIncluded) {
  const LiteralSet set({"rat", "AsyncRAT", "Cobalt Strike", "lv", "ASYNCRAT", "k9", "s.s"});
  struct Case {
    std::string text;
    std::vector<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"nothing here", {}},
      {"the asyncrat loader", {0, 1, 4}}, // a literal inside a longer one, and a repeat of it
      {"COBALT STRIKE", {2}},
      {"Cobalt  Strike", {}}, // blanks are matched one for one
      {"solve it", {3}},      // inside a word: the pre-test does not look at edges
      {"\xE2\x84\xAA"
       "9 unit",
       {5}},                      // KELVIN SIGN folds to "k"
      {"\xC5\xBF.\xC5\xBF", {6}}, // LONG S folds to "s"
      {"\xE2\x84"
       "9 and \xC5",
       {}},               // cut sequences fold to nothing
      {"r\xC3\xA0t", {}}, // no other character stands for an ASCII letter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set.occurring(c.text), c.expected) << c.text;
  }
}

// The pre-test relies on case-insensitive matching of an ASCII letter taking, outside ASCII,
// only KELVIN SIGN for "k" and LONG S for "s". This checks it against the linked engine.
TEST(LiteralSet, OnlyKelvinSignAndLongSFoldToAsciiLetters) {
  std::string outside_ascii;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) {
      continue;
    }
    if (c < 0x800) {
      outside_ascii += static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      outside_ascii += static_cast<char>(0xE0 | (c >> 12));
      outside_ascii += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      outside_ascii += static_cast<char>(0xF0 | (c >> 18));
      outside_ascii += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      outside_ascii += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    outside_ascii += static_cast<char>(0x80 | (c & 0x3F));
  }
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    std::vector<std::string> found;
    for (const Match& m : Regex::fixed(std::string("(?i)") + letter).find_all(outside_ascii)) {
      found.emplace_back(m.text);
    }
    const std::vector<std::string> expected = letter == 'k'   ? std::vector<std::string>{"\xE2\x84\xAA"}
                                              : letter == 's' ? std::vector<std::string>{"\xC5\xBF"}
                                                              : std::vector<std::string>{};
    EXPECT_EQ(found, expected) << letter;
  }
}

} // namespace
} // namespace cti::text
