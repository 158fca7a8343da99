/*
 * Tests formatting times as RFC 3339 and the three parsers that read them. parse_datetime takes
 * RFC 3339, common ISO 8601 forms and RFC 2822 from feeds. parse_rfc3339 takes only full RFC 3339.
 * parse_rfc3339_relaxed takes loose spacing and case but needs an offset. Every parse yields a UTC
 * TimePoint, shown through format_rfc3339 or format_utc_seconds.
 */
#include <gtest/gtest.h>

#include "util/time.hpp"

namespace cti::time {
namespace {

// The fraction uses the fewest of 3, 6 or 9 digits that show the time exactly: 250 ms gives .250,
// 120 µs gives .000120 and 1 ns gives nine digits. A whole second has none.
TEST(Rfc3339, UsesNumericOffsetAndTheShortestExactFraction) {
  using namespace std::chrono;
  const auto base = sys_days{year{2024} / March / 5} + hours{8} + minutes{20} + seconds{30};
  EXPECT_EQ(format_rfc3339(time_point_cast<microseconds>(base)), "2024-03-05T08:20:30+00:00");
  EXPECT_EQ(format_rfc3339(base + milliseconds{250}), "2024-03-05T08:20:30.250+00:00");
  EXPECT_EQ(format_rfc3339(base + microseconds{120}), "2024-03-05T08:20:30.000120+00:00");
  EXPECT_EQ(format_rfc3339(base + microseconds{1}), "2024-03-05T08:20:30.000001+00:00");
  EXPECT_EQ(format_rfc3339(base + nanoseconds{123456789}), "2024-03-05T08:20:30.123456789+00:00");
  EXPECT_EQ(format_rfc3339(base + nanoseconds{1}), "2024-03-05T08:20:30.000000001+00:00");
}

} // namespace
} // namespace cti::time

