#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "summarizer/text_units.hpp"

namespace cti::summarizer {
namespace {

TEST(WordRegex, UnicodeWordsInsideAndOutsideClasses) {
  // A combining mark belongs to the word before it, so no boundary falls inside "cookié".
  const text::Regex cookie = word_regex(R"((?i)\bcookie\b)");
  EXPECT_TRUE(cookie.is_match("Accept the COOKIE now"));
  EXPECT_FALSE(cookie.is_match("cookie\u0301"));
  EXPECT_FALSE(cookie.is_match("cookies"));

  const text::Regex byline = word_regex(R"(^by [\w\-]+$)");
  EXPECT_TRUE(byline.is_match("by Zoë-Ann_x"));
  EXPECT_FALSE(byline.is_match("by Zoë!"));

  // Outside a class "\W" is one non-word character; escapes other than \b, \w and \W stay.
  const text::Regex gap = word_regex(R"(^a\W\.b$)");
  EXPECT_TRUE(gap.is_match("a-.b"));
  EXPECT_FALSE(gap.is_match("a_.b"));
  EXPECT_FALSE(gap.is_match("a-xb"));
}

TEST(SymbolLine, PunctuationSymbolsAndUnderscoresOnly) {
  struct Case {
    std::string line;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"- * -", true},
      {"___", true},
      {"²³ ©", true},
      {"---a---", false},
      {"é", false},
      {"中", false},
      {std::string(40, '-'), true},
      {std::string(41, '-'), false},
      {std::string(40, '_'), true},
      {"\u2014\u2014 \u00b7", true},
      {"-\xff-", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_symbol_line(c.line), c.matches) << c.line;
  }
}

TEST(PassageFrom, ThreeParagraphsWhileShort) {
  const std::vector<std::string> paragraphs = {"a", " b ", std::string(1800, 'c'), "d", "e"};
  EXPECT_EQ(passage_from(paragraphs, 0), "a\n\nb\n\n" + std::string(1800, 'c'));
  EXPECT_EQ(passage_from(paragraphs, 2), std::string(1800, 'c'));
  EXPECT_EQ(passage_from(paragraphs, 4), "e");
}

} // namespace
} // namespace cti::summarizer
