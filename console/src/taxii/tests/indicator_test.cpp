/*
 * Checks the helpers that turn a stored IOC into a STIX indicator: formatting and reading
 * timestamps, building a pattern for each IOC type, name-based ids, the hand-written indicator
 * JSON and its string escaping. The tests build on each other, so later cases compare against
 * stix_timestamp and indicator_id output rather than literal text.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "taxii/indicator.hpp"

namespace cti::taxii {
namespace {

using namespace std::chrono;

// Builds an exact UTC time from a calendar day plus an offset from midnight; with no offset it is
// midnight of that day.
time::TimePoint at(sys_days day, microseconds since_midnight = {}) { return time::TimePoint(day) + since_midnight; }

TEST(StixTimestamp, UtcWithMillisecondsAndZ) {
  EXPECT_EQ(stix_timestamp(at(2024y / 3 / 5, 10h + 20min + 30s)), "2024-03-05T10:20:30.000Z");
  // Microseconds are cut, not rounded: 1.123999 s prints as .123.
  EXPECT_EQ(stix_timestamp(at(2024y / 3 / 5, 1s + 123999us)), "2024-03-05T00:00:01.123Z");
  EXPECT_EQ(stix_timestamp(at(1970y / 1 / 1)), "1970-01-01T00:00:00.000Z");
}

TEST(ReadStoredTime, RfcThreeThreeThreeNineOrTheDatabaseForm) {
  struct Case {
    const char* text;
    std::optional<std::string> read; // as a STIX timestamp
  };
  // Offsets are folded into UTC, so 10:20:30+02:00 reads as 08:20:30Z. Fractions are kept to
  // milliseconds, and the space-separated form with no zone reads as UTC. A date alone, a time
  // without seconds or a T form without a zone are all refused.
  const Case cases[] = {
      {"2024-03-05T10:20:30+02:00", "2024-03-05T08:20:30.000Z"},
      {"2024-03-05T10:20:30.5Z", "2024-03-05T10:20:30.500Z"},
      {"2024-03-05T10:20:30.123456-01:30", "2024-03-05T11:50:30.123Z"},
      {"2024-03-05 10:20:30", "2024-03-05T10:20:30.000Z"},
      {"2024-03-05", std::nullopt},
      {"2024-03-05 10:20", std::nullopt},
      {"2024-03-05T10:20:30", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = read_stored_time(c.text);
    // Passing a read time through stix_timestamp puts success and refusal into one optional string
    // that EXPECT_EQ can compare.
    EXPECT_EQ(read ? std::optional<std::string>(stix_timestamp(*read)) : std::nullopt, c.read) << c.text;
  }
}

TEST(StixPattern, OnePatternPerTypeWithTheValueEscaped) {
  struct Case {
    const char* type;
    const char* value;
    std::optional<std::string> pattern;
  };
  // Types match case-sensitively, so "IP" is refused. The ip type picks ipv4 or ipv6 from the
  // value's form. The url case shows that a quote and a backslash each get a backslash before
  // them. The SHA hash names are quoted because they hold a dash.
  const Case cases[] = {
      {"ip", "1.2.3.4", "[ipv4-addr:value = '1.2.3.4']"},
      {"ip", "2001:db8::1", "[ipv6-addr:value = '2001:db8::1']"},
      {"domain", "evil.example", "[domain-name:value = 'evil.example']"},
      {"url", R"(http://x.example/it's\a)", R"([url:value = 'http://x.example/it\'s\\a'])"},
      {"md5", "d41d8cd98f00b204e9800998ecf8427e", "[file:hashes.MD5 = 'd41d8cd98f00b204e9800998ecf8427e']"},
      {"sha1", "da39", "[file:hashes.'SHA-1' = 'da39']"},
      {"sha256", "e3b0", "[file:hashes.'SHA-256' = 'e3b0']"},
      {"email", "a@b.example", "[email-addr:value = 'a@b.example']"},
      {"cve", "CVE-2024-0001", "[vulnerability:name = 'CVE-2024-0001']"},
      {"other", "x", std::nullopt},
      {"IP", "1.2.3.4", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stix_pattern(c.type, c.value), c.pattern) << c.type << " " << c.value;
  }
}

TEST(IndicatorId, NameBasedAndStable) {
  // A published example of the DNS name space.
  constexpr std::array<unsigned char, 16> k_dns{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                                0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  // Checks the name-based UUID against a fixed vector before indicator ids rely on it.
  EXPECT_EQ(uuid_v5(k_dns, "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
  EXPECT_EQ(indicator_id("ip", "1.2.3.4"), "indicator--7d95ccc6-0593-5add-902b-f6939c9d7cbe");
  EXPECT_EQ(indicator_id("ip", "2001:db8::1"), "indicator--8113c25d-9f9a-53e7-af22-63816424069a");
  // The type is part of the hashed name, so one value under two types gives two ids.
  EXPECT_NE(indicator_id("domain", "1.2.3.4"), indicator_id("ip", "1.2.3.4"));
}

TEST(IocToStixIndicator, KeysInOrderAndTimesInStixForm) {
  const auto now = at(2025y / 1 / 2, 3h + 4min + 5s + 678000us);
  // The value holds a quote and a newline, so the pattern needs JSON escaping inside its string.
  // valid_from comes from the third argument, while created and modified both come from now.
  const auto indicator = ioc_to_stix_indicator("url", "http://x.example/\"q\"\n", at(2024y / 3 / 5), now);
  ASSERT_TRUE(indicator);
  EXPECT_EQ(*indicator, R"({"created":"2025-01-02T03:04:05.678Z","id":")" +
                            indicator_id("url", "http://x.example/\"q\"\n") +
                            R"(","labels":["malicious-activity"],"modified":"2025-01-02T03:04:05.678Z",)"
                            R"("pattern":"[url:value = 'http://x.example/\"q\"\n']","pattern_type":"stix",)"
                            R"("spec_version":"2.1","type":"indicator","valid_from":"2024-03-05T00:00:00.000Z"})");
  // The hand-written text is what a JSON library writes for the same object.
  EXPECT_EQ(nlohmann::json::parse(*indicator).dump(), *indicator);
  // A type that has no pattern gives no indicator at all.
  EXPECT_FALSE(ioc_to_stix_indicator("other", "x", now, now));
}

TEST(AppendJsonString, EscapesAndMendsText) {
  std::string out;
  // Nine bytes: a quote, a backslash, 0x01, a tab and an invalid 0xff byte. The first four are
  // escaped, and 0xff becomes the UTF-8 replacement character.
  append_json_string(out, std::string_view("a\"b\\c\x01\td\xff", 9));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\u0001\\td\xEF\xBF\xBD\"");
}

} // namespace
} // namespace cti::taxii
