/*
 * Formats and parses UTC times held as nanosecond TimePoints. Every parser drives one Scanner, a
 * cursor that each helper moves forward past what it reads, so the helpers must be called in text
 * order. Each parser requires the cursor to be at the end of the text, then passes its fields to
 * make_time, which checks the date and the year range and subtracts the offset. parse_datetime
 * trims the text and tries the RFC 3339, ISO 8601 and RFC 2822 readers in turn. The formatters use
 * the date library to split a time into its day and its time of day, then write fixed-width
 * fields.
 */
#include "util/time.hpp"

#include <date/date.h>
#include <fmt/format.h>

namespace cti::time {

// Microseconds are plenty for the times this program takes itself.
std::string duration_text(std::chrono::milliseconds time) {
  // Adds an "s" to every count except 1, so 0 gives "0 milliseconds" and 2 gives "2 hours".
  const auto count = [](long long n, std::string_view unit) {
    return fmt::format("{} {}{}", n, unit, n == 1 ? "" : "s");
  };
  const long long ms = time.count();
  // Tries the units from largest to smallest and takes the first one that divides exactly:
  // 5,400,000 ms is not a whole number of hours, but it is 90 minutes, giving "90 minutes". Zero
  // and negative values fail all three tests and stay in milliseconds.
  if (ms > 0 && ms % 3'600'000 == 0) {
    return count(ms / 3'600'000, "hour");
  }
  if (ms > 0 && ms % 60'000 == 0) {
    return count(ms / 60'000, "minute");
  }
  if (ms > 0 && ms % 1000 == 0) {
    return count(ms / 1000, "second");
  }
  return count(ms, "millisecond");
}

// Truncates the clock to microseconds before it widens to the nanosecond TimePoint, so the three
// lowest nanosecond digits of the result are always zero.
TimePoint now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

std::string format_rfc3339(TimePoint t) {
  // Uses floor rather than a cast, so a time before 1970 still falls on its own day and t - day
  // stays within one day.
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<std::chrono::nanoseconds> hms(t - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  // Milli-, micro- or nanoseconds, whichever writes the fraction exactly.
  if (auto nanos = hms.subseconds().count(); nanos % 1000 != 0) {
    // Any nonzero digit in the last three places needs all nine digits. For example, 123456789 ns
    // writes ".123456789", 123456000 writes ".123456", 500000000 writes ".500", and zero writes no
    // fraction.
    out += fmt::format(".{:09}", nanos);
  } else if (nanos % 1000000 != 0) {
    out += fmt::format(".{:06}", nanos / 1000);
  } else if (nanos != 0) {
    out += fmt::format(".{:03}", nanos / 1000000);
  }
  return out + "+00:00";
}

std::string now_rfc3339() { return format_rfc3339(now()); }

// Checks only the calendar year of the floored day; a time inside the range is returned unchanged
// at nanosecond precision.
std::optional<TimePoint> from_seconds(std::chrono::sys_seconds t) {
  // Within these years a time, give or take a day, fits the nanosecond count.
  const int year = static_cast<int>(date::year_month_day(date::floor<date::days>(t)).year());
  if (year < k_first_year || year > k_last_year) {
    return std::nullopt;
  }
  return TimePoint{t};
}

} // namespace cti::time

namespace cti::time {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// A cursor over the text being parsed.
struct Scanner {
  // The whole text being parsed; the helpers read s[i] and only ever move i forward.
  std::string_view s;
  // Index of the next unread byte; it equals s.size() once everything has been read.
  std::size_t i = 0;

  bool done() const { return i >= s.size(); }
  // Returns '\0' at the end, so callers can compare without bounds checks. A '\0' inside the text
  // looks the same.
  char peek() const { return done() ? '\0' : s[i]; }
  // Consumes `c` only when it is next. On a mismatch the cursor stays put, so callers can try
  // alternatives in turn, such as 'T', then 't', then ' '.
  bool eat(char c) {
    if (peek() == c) {
      ++i;
      return true;
    }
    return false;
  }
  void skip_blanks() {
    while (!done() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) {
      ++i;
    }
  }
  // Exactly `count` digits when `exact`, else 1 to `count`.
  std::optional<int> digits(std::size_t count, bool exact = true) {
    std::size_t n = 0;
    int value = 0;
    // Stops after `count` digits, so "20240" read with count 4 gives 2024 and leaves the 0. The
    // cursor keeps its advance even when too few digits make the result none.
    while (n < count && !done() && s[i] >= '0' && s[i] <= '9') {
      value = value * 10 + (s[i] - '0');
      ++i;
      ++n;
    }
    if (n == 0 || (exact && n != count)) {
      return std::nullopt;
    }
    return value;
  }
  // ASCII letters only; returns an empty view, without moving, when no letter is next.
  std::string_view word() {
    const std::size_t start = i;
    while (!done() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) {
      ++i;
    }
    return s.substr(start, i - start);
  }
};

// Folds case for ASCII letters only; every other byte must match exactly.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.size(); ++k) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[k]) != lower(b[k])) {
      return false;
    }
  }
  return true;
}

