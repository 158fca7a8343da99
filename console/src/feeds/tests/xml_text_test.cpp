#include <gtest/gtest.h>

#include <string>

#include "feeds/feed_formats.hpp"

namespace cti::feeds::detail {
namespace {

TEST(NormalizeReferences, RewritesOnlyWhatLibxml2WouldDropOrChokeOn) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, <b>markup</b> & more", "plain text, <b>markup</b> &#38; more"},
      {"a\x01"
       "b\x1F"
       "c\td\ne\rf",
       "abc\td\ne\rf"},
      {"&amp;&lt;&nbsp;&rsquo;", "&#38;&#60;&#160;&#8217;"},
      {"&bogus; &amp &#0; &#x110000; &#65; &#x41;", "&#38;bogus; &#38;amp &#xFFFD; &#xFFFD; &#65; &#x41;"},
      {"<![CDATA[x\x02 & y]]>&amp;", "<![CDATA[x & y]]>&#38;"},
      {"<!-- a & b -->&", "<!-- a & b -->&#38;"},
      {"<?pi & ?>", "<?pi & ?>"},
      {"<!doctype x [ <!ENTITY e 'v'> ]>&e;", "<!doctype x [ <!ENTITY e 'v'> ]>&#38;e;"},
      {"<![CDATA[never closed & \x03", "<![CDATA[never closed & "},
      {"&", "&#38;"},
      {"", ""},
  };
  for (const auto& [xml, expected] : cases) {
    EXPECT_EQ(normalize_references(xml), expected) << xml;
  }
}

} // namespace
} // namespace cti::feeds::detail
