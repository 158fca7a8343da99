/*
 * Tests extract_by_selectors under the generic and the site rule, and count_words. The helper
 * words() builds numbered word runs, so every expected text can be spelled out from its input. The
 * generic cases pin down which container wins, how blocks are normalised and what the fallback
 * joins. The site cases pin down where the tag list stops the text and what happens when the site
 * container holds too little.
 */
#include <string>

#include <gtest/gtest.h>

#include "extractor/selector_extractor.hpp"

namespace cti::extractor {
namespace {

// `count` distinct words "w1 w2 ...", starting at `from`.
std::string words(int count, int from = 1) {
  std::string out;
  // For example, words(3, 5) gives "w5 w6 w7"; only the first word gets no leading blank, because
  // `out` is still empty.
  for (int i = from; i < from + count; ++i) {
    out += (out.empty() ? "w" : " w") + std::to_string(i);
  }
  return out;
}

constexpr SelectorRules k_site = SelectorRules::site_container_first;
constexpr SelectorRules k_generic = SelectorRules::generic;

// In the second case the article has 59 words, one short of sixty, so the entry-content div (30 +
// 30 words) is taken, one line per paragraph. In the third case an 80-word second article is
// passed over because only the first article is read.
TEST(ExtractBySelectors, GeneralRuleTakesTheFirstContainerWithSixtyWords) {
  const struct {
    const char* name;
    std::string html;
    std::string expected;
  } cases[] = {
      {"empty page", "", ""},
      {"article under 60 words, entry-content at 60",
       "<article><p>" + words(59) + "</p></article><div class=\"entry-content\"><p>" + words(30, 100) + "</p><p>" +
           words(30, 200) + "</p></div>",
       words(30, 100) + "\n" + words(30, 200)},
      {"only the first article is read",
       "<article><p>short</p></article><article><p>" + words(80) + "</p></article><div id=\"content\"><p>" +
           words(60, 500) + "</p></div>",
       words(60, 500)},
      {"blocks normalised; inline elements never run words together",
       "<article><h2>  Head\n line </h2><p>Text <b>bold</b>words and&amp;more &#65;</p><li><p>" + words(50) +
           "</p></li></article>",
       "Head line\nText bold words and&more A\n" + words(50) + "\n" + words(50)},
      {"fallback: every text node joined with blanks, scripts included",
       "<html><head><title>T</title><script>var x = 1;</script></head><body><p>a</p>\n<p>b</p></body></html>",
       "T var x = 1; a \n b"},
  };
  for (const auto& [name, html, expected] : cases) {
    EXPECT_EQ(extract_by_selectors(html, k_generic), expected) << name;
  }
}

// Under the site rule the container keeps its inner line break and blank runs, loses only the
// blanks at its ends, and stops before the "TAGS:" list. The same HTML under the generic rule is
// collapsed to single spaces and keeps the tag list.
TEST(ExtractBySelectors, SiteRuleStopsAtTheTagListAndKeepsInnerSpacing) {
  const std::string html = "<div class=\"td-post-content\"><p>  Line one\n  and   more " + words(40) + "  </p><h3>" +
                           words(25, 100) + "</h3><ul><li>TAGS: malware, apt</li></ul><p>after tags</p></div>";
  const std::string expected = "Line one\n  and   more " + words(40) + "\n" + words(25, 100);
  EXPECT_EQ(extract_by_selectors(html, k_site), expected);
  // Any other page gets the general rule: normalised, no stop marker.
  const std::string general =
      "Line one and more " + words(40) + "\n" + words(25, 100) + "\nTAGS: malware, apt\nafter tags";
  EXPECT_EQ(extract_by_selectors(html, k_generic), general);
}

TEST(ExtractBySelectors, ShortSiteRuleFallsBackToTheGeneralRule) {
  const std::string html =
      "<div class=\"td-post-content\"><p>" + words(30) + "</p><p>TAGS</p><p>" + words(30, 100) + "</p></div>";
  // Only 30 words come before the TAGS paragraph, and the result equals the general rule's output,
  // with "TAGS" kept as a line of its own.
  EXPECT_EQ(extract_by_selectors(html, k_site), words(30) + "\nTAGS\n" + words(30, 100));
}

TEST(ExtractBySelectors, DeeplyNestedPageDoesNotOverflowTheStack) {
  std::string html = "<article>";
  // 40000 unclosed divs put the paragraph that deep; the test passes only if extraction returns
  // and still finds all 70 words.
  for (int i = 0; i < 40000; ++i) {
    html += "<div>";
  }
  html += "<p>" + words(70) + "</p>";
  EXPECT_EQ(extract_by_selectors(html, k_generic), words(70));
}

TEST(CountWords, RunsOfNonWhiteSpace) {
  EXPECT_EQ(count_words(""), 0U);
  // The no-break space (U+00A0) and the ideographic space (U+3000) separate words as the tab and
  // plain spaces do, giving four words.
  EXPECT_EQ(count_words("  a\tb\u00a0c\u3000d  "), 4U);
}

} // namespace
} // namespace cti::extractor
