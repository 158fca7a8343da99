#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "extractor/wrap_hints.hpp"

namespace cti::extractor {
namespace {

TEST(WrapHints, MarkupLosesItsBreakTagsWrapCharactersAndTheirReferences) {
  const struct {
    std::string html;
    std::string expected;
  } cases[] = {
      {"9f86d081<wbr>884c<WBR/>7d65<wbr class=\"x\" />b2b0", "9f86d081884c7d65b2b0"},
      {"ev&shy;il ev&shyil ev\u00ADil", "evil evil evil"},
      {"ev&#173;il ev&#0173il ev&#xad;il ev&#X00AD;il ev&#xAdil", "evil evil evil evil evil"},
      {"ev\u200Bil ev&#8203;il ev&#08203il ev&#x200b;il ev&#X0200B;il", "evil evil evil evil evil"},
      {"ev&ZeroWidthSpace;il ev&NegativeVeryThinSpace;il ev&NegativeThickSpace;il", "evil evil evil"},
      // Other references, and tags or numbers that only begin like a hint, stay as written; so do
      // the joiners, which are no hints.
      {"&#1733; &#xadd; &#xad0; &SHY; &shx; <wbrx> <b>", "&#1733; &#xadd; &#xad0; &SHY; &shx; <wbrx> <b>"},
      {"&#82030; &#x200bc; &ZeroWidthSpace &#x200C; a\u200Cb\u200Dc\u2060d", "&#82030; &#x200bc; &ZeroWidthSpace "
                                                                             "&#x200C; a\u200Cb\u200Dc\u2060d"},
      {"a <wbr never closed", "a <wbr never closed"},
      // Read once, front to back: a tag ends a reference, and a reference split by one stays text.
      {"&#<wbr>173 &#8203<wbr>0 &sh<wbr>y;", "&#173 0 &shy;"},
  };
  for (const auto& [html, expected] : cases) {
    EXPECT_EQ(without_wrap_hints(html), expected) << html;
  }
  EXPECT_EQ(without_wrap_characters("a\u00ADb\u200Bc\u200Dd&shy;"), "abc\u200Dd&shy;");
}

// The markup is read eight bytes at a time: every spelling of a hint is found at every place in
// those eight bytes and across their end, among tags and references that are no hints, and two in
// the same eight bytes.
TEST(WrapHints, EverySpellingIsFoundWhereverItStands) {
  const std::string hints[] = {
      "<wbr>",
      "<WBR>",
      "<Wbr/>",
      "&shy;",
      "&shy",
      "&#173;",
      "&#xAD;",
      "&#8203;",
      "&#x200B;",
      "\u00AD",
      "\u200B",
      "&ZeroWidthSpace;",
      "&NegativeVeryThinSpace;",
      "&NegativeThinSpace;",
      "&NegativeMediumSpace;",
      "&NegativeThickSpace;",
  };
  const std::string others = "<b>&amp;<i>&#8204;<wb>&sh;&Zeta;&Nu;<br>";
  for (const std::string& hint : hints) {
    for (std::size_t before = 0; before <= 2 * sizeof(std::uint64_t); ++before) {
      const std::string lead = others.substr(0, before);
      const std::string between = others.substr(before % 3, 1 + before % 5);
      const std::string html = lead + hint + between + hint + "tail";
      EXPECT_EQ(without_wrap_hints(html), lead + between + "tail") << html;
    }
  }
}

} // namespace
} // namespace cti::extractor
