#include <string>

#include <gtest/gtest.h>

#include "extractor/wrap_hints.hpp"

namespace cti::extractor {
namespace {

TEST(WrapHints, MarkupLosesItsBreakTagsSoftHyphensAndTheirReferences) {
  const struct {
    std::string html;
    std::string expected;
  } cases[] = {
      {"9f86d081<wbr>884c<WBR/>7d65<wbr class=\"x\" />b2b0", "9f86d081884c7d65b2b0"},
      {"ev&shy;il ev&shyil ev\u00ADil", "evil evil evil"},
      {"ev&#173;il ev&#0173il ev&#xad;il ev&#X00AD;il ev&#xAdil", "evil evil evil evil evil"},
      // Other references, and tags or numbers that only begin like a hint, stay as written.
      {"&#1733; &#xadd; &#xad0; &SHY; &shx; <wbrx> <b>", "&#1733; &#xadd; &#xad0; &SHY; &shx; <wbrx> <b>"},
      {"a <wbr never closed", "a <wbr never closed"},
  };
  for (const auto& [html, expected] : cases) {
    EXPECT_EQ(without_wrap_hints(html), expected) << html;
  }
  EXPECT_EQ(without_soft_hyphens("a\u00ADb\u00AD"), "ab");
}

} // namespace
} // namespace cti::extractor