// Builds the UTC time from local fields. ymd.ok() rejects dates such as February 30, and the year
// check keeps the nanosecond count in range.
std::optional<TimePoint> make_time(int y, int mo, int d, int h, int mi, int sec, long long nanos, minutes offset) {
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                                 date::day{static_cast<unsigned>(d)}};
  // Second 60 is a leap second; it is read as the last second of the minute.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60 || y < k_first_year || y > k_last_year) {
    return std::nullopt;
  }
  // Seconds are clamped to 59 only after the check, so "23:59:60" becomes 23:59:59 of the same day
  // instead of midnight of the next.
  const auto local = date::sys_days{ymd} + hours{h} + minutes{mi} + seconds{std::min(sec, 59)} + nanoseconds{nanos};
  // Local time minus its offset gives UTC: 10:00 at +02:00 gives 08:00.
  return TimePoint{local - offset};
}

// ".123456789" after the seconds: the nanoseconds, extra digits cut.
std::optional<long long> fraction(Scanner& sc) {
  // No '.' or ',' means there is no fraction; this returns 0 nanoseconds, not none.
  if (!sc.eat('.') && !sc.eat(',')) {
    return 0;
  }
  long long nanos = 0;
  int count = 0;
  while (!sc.done() && sc.peek() >= '0' && sc.peek() <= '9') {
    // Digits after the ninth are consumed but dropped, so ".1234567891" becomes 123456789.
    if (count < 9) {
      nanos = nanos * 10 + (sc.peek() - '0');
    }
    ++count;
    ++sc.i;
  }
  // A separator with no digit after it fails the parse.
  if (count == 0) {
    return std::nullopt;
  }
  // Scales the digits to nanoseconds: ".5" is read as 5 with count 1 and becomes 500000000.
  for (int k = count; k < 9; ++k) {
    nanos *= 10;
  }
  return nanos;
}

// "+hh:mm", and with `loose` also "+hhmm" and "+hh".
std::optional<minutes> numeric_offset(Scanner& sc, bool loose) {
  const char sign = sc.peek();
  if (sign != '+' && sign != '-') {
    return std::nullopt;
  }
  ++sc.i;
  // Hours must be exactly two digits, so "+5:00" fails.
  const auto h = sc.digits(2);
  if (!h) {
    return std::nullopt;
  }
  int m = 0;
  if (sc.eat(':')) {
    const auto mm = sc.digits(2);
    if (!mm) {
      return std::nullopt;
    }
    m = *mm;
  } else if (!loose) {
    return std::nullopt;
  } else if (auto mm = sc.digits(2)) {
    m = *mm;
  }
  // Accepts offsets up to 23:59 either way; the sign was checked first and is applied at the end.
  if (*h > 23 || m > 59) {
    return std::nullopt;
  }
  const minutes total{*h * 60 + m};
  return sign == '-' ? -total : total;
}

std::optional<int> month_number(std::string_view name) {
  static constexpr std::string_view k_months[] = {"january",   "february", "march",    "april",
                                                  "may",       "june",     "july",     "august",
                                                  "september", "october",  "november", "december"};
  for (int k = 0; k < 12; ++k) {
    // Accepts the full name or exactly its first three letters in any case, plus "sept". So "Sep",
    // "sept" and "SEPTEMBER" all give 9, while a prefix such as "Janu" fails.
    if (iequal(name, k_months[k]) || (name.size() >= 3 && iequal(name, k_months[k].substr(0, 3))) ||
        (k == 8 && iequal(name, "sept"))) {
      return k + 1;
    }
  }
  return std::nullopt;
}

