/*
 * A randomized check that FamilyMatcher::found_in returns exactly the names whose own word_regex
 * pattern matches a text, in the order of the name list, since the expected vector is built in
 * that order and compared as a whole. Each of 3000 rounds glues together up to 12 pieces with no
 * separator, so word boundaries fall at any join.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tagging/families.hpp"
#include "text/regex.hpp"

namespace cti::tagging {
namespace {

// The matcher must find exactly the names whose own whole-word pattern matches: random texts
// built from pieces of the names, folding characters, word and non-word characters.
TEST(FamilyMatcher, FindsExactlyWhatEachNamesOwnPatternFinds) {
  // The names mix what the per-name pattern must handle: a space inside a name, a hyphen inside
  // one, names that begin with a non-word character or an underscore, a name that also occurs
  // inside another, and a one-letter name.
  const std::vector<std::string> names = {"Emotet", "Cobalt Strike", "RAT",          "AsyncRAT", "K-9",  ".NET",
                                          "Ryuk",   "kask",          "\xC3\x84rger", "_under",   "Cl0p", "s"};
  // Pieces are fragments of the names in other letter cases, separators, single word characters
  // and a combining mark, so joins can form, split or extend a name.
  const std::vector<std::string> pieces = {"Emotet",
                                           "emotets",
                                           "cobalt",
                                           " strike",
                                           "Strike",
                                           "RAT",
                                           "async",
                                           "K-9",
                                           "-",
                                           ".",
                                           "NET",
                                           "net",
                                           "ryuk",
                                           "RYUK",
                                           "ka",
                                           "sk",
                                           "\xE2\x84\xAA",
                                           "\xC5\xBF",
                                           "\xC3\xA4rger",
                                           "\xC3\x84RGER",
                                           "_",
                                           "under",
                                           "cl0p",
                                           "CL0P",
                                           " ",
                                           "\n",
                                           "x",
                                           "9",
                                           "\xC3\xA9",
                                           "s",
                                           "\xCC\x81"};
  const FamilyMatcher matcher(names);
  // A fixed seed gives the same texts on every run, so a failure can be reproduced.
  std::mt19937 random(20240501);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  // A length of 0 gives the empty text, for which no name may be found.
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) {
      text += pieces[piece(random)];
    }
    std::vector<std::string> expected;
    for (const std::string& name : names) {
      // The oracle: each name's own whole-word pattern, tried on its own.
      if (word_regex(name)->is_match(text)) {
        expected.push_back(name);
      }
    }
    // ASSERT stops at the first mismatch and prints the text that caused it.
    ASSERT_EQ(matcher.found_in(text), expected) << text;
  }
}

} // namespace
} // namespace cti::tagging
