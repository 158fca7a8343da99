/*
 * Tests the cleaning for one source: removal of page-script and tracking lines, the paragraph
 * cleaner that drops page furniture, repeats and dated reports and decides where the article
 * starts and how much follows it, and a helper that trims strings and drops blank ones. Each table
 * case compares an input with its full expected output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "summarizer/fortiguard_cleaner.hpp"

namespace cti::summarizer {
namespace {

// A start-worthy paragraph of exactly `bytes` bytes: a keyword, many words and a full stop;
// `letter` keeps paragraphs of the same size apart.
std::string threat_paragraph(std::size_t bytes, char letter) {
  std::string paragraph = "The malware was observed in";
  // Each step adds five bytes and stops within six of the target, so the resize below only pads.
  // For 200 bytes: 27 + 34×5 = 197 after the loop, padded to 199, and the full stop makes 200.
  while (paragraph.size() + 6 < bytes) {
    paragraph += ' ';
    paragraph += std::string(4, letter);
  }
  paragraph.resize(bytes - 1, letter);
  return paragraph + ".";
}

TEST(CleanTrackingLines, NormalisesAndBlanksScriptLines) {
  // Runs of blanks collapse to one space and each line is trimmed. Script-like lines become empty
  // entries, which keeps the line count, and a bare "nreum" is kept.
  const std::vector<std::string> expected = {"a b", "", "", "nreum", "", "", "plain text"};
  EXPECT_EQ(clean_tracking_lines("  a  \t b \nwindow.x = 1\nNREUM.info={}\nnreum\n table.foo td {\n"
                                 "//bam.nr-data.net/1/x\nplain text\n"),
            expected);
}

TEST(CleanFortiguardText, Cases) {
  // The opening words plus 38 repeats make 40 words, enough for the caption case to start at this
  // paragraph.
  std::string forty_words = "The botnet";
  for (int i = 0; i < 38; ++i) {
    forty_words += " spreads";
  }
  forty_words += ".";
  const std::string d = threat_paragraph(200, 'd');
  const std::string e = threat_paragraph(200, 'e');
  const std::string p1900 = threat_paragraph(1900, 'a');
  const std::string k1 = threat_paragraph(1000, 'b');
  const std::string k2 = threat_paragraph(1000, 'c');
  const std::string k3 = threat_paragraph(1000, 'f');
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // The byte limit is checked before each paragraph is added. A 1900-byte start already exceeds
  // 1799, so nothing follows it; after one 1000-byte paragraph a second still fits, and the total
  // of 2000 then stops the third. The last line of the repeats case equals the one before it
  // except for letter case, so it goes.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"every paragraph dropped",
       "Affected Platforms: Windows\n\nCopyright 2024 Fortinet\n\nSeverity level: High\n\nThreat Landscape", ""},
      {"page script, licences, reports, tables and labels are dropped",
       "Loaded by Google Tag Manager for the page.\n\nThis work is under a licence, see terms.\n\n"
       "The 2024 annual report shows growth.\n\nReport for 2023 is out now.\n\nA | B 20 rows; see.\n\n"
       "Impact: the worm spreads fast.\n\n" +
           forty_words,
       forty_words},
      {"a caption first: the start is the first substantial threat paragraph",
       "A short caption.\n\nAnother plain line; okay.\n\n" + forty_words, forty_words},
      {"letter-case repeats go", forty_words + "\n\n" + "THE BOTNET SPREADS." + "\n\nthe botnet spreads.",
       forty_words + "\n\nTHE BOTNET SPREADS."},
      {"no paragraph qualifies: the first kept one starts",
       "Threat actors attack; systems everywhere in the world see new malware tools today\n\nOther text; here.",
       "Threat actors attack; systems everywhere in the world see new malware tools today\n\nOther text; here."},
      {"markup, block tags and no-break spaces",
       "<div><p>A\u00a0caption; here.</p><script>var x = 1;</script><!-- c --><span>" + d + "</span></div>" + e,
       d + "\n\n" + e},
      {"from the start on, three paragraphs at most", "One; a.\n\nTwo; b.\n\nThree; c.\n\n" + d + "\n\n" + e,
       d + "\n\n" + e},
      {"a start of more than 1799 bytes stands alone", p1900 + "\n\n" + d, p1900},
      {"the check before the third paragraph sees more than 1799 bytes", k1 + "\n\n" + k2 + "\n\n" + k3,
       k1 + "\n\n" + k2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_fortiguard_text(c.text), c.expected) << c.name;
  }
}

// A year of this century and the word "report" drop a paragraph when they stand in one stretch
// of text that no ill-formed byte breaks, in either order, as whole words.
TEST(CleanFortiguardText, DatedReports) {
  struct Case {
    std::string paragraph;
    bool dropped;
  };
  // A plural, a fifth digit, an underscore joining year and word, or an ill-formed byte between
  // them keeps the paragraph; such a byte after the word does not.
  const std::vector<Case> cases = {
      {"Analysts read the 2024 report from the vendor.", true},
      {"The Report came out early in 2031 for readers.", true},
      {"Analysts read the 20\u0662\u0664 report from the vendor.", true}, // digits of any script
      {"Analysts read the 2024 report\xff from the vendor.", true},
      {"Analysts read the 2024 reports from the vendor.", false},
      {"Analysts read the 12024 report from the vendor.", false},
      {"Analysts read the 2024_report from the vendor.", false},
      {"Analysts read the 2024\xff report from the vendor.", false},
      // Digits newer than the Unicode tables of the pattern engine are no digits to it.
      {"Analysts read the 20\U00011F52\U00011F54 report from the vendor.", false},
  };
  for (const Case& c : cases) {
    // A dropped paragraph leaves empty output, and a kept one comes back unchanged.
    EXPECT_EQ(clean_fortiguard_text(c.paragraph), c.dropped ? "" : c.paragraph) << c.paragraph;
  }
}

TEST(TrimmedNonempty, TrimsAndSkipsBlanks) {
  const std::vector<std::string> texts = {" a ", "\t", "", "b"};
  // Entries that trim to nothing are dropped rather than kept as empty strings.
  EXPECT_EQ(trimmed_nonempty(texts), (std::vector<std::string>{"a", "b"}));
}

} // namespace
} // namespace cti::summarizer