// Looks the name up, ignoring case, in a fixed table of offsets in minutes, which make_time
// subtracts from local time. A name not in the table gives none.
std::optional<minutes> zone_offset(std::string_view name) {
  struct Zone {
    std::string_view name;
    int minutes;
  };
  static constexpr Zone k_zones[] = {
      {"UT", 0},      {"UTC", 0},    {"GMT", 0},    {"Z", 0},      {"WET", 0},    {"EST", -300}, {"EDT", -240},
      {"CST", -360},  {"CDT", -300}, {"MST", -420}, {"MDT", -360}, {"PST", -480}, {"PDT", -420}, {"AKST", -540},
      {"AKDT", -480}, {"HST", -600}, {"AST", -240}, {"ADT", -180}, {"BST", 60},   {"IST", 330},  {"CET", 60},
      {"CEST", 120},  {"MET", 60},   {"MEST", 120}, {"WEST", 60},  {"EET", 120},  {"EEST", 180}, {"MSK", 180},
      {"JST", 540},   {"KST", 540},  {"HKT", 480},  {"SGT", 480},  {"AWST", 480}, {"ACST", 570}, {"AEST", 600},
      {"AEDT", 660},  {"NZST", 720}, {"NZDT", 780},
  };
  for (const auto& zone : k_zones) {
    if (iequal(name, zone.name)) {
      return minutes{zone.minutes};
    }
  }
  // Military single letters other than Z: RFC 2822 says their sign was muddled, so they mean -0000.
  return std::nullopt;
}

// Date "YYYY-MM-DD" at the scanner.
bool iso_date(Scanner& sc, int& y, int& mo, int& d) {
  // Requires exactly four, two and two digits with '-' between them. The range of each value is
  // left to make_time. The outputs are written only after all three are read.
  const auto year = sc.digits(4);
  if (!year || !sc.eat('-')) {
    return false;
  }
  const auto month = sc.digits(2);
  if (!month || !sc.eat('-')) {
    return false;
  }
  const auto day = sc.digits(2);
  if (!day) {
    return false;
  }
  y = *year;
  mo = *month;
  d = *day;
  return true;
}

} // namespace

// The strict form: seconds and an offset are required, the offset must be 'Z', 'z' or +hh:mm, and
// nothing may follow it.
std::optional<TimePoint> parse_rfc3339(std::string_view text) {
  Scanner sc{text};
  int y = 0;
  int mo = 0;
  int d = 0;
  if (!iso_date(sc, y, mo, d)) {
    return std::nullopt;
  }
  if (!sc.eat('T') && !sc.eat('t') && !sc.eat(' ')) {
    return std::nullopt;
  }
  const auto h = sc.digits(2);
  if (!h || !sc.eat(':')) {
    return std::nullopt;
  }
  const auto mi = sc.digits(2);
  if (!mi || !sc.eat(':')) {
    return std::nullopt;
  }
  const auto sec = sc.digits(2);
  // The fraction is read only once the seconds are; if either is missing, the parse fails.
  const auto nanos = sec ? fraction(sc) : std::nullopt;
  if (!nanos) {
    return std::nullopt;
  }
  std::optional<minutes> offset;
  if (sc.eat('Z') || sc.eat('z')) {
    offset = minutes{0};
  } else {
    offset = numeric_offset(sc, false);
  }
  // Trailing text such as a blank after "Z" fails, because the cursor must be at the end.
  if (!offset || !sc.done()) {
    return std::nullopt;
  }
  return make_time(y, mo, d, *h, *mi, *sec, *nanos, *offset);
}

