#include <gtest/gtest.h>

#include "util/time.hpp"

namespace cti::time {
namespace {

TEST(Rfc3339, UsesNumericOffsetAndTrimsFraction) {
  using namespace std::chrono;
  const auto base = sys_days{year{2024} / March / 5} + hours{8} + minutes{20} + seconds{30};
  EXPECT_EQ(format_rfc3339(time_point_cast<microseconds>(base)), "2024-03-05T08:20:30+00:00");
  EXPECT_EQ(format_rfc3339(base + milliseconds{250}), "2024-03-05T08:20:30.25+00:00");
  EXPECT_EQ(format_rfc3339(base + microseconds{1}), "2024-03-05T08:20:30.000001+00:00");
}

} // namespace
} // namespace cti::time
