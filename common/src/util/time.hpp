#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace cti::time {

// A UTC time to the nanosecond, as feeds may write it. The count covers the years 1678 to
// 2261; the readers below give none for a time outside them.
using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;
inline constexpr int k_first_year = 1678;
inline constexpr int k_last_year = 2261;

// The current UTC time, to the microsecond.
TimePoint now();

// `time` in its largest whole unit, for messages: "2 hours", "1 minute", "30 seconds" or
// "500 milliseconds".
std::string duration_text(std::chrono::milliseconds time);

// `t` as a TimePoint; none when its year is outside k_first_year to k_last_year.
std::optional<TimePoint> from_seconds(std::chrono::sys_seconds t);

// RFC 3339 in UTC with the offset "+00:00" (never "Z"); fractional seconds only when the time
// has them, with 3, 6 or 9 digits, as few as write the fraction exactly.
std::string format_rfc3339(TimePoint t);

// format_rfc3339(now()).
std::string now_rfc3339();

// RFC 3339 date-time ("2024-05-01T08:30:00Z", "2024-05-01t08:30:00.5+02:00", a blank in place of
// the "T"); fractions beyond nanoseconds are cut. None when `text` is anything else.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

// RFC 2822 date-time as feeds write it: optional weekday, day, month name (full or short, any
// case), two- or four-digit year, hours:minutes[:seconds], and a numeric offset or a zone name
// (UT, GMT, UTC, Z, the US zones, military letters and a few common others). A missing or unknown
// zone counts as UTC.
std::optional<TimePoint> parse_rfc2822(std::string_view text);

// The usual ISO 8601 forms: a date alone ("2024-05-01"), or a date and time with "T" or a blank,
// minutes or seconds precision, an optional fraction, and "Z", +hh:mm, +hhmm, +hh or no zone (UTC).
std::optional<TimePoint> parse_iso8601(std::string_view text);

// Any of the forms above, surrounding white space ignored.
std::optional<TimePoint> parse_datetime(std::string_view text);

// A lenient RFC 3339 date-time: "T", "t" or a blank between date and time, blanks allowed around
// every "-" and ":" and before the offset, an optional fraction of a second, and an offset that is
// "Z" (either case), "UTC" (any case) or +hh:mm / +hhmm. The offset is required; only blanks may
// follow it. None for anything else.
std::optional<TimePoint> parse_rfc3339_relaxed(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; a fraction of a second is dropped.
std::string format_utc_seconds(TimePoint t);

} // namespace cti::time