std::optional<TimePoint> parse_iso8601(std::string_view text) {
  Scanner sc{text};
  int y = 0;
  int mo = 0;
  int d = 0;
  if (!iso_date(sc, y, mo, d)) {
    return std::nullopt;
  }
  // A date on its own is midnight UTC.
  if (sc.done()) {
    return make_time(y, mo, d, 0, 0, 0, 0, minutes{0});
  }
  if (!sc.eat('T') && !sc.eat('t') && !sc.eat(' ')) {
    return std::nullopt;
  }
  const auto h = sc.digits(2);
  if (!h || !sc.eat(':')) {
    return std::nullopt;
  }
  const auto mi = sc.digits(2);
  if (!mi) {
    return std::nullopt;
  }
  int sec = 0;
  long long nanos = 0;
  // Seconds are optional; without them sec and nanos stay 0, so "2024-05-01T08:30" is 08:30:00.
  if (sc.eat(':')) {
    const auto s = sc.digits(2);
    const auto f = s ? fraction(sc) : std::nullopt;
    if (!f) {
      return std::nullopt;
    }
    sec = *s;
    nanos = *f;
  }
  // Blanks are allowed before the zone, as in "08:30 +02:00".
  sc.skip_blanks();
  // Starts at UTC, so a text that ends after the time keeps offset 0.
  std::optional<minutes> offset = minutes{0};
  if (sc.eat('Z') || sc.eat('z')) {
    offset = minutes{0};
  } else if (!sc.done()) {
    offset = numeric_offset(sc, true);
  }
  if (!offset || !sc.done()) {
    return std::nullopt;
  }
  return make_time(y, mo, d, *h, *mi, sec, nanos, *offset);
}

std::optional<TimePoint> parse_rfc2822(std::string_view text) {
  Scanner sc{text};
  sc.skip_blanks();
  // Optional weekday ("Tue," or "Tuesday,"), ignored whatever it says.
  const std::size_t start = sc.i;
  // A word followed by a comma is a weekday and is skipped. A word without a comma is not a
  // weekday, so the cursor returns to `start` and the day digits that must come next fail on the
  // word.
  if (!sc.word().empty()) {
    sc.skip_blanks();
    if (!sc.eat(',')) {
      sc.i = start;
    }
    sc.skip_blanks();
  }
  // The day may be one or two digits.
  const auto d = sc.digits(2, false);
  if (!d) {
    return std::nullopt;
  }
  sc.skip_blanks();
  // The dashes are optional, so "01-May-2024" parses as well as "01 May 2024".
  sc.eat('-');
  const auto mo = month_number(sc.word());
  if (!mo) {
    return std::nullopt;
  }
  // Skips a dot after an abbreviated month, as in "Sept.".
  sc.eat('.');
  sc.skip_blanks();
  sc.eat('-');
  const std::size_t year_start = sc.i;
  // Reads one to four digits; how many were read decides the century below.
  auto y = sc.digits(4, false);
  if (!y) {
    return std::nullopt;
  }
  const std::size_t year_digits = sc.i - year_start;
  // Two-digit years below 50 are in the 2000s ("24" is 2024, "99" is 1999). Three digits add 1900,
  // so "124" is 2024. One or four digits are kept as read.
  if (year_digits == 2) {
    *y += *y < 50 ? 2000 : 1900;
  } else if (year_digits == 3) {
    *y += 1900;
  }
  sc.skip_blanks();
  int h = 0;
  int mi = 0;
  int sec = 0;
  // The time is optional, so "1 May 2024" alone is midnight UTC. Anything after the year must
  // begin with the hours.
  if (!sc.done()) {
    // Hours may be one or two digits; minutes and seconds must be exactly two.
    const auto hh = sc.digits(2, false);
    if (!hh || !sc.eat(':')) {
      return std::nullopt;
    }
    const auto mm = sc.digits(2);
    if (!mm) {
      return std::nullopt;
    }
    h = *hh;
    mi = *mm;
    if (sc.eat(':')) {
      const auto ss = sc.digits(2);
      if (!ss) {
        return std::nullopt;
      }
      sec = *ss;
      // The fraction is checked for its form and then dropped; make_time receives 0 nanoseconds.
      if (!fraction(sc)) {
        return std::nullopt;
      }
    }
  }
  sc.skip_blanks();
  minutes offset{0};
  if (sc.peek() == '+' || sc.peek() == '-') {
    const auto numeric = numeric_offset(sc, true);
    if (!numeric) {
      return std::nullopt;
    }
    offset = *numeric;
  } else if (const auto name = sc.word(); !name.empty()) {
    // A name missing from the table counts as UTC instead of failing the parse.
    offset = zone_offset(name).value_or(minutes{0});
    // "GMT+2" and "UTC-05:00" carry an offset after the name.
    if (sc.peek() == '+' || sc.peek() == '-') {
      const auto numeric = numeric_offset(sc, true);
      if (!numeric) {
        return std::nullopt;
      }
      // The number is added to the offset of the zone name, not substituted for it.
      offset += *numeric;
    }
  }
  sc.skip_blanks();
  // A trailing comment such as "(PST)" is allowed.
  if (sc.eat('(')) {
    // Skips to the first ')', so nested parentheses are not matched. A '(' with no ')' fails.
    while (!sc.done() && sc.peek() != ')') {
      ++sc.i;
    }
    if (!sc.eat(')')) {
      return std::nullopt;
    }
    sc.skip_blanks();
  }
  if (!sc.done()) {
    return std::nullopt;
  }
  return make_time(*y, *mo, *d, h, mi, sec, 0, offset);
}

