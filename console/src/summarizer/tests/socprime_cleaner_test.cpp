/*
 * Checks clean_socprime_text, which keeps paragraphs that read as prose and drops cookie, vendor
 * and page-code paragraphs. When none qualifies it falls back to the trimmed text, and it cuts its
 * result to 2000 bytes without splitting a UTF-8 character.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "summarizer/socprime_cleaner.hpp"
#include "text/utf8.hpp"

namespace cti::summarizer {
namespace {

// Two sentences of `words` words in all: `head`, then "word"s, with a full stop after the second.
std::string prose(std::size_t words, std::string_view head = "Attackers") {
  // prose(20) is "Attackers word. Then word … word." in 20 words: the head and one "word", then
  // "Then" opens the second sentence.
  std::string paragraph(head);
  for (std::size_t i = 1; i < words; ++i) {
    paragraph += i == 2 ? ". Then" : " word";
  }
  return paragraph + ".";
}

TEST(CleanSocprimeText, Cases) {
  const std::string p20 = prose(20);
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // Each limit row sits one step either side of its threshold, such as five semicolons kept
  // against six dropped, so moving a limit fails exactly one row.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"blank lines only", " \n\t\n", ""},
      {"nineteen words never qualify", prose(19) + "\n\n" + p20, p20},
      {"one sentence has no full stop followed by a space",
       "One sentence only with more than twenty words in it for the test of the rule today here.\n\n" + p20, p20},
      {"cookies in any case, the vendor's products and page code",
       "We use COOKIES. " + p20 + "\n\nWhy SOC Prime. " + p20 + "\n\n" + p20 + " contain-intrinsic-size\n\n" + p20 +
           " templateUrl = 'https://socprime.com/wp-content/themes/socprime'\n\n" + prose(25),
       prose(25)},
      {"a word that merely begins with cookie", "Cookiejar. " + p20, "Cookiejar. " + p20},
      {"five semicolons pass, six do not", "a;;;;;; " + p20 + "\n\na;;;;; " + p20, "a;;;;; " + p20},
      {"three braces pass, four do not", "{{}} " + p20 + "\n\n{{} " + p20, "{{} " + p20},
      {"three key separators pass, four do not", R"("a":"b":"c":"d": )" + p20 + "\n\n" + R"("a":"b":"c": )" + p20,
       R"("a":"b":"c": )" + p20},
      {"lines of a paragraph join with one space, inner spaces stay", "  Attackers  came.\nThen " + p20,
       "Attackers  came. Then " + p20},
      {"nothing qualifies: the whole text trimmed", "\n Menu\n\nShort one. Two.\n", "Menu\n\nShort one. Two."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_socprime_text(c.text), c.expected) << c.name;
  }
}

TEST(CleanSocprimeText, CutsTo2000BytesOnACharacterBoundary) {
  std::string ascii = prose(20);
  while (ascii.size() < 2500) {
    ascii += " more";
  }
  EXPECT_EQ(clean_socprime_text(ascii), ascii.substr(0, 2000));

  // An odd number of ASCII bytes before the two-byte letters puts byte 2000 inside one.
  std::string wide = prose(20) + " ";
  // The expected 1999 bytes show the cut backs off to the start of the split é instead of keeping
  // half of it. The ASCII case above, cut at exactly 2000, fixes the limit itself.
  if (wide.size() % 2 == 0) {
    wide += 'x';
  }
  while (wide.size() < 2500) {
    wide += "é";
  }
  const std::string cut = clean_socprime_text(wide);
  EXPECT_EQ(cut.size(), 1999U);
  EXPECT_TRUE(text::is_valid_utf8(cut));
}

} // namespace
} // namespace cti::summarizer
