/*
 * Checks which text feed_page_texts and single_page_texts store for each host, page and road,
 * comparing it with what the extractors give for the expected source. The fixture pages are built
 * so that every candidate text differs, and assertions confirm this before the cases run. A
 * recording fetcher shows that readable pages never ask for an AMP page, while a script shell asks
 * for one on every road. The rule text is checked to be the same fenced code on every road,
 * whatever text is stored. may_hold_code_blocks is checked for which start tags it accepts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/article_body.hpp"
#include "extractor/page_scan.hpp"
#include "extractor/selector_extractor.hpp"
#include "sites/article_text.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace cti::sites {
namespace {

// `count` distinct words "w1 w2 ...", starting at `from`.
std::string words(int count, int from = 1) {
  std::string out;
  for (int i = from; i < from + count; ++i) {
    // The first word gets no leading space, so words(3, 5) gives "w5 w6 w7", three distinct words.
    out += (out.empty() ? "w" : " w") + std::to_string(i);
  }
  return out;
}

// Prefixed to every fixture, so the body extractor always has a main block to read. The body
// source then gives a text unlike the selector text.
const std::string k_lead = "<main><p>The body extractor reads this main block of the page, which is a sentence of "
                           "plain prose written for readers.</p></main>";

// Pages whose candidate texts all differ, so each expected source is told apart.
const std::string k_long_generic = k_lead + "<div class=\"entry-content\"><p>" + words(70) + "</p></div>";
// No content container: the selector text is the whole page's, the lead's 20 words and these.
const std::string k_sixty_words = k_lead + "<p>" + words(40) + "</p>";
// One word under the bar: the lead's 20 words plus 39 give 59, which an assertion below checks
// before any case relies on it.
const std::string k_fifty_nine_words = k_lead + "<p>" + words(39) + "</p>";
// Its content container holds only 20 words, so on either feed road the body text must win.
const std::string k_short_generic = k_lead + "<div class=\"entry-content\"><p>" + words(20) + "</p></div>";
// The same short text inside the container the site-first rules read. Only the window run on the
// exact selector news host keeps it.
const std::string k_short_site = k_lead + "<div class=\"td-post-content\"><p>" + words(20) + "</p></div>";
// Long enough to be trusted on the selector news host. An assertion below requires its site-first
// text to differ from its generic text.
const std::string k_long_site =
    k_lead + "<div class=\"td-post-content\"><p>" + words(70) + "</p><p>TAGS: apt</p><p>after the tags</p></div>";
// The expected unit42 summary is the paragraph between the Executive Summary heading and
// Additional Resources, which expected_text returns as a fixed string.
const std::string k_unit42 = "<html><body><main><p>" + words(70) +
                             "</p></main><h2>Executive Summary</h2><p>Page summary.</p><p>Additional "
                             "Resources</p></body></html>";

// Where the stored text comes from.
enum class Source { selector_generic, selector_site, body, unit42_summary };

// Each candidate is computed by the same extractor the code under test calls, so a case fails on a
// wrong choice of source, not on the extractor's output.
std::string expected_text(Source source, const std::string& page) {
  switch (source) {
  case Source::selector_generic:
    return extractor::extract_by_selectors(page, extractor::SelectorRules::generic);
  case Source::selector_site:
    return extractor::extract_by_selectors(page, extractor::SelectorRules::site_container_first);
  case Source::body:
    return extractor::extract_article_body(page);
  case Source::unit42_summary:
    return "Page summary.";
  }
  // Not reached for any Source value. It only gives the function a return on every path.
  return {};
}

// The road a page comes by: the two feed roads, and ingest-single.
enum class Road { feed, feed_window, single_page };

// The feed roads take a net::ParsedUrl built here, while ingest-single takes the raw string and
// parses it itself.
extractor::ArticleBody texts_for(Road road, const std::string& page, const std::string& url,
                                 const extractor::PageFetcher& fetch) {
  switch (road) {
  case Road::feed:
    return feed_page_texts(page, net::ParsedUrl(url), fetch, ArticleTextMode::feed);
  case Road::feed_window:
    return feed_page_texts(page, net::ParsedUrl(url), fetch, ArticleTextMode::feed_window);
  case Road::single_page:
    break;
  }
  // The single-page road ends up here, where an unparsable URL just skips the unit42 step.
  return single_page_texts(page, url, fetch);
}

// Only the stored text. The rule text has its own test below.
std::string text_for(Road road, const std::string& page, const std::string& url, const extractor::PageFetcher& fetch) {
  return texts_for(road, page, url, fetch).text;
}

// Each case pairs a host, page and road with the source its stored text must equal. A www label, a
// look-alike host and a bad URL show where host matching is exact.
TEST(ArticleText, EachHostPageAndModeTakesItsText) {
  using enum Road;
  using enum Source;
  const std::string site_url = "https://securityaffairs.com/1/";
  const std::string unit42 = "https://unit42.paloaltonetworks.com/new-loader/";
  const struct {
    std::string name;
    std::string url;
    // Refers to the namespace-scope fixture pages, which outlive the cases array.
    const std::string& page;
    Road road;
    Source source;
  } cases[] = {
      {"60 words of selector text win", "https://news.example/1", k_long_generic, feed, selector_generic},
      {"60 words win in the window run", "https://news.example/1", k_long_generic, feed_window, selector_generic},
      {"a single page takes the body text", "https://news.example/1", k_long_generic, single_page, body},
      {"exactly 60 words are enough", "https://news.example/1", k_sixty_words, feed, selector_generic},
      {"59 words are not", "https://news.example/1", k_fifty_nine_words, feed, body},
      {"under 60 words the body text wins", "https://news.example/1", k_short_generic, feed, body},
      {"under 60 words in the window run too", "https://news.example/1", k_short_generic, feed_window, body},
      {"an unreadable URL takes the body text", "not a url", k_long_generic, feed, body},
      {"the paced site has no text rule", "https://www.bleepingcomputer.com/n", k_long_generic, feed, selector_generic},
      {"the selector site's own container", site_url, k_long_site, feed, selector_site},
      {"its container in the window run", site_url, k_long_site, feed_window, selector_site},
      {"a single page on it takes the body text", site_url, k_long_site, single_page, body},
      {"a www label is another host", "https://www.securityaffairs.com/1/", k_long_site, feed, selector_generic},
      {"its short text gives way to the body text", site_url, k_short_site, feed, body},
      {"the window's second pass keeps its short text", site_url, k_short_site, feed_window, selector_site},
      {"no second pass for a www label", "https://www.securityaffairs.com/1/", k_short_site, feed_window, body},
      {"a single page on it, short", site_url, k_short_site, single_page, body},
      {"Unit 42 gives its summary", unit42, k_unit42, feed, unit42_summary},
      {"Unit 42 in the window run", unit42, k_unit42, feed_window, unit42_summary},
      {"a single Unit 42 page", unit42, k_unit42, single_page, unit42_summary},
      {"a Unit 42 subdomain", "https://www.unit42.paloaltonetworks.com/x/", k_unit42, feed, unit42_summary},
      {"the vendor's other hosts keep their text", "https://www.paloaltonetworks.com/blog/x", k_unit42, feed,
       selector_generic},
      {"a look-alike of Unit 42 keeps its text", "https://xunit42.paloaltonetworks.com/x", k_unit42, single_page, body},
  };
  // The fixture pages give different candidates, or a wrong choice could pass unseen.
  ASSERT_EQ(extractor::count_words(expected_text(selector_generic, k_sixty_words)), 60u);
  // If the fixtures drifted off 59 and 60 words, the boundary cases would no longer test the
  // threshold.
  ASSERT_EQ(extractor::count_words(expected_text(selector_generic, k_fifty_nine_words)), 59u);
  // Every page used with both a selector source and the body source must give two different texts.
  for (const std::string* page : {&k_long_generic, &k_long_site, &k_sixty_words, &k_fifty_nine_words}) {
    ASSERT_NE(expected_text(selector_generic, *page), expected_text(body, *page));
  }
  // The site-first and generic selectors must disagree on the long site page.
  ASSERT_NE(expected_text(selector_site, k_long_site), expected_text(selector_generic, k_long_site));
  // The window run's kept short text must be distinguishable from the body text it would otherwise
  // fall back to.
  ASSERT_NE(expected_text(selector_site, k_short_site), expected_text(body, k_short_site));
  ASSERT_NE(expected_text(body, k_short_generic), expected_text(selector_generic, k_short_generic));

  // A fresh recorder for each case, so a request is blamed on the case that made it.
  for (const auto& c : cases) {
    std::vector<std::string> requested;
    // The 404 would spoil any AMP fetch, and the check after the comparison demands that none is
    // made at all.
    const extractor::PageFetcher fetch = [&](const std::string& url) -> Result<net::Response> {
      requested.push_back(url);
      return net::Response{404, url, {}, ""};
    };
    EXPECT_EQ(text_for(c.road, c.page, c.url, fetch), expected_text(c.source, c.page)) << c.name;
    EXPECT_TRUE(requested.empty()) << c.name; // readable text and a page summary need no AMP page
  }
}

// A Unit 42 page that is a shell of scripts: the AMP form is asked for, on every road.
TEST(ArticleText, AUnit42ScriptShellAsksForItsAmpPage) {
  // Only a script, with neither prose nor an Executive Summary, so the unit42 step must turn to
  // the AMP form.
  const std::string shell = "<html><script>var webData = {}; document.title = 'x';</script></html>";
  for (const Road road : {Road::feed, Road::feed_window, Road::single_page}) {
    std::vector<std::string> requested;
    const extractor::PageFetcher fetch = [&](const std::string& url) -> Result<net::Response> {
      requested.push_back(url);
      return net::Response{
          200, url, {}, "<html amp><h2>Executive Summary</h2><p>AMP summary.</p><p>Additional Resources</p></html>"};
    };
    EXPECT_EQ(text_for(road, shell, "https://unit42.paloaltonetworks.com/new-loader/", fetch), "AMP summary.");
    // The AMP address is the page URL with "amp/" after its trailing slash, requested exactly once
    // on each road.
    EXPECT_EQ(requested, std::vector<std::string>{"https://unit42.paloaltonetworks.com/new-loader/amp/"});
  }
}

// The rule finders read the page's rule text on every road, whichever text is stored: its code
// blocks with their lines, its prose as drawn; a Unit 42 passage comes first.
TEST(ArticleText, TheRuleTextKeepsTheLinesOfThePagesCodeBlocksOnEveryRoad) {
  // A complete rule with line breaks and indentation, so the expected rule text shows whether its
  // lines survive extraction.
  const std::string rule = "rule Feed_Pre {\n  strings:\n    $a = \"evil\"\n  condition:\n    $a\n}";
  const std::string code_block = "<pre><code>" + rule + "</code></pre>";
  const std::string long_with_code = "<article><p>" + words(70) + "</p>" + code_block + "</article>";
  const std::string short_with_code = "<article><p>" + words(20) + "</p>" + code_block + "</article>";
  const std::string unit42_with_code =
      "<html><body><main><p>" + words(70) + "</p>" + code_block +
      "<p>Closing words.</p></main><h2>Executive Summary</h2><p>Page summary.</p><p>Additional "
      "Resources</p></body></html>";
  // Code drawn a line per <div>, on a page without any other code block.
  std::string div_lines;
  // Spaces become &nbsp; so the rule's indentation is not collapsed as HTML whitespace.
  for (const auto line : text::lines(rule)) {
    div_lines += "<div>" + text::replace_all(line, " ", "&nbsp;") + "</div>";
  }
  const std::string long_with_div_lines = "<article><p>" + words(70) + "</p><div>" + div_lines + "</div></article>";
  // The page has no code-block tag at all, so its div lines must be read as code some other way.
  ASSERT_FALSE(extractor::may_hold_code_blocks(long_with_div_lines));
  // And a line per <p> in a quote, as posts print a rule.
  std::string quoted_lines;
  for (const auto line : text::lines(rule)) {
    quoted_lines += "<p>" + text::replace_all(line, " ", "&nbsp;") + "</p>";
  }
  const std::string long_with_quoted_lines =
      "<article><p>" + words(70) + "</p><blockquote>" + quoted_lines + "</blockquote></article>";
  // The reference rule text holds the rule fenced in ``` with its lines intact. The div and quote
  // pages must give exactly the same.
  const std::string with_code = extractor::extract_article_body_and_code(long_with_code).rule_text;
  ASSERT_NE(with_code.find("```\n" + rule + "\n```"), std::string::npos) << with_code;
  ASSERT_EQ(extractor::extract_article_body_and_code(long_with_div_lines).rule_text, with_code);
  // These two lines confirm that the long page stores selector text and the short page stores body
  // text, so both storage paths are covered below.
  ASSERT_EQ(text_for(Road::feed, long_with_code, "https://news.example/1", {}),
            extractor::extract_by_selectors(long_with_code, extractor::SelectorRules::generic));
  ASSERT_EQ(text_for(Road::feed, short_with_code, "https://news.example/1", {}),
            extractor::extract_article_body(short_with_code));
  const struct {
    std::string name;
    std::string url;
    std::string page;
    std::string rule_text;
  } cases[] = {
      {"selector text stored", "https://news.example/1", long_with_code, with_code},
      {"code drawn a line per div", "https://news.example/1", long_with_div_lines, with_code},
      {"code drawn a line per paragraph of a quote", "https://news.example/1", long_with_quoted_lines, with_code},
      {"body text stored", "https://news.example/1", short_with_code,
       extractor::extract_article_body_and_code(short_with_code).rule_text},
      {"an unreadable URL", "not a url", long_with_code, with_code},
      {"no code block", "https://news.example/1", k_long_generic,
       extractor::extract_article_body_and_code(k_long_generic).rule_text},
      {"Unit 42 summary", "https://unit42.paloaltonetworks.com/x/", unit42_with_code,
       "Page summary.\n\n" + extractor::extract_article_body_and_code(unit42_with_code).rule_text},
      {"Unit 42 summary on a page without a rule", "https://unit42.paloaltonetworks.com/x/", k_unit42, "Page summary."},
  };
  // Any request gets a 404. The unit42 pages here carry their summary, so no AMP page is needed.
  const extractor::PageFetcher fetch = [](const std::string& url) -> Result<net::Response> {
    return net::Response{404, url, {}, ""};
  };
  for (const auto& c : cases) {
    // Each case runs on all three roads: the rule text must not depend on which text is stored.
    for (const Road road : {Road::feed, Road::feed_window, Road::single_page}) {
      const extractor::ArticleBody texts = texts_for(road, c.page, c.url, fetch);
      EXPECT_EQ(texts.text, text_for(road, c.page, c.url, fetch)) << c.name;
      EXPECT_EQ(texts.rule_text, c.rule_text) << c.name << " " << static_cast<int>(road);
    }
  }
}

TEST(ArticleText, MayHoldCodeBlocksLooksForTheStartTagsInAnyCase) {
  // A cell's tag is read for "code" in its first bytes only, however far its ">" is.
  const std::string long_cell = "<td " + std::string(400, ' ') + "class=code>";
  const std::string longer_cell = "<td " + std::string(600, ' ') + "class=code>";
  // The tag name counts in any letter case, and so do tags closed after a newline or self-closed.
  for (const std::string html :
       {"<pre>x</pre>", "<PRE class=x>", "<p>a <Code>b</code></p>", "<pre\n>", "<code/>", "<textarea rows=4>",
        "<td class=\"blob-code blob-code-inner\">", "<TD CLASS=CODE>", long_cell.c_str()}) {
    EXPECT_TRUE(extractor::may_hold_code_blocks(html)) << html;
  }
  // Names that only begin with pre or code, end tags, unclosed tags, and "code" as text or as a
  // cell's content do not count.
  for (const std::string html : {"", "<p>pre code</p>", "<preview>", "<codex>", "</pre>", "<pre",
                                 "<td class=num>code</td>", "<tdcode>", "<td", longer_cell.c_str()}) {
    EXPECT_FALSE(extractor::may_hold_code_blocks(html)) << html;
  }
}

} // namespace
} // namespace cti::sites
