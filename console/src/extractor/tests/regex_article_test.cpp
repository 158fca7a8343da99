/*
 * Tests the extraction of article text from HTML and the prose check behind it, mostly through
 * tables of cases that run_cases feeds to extract_article_text. A heading that reads exactly
 * "Executive Summary" selects summary mode, which returns prose from that section alone. Any other
 * page goes through page mode, which joins headings and long paragraphs with blank lines. The
 * constants are sized by letter count against the 120-letter threshold that both modes expect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/regex_article.hpp"

namespace cti::extractor {
namespace {

// 264 bytes, 220 letters.
const std::string k_regex_article_long =
    "Attackers sent a phishing message to the finance team. The attachment dropped a loader that fetched a second "
    "stage from a compromised server. The loader then moved laterally through remote management tools and disabled "
    "the endpoint agents on every host it reached.";
// 142 bytes, 120 letters.
const std::string k_short =
    "The campaign targeted manufacturers in Europe and Asia. Each intrusion started with a stolen password for a "
    "virtual private network appliance.";
// 94 bytes, 80 letters.
const std::string k_second =
    "Defenders should reset exposed credentials and review remote access logs for unusual sign-ins.";
// 56 bytes, 47 letters.
const std::string k_third = "Patches for the appliance are available from the vendor.";

// One table row: name labels a failure through SCOPED_TRACE, and expected must match the returned
// string exactly, with empty meaning no text found.
struct RegexArticleCase {
  std::string name;
  std::string html;
  std::string expected;
};

// Runs every row even after a mismatch, because EXPECT_EQ does not stop the test; the trace says
// which row failed.
void run_cases(const std::vector<RegexArticleCase>& cases) {
  for (const RegexArticleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_article_text(c.html), c.expected);
  }
}

// In the first row, substr(0, 54) and substr(55) drop the space at index 54, right after "team.",
// and put "\t\t " in its place. The expected unchanged text shows that the run collapses back to
// one space and that leading blanks are trimmed.
TEST(ExtractArticleText, SummaryMode) {
  run_cases({
      {"a long first paragraph stands alone, blanks collapsed",
       "<h2>Executive Summary</h2><p>  " + k_regex_article_long.substr(0, 54) + "\t\t " +
           k_regex_article_long.substr(55) + "</p><p>" + k_second + "</p><h2>Details</h2><p>" + k_third + "</p>",
       k_regex_article_long},
      {"a short first paragraph takes the next prose one",
       "<h2 id=\"x\">Executive Summary</h2><p>" + k_short + "</p><p>" + k_second + "</p><p>" + k_third + "</p>",
       k_short + " " + k_second},
      {"a paragraph that is no prose is passed over; one more is appended to a short one",
       "<h2>Executive Summary</h2><p>KEY FINDINGS AT A GLANCE</p><p>" + k_second + "</p><p>" + k_third + "</p>",
       k_second + " " + k_third},
      {"vendor products and the summary noise drop paragraphs in any case",
       "<h2>Executive Summary</h2><p>Customers of PRISMA are protected.</p><p>Read about Cortex now.</p>"
       "<p>Enter your email to get updates.</p><p>" +
           k_regex_article_long + "</p>",
       k_regex_article_long},
      {"prismatic is not the product name",
       "<h2>Executive Summary</h2><p>A prismatic view. " + k_regex_article_long + "</p>",
       "A prismatic view. " + k_regex_article_long},
      {"a section under 120 letters gives nothing, however long the rest",
       "<h2>Executive Summary</h2><p>" + k_third + "</p><h2>Details</h2><p>" + k_regex_article_long + "</p>", ""},
      {"the heading words in a strong element, blanks between them",
       "<h3><strong>Executive    Summary</strong> </h3>\n<p>" + k_regex_article_long + "</p>", k_regex_article_long},
      {"div and br structure goes through the line path",
       "<h2>Executive Summary</h2><div>" + k_short + "<br>" + k_second + "</div><div>\n" + k_third + "\n</div>",
       k_short + " " + k_second},
      {"the section ends at the next h3",
       "<h1>Executive Summary</h1><p>" + k_short + "</p><h3>Next</h3><p>" + k_second + "</p>", k_short},
  });
}

// Only the exact singular words count as the summary heading. An undecoded &nbsp; entity also
// fails, and the heading text then passes verbatim into page-mode output.
TEST(ExtractArticleText, HeadingsThatAreNoSummaryHeadingGivePageMode) {
  run_cases({
      {"Executive Summaries", "<h2>Executive Summaries</h2><p>" + k_regex_article_long + "</p>",
       "Executive Summaries\n\n" + k_regex_article_long},
      {"a no-break space entity between the words",
       "<h2>Executive&nbsp;Summary</h2><p>" + k_regex_article_long + "</p>",
       "Executive&nbsp;Summary\n\n" + k_regex_article_long},
  });
}

TEST(ExtractArticleText, ASummaryIsCutTo1500BytesOnACharacterBoundary) {
  // Each 28-byte chunk is appended until the size reaches 1497, which stops at 1512 bytes. The
  // resize then leaves 1499 bytes.
  std::string paragraph;
  while (paragraph.size() < 1497) {
    paragraph += "Lorem ipsum dolor sit amet. ";
  }
  paragraph.resize(1499);
  // Each "é" is two bytes in UTF-8, at byte indexes 1499 and 1500. A plain cut at 1500 bytes would
  // keep half a character, so the expected result backs off to 1499 bytes.
  paragraph += "éé and more text."; // byte 1500 falls inside the first "é"
  const std::string result = extract_article_text("<h2>Executive Summary</h2><p>" + paragraph + "</p>");
  EXPECT_EQ(result, paragraph.substr(0, 1499));
}

// Page-mode rows show the rules: short paragraphs drop, and the whole word "Subscribe" drops a
// paragraph while "subscribers" does not. Soft hyphens and <wbr> vanish, other tags leave a space,
// and entities other than soft hyphens stay encoded. If the pieces hold too few letters, the whole
// text with tags as spaces is returned instead.
TEST(ExtractArticleText, PageMode) {
  run_cases({
      {"headings and long paragraphs in document order; short paragraphs dropped",
       "<html><h2>First</h2><p>Short</p><p class=\"lead\">" + k_regex_article_long + "</p><h2>Second</h2></html>",
       "First\n\n" + k_regex_article_long + "\n\nSecond"},
      {"h3 headings join in document order", "<h3>Intro</h3><p>" + k_regex_article_long + "</p><h2>End</h2>",
       "Intro\n\n" + k_regex_article_long + "\n\nEnd"},
      {"subscribe drops a paragraph; subscribers and your email do not",
       "<p>Subscribe to our newsletter today!</p><p>Our subscribers and your email matter.</p><p>" +
           k_regex_article_long + "</p>",
       "Our subscribers and your email matter.\n\n" + k_regex_article_long},
      {"wrap hints draw nothing: a <wbr> joins its word, soft hyphens and their references go",
       "<p>Seen at ex<wbr>am&shy;ple&#173;.com and ev\u00ADil.top. " + k_regex_article_long + "</p>",
       "Seen at example.com and evil.top. " + k_regex_article_long},
      {"inline markup splits a word; references stay; line feeds stay",
       "<p>Ran<b>somware</b> &amp; loaders\nwere seen. " + k_regex_article_long + "</p>",
       "Ran somware &amp; loaders\nwere seen. " + k_regex_article_long},
      {"a pre element counts as a paragraph up to the next closing p",
       "<pre>code sample here</pre><p>" + k_regex_article_long + "</p>", "code sample here " + k_regex_article_long},
      {"scripts, styles, comments, noscript and links are stripped first",
       "<script>var x = '<p>not this one at all</p>';</script><style>p{}</style><!-- <p>nor this one</p> -->"
       "<noscript><p>nor this either</p></noscript><link rel=\"x\"><p>" +
           k_regex_article_long + "</p>",
       k_regex_article_long},
      {"too few letters in the pieces: the whole text instead",
       "<div>" + k_regex_article_long + "</div><p>" + k_third + "</p>", k_regex_article_long + " " + k_third},
      {"119 letters give nothing", "<div>" + std::string(119, 'a') + " 12345</div>", ""},
      {"120 letters are enough", "<div>" + std::string(120, 'a') + "</div>", std::string(120, 'a')},
      {"an empty page", "", ""},
  });
}

// The rows show the rule looks_like_prose keeps. The text needs end punctuation or at least twelve
// words, and at least a quarter of its letters in lower case. "ABC d." has 1 of 4 letters in lower
// case and passes, while "ABCD e." has 1 of 5 and fails. A text with no letters fails.
TEST(LooksLikeProse, Cases) {
  struct ProseCase {
    std::string text;
    bool expected;
  };
  const std::vector<ProseCase> cases = {
      {"", false},
      {"A sentence.", true},
      {"one two three four five six seven eight nine ten eleven twelve", true},
      {"one two three four five six seven eight nine ten eleven", false},
      {"ALL CAPITALS HERE.", false},
      {"ABC d.", true},   // a quarter of the letters in lower case
      {"ABCD e.", false}, // a fifth
      {"1234.", false},
  };
  for (const ProseCase& c : cases) {
    // Streaming the text labels which row failed, since this loop has no SCOPED_TRACE.
    EXPECT_EQ(looks_like_prose(c.text), c.expected) << c.text;
  }
}

} // namespace
} // namespace cti::extractor