namespace cti::time {
namespace {

// Shows a failed parse as "none" so every case compares as text.
std::string parsed(std::optional<TimePoint> t) { return t ? format_rfc3339(*t) : "none"; }

// The cases pin several rules. Fractions beyond nine digits are cut off, and a leap second 60
// reads as 59. Two-digit years 24 and 99 read as 2024 and 1999. A zone that is unknown or absent
// reads as UTC. Text dated 1678 or 2261 is read even when its offset moves it into 1677 or 2262,
// while text dated 1677, 2262 or 9999 is refused.
TEST(ParseDatetime, ReadsTheFormsFeedsUse) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      // RFC 3339
      {"2024-05-01T08:30:00Z", "2024-05-01T08:30:00+00:00"},
      {"2024-05-01t10:30:00.123456789+02:00", "2024-05-01T08:30:00.123456789+00:00"},
      {"2024-05-01T10:30:00.1234567891Z", "2024-05-01T10:30:00.123456789+00:00"},
      {"1678-01-01T00:00:00+01:00", "1677-12-31T23:00:00+00:00"},
      {"2261-12-31T23:59:59.999999999-01:00", "2262-01-01T00:59:59.999999999+00:00"},
      {"2024-05-01 08:30:00-05:30", "2024-05-01T14:00:00+00:00"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59+00:00"},
      // ISO 8601 forms
      {"2024-05-01", "2024-05-01T00:00:00+00:00"},
      {"2024-05-01T08:30", "2024-05-01T08:30:00+00:00"},
      {"2024-05-01T08:30:15", "2024-05-01T08:30:15+00:00"},
      {"2024-05-01T08:30:15+0200", "2024-05-01T06:30:15+00:00"},
      {"2024-05-01T08:30:15+02", "2024-05-01T06:30:15+00:00"},
      {"  2024-05-01T08:30:15.5Z\n", "2024-05-01T08:30:15.500+00:00"},
      // RFC 2822
      {"Wed, 01 May 2024 08:30:00 GMT", "2024-05-01T08:30:00+00:00"},
      {"Wed, 1 May 2024 08:30:00 +0200", "2024-05-01T06:30:00+00:00"},
      {"01 May 2024 08:30 EST", "2024-05-01T13:30:00+00:00"},
      {"Wednesday, 01 May 2024 08:30:00 PDT", "2024-05-01T15:30:00+00:00"},
      {"Wed, 01 may 24 08:30:00 UT", "2024-05-01T08:30:00+00:00"},
      {"Wed, 01 September 2024 08:30:00 CEST", "2024-09-01T06:30:00+00:00"},
      {"Wed, 01 Sept 2024 08:30:00 +00:00", "2024-09-01T08:30:00+00:00"},
      {"Wed, 01 May 2024 08:30:00 -0000 (UTC)", "2024-05-01T08:30:00+00:00"},
      {"Wed, 01 May 2024 08:30:00 XYZ", "2024-05-01T08:30:00+00:00"},
      {"Wed, 01 May 2024 08:30:00", "2024-05-01T08:30:00+00:00"},
      {"Wed, 01 May 2024", "2024-05-01T00:00:00+00:00"},
      {"Wed, 01 May 99 08:30:00 GMT", "1999-05-01T08:30:00+00:00"},
      {"Wed, 01 May 2024 08:30:00 GMT+0100", "2024-05-01T07:30:00+00:00"},
      // Not dates
      {"", "none"},
      {"yesterday", "none"},
      {"2024-13-01T00:00:00Z", "none"},
      {"2024-02-30", "none"},
      {"Wed, 32 May 2024 08:30:00 GMT", "none"},
      {"Wed, 01 Foo 2024 08:30:00 GMT", "none"},
      {"Wed, 01 May 2024 25:30:00 GMT", "none"},
      {"2024-05-01T08:30:00Z trailing", "none"},
      // Beyond the years a time can count
      {"1677-12-31T23:59:59Z", "none"},
      {"2262-01-01T00:00:00Z", "none"},
      {"Fri, 31 Dec 9999 23:59:59 GMT", "none"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parsed(parse_datetime(text)), expected) << text;
  }
}

// The strict parser needs seconds and a zone, and an offset written with a colon.
TEST(ParseRfc3339, RefusesFormsRfc3339DoesNotHave) {
  EXPECT_TRUE(parse_rfc3339("2024-05-01T08:30:00+00:00"));
  EXPECT_FALSE(parse_rfc3339("2024-05-01T08:30:00"));      // no zone
  EXPECT_FALSE(parse_rfc3339("2024-05-01T08:30Z"));        // no seconds
  EXPECT_FALSE(parse_rfc3339("2024-05-01T08:30:00+0000")); // offset without colon
  EXPECT_FALSE(parse_rfc3339("Wed, 01 May 2024 08:30:00 GMT"));
}

} // namespace
} // namespace cti::time

namespace cti::time {
namespace {

// Spaces around separators, lower-case "t" and "z", "utc" and offsets without a colon are
// accepted, and trailing spaces are too, but a leading space is not. The output keeps whole
// seconds in UTC, so .75 is dropped.
TEST(Rfc3339Relaxed, ReadsLenientFormsAndWritesWholeSecondsInUtc) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01 12:00:00Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01t12:00:00z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00.75Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00 utc", "2024-05-01T12:00:00Z"},
      {"2024 - 05 - 01 12 : 00 : 00  Z  ", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00-0130", "2024-05-01T13:30:00Z"},
      {"2024-05-01T00:30:00+01:00", "2024-04-30T23:30:00Z"},
      // Not accepted: no offset (the database's own form), a bare hour offset, trailing text.
      {"2024-05-01 12:00:00", "none"},
      {"2024-05-01T12:00:00+02", "none"},
      {"2024-05-01T12:00:00Z x", "none"},
      {"2024-05-01T12:00Z", "none"},
      {"2024-05-01", "none"},
      {" 2024-05-01T12:00:00Z", "none"},
      {"", "none"},
  };
  for (const auto& c : cases) {
    const auto t = parse_rfc3339_relaxed(c.text);
    EXPECT_EQ(t ? format_utc_seconds(*t) : "none", c.expected) << c.text;
  }
}

} // namespace
} // namespace cti::time
