#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "extractor/article_body.hpp"
#include "extractor/html_budget.hpp"
#include "extractor/html_document.hpp"

namespace cti::extractor {
namespace {

// `depth` nested <div>s around a sentence, every level closed, then a paragraph after them.
std::string nested_page(int depth) {
  std::string html = "<html><body>";
  for (int i = 0; i < depth; ++i) {
    html += "<div>";
  }
  html += "<p>Deep sentence about the loader and its second stage on every host.</p>";
  for (int i = 0; i < depth; ++i) {
    html += "</div>";
  }
  return html + "<p>After the nesting, the operators moved to the backup servers for a week.</p></body></html>";
}

TEST(HtmlDocument, TheTreeStopsGrowingAtItsBoundAndKeepsEveryText) {
  // html and body take two levels of the 512.
  for (const auto& [depth, divs] :
       {std::pair{100, 100}, std::pair{509, 509}, std::pair{510, 510}, std::pair{511, 510}, std::pair{20000, 510}}) {
    SCOPED_TRACE(depth);
    const std::string page = nested_page(depth);
    const HtmlDocument doc(page);
    EXPECT_EQ(doc.select(doc.root(), "div").size(), static_cast<std::size_t>(divs));
    // The paragraph after the nesting is back at the body's level.
    const auto after = doc.select(doc.root(), "body > p");
    ASSERT_EQ(after.size(), 1U);
    EXPECT_EQ(doc.text(after[0], ""), "After the nesting, the operators moved to the backup servers for a week.");
    EXPECT_EQ(extract_article_body(page), "Deep sentence about the loader and its second stage on every host.\n\n"
                                          "After the nesting, the operators moved to the backup servers for a week.");
  }
}

TEST(HtmlDocument, VoidAndRawTextElementsBeyondTheBoundStayAsTheyAre) {
  std::string page = "<html><body>";
  for (int i = 0; i < 600; ++i) {
    page += "<div>";
  }
  page += "<span>a<br>b</span><script>var x = '<p>not markup</p>';</script><p>Kept</p></body></html>";
  const HtmlDocument doc(page);
  EXPECT_EQ(doc.select(doc.root(), "br").size(), 1U);
  const auto script = doc.select(doc.root(), "script");
  ASSERT_EQ(script.size(), 1U);
  EXPECT_EQ(doc.text(script[0], ""), "var x = '<p>not markup</p>';");
  EXPECT_EQ(doc.text(doc.first("body"), "|"), "a|b|var x = '<p>not markup</p>';|Kept");
}

TEST(HtmlDocument, APageBeyondTheBudgetIsReadUpToIt) {
  std::string page = "<html><body>";
  for (std::size_t i = 0; i < k_max_html_items + 100'000; ++i) {
    page += "<br>";
  }
  page += "<p>Never read</p></body></html>";
  const HtmlDocument doc(page);
  EXPECT_EQ(doc.select(doc.root(), "br").size(), k_max_html_items - 2); // after <html> and <body>
  EXPECT_TRUE(doc.select(doc.root(), "p").empty());
}

TEST(HtmlDocument, FormattingElementsBuiltAgainInEveryParagraphStopAtTheTreeBudget) {
  // 300 open formatting elements, closed by the end of their paragraph: the parser builds all of
  // them again before the text of each later paragraph, 300 nodes for two tags.
  std::string page = "<html><body><p>";
  for (int i = 0; i < 300; ++i) {
    page += "<b id=b" + std::to_string(i) + ">";
  }
  page += "first</p>";
  for (int i = 0; i < 400; ++i) {
    page += "<p>x</p>";
  }
  page += "<p>Never read</p></body></html>";
  const HtmlLimits limits{.tree_items = 20'000};
  ASSERT_LT(count_html_items(page).count, limits.items);
  const HtmlDocument doc(page, limits);
  const std::size_t bold = doc.select(doc.root(), "b").size();
  EXPECT_GT(bold, 6'000U);
  EXPECT_LE(2 * bold, limits.tree_items + 600); // each with its attribute; 240,000 unbound
  EXPECT_EQ(doc.text(doc.first("p"), ""), "first");
  EXPECT_EQ(doc.text(doc.root(), "").find("Never read"), std::string::npos);
}

TEST(HtmlDocument, TheTreeBudgetEndsThePageInAnyKindOfElement) {
  // Each repeat makes at least two nodes (an element and its text), so the budget ends the page
  // inside the element that holds them; what follows is not read, whatever the parser's mode.
  const struct {
    std::string_view open;
    std::string_view repeat;
    std::string_view close;
  } cases[] = {
      {"<table>", "<tr><td>x</td></tr>", "</table>"},
      {"<select>", "<option>x", "</select>"},
      {"<svg>", "<g>x</g>", "</svg>"},
      {"<template>", "<p>x</p>", "</template>"},
      {"<div>", "<i>x</i>", "</div><script>var s = '<p>';</script><textarea><p></textarea>"},
  };
  for (const auto& c : cases) {
    std::string page = "<html><body><h1>First</h1>";
    page += c.open;
    const HtmlLimits limits{.tree_items = 2'000};
    for (std::size_t i = 0; i < limits.tree_items / 2; ++i) {
      page += c.repeat;
    }
    page += c.close;
    page += "<h2>Never read</h2></body></html>";
    const HtmlDocument doc(page, limits);
    ASSERT_NE(doc.root(), nullptr) << c.open;
    EXPECT_EQ(doc.text(doc.first("h1"), ""), "First") << c.open;
    EXPECT_EQ(doc.first("h2"), nullptr) << c.open;
    EXPECT_EQ(doc.text(doc.root(), "").find("Never"), std::string::npos) << c.open;
  }
}

// The address space the process holds now, in bytes.
std::uint64_t address_space_now() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(HtmlDocument, APageWithoutRoomForItsTreeIsAnAllocationFailure) {
  std::string page = "<html><body>";
  for (int i = 0; i < 300'000; ++i) {
    page += "<div>";
  }
  (void)HtmlDocument("<p>x</p>"); // the parser engine of the thread, built beforehand
  // With 32 MB of room left, the parser would crash on the null of a failed allocation.
  const auto parse_with_little_room = [&page] {
    const rlimit limit{address_space_now() + (32 << 20), RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
    try {
      const HtmlDocument doc(page);
    } catch (const std::bad_alloc&) {
      std::_Exit(0);
    }
    std::_Exit(1);
  };
  EXPECT_EXIT(parse_with_little_room(), ::testing::ExitedWithCode(0), "");
}

// A <wbr>, a soft hyphen or a zero-width space inside a word draws nothing: every text of the page
// reads the word whole. A zero-width space alone on a line keeps it, as editors write an empty line.
TEST(HtmlDocument, WrapHintsDrawNothingInAnyText) {
  const HtmlDocument doc("<div><p>Hash 9f86d081<wbr>884c&shy;7d65&#8203;b2b0 at ex\u00ADam<b>&#8203;</b>ple<wbr/>.com"
                         "</p><pre>$a = \"ev&shy;il<wbr>.d\u200Bll\"</pre></div>");
  const HtmlDocument::Node div = doc.first("div");
  EXPECT_EQ(doc.text(div, ""), "Hash 9f86d081884c7d65b2b0 at example.com$a = \"evil.dll\"");
  EXPECT_EQ(doc.line_text(div), "Hash 9f86d081884c7d65b2b0 at example.com\n$a = \"evil.dll\"\n");
  EXPECT_EQ(doc.drawn_text(div), "Hash 9f86d081884c7d65b2b0 at example.com\n$a = \"evil.dll\"");
  EXPECT_EQ(doc.code_text(div), "Hash 9f86d081884c7d65b2b0 at example.com\n$a = \"evil.dll\"");
  for (const char* html : {"<p>ev&#173;il</p>", "<p>ev&#x00AD;il</p>", "<p>ev&#0173il</p>", "<p>ev&shyil</p>",
                           "<p>ev&#8203;il</p>", "<p>ev&#x200b;il</p>", "<p>ev&ZeroWidthSpace;il</p>"}) {
    const HtmlDocument page(html);
    EXPECT_EQ(page.text(page.first("p"), " "), "evil") << html;
  }
  const HtmlDocument editor("<div><div><pre>a</pre></div><div><pre><span>&#8203;</span></pre></div><div><pre>b"
                            "</pre></div></div>");
  EXPECT_EQ(editor.code_text(editor.first("div")), "a\n\u200B\nb");
}

TEST(HtmlBudget, CountsTheTagsAndAttributesOfTheMarkup) {
  // clang-format off
  const struct { std::string_view html; std::size_t items; } cases[] = {
      {"plain text, 1 < 2 and 3 > 2", 0},
      {"<p>x</p>", 2},
      {"<a href=\"x\" title=y>t</a>", 4},
      {"<a b c d>", 4},
      {"<br/><BR />", 2},
      {"<!DOCTYPE html><?xml?>", 2},
      {"<!-- <a b c> <p> -->", 1},
      {"<script src=x>if (a<b && c<d) {}</script><STYLE>p<b {}</Style><p>", 6},
      {"<script>never closed <a b c>", 1},
      {"<a title=\"x > y\" b c>", 4},
      {"<a b=\"\"c=''d=e f>", 5},
  };
  // clang-format on
  for (const auto& c : cases) {
    const HtmlItems items = count_html_items(c.html);
    EXPECT_EQ(items.count, c.items) << c.html;
    EXPECT_EQ(items.end, c.html.size()) << c.html;
  }
  // Where the items that fit end: before the first one too many, be it a tag or an attribute.
  EXPECT_EQ(count_html_items("<p>x</p><p>y</p>", 3).end, 12U);
  EXPECT_EQ(count_html_items("<a b c d>", 2).end, 5U);
  std::string page;
  for (std::size_t i = 0; i < k_max_html_items; ++i) {
    page += "<i>";
  }
  EXPECT_TRUE(check_html_budget(page));
  page += "<i>";
  const auto refused = check_html_budget(page);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the page holds more than 400000 tags and attributes, more than the HTML parser "
                                     "reads");
}

} // namespace
} // namespace cti::extractor
