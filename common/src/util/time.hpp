#pragma once

#include <chrono>
#include <string>

namespace cti::time {

using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

// The current UTC time.
TimePoint now();

// RFC 3339 in UTC with the offset "+00:00" (never "Z"); fractional seconds only when the time
// has them, with as many digits as needed (up to 6).
std::string format_rfc3339(TimePoint t);

// format_rfc3339(now()).
std::string now_rfc3339();

} // namespace cti::time
