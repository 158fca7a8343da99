/*
 * Tests two byte-level rewrites that the XML feed reader applies before libxml2 reads a document.
 * normalize_references turns references libxml2 would drop or reject into numeric ones, escapes a
 * stray & or <, and removes characters XML forbids. drop_attributes_over cuts start tags down to a
 * given number of attributes. Both return nullopt when nothing would change, so callers keep the
 * original bytes without a copy.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "feeds/feed_formats.hpp"
#include "text/utf8.hpp"

namespace cti::feeds::detail {
namespace {

// A bare & or a < that cannot start markup becomes &#38; or &#60;. Control bytes other than tab,
// CR and LF are removed, even inside CDATA. Named references become numeric ones, and unknown
// names stay literal. &#0; and code points past U+10FFFF become &#xFFFD;. Upper-case hex becomes
// decimal. Comments, processing instructions and DOCTYPE are left alone.
TEST(NormalizeReferences, RewritesOnlyWhatLibxml2WouldDropOrChokeOn) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, <b>markup</b> & more", "plain text, <b>markup</b> &#38; more"},
      {"a\x01"
       "b\x1F"
       "c\td\ne\rf",
       "abc\td\ne\rf"},
      {"&amp;&lt;&nbsp;&rsquo;", "&#38;&#60;&#160;&#8217;"},
      {"&bogus; &amp &#0; &#x110000; &#65; &#x41;", "&#38;bogus; &#38;amp &#xFFFD; &#xFFFD; &#65; &#x41;"},
      {"&#X41;&#X1F600; &#X;", "&#65;&#128512; &#38;#X;"},
      {"<![CDATA[x\x02 & y]]>&amp;", "<![CDATA[x & y]]>&#38;"},
      {"<!-- a & b -->&", "<!-- a & b -->&#38;"},
      {"<?pi & ?>", "<?pi & ?>"},
      {"<!doctype x [ <!ENTITY e 'v'> ]>&e;", "<!doctype x [ <!ENTITY e 'v'> ]>&#38;e;"},
      {"<![CDATA[never closed & \x03", "<![CDATA[never closed & "},
      {"&", "&#38;"},
      {"a < b <= c <3 <<x/> <", "a &#60; b &#60;= c &#60;3 &#60;<x/> &#60;"},
      {"<a>x</a><!x><?y?>< \xe4\xb8\xad<\xe4\xb8\xad/>", "<a>x</a><!x><?y?>&#60; \xe4\xb8\xad<\xe4\xb8\xad/>"},
      {"", ""},
  };
  for (const auto& [xml, expected] : cases) {
    // value_or(xml) lets an input that needs no change be compared with itself as the expected
    // text.
    EXPECT_EQ(normalize_references(xml).value_or(xml), expected) << xml;
  }
  // Nothing to rewrite: no copy.
  EXPECT_EQ(normalize_references("<a href=\"x\">&#65; \xff</a>\t\r\n<?pi & ?>"), std::nullopt);
}

// With the second argument true, one pass must give the same result as repairing the UTF-8 with
// text::to_valid_utf8 first and normalizing afterwards.
TEST(NormalizeReferences, RepairsIllFormedUtf8InTheSamePass) {
  const std::string cases[] = {
      "caf\xe9 &nbsp; \xe4\xb8\xad",                       // a cut sequence, a reference, a whole one
      "<![CDATA[\xf0\x9f\x98]]>\xc0\xaf&\xed\xa0\x80\x01", // in CDATA, overlong, surrogate, control
      "\xe4\xb8\xad\xe6\x96\x87 plain \xf0\x9f\x98\x80 text",
      "tail \xe4\xb8",
  };
  for (const std::string& xml : cases) {
    EXPECT_EQ(normalize_references(xml, true).value_or(xml),
              normalize_references(text::to_valid_utf8(xml)).value_or(text::to_valid_utf8(xml)))
        << xml;
  }
  EXPECT_EQ(normalize_references("\xe4\xb8\xad\xe6\x96\x87 &#65;", true), std::nullopt);
  // U+FFFE and U+FFFF are well-formed but no XML character: dropped, in CDATA too.
  EXPECT_EQ(normalize_references("a\xef\xbf\xbe<![CDATA[b\xef\xbf\xbf"
                                 "c]]>\xef\xbf\xbd",
                                 true),
            "a<![CDATA[bc]]>\xef\xbf\xbd");
}

// With a limit of two, the third and later attributes of a start tag are removed, and xmlns
// declarations count as attributes. A > inside a quoted value does not end the tag. CDATA,
// comments, PIs, DOCTYPE, end tags and a < not followed by a name are untouched. An unterminated
// tag is cut after its last attribute within the limit.
TEST(DropAttributesOver, LeavesOutTheAttributesOfATagPastTheLimit) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(<a x="1" y='2'/><b z="3"/>)", R"(<a x="1" y='2'/><b z="3"/>)"},
      {R"(<a x="1"/><b x="1" xmlns:p="urn:p" y="2">t</b>)", R"(<a x="1"/><b x="1" xmlns:p="urn:p">t</b>)"},
      {R"(<a x="=>=" y="2">)", R"(<a x="=>=" y="2">)"},
      {R"(<a x="1>" y="2>" z="3>"/><b x="1" y="2" z="3">)", R"(<a x="1>" y="2>"/><b x="1" y="2">)"},
      {R"(<![CDATA[<a x=1 y=2 z=3>]]><!-- <a x=1 y=2 z=3> --><?a x=1 y=2 z=3?><!DOCTYPE a [<!ATTLIST a x CDATA "1" y CDATA "2" z CDATA "3">]>)",
       R"(<![CDATA[<a x=1 y=2 z=3>]]><!-- <a x=1 y=2 z=3> --><?a x=1 y=2 z=3?><!DOCTYPE a [<!ATTLIST a x CDATA "1" y CDATA "2" z CDATA "3">]>)"},
      {"a < b = c = d = e > </a x=1 y=2 z=3>", "a < b = c = d = e > </a x=1 y=2 z=3>"},
      {R"(<a x="1" y="2" z="3)", R"(<a x="1" y="2")"},
  };
  for (const auto& [xml, expected] : cases) {
    EXPECT_EQ(drop_attributes_over(xml, 2).value_or(std::string(xml)), expected) << xml;
  }
  EXPECT_EQ(drop_attributes_over(R"(<a x="1" y="2">)", 2), std::nullopt); // nothing to leave out: no copy
}

} // namespace
} // namespace cti::feeds::detail
