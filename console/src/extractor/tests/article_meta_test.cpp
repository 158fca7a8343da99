/*
 * Runs extract_article_meta over a table of small pages and checks the title, author and
 * publication time that each should yield. The cases cover decoded references, trimming, og:title
 * before the title element, attributes in any order and tags in any letter case, and several time
 * formats brought to UTC. A second test checks that a page full of unclosed meta tags is read
 * through to the tag after them. Each field is compared on its own, so a failure names the field
 * that differs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <date/date.h>

#include "extractor/article_meta.hpp"

namespace cti::extractor {
namespace {

using namespace std::chrono_literals;

// Turns a civil date and time of day into a UTC instant by way of date's sys_days; utc(2024, 3, 5,
// 8h + 20min + 30s) is the instant that "2024-03-05T10:20:30+02:00" must read as.
time::TimePoint utc(int y, unsigned m, unsigned d, std::chrono::seconds time_of_day) {
  return time::TimePoint(date::sys_days(date::year(y) / m / d) + time_of_day);
}

struct ArticleMetaCase {
  std::string name;
  std::string page;
  // An absent field means the page gives no such value, so a case written as {} expects none of
  // the three.
  ArticleMeta expected;
};

TEST(ExtractArticleMeta, Cases) {
  // The expected times apply the offset by subtracting it: 10:20:30 -0130 becomes 11:50:30, and
  // 23:59:59.250-01:00 rolls over to 00:59:59.250 on 6 March.
  const std::vector<ArticleMetaCase> cases = {
      {"og:title before title, author, published time in UTC",
       R"(<title>Page title</title><meta property="og:title" content=" Tom &amp; Jerry ">)"
       R"(<meta name="author" content="  Ann Analyst  "><meta property="article:published_time" )"
       R"(content="2024-03-05T10:20:30+02:00">)",
       {"Tom & Jerry", "Ann Analyst", utc(2024, 3, 5, 8h + 20min + 30s)}},
      // The texts as a reader sees them: references decoded, quotes of the other kind kept.
      {"references in og:title",
       R"(<meta property="og:title" content="Operation &quot;Silk&quot; &#8211; caf&eacute;">)",
       {"Operation \"Silk\" \u2013 caf\u00e9", std::nullopt, std::nullopt}},
      {"a quote of the other kind inside the value",
       R"(<meta property='og:title' content='Operation "Silk" hits banks'><meta name="author" content="O'Brien">)",
       {"Operation \"Silk\" hits banks", "O'Brien", std::nullopt}},
      {"references in the title element",
       "<title>A &lt;b&gt; &amp; &#x27;c&#x27;</title>",
       {"A <b> & 'c'", std::nullopt, std::nullopt}},
      {"title element, trimmed", "<title>\n  Hello  </title>", {"Hello", std::nullopt, std::nullopt}},
      {"soft hyphens draw nothing in either title",
       R"(<meta property="og:title" content="Kes&shy;trel loader"><title>Kes&shy;trel</title>)",
       {"Kestrel loader", std::nullopt, std::nullopt}},
      {"nor in the title element",
       "<title>Kes&shy;trel \u00ADloader</title>",
       {"Kestrel loader", std::nullopt, std::nullopt}},
      {"a blank og:title is an empty title",
       R"(<meta property='og:title' content='   '><title>Hello</title>)",
       {"", std::nullopt, std::nullopt}},
      {"attributes in any order",
       R"(<meta content="Other" property="og:title"><title>Hello</title>)",
       {"Other", std::nullopt, std::nullopt}},
      {"tags in any letter case", "<TITLE>Hello</TITLE>", {"Hello", std::nullopt, std::nullopt}},
      {"an empty content is passed over",
       R"(<meta property="og:title" content=""><title>Hello</title>)",
       {"Hello", std::nullopt, std::nullopt}},
      {"a meta tag over several lines",
       "<meta\nproperty=\"og:title\"\ndata-x=\"1\" content=\"Multi\nline\">",
       {"Multi\nline", std::nullopt, std::nullopt}},
      {"a date alone is no time", R"({"datePublished": "2024-03-05"})", {}},
      {"an unreadable meta time hides datePublished",
       R"(<meta property="article:published_time" content="yesterday">{"datePublished":"2024-03-05T10:20:30Z"})",
       {}},
      {"datePublished with a numeric offset after a blank",
       R"({"datePublished" : "2024-03-05 10:20:30 +0000"})",
       {std::nullopt, std::nullopt, utc(2024, 3, 5, 10h + 20min + 30s)}},
      {"the third format applies the offset",
       R"({"datePublished":"2024-03-05 10:20:30 -0130"})",
       {std::nullopt, std::nullopt, utc(2024, 3, 5, 11h + 50min + 30s)}},
      {"RFC 2822",
       R"(<meta property="article:published_time" content="Tue, 05 Mar 2024 10:20:30 +0100">)",
       {std::nullopt, std::nullopt, utc(2024, 3, 5, 9h + 20min + 30s)}},
      {"RFC 3339 with a fraction",
       R"({"datePublished":"2024-03-05T23:59:59.250-01:00"})",
       {std::nullopt, std::nullopt, utc(2024, 3, 6, 59min + 59s) + 250ms}},
      {"trailing text after the third format", R"({"datePublished":"2024-03-05 10:20:30 +0000 UTC"})", {}},
      {"nothing at all", "<p>text</p>", {}},
      {"the first tag that has both, its first content",
       R"(<meta property="og:title" x><meta a property='og:title' content="One" property="og:title" content='Two'>)",
       {"One", std::nullopt, std::nullopt}},
  };
  for (const ArticleMetaCase& c : cases) {
    // Every EXPECT failure in this pass of the loop is reported with the case's name.
    SCOPED_TRACE(c.name);
    const ArticleMeta meta = extract_article_meta(c.page);
    EXPECT_EQ(meta.title, c.expected.title);
    EXPECT_EQ(meta.author, c.expected.author);
    EXPECT_EQ(meta.published_at, c.expected.published_at);
  }
}

// A long unclosed tag is read once, and the tag after it still gives the title.
TEST(ExtractArticleMeta, ALongUnclosedMetaTagIsReadOnce) {
  std::string page;
  // Each copy is 40 bytes, so the page is about 800,000 bytes of one tag that never closes; going
  // back to scan again from each inner "<meta" would cost work that grows with the square of that
  // size.
  for (int i = 0; i < 20'000; ++i) {
    page += R"(<meta property="og:title" name="author" )";
  }
  // The first ">" ends the long tag, which has no content attribute, so only the well-formed tag
  // after it can supply the title.
  page += R"(><meta property="og:title" content="After">)";
  EXPECT_EQ(extract_article_meta(page).title, "After");
}

} // namespace
} // namespace cti::extractor
