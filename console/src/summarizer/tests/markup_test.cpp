#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "extractor/text_blocks.hpp"
#include "summarizer/markup.hpp"
#include "text/regex.hpp"

namespace cti::summarizer {
namespace {

// What the scans stand for: the block tags made blank lines, then each pattern's matches made
// one space in turn.
std::string by_patterns(std::string_view html) {
  static const std::vector<text::Regex> patterns = {
      text::Regex::fixed(R"((?is)<script[^>]*>.*?</script>)"), text::Regex::fixed(R"((?is)<style[^>]*>.*?</style>)"),
      text::Regex::fixed(R"((?is)<!--.*?-->)"), text::Regex::fixed(R"((?is)<[^>]+>)")};
  std::string text = extractor::break_at_block_tags(html);
  for (const text::Regex& pattern : patterns) {
    text = pattern.replace_all(text, " ");
  }
  return text;
}

TEST(StripMarkup, Cases) {
  struct Case {
    std::string html;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"<p>a</p><p>b</p>", "\n\na\n\n\n\nb\n\n"},
      {"a<script src=x>if (a < b) {}</script>b<STYLE>p{}</Style>c", "a b c"},
      {"a<!-- x -->b<!-->c-->d", "a b d"},
      {"a <b>bold</b> <a href='x'>link</a>", "a  bold   link "},
      // No end: the start tag goes as a tag, and so does the rest of an unclosed tag, not.
      {"a<script>x<b>y", "a x y"},
      {"a<script x", "a<script x"},
      {"a<>b<<c>", "a<>b "},
      // A case-insensitive "s" is also "ſ".
      {"a<\u017fcript>x</SCRIPT>b", "a b"},
      // Nothing matches across an ill-formed byte.
      {"a<script>x\xff</script>b", "a x\xff b"},
      {"a<b\xff>c<i>d", "a<b\xff>c d"},
      {"a<!--\xff-->b<!--c-->d", "a<!--\xff-->b d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_markup(c.html), c.text) << c.html;
    EXPECT_EQ(by_patterns(c.html), c.text) << c.html;
  }
}

TEST(StripMarkup, AnswersAsThePatterns) {
  const std::vector<std::string> pieces = {"<",   ">",    "<script", "</script>", "<style x", "</style>", "<!--",
                                           "-->", "<p>",  "</p>",    "<br />",    "a",        " ",        "\n",
                                           "-",   "\xff", "\u017f",  "S",         "<ScRiPt>", "</SCRIPT", "é"};
  std::mt19937 random(35);
  for (int i = 0; i < 4000; ++i) {
    std::string html;
    for (int j = static_cast<int>(random() % 16); j > 0; --j) {
      html += pieces[random() % pieces.size()];
    }
    EXPECT_EQ(strip_markup(html), by_patterns(html)) << html;
  }
}

} // namespace
} // namespace cti::summarizer
