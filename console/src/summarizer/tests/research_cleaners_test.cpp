/*
 * Checks filter_tracker_lines, clean_generic_article and select_key_paragraphs. Inputs are built
 * with words_of so their word counts and byte sizes are exact, since the rules under test turn on
 * them, such as the twenty-word floor for prose and the heading length. Each row compares the
 * whole output string.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "summarizer/research_cleaners.hpp"

namespace cti::summarizer {
namespace {

// `first` followed by `words - 1` copies of `word`, with a full stop.
std::string words_of(std::size_t words, std::string_view first, std::string_view word) {
  // For example, words_of(3, "A", "bc") gives "A bc bc.", and a count of zero or one gives just
  // `first` and the stop.
  std::string paragraph(first);
  for (std::size_t i = 1; i < words; ++i) {
    paragraph += ' ';
    paragraph += word;
  }
  return paragraph + ".";
}

struct ResearchCleanersCase {
  std::string name;
  std::string text;
  std::string expected;
};

TEST(FilterTrackerLines, Cases) {
  // p20a and p20b have twenty words and the same letters (5 + 19 × 4 = 81), so their tie shows the
  // first prose paragraph wins. p19_long has more letters (4 + 18 × 12 = 220) but one word too
  // few.
  const std::string p20a = words_of(20, "First", "abcd");
  const std::string p20b = words_of(20, "Other", "dcba");
  const std::string p19_long = words_of(19, "Long", "abcdefghijkl");
  const std::string p5 = words_of(5, "Short", "ab");
  const std::string p5b = words_of(5, "Shout", "ba");
  const std::string boomerang = words_of(30, "boomerang", "abcdefgh");
  const std::vector<ResearchCleanersCase> cases = {
      {"empty", "", ""},
      {"only tracker and punctuation lines: the text with blanks collapsed",
       "window.addEventListener('load')\n---\n  GTM-ABC12   x\n<script src=\"//www.googletagmanager.com/x\">",
       "window.addEventListener('load')\n---\n GTM-ABC12 x\n<script src=\"//www.googletagmanager.com/x\">"},
      {"a separator line between two lines joins them into one paragraph",
       "Line one of the text\n* * *\nline two of the text", "Line one of the text line two of the text"},
      {"41 dashes are no separator line", "Line one\n" + std::string(41, '-') + "\nline two",
       "Line one " + std::string(41, '-') + " line two"},
      {"banner, menu, beacon and tag-manager lines go",
       "WeLiveSecurity\nEnglish Español Deutsch Português Français\nBOOMR.init()\nx.go-mpulse.net/boomerang\n"
       "dataLayer.push({})\n" +
           p20a,
       p20a},
      {"of two prose paragraphs with equal letters, the first", p20a + "\n\n" + p20b, p20a},
      {"nineteen words are never prose, however many letters", p19_long + "\n\n" + p20a, p20a},
      {"without prose, the most letters and the later of a tie", p5 + "\n\n" + p5b, p5b},
      {"a marker paragraph is no prose but may still have the most letters", boomerang + "\n\n" + p5, boomerang},
  };
  for (const ResearchCleanersCase& c : cases) {
    EXPECT_EQ(filter_tracker_lines(c.text), c.expected) << c.name;
  }
}

TEST(CleanGenericArticle, Cases) {
  // heading61 and heading62 are 61 and 62 bytes, one either side of the longest heading shape the
  // cleaner removes.
  const std::string key = words_of(12, "The exploit", "works");
  const std::string heading61 = std::string("H").append(60, 'x');
  const std::string heading62 = std::string("H").append(61, 'x');
  const std::vector<ResearchCleanersCase> cases = {
      {"empty", "", ""},
      {"consent, subscription, label and heading paragraphs go",
       "<p>We use cookies to improve the site.</p><p>Subscribe to our newsletter today.</p>"
       "<div>Update: this post was revised on Monday with new details.</div><h2>Technical Details</h2>"
       "<p>" +
           heading61 + "</p><p>" + key + "</p>",
       key},
      {"a short heading goes", key + "\n\n" + heading61, key},
      {"a heading shape too long to match stays", key + "\n\n" + heading62, heading62},
      // Without the repeat, the key passage falls back to the paragraphs from the middle on.
      {"letter-case repeats go", "Alpha; one.\n\nALPHA; ONE.\n\nBeta; two.", "Beta; two."},
      {"scripts, styles and comments go", "<style>p{}</style><script>x()</script><!--n-->" + key, key},
  };
  for (const ResearchCleanersCase& c : cases) {
    EXPECT_EQ(clean_generic_article(c.text), c.expected) << c.name;
  }
}

TEST(SelectKeyParagraphs, SkipsTheOpeningShareInSinglePrecision) {
  // Each pair gives a paragraph count and the index of the paragraph the passage must start at.
  // Every paragraph carries the word "cve", so the start depends only on the opening share
  // skipped, and the exact indices catch any change in how that share rounds.
  const std::vector<std::pair<std::size_t, std::size_t>> skipped = {{1, 0}, {2, 1}, {5, 2}, {10, 4}, {20, 7}, {30, 11}};
  for (const auto& [count, skip] : skipped) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      text += words_of(10, fmt::format("P{} cve", i), "word") + "\n\n";
    }
    EXPECT_TRUE(select_key_paragraphs(text).starts_with(fmt::format("P{} ", skip))) << count;
  }
}

TEST(SelectKeyParagraphs, Passages) {
  // 8 bytes of "The heap", then 149 × 11 for " overflowed", plus the stop: 8 + 1639 + 1.
  const std::string candidate = words_of(150, "The heap", "overflowed"); // 1648 bytes
  const std::string p200 = std::string(199, 'b') + ".";
  const std::string p300 = std::string(299, 'c') + ".";
  const std::string plain = words_of(12, "Vulnerabilities", "everywhere");
  // At 1648 bytes the candidate is under the limit, so p200 joins (1648 + 2 + 200 = 1850). That
  // passes 1799, so p300 stays out. Without a key term, six paragraphs give the three from index 3
  // on.
  const std::vector<ResearchCleanersCase> cases = {
      {"empty", "", ""},
      {"one qualifying paragraph is its own candidate", candidate, candidate},
      {"the candidate takes one more paragraph past 1799 bytes",
       "First.\n\nSecond.\n\n" + candidate + "\n\n" + p200 + "\n\n" + p300, candidate + "\n\n" + p200},
      {"no key term as a whole word: three from the middle on", "A\n\nB\n\n" + plain + "\n\nD\n\nE\n\nF",
       "D\n\nE\n\nF"},
      {"an identical earlier paragraph starts the passage",
       "The CVE was used by many actors this year in the wild.\n\nMiddle.\n\n"
       "The CVE was used by many actors this year in the wild.",
       "The CVE was used by many actors this year in the wild.\n\nMiddle.\n\n"
       "The CVE was used by many actors this year in the wild."},
  };
  for (const ResearchCleanersCase& c : cases) {
    EXPECT_EQ(select_key_paragraphs(c.text), c.expected) << c.name;
  }
}

} // namespace
} // namespace cti::summarizer
