#include <gtest/gtest.h>

#include <string>

#include "extractor/article_body.hpp"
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

} // namespace
} // namespace cti::extractor
