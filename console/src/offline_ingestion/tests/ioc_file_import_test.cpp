/*
 * Tests the text side of the IOC file import: how a value's type is guessed, how values are
 * trimmed and lower-cased, how quotes are peeled, and how a whole text is read in plain or CSV
 * mode. Each case table pairs an input with its exact result.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "offline_ingestion/ioc_file_import.hpp"

namespace cti::offline_ingestion {
namespace {

TEST(GuessIocType, TakesTheFirstRuleThatHolds) {
  const struct {
    std::string value;
    std::optional<std::string_view> expected;
  } cases[] = {
      {"CVE-2021-44228", "cve"},
      {" cve-2021-44228 ", "cve"},
      {"CVE-", "cve"},
      {"Cve-2021-44228", std::nullopt},
      {std::string(64, 'A'), "sha256"},
      {std::string(40, 'f'), "sha1"},
      {std::string(32, '0'), "md5"},
      {std::string(50, 'a'), std::nullopt},
      {std::string(31, 'a') + "g", std::nullopt},
      {"http://", "url"},
      {"https://x.example/a", "url"},
      {"HTTPS://x.example/a", std::nullopt},
      {"hxxp://evil.example/a", std::nullopt},
      {"1.2.3.4", "ip"},
      {"01.002.3.4", "ip"},
      {"255.255.255.255", "ip"},
      {"1.2.3.999", "domain"},
      {"1.2.3.4.", "domain"},
      {"1.2.3.0004", "domain"},
      {"evil[.]example", "domain"},
      {"a b.example", std::nullopt},
      {"User@Example.COM", "email"},
      {"user@host", std::nullopt},
      {"plain", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guess_ioc_type(c.value), c.expected) << c.value;
  }
}

// Only ASCII letters are lowered, so the É of "ÉVIL.com" stays; a type written "SHA256" is not one
// of the case-free types.
TEST(NormalizeIocValue, TrimsAndLowerCasesOnlyCaseFreeTypes) {
  const struct {
    std::string type;
    std::string value;
    std::string expected;
  } cases[] = {
      {"md5", " ABCDEF ", "abcdef"},
      {"sha1", "AB", "ab"},
      {"sha256", "AB", "ab"},
      {"domain", "Evil.COM", "evil.com"},
      {"email", "A@B.C", "a@b.c"},
      {"ip", " 1.2.3.4\t", "1.2.3.4"},
      {"url", "http://X/Y", "http://X/Y"},
      {"cve", "cve-1", "cve-1"},
      {"other", "AB", "AB"},
      {"SHA256", "AB", "AB"}, // the type is compared as written
      {"domain", "ÉVIL.com", "Évil.com"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_ioc_value(c.type, c.value), c.expected) << c.type << " " << c.value;
  }
}

// Double quotes go first, so single quotes inside them are reached but double quotes inside single
// ones stay. The two ends are stripped separately, so two leading quotes with no closing one still
// go.
TEST(Unquote, StripsOuterDoubleThenSingleQuotes) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"\"a\"", "a"}, {"'a'", "a"},   {"\"'a'\"", "a"}, {"'\"a\"'", "\"a\""},
      {"\"\"a", "a"}, {"a'b", "a'b"}, {"\"\"", ""},     {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unquote(c.text), c.expected) << c.text;
  }
}

using Entries = std::vector<IocEntry>;

// In plain mode each value is trimmed, unquoted, guessed and normalized. A line left empty after
// unquoting yields nothing, and a value no rule fits gets type "other".
TEST(ParseIocText, PlainModeGuessesEachLine) {
  const struct {
    std::string text;
    Entries expected;
  } cases[] = {
      {"", {}},
      {"\n  \r\n\t\n", {}},
      {"1.2.3.4\r\n# note\n  ; x\n", {{"ip", "1.2.3.4"}, {"other", "; x"}}},
      {"  #indented\n\"evil.COM\"\n'" + std::string(64, 'A') + "'\n",
       {{"domain", "evil.com"}, {"sha256", std::string(64, 'a')}}},
      // No comma on the first value line: a later comma is part of the value.
      {"1.2.3.4\n1.2.3.4,ip", {{"ip", "1.2.3.4"}, {"domain", "1.2.3.4,ip"}}},
      {"\"\"\n''\nUser@Mail.Example\nuser@host\n", {{"email", "user@mail.example"}, {"other", "user@host"}}},
      {"hxxp://evil[.]example/x\nevil[.]example\n",
       {{"other", "hxxp://evil[.]example/x"}, {"domain", "evil[.]example"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ioc_text(c.text), c.expected) << c.text;
  }
}

// The type column is kept as written and an empty one is guessed. Values are trimmed and unquoted,
// and an empty value yields nothing. A line without a comma is read as a plain value with no "#"
// comment rule. The header is skipped, in any case, only on the first line. Because "SHA256" is
// not a case-free type, its hash keeps its capitals.
TEST(ParseIocText, CsvModeTakesTypeAndValueColumns) {
  const struct {
    std::string text;
    Entries expected;
  } cases[] = {
      {"ip,1.2.3.4\n1.2.3.4,ip\n,evil.example\n", {{"ip", "1.2.3.4"}, {"1.2.3.4", "ip"}, {"domain", "evil.example"}}},
      {"SHA256 , " + std::string(64, 'A') + " ,extra\n", {{"SHA256", std::string(64, 'A')}}},
      {"Type,VALUE,notes\nip,1.2.3.4\n\n", {{"ip", "1.2.3.4"}}},
      {"\ntype,value\nip,1.2.3.4\n", {{"type", "value"}, {"ip", "1.2.3.4"}}},
      {"a,b\n# note\n\"evil.example\"\n", {{"a", "b"}, {"other", "# note"}, {"domain", "evil.example"}}},
      {"ip,\"'1.2.3.4'\"\nip,\"\"\nip,\n", {{"ip", "1.2.3.4"}}},
      {"ip,\"1.2,3.4\"\n", {{"ip", "1.2"}}}, // no quoting: every comma splits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ioc_text(c.text), c.expected) << c.text;
  }
}

} // namespace
} // namespace cti::offline_ingestion