// Trims ASCII blanks only, then returns the result of the first reader that succeeds.
std::optional<TimePoint> parse_datetime(std::string_view text) {
  while (!text.empty() &&
         (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  if (auto t = parse_rfc3339(text)) {
    return t;
  }
  if (auto t = parse_iso8601(text)) {
    return t;
  }
  return parse_rfc2822(text);
}

} // namespace cti::time

namespace cti::time {

namespace {

// Skips only the space character, not tabs or line breaks, unlike Scanner::skip_blanks.
void skip_spaces(Scanner& sc) {
  while (sc.peek() == ' ') {
    ++sc.i;
  }
}

// `sep` with any number of blanks on either side.
bool spaced(Scanner& sc, char sep) {
  skip_spaces(sc);
  const bool found = sc.eat(sep);
  skip_spaces(sc);
  return found;
}

} // namespace

// Each field is read only if the one before it was. A missing field makes every later one none,
// which is checked once at d and once at nanos.
std::optional<TimePoint> parse_rfc3339_relaxed(std::string_view text) {
  Scanner sc{text};
  const auto y = sc.digits(4);
  const auto mo = y && spaced(sc, '-') ? sc.digits(2) : std::nullopt;
  const auto d = mo && spaced(sc, '-') ? sc.digits(2) : std::nullopt;
  if (!d) {
    return std::nullopt;
  }
  // The date-time separator: "T", "t" or at least one blank.
  const std::size_t before = sc.i;
  skip_spaces(sc);
  // Passes when a 'T' or 't' was eaten, or when the cursor moved over spaces. Spaces followed by
  // 'T' also pass.
  if (!sc.eat('T') && !sc.eat('t') && sc.i == before) {
    return std::nullopt;
  }
  const auto h = sc.digits(2);
  const auto mi = h && spaced(sc, ':') ? sc.digits(2) : std::nullopt;
  const auto sec = mi && spaced(sc, ':') ? sc.digits(2) : std::nullopt;
  const auto nanos = sec ? fraction(sc) : std::nullopt;
  if (!nanos) {
    return std::nullopt;
  }
  skip_spaces(sc);
  std::optional<minutes> offset;
  if (sc.eat('Z') || sc.eat('z')) {
    offset = minutes{0};
  } else if (sc.peek() == '+' || sc.peek() == '-') {
    // "+hh:mm" or "+hhmm": two digits for the minutes are required.
    const std::size_t sign_at = sc.i;
    offset = numeric_offset(sc, true);
    // Counts the bytes after the sign: "+0530" is 4 and "+05:30" is 5. So "+05" is rejected even
    // though numeric_offset accepted it.
    const std::size_t digits = sc.i - sign_at - 1;
    if (digits != 4 && digits != 5) {
      offset.reset();
    }
  } else if (iequal(sc.word(), "UTC")) {
    offset = minutes{0};
  }
  skip_spaces(sc);
  if (!offset || !sc.done()) {
    return std::nullopt;
  }
  return make_time(*y, *mo, *d, *h, *mi, *sec, *nanos, *offset);
}

std::string format_utc_seconds(TimePoint t) {
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd(day);
  // Floors to whole seconds before splitting, so 08:30:59.999 writes 08:30:59.
  const date::hh_mm_ss<std::chrono::seconds> hms(date::floor<std::chrono::seconds>(t - day));
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

} // namespace cti::time
