/*
 * Checks how defanged indicator text is restored and typed, each from a table of cases: refang
 * alone, then classify_ioc_line on one line, then parse_ioc_lines on a whole text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ioc/classify.hpp"

namespace cti::ioc {

// Lets gtest print a ParsedIoc as "(value, type)" in failure messages. It sits in cti::ioc,
// outside the anonymous namespace, where gtest's argument-dependent lookup finds it.
void PrintTo(const ParsedIoc& ioc, std::ostream* os) { *os << "(" << ioc.value << ", " << ioc.type << ")"; }

namespace {

// Markers in upper case ("[DOT]", "HXXP") stay as written, any " at " becomes "@" even in prose,
// and non-breaking and ideographic spaces are trimmed like ASCII blanks.
TEST(Refang, AppliesTheFourteenStepsInOrder) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"hxxps[:]//evil[.]com/path", "https://evil.com/path"}, // steps 1, 8 and 10
      {"hxxp[://]x(.)com", "http://x.com"},                   // "[://]" waits for step 12
      {"  evil[dot]com\t", "evil.com"},
      {"evil dot com", "evil.com"},
      {"1 . 2", "1.2"},
      {"x[/]y", "x/y"},
      {"bob[at]evil.com", "bob@evil.com"},
      {"look at this", "look@this"}, // any " at " joins its neighbours
      {"EVIL[DOT]COM HXXP", "EVIL[DOT]COM HXXP"},
      {"\u00A0hxxps://a[.]b\u3000", "https://a.b"},
  };
  for (const auto& c : cases) {
    // Streaming the input names the failing case in the message.
    EXPECT_EQ(refang(c.input), c.expected) << c.input;
  }
}

// A type after a comma is matched in any case and trusted over the value's shape. An unknown type,
// or a second comma, gives none. A URL holding a comma stays whole. Hex of unusual length
// ("12345") and out-of-range dotted numbers are typed by shape alone.
TEST(ClassifyIocLine, Table) {
  struct Case {
    const char* line;
    std::optional<ParsedIoc> expected;
  };
  const Case cases[] = {
      {"hxxps[:]//evil[.]com/path", ParsedIoc{"https://evil.com/path", "url"}},
      {"evil[dot]com", ParsedIoc{"evil.com", "domain"}},
      {"evil dot com", ParsedIoc{"evil.com", "domain"}},
      {"evil[DOT]com", std::nullopt},
      {"bob[at]evil.com", ParsedIoc{"bob@evil.com", "email"}},
      {"bob at evil.com", ParsedIoc{"bob@evil.com", "email"}},
      {"1.2.3.4,ip", ParsedIoc{"1.2.3.4", "ip"}},
      {"1.2.3.4, IP", ParsedIoc{"1.2.3.4", "ip"}},
      {"1.2.3.4 ,ip", ParsedIoc{"1.2.3.4", "ip"}},
      {"not-a-digest,sha256", ParsedIoc{"not-a-digest", "sha256"}}, // an explicit type is trusted
      {"evil[.]com , DOMAIN", ParsedIoc{"evil.com", "domain"}},
      {"1.2.3.4,foo", std::nullopt},
      {"https://a.example/x,y", ParsedIoc{"https://a.example/x,y", "url"}},
      {"1.2.3.4,bad,ip", std::nullopt},
      {",ip", std::nullopt},
      {"cve-2024-12345", ParsedIoc{"cve-2024-12345", "cve"}},
      {"CVE-2021-44228", ParsedIoc{"CVE-2021-44228", "cve"}},
      {"ftp://files.example.org/pub", ParsedIoc{"ftp://files.example.org/pub", "url"}},
      {"999.999.999.999", ParsedIoc{"999.999.999.999", "ip"}}, // the shape only
      {"EXAMPLE.COM", ParsedIoc{"EXAMPLE.COM", "domain"}},
      {"deadBEEF", ParsedIoc{"deadBEEF", "sha256"}},
      {"12345", ParsedIoc{"12345", "sha256"}},
      {"d41d8cd98f00b204e9800998ecf8427e", ParsedIoc{"d41d8cd98f00b204e9800998ecf8427e", "md5"}},
      {"da39a3ee5e6b4b0d3255bfef95601890afd80709", ParsedIoc{"da39a3ee5e6b4b0d3255bfef95601890afd80709", "sha1"}},
      {"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
       ParsedIoc{"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", "sha256"}},
      {"# 1.2.3.4", std::nullopt},
      {"   # comment", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"just words here", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_ioc_line(c.line), c.expected) << c.line;
  }
}

// Both line-break styles, and a last line without one, must give the same list, with comment,
// blank and junk lines dropped and the repeated IP kept.
TEST(ParseIocLines, KeepsLineOrderAndRepeatsWhateverTheLineBreaks) {
  const std::vector<ParsedIoc> expected = {
      {"1.2.3.4", "ip"}, {"evil.com", "domain"}, {"https://a.b/c", "url"}, {"1.2.3.4", "ip"}};
  EXPECT_EQ(parse_ioc_lines("1.2.3.4\nevil[.]com\n# note\n\nhxxps://a[.]b/c\njunk line\n1.2.3.4\n"), expected);
  EXPECT_EQ(parse_ioc_lines("1.2.3.4\r\nevil[.]com\r\n# note\r\n\r\nhxxps://a[.]b/c\r\njunk line\r\n1.2.3.4"),
            expected);
  EXPECT_TRUE(parse_ioc_lines("# only\n\n   \n").empty());
  EXPECT_TRUE(parse_ioc_lines("").empty());
}

} // namespace
} // namespace cti::ioc
