/*
 * Checks that reason_phrase maps listed status codes, including 418 and 511, to their phrases, and
 * maps any unlisted code to one placeholder, whether it falls inside or outside the 1xx–5xx range;
 * status_text joins the code and its phrase with a blank.
 */
#include <gtest/gtest.h>

#include "net/http_status.hpp"

namespace cti::net {
namespace {

TEST(ReasonPhrase, KnownAndUnknownCodes) {
  EXPECT_EQ(reason_phrase(100), "Continue");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(reason_phrase(429), "Too Many Requests");
  EXPECT_EQ(reason_phrase(511), "Network Authentication Required");
  // 299 lies inside the 2xx range but is not listed, so it gets the same placeholder as 0 and 999.
  EXPECT_EQ(reason_phrase(299), "<unknown status code>");
  EXPECT_EQ(reason_phrase(0), "<unknown status code>");
  EXPECT_EQ(reason_phrase(999), "<unknown status code>");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
}

} // namespace
} // namespace cti::net
