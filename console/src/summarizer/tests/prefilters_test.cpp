/*
 * Table-driven checks of the line prefilters filter_byline_lines, filter_meta_lines and
 * drop_title_line, plus pick_most_alphabetic. Each row feeds raw article text and compares the
 * whole returned string. The expected strings therefore pin whitespace and line joins as well as
 * which lines survive.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "summarizer/prefilters.hpp"

namespace cti::summarizer {
namespace {

// One row of the shared tables: a label printed when the row fails, the input text and the exact
// output expected.
struct PrefiltersCase {
  std::string name;
  std::string content;
  std::string expected;
};

TEST(FilterBylineLines, Cases) {
  // Only text before the earliest story-list marker counts. A line made of the author's name in
  // any letter case, its repeats or a year goes, while "Jane Doe wrote this" stays. A repeat right
  // after the same line goes, but a later one is kept.
  const std::vector<PrefiltersCase> cases = {
      {"empty", "", ""},
      {"cut at the first story-list marker", "Great story. Read More about it\nLater line here", "Great story."},
      {"the earliest marker wins", "Body text stays here.\nTop Stories\nx\nRelated Stories", "Body text stays here."},
      {"the author after a lone By, and lines that repeat the author",
       "By\n\nJane Doe\nThe attack hit banks on Monday.\nJANE DOE\nJane Doe Jane Doe 2024\nJane Doe wrote this\n",
       "The attack hit banks on Monday.\nJane Doe wrote this"},
      {"share buttons, short lower-case lines and neighbouring repeats",
       "share\niPhone\nFacebook\nCopy link\nAll good here.\nAll good here.\nOther line.\nAll good here.",
       "iPhone\nAll good here.\nOther line.\nAll good here."},
  };
  for (const PrefiltersCase& c : cases) {
    EXPECT_EQ(filter_byline_lines(c.content), c.expected) << c.name;
  }
}

TEST(FilterMetaLines, Cases) {
  // When no paragraph is picked, the function returns its working text with runs of spaces and
  // tabs collapsed rather than an empty string. Otherwise a paragraph that opens with a month date
  // is preferred over one with more letters.
  const std::vector<PrefiltersCase> cases = {
      {"empty", "", ""},
      {"only furniture: the working text with blanks collapsed",
       "Posted   on\tMay 1\nTags:malware\nShort Title\n\nCategories:x",
       "Posted on May 1\nTags:malware\nShort Title\n\nCategories:x"},
      {"a paragraph with a leading month date wins over more letters",
       "A long first paragraph with many many letters in it, much longer than the other one.\n\n"
       "Mar 5, 2024 Short dated one.",
       "Mar 5, 2024 Short dated one."},
      {"the paragraph with most letters",
       "Short one is here now.\n\nA much longer paragraph with more letters.\n\nMiddle one is here, ok.",
       "A much longer paragraph with more letters."},
      {"a leading day-month date and minute read go", "12 March 2024 minute read The body of the post.",
       "The body of the post."},
      {"a number between the year and minute read stays", "12 March 2024 5 minute read The body.",
       "5 minute read The body."},
      {"a label colon needs a word after it to make a meta line", "Tags: malware\nTags:x", "Tags: malware"},
      {"a dropped line does not end the paragraph", "First line of text\nThanks\nsecond line of text",
       "First line of text second line of text"},
      {"no-break spaces become spaces", "Some\u00a0text of the post\u00a0here.", "Some text of the post here."},
  };
  for (const PrefiltersCase& c : cases) {
    EXPECT_EQ(filter_meta_lines(c.content), c.expected) << c.name;
  }
}

TEST(DropTitleLine, Cases) {
  struct TitleCase {
    std::string name;
    std::string title;
    std::string content;
    std::string expected;
  };
  // The title line goes only on an exact match with the trimmed title, and dates and bylines under
  // it go with it. A name holding an abbreviation, such as "J. Smith", stops that run and stays.
  const std::vector<TitleCase> cases = {
      {"empty", "Title", "", ""},
      {"title, date and bylines go; a later name line stays", " Big Hack ",
       "\n\nNav line\nBig Hack\n\n2024-05-01\nBy Jane Doe\nAnna Smith-Jones\nThe body starts here.\n\n\nJohn Smith\n\n",
       "The body starts here.\nJohn Smith"},
      {"no title line: blank edges only", "zzz", "\n  a\n\n\nb  \n\n", "a\nb"},
      {"a name with an abbreviation ends the bylines", "Big Hack", "Big Hack\nJ. Smith\nBody.", "J. Smith\nBody."},
      {"a blank title keeps every line", "", "2024-05-01\nBy Jane Doe\nBody.", "Body."},
      {"the title must match exactly", "big hack: part two", "Big Hack: part two\nBody.", "Big Hack: part two\nBody."},
  };
  for (const TitleCase& c : cases) {
    EXPECT_EQ(drop_title_line(c.content, c.title), c.expected) << c.name;
  }
}

// Letters are counted per character, so three CJK letters beat two ASCII ones; digits and
// punctuation add nothing, and on a tie the later string wins.
TEST(PickMostAlphabetic, TheLastOfTheMostLettersWins) {
  const std::vector<std::string> tie = {"abc 123", "def"};
  EXPECT_EQ(pick_most_alphabetic(tie), "def");
  const std::vector<std::string> first = {"abcd", "ab!!!!!!"};
  EXPECT_EQ(pick_most_alphabetic(first), "abcd");
  const std::vector<std::string> letters = {"ab", "中文字"};
  EXPECT_EQ(pick_most_alphabetic(letters), "中文字");
}

} // namespace
} // namespace cti::summarizer
