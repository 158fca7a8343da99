/*
 * Checks the summary builder and its helpers: split_sentences, find_summary_section,
 * strip_share_lines, strip_byline_prefix and build_summary. Most tests are tables of a named input
 * and the exact result. Three more pin byte limits, where is_valid_utf8 confirms no cut lands
 * inside a UTF-8 character.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "repeat.hpp"
#include "summarizer/summary_builder.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace cti::summarizer {
namespace {

using ::cti::test::repeat;

// A mark ends a sentence when a capital or digit follows on the same line, or any word follows on
// a new line. Dr, e.g., digits on both sides and defanged dots do not end one. Closing quotes and
// brackets stay with the sentence before them, and no-break or zero-width spaces count as blanks.
TEST(SplitSentences, MarksAbbreviationsDecimalsAndCloser) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> sentences;
  };
  const std::vector<Case> cases = {
      {"blank text", " \n\t ", {}},
      {"a title after Dr keeps the sentence",
       "Dr. Smith arrived late. He left.",
       {"Dr. Smith arrived late.", "He left."}},
      {"e.g. ends nothing", "Use tools, e.g. Nmap. Then stop.", {"Use tools, e.g. Nmap.", "Then stop."}},
      {"digits on both sides of the mark", "It rose in 2023. 5 groups joined.", {"It rose in 2023. 5 groups joined."}},
      {"U.S. ends after the U only", "The U.S. Senate acted. Next one.", {"The U.", "S. Senate acted.", "Next one."}},
      {"a lower-case word on the same line", "It was done. then more.", {"It was done. then more."}},
      {"a lower-case word on the next line", "It was done.\nthen more.", {"It was done.", "then more."}},
      {"a digit starts a sentence", "Step one. 2 steps left!", {"Step one.", "2 steps left!"}},
      {"a non-ASCII capital starts a sentence", "Done? Élan follows.", {"Done?", "Élan follows."}},
      {"closers stay with their sentence",
       "He said \"stop.\" Then (see above.) It ended.",
       {"He said \"stop.\"", "Then (see above.)", "It ended."}},
      {"curly closers too", "She wrote \u201cdone.\u201d Next.", {"She wrote \u201cdone.\u201d", "Next."}},
      {"no-break and zero-width spaces", "One.\u00a0Two\u200b.\ufeff", {"One.", "Two."}},
      {"the rest without a mark", "First part. second part without end", {"First part. second part without end"}},
      // A defanged indicator is never cut, wherever its dots fall.
      {"a defanged dot before a blank and a digit",
       "The loader called 194.26.29[.] 113 twice. Then it slept.",
       {"The loader called 194.26.29[.] 113 twice.", "Then it slept."}},
      {"defanged dots in every bracket",
       "Hosts evil(.)com and bad{.} Net. Done.",
       {"Hosts evil(.)com and bad{.} Net.", "Done."}},
      {"a capital after a dot inside a defanged address",
       "Get hxxp://evil[.]com/Dl.Exe now. hXXps[:]//cdn[dot]io/A.B too. Done.",
       {"Get hxxp://evil[.]com/Dl.Exe now. hXXps[:]//cdn[dot]io/A.B too.", "Done."}},
      {"a defanged indicator still ends its sentence", "Block evil[.]com. Next.", {"Block evil[.]com.", "Next."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_sentences(c.text), c.sentences) << c.name;
  }
}

// A heading word at a line start is followed by its first sentence, cut at the first period of any
// kind, so "2.5" leaves "The group used version 2.". Too short a result gives nullopt, an
// unfinished one passes only if long enough, and only the first heading line found is tried.
TEST(FindSummarySection, HeadingsAndTheirSentence) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> section;
  };
  const std::vector<Case> cases = {
      {"the sentence after an executive summary",
       "Intro line\nExecutive Summary\n\nAttackers used a new loader against banks. More text follows.",
       "Attackers used a new loader against banks."},
      {"a short bullet after the heading", "Summary\n- Two words.\n\nA long paragraph with many words in it.",
       std::nullopt},
      {"a line that merely begins with a heading word",
       "  Overview of the campaign shows five distinct stages here. Rest.",
       "of the campaign shows five distinct stages here."},
      {"the first period of any kind ends the sentence", "Summary: Attacks rose by 3.5 times this year.", std::nullopt},
      {"the shortened sentence may still pass", "Key findings: The group used version 2.5 of the tool.",
       "The group used version 2."},
      {"unfinished and short", "Key points: a short note", std::nullopt},
      {"unfinished but long enough", "Key points: the actor targets five sectors across Europe",
       "the actor targets five sectors across Europe"},
      {"only the first heading line is tried", "Overview\n- Short.\n\nSummary: This would be a fine summary sentence.",
       std::nullopt},
      {"line breaks of any kind and dashes before the rest",
       "HIGHLIGHTS\r\n\r\n\u2014 The campaign\r\nhit five firms in May.", "The campaign hit five firms in May."},
      {"nothing after the heading", "In brief:  \n", std::nullopt},
      {"no heading", "Plain text. Nothing else here at all.", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_summary_section(c.text), c.section) << c.name;
  }
}

TEST(FindSummarySection, CutsALongSentenceOnACharacterBoundary) {
  // "ab c d e f " is 11 bytes, so every é starts at an odd offset and the expected 999 bytes end
  // on a whole character.
  const std::string section = *find_summary_section("Summary: ab c d e f " + repeat("é", 600) + ".");
  EXPECT_EQ(section.size(), 999U);
  EXPECT_TRUE(text::is_valid_utf8(section));
  EXPECT_TRUE(section.starts_with("ab c d e f éé"));
}

// Share widgets, reading times, rules, date and time lines, update stamps, bylines, short lines
// naming a share word, and lines under six bytes all go. A run of blank lines becomes one break,
// and leading blanks none.
TEST(StripShareLines, DropsFurnitureAndKeepsParagraphs) {
  struct Case {
    std::string name;
    std::string text;
    std::string stripped;
  };
  const std::vector<Case> cases = {
      {"share widgets, reading time and rules",
       "Share\nLinkedIn\nminute read\n-----------\nThe first real line.\n\nThe second paragraph.",
       "The first real line.\n\nThe second paragraph."},
      {"dates and times whatever follows",
       "12 March 2024 and more words\nMarch 12, 2024 \u2014 news desk\n10:30 am ET, Monday\nThe body line.",
       "The body line."},
      {"update stamps and bylines",
       "Updated: yesterday at noon\nLast updated 2024\nBy John Smith\nEditor's note: old\nThe body line.",
       "The body line."},
      {"a short line naming a share word anywhere", "Send this story via email\nThe body line.", "The body line."},
      {"a long line naming a share word stays", "The attackers sent a phishing email to every employee of the firm.",
       "The attackers sent a phishing email to every employee of the firm."},
      {"lines under six bytes", "Hi.\nOK\nThe body line.", "The body line."},
      {"blank runs become one break, leading ones none", "\n\n  First line.  \n\n\n\nSecond line\nThird line.\n",
       "First line.\n\nSecond line\nThird line."},
      {"a dropped line between paragraphs leaves one break", "Para one.\n\nShare\n\nPara two.",
       "Para one.\n\nPara two."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_share_lines(c.text), c.stripped) << c.name;
  }
}

TEST(StripBylinePrefix, TitleBylineAndDate) {
  struct Case {
    std::string name;
    std::string title;
    std::string text;
    std::string stripped;
  };
  // long_ascii is 200 bytes. The Kelvin sign U+212A is three bytes whose lower case is the
  // one-byte "k", so folding changes byte lengths; these rows check that matching neither runs
  // past the text nor ends inside a character.
  const std::string long_ascii(200, 'a');
  const std::string kelvin = "\u212A";
  const std::vector<Case> cases = {
      {"the title in another letter case", " Big Hack Hits Banks ", "  BIG HACK hits banks\n\nThe attackers came.",
       "The attackers came."},
      {"a different start keeps the text", "Big Hack", "Big Hackers strike again.", "ers strike again."},
      {"a title that is not at the start", "Big Hack", "The Big Hack.", "The Big Hack."},
      {"a byline up to a character outside its class", "", "By Jane Doe: the attackers", ": the attackers"},
      {"a byline with a dash and a line break", "", "Written by Jane O'Neil - \nThe attackers came.",
       "The attackers came."},
      {"a date with a category and read more", "", "12/05/2024 \u2014 in Threat Intel \u2014 Read more\nBody text.",
       "Body text."},
      {"title, byline and date in turn", "Big Hack", "Big Hack By Jane Doe\n05-12-24 Body text.", "Body text."},
      {"a long title whose lower case is longer than the text", long_ascii + kelvin, long_ascii + "k",
       long_ascii + "k"},
      {"a long title whose cut falls inside a character", long_ascii + "k", long_ascii + kelvin + " rest",
       long_ascii + kelvin + " rest"},
      {"a long title that matches", long_ascii + "K", long_ascii + "k rest", "rest"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_byline_prefix(c.title, c.text), c.stripped) << c.name;
  }
}

TEST(BuildSummary, LeadsTopUpAndTheFirstSentenceDropped) {
  struct Case {
    std::string name;
    std::string title;
    std::string content;
    std::string summary;
  };
  // The first row shows the order: the first sentences of the second and third paragraphs, then
  // the opening paragraph whole.
  const std::vector<Case> cases = {
      {"three paragraphs of two sentences", "",
       "Alpha one starts here. Alpha two follows.\n\nBravo one starts here. Bravo two follows.\n\n"
       "Charlie one starts here. Charlie two follows.",
       "Bravo one starts here. Charlie one starts here. Alpha one starts here. Alpha two follows."},
      {"one sentence", "", "The actor breached three banks in May.", "The actor breached three banks in May."},
      {"a summary heading wins", "",
       "Noise first.\n\nExecutive Summary\n\nThe group deployed ransomware across five hospitals. Later text.",
       "The group deployed ransomware across five hospitals."},
      {"title, byline and share lines go first", "Big Hack",
       "Big Hack\nBy Jane Doe\nShare\n\nFirst lead here. More one.\n\nSecond lead here. More two.",
       "Second lead here. First lead here. More one. Second lead here."},
      {"a lead that ends in ':' takes the next line", "", "Affected versions include:\n* 1.2 and 1.3 builds:",
       "Affected versions include:\n* 1.2 and 1.3 builds: and 1.3 builds: Affected versions include:\n* 1.2 and "
       "1.3 builds:"},
      {"blank content", "Title", " \n ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_summary(c.title, c.content, k_summary_limits), c.summary) << c.name;
  }
}

TEST(BuildSummary, StopsAtMaxParagraphLeads) {
  std::string content;
  for (int i = 0; i < 10; ++i) {
    content += fmt::format("Lead number {} is here.\n\n", i);
  }
  // With these limits, only the leads of paragraphs 1 and 2 come back; paragraph 0's lead is
  // dropped, and the other seven are never used.
  EXPECT_EQ(build_summary("", content, SummaryLimits{3, 2, 1800}), "Lead number 1 is here. Lead number 2 is here.");
}

TEST(BuildSummary, CutsAtTheByteLimitOnACharacterBoundary) {
  // Pieces of 609 bytes from the second on: byte 1800 falls inside an "é" of the fourth.
  std::string content;
  for (int i = 0; i < 8; ++i) {
    content += fmt::format("P{} {} end.\n\n", i, repeat("é", 300));
  }
  const std::string summary = build_summary("", content, k_summary_limits);
  // Paragraph 0 is dropped, so the text starts at P1, and the cut falls back from byte 1800 to the
  // start of the split é.
  EXPECT_EQ(summary.size(), 1799U);
  EXPECT_TRUE(text::is_valid_utf8(summary));
  EXPECT_TRUE(summary.starts_with("P1 éé"));
}

} // namespace
} // namespace cti::summarizer
