#include <string>

#include <gtest/gtest.h>

#include "extractor/html_document.hpp"
#include "extractor/page_scan.hpp"

namespace cti::extractor {
namespace {

bool may_hold_rules_of(const std::string& html) { return may_hold_rules(HtmlDocument(html)); }

// The page's text as the parser decodes it, an element between two words or inside one; whether a
// rule's words draw a rule is the finders' to say (the spellings of the rules themselves are tried
// with the finders in ingest/tests/page_rules_test.cpp).
TEST(MayHoldRules, ReadsTheWordsOfEveryRuleInThePagesText) {
  for (const std::string html : {
           "<pre>detection:</pre>",
           "<b>Detection</b> :",
           "&quot;detection&quot;: x",
           "detection&#x3A;",
           "rule X { condition&#58; true }",
           "<p>Rule x</p><p>Meta:</p>",
           "rule X { $s1 }",
           "RULE x &#36;1",
           "sha256 rule",
           "rule X { hash = \"xsha256x\" }",
           "rule X { precondition: true }",
           "alert <span class=k>tcp</span> any",
           "<p>drop&nbsp;udp any",
           "pass\n  ip any",
           "LOG DNS any",
           // A word split by elements that draw nothing, and two words with an element between them.
           "<p>ru<span>le</span> X { con<em>dition</em>: true }</p>",
           "al<b>ert</b> tcp any",
           "alert<span>tcp</span> any",
           "alert<br>tcp",
           "rule X <b>$</b>s1",
           "rule X { hash = sha2<b>5</b>6 }",
           "rule X { <b>xSHA</b>256x }",
           "<p>detec<wbr>tion:</p>",
           // References of letters and blanks.
           "&#97;&#x6C;ert&#32;&#x74;cp",
           "alert&ThinSpace;tcp",
           "alert\u202Ftcp",
           "<pre>alert\u180Etcp any</pre>",
           "alert \u017Fmtp",
           "alert dn\u017F any",
       }) {
    EXPECT_TRUE(may_hold_rules_of(html)) << html;
  }
  for (const std::string html : {
           "",
           "<p>The rule of law held.</p>",
           "detection rates rose",
           "an alert on TCP ports",
           "the conditions held",
           "$5 million, ruled",
           "alerts tcp",
           "catalog dns",
           // A YARA rule's section words hold no rule without "rule", nor "rule" without them.
           "<p>Meta: the site's data</p><p>Condition: stable</p>",
           "<p>A rule for $2</p>",
           // Words the page does not draw, or draws apart.
           "<p title=\"detection: x\">text</p>",
           "<!-- rule X { condition: true } --><p>text</p>",
           "alert\u200Btcp",
           "a<b>lert</b>x tcp",
           "alert<b>s</b> tcp",
           "xalert tcp",
           "condition<b>x</b>: rule X",
           "rule X { sha<b>-</b>256 }",
       }) {
    EXPECT_FALSE(may_hold_rules_of(html)) << html;
  }
}

} // namespace
} // namespace cti::extractor
