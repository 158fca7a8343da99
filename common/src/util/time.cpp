#include "util/time.hpp"

#include <date/date.h>
#include <fmt/format.h>

namespace cti::time {

TimePoint now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

std::string format_rfc3339(TimePoint t) {
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<std::chrono::microseconds> hms(t - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (auto micros = hms.subseconds().count(); micros != 0) {
    std::string fraction = fmt::format("{:06}", micros);
    while (fraction.back() == '0') {
      fraction.pop_back();
    }
    out += "." + fraction;
  }
  return out + "+00:00";
}

std::string now_rfc3339() { return format_rfc3339(now()); }

} // namespace cti::time
