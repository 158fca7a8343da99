/*
 * Checks clean_newswire_text against a table of press-release inputs, each paired with the exact
 * text expected back. The cases cover finding the first line that opens the body, the lines that
 * end it, and the caps on paragraphs and sentences. A change to any of these rules shows up as a
 * named row failing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "summarizer/newswire_cleaner.hpp"

namespace cti::summarizer {
namespace {

TEST(CleanNewswireText, Cases) {
  struct Case {
    std::string name;
    std::string content;
    std::string summary;
  };
  // Sentence ends are counted over the whole gathered text. In the decimals row, "The U.S. agency
  // spent 3.5 billion." is one sentence and A to E bring the count to six, so F is cut. In the
  // paragraph row, A and B give four ends, which passes three, so C is never read.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"blank lines only", "\n  \n\t\n", ""},
      {"one line: nothing to walk, the content comes back", "  One line only.  ", "One line only."},
      {"no line opens the body: the whole content",
       "Header\nBreadcrumb\nNo punctuation here\nKey recommendations\nPatch now.",
       "Header\nBreadcrumb\nNo punctuation here\nKey recommendations\nPatch now."},
      {"WASHINGTON opens the body without punctuation",
       "Nav\nRelease Date: May 1\nWASHINGTON \u2013 The agency acts\nMore text here.\n\nSecond para. Two.\n",
       "WASHINGTON \u2013 The agency acts More text here. Second para. Two."},
      {"header lines before the first prose line are passed over; list lines after it are kept",
       "Home / News\nRelated Topics\nNav line\nThe body begins here.\nA list item\nRead guidance below\nLast item",
       "The body begins here. A list item Last item"},
      {"a line reading Tags ends the body, Tags: does not",
       "Released\nBody one.\nTags: Ransomware\nMore.\nTAGS\nAfter.", "Body one. Tags: Ransomware More."},
      {"the agency box and notification links end the body", "Released\nBody one.\n### About CISA\nAfter.",
       "Body one."},
      {"a notification line ends the body", "Released\nBody one.\nEmail notification settings\nAfter.", "Body one."},
      {"paragraphs are gathered until their sentence ends pass three",
       "Released\nA one. A two.\n\nB one. B two.\n\nC1. C2. C3. C4. C5.", "A one. A two. B one. B two."},
      {"the lead ends at its sixth sentence end", "Released\nS1 a. S2 b! S3 c? S4 d. S5 e. S6 f. S7 g. S8 h.",
       "S1 a. S2 b! S3 c? S4 d. S5 e. S6 f."},
      {"U.S. and decimals end no sentence", "Released\nThe U.S. agency spent 3.5 billion. A. B. C. D. E. F.",
       "The U.S. agency spent 3.5 billion. A. B. C. D. E."},
      {"a body without any sentence end comes back whole", "Released\nToday we act\nmore words",
       "Today we act more words"},
  };
  // Streaming the row name into the assertion labels any failure with its case.
  for (const Case& c : cases) {
    EXPECT_EQ(clean_newswire_text(c.content), c.summary) << c.name;
  }
}

} // namespace
} // namespace cti::summarizer
