/*
 * Checks the ASCII helpers: trimming and case changes leave non-ASCII bytes untouched, replace_all
 * scans left to right without reusing replaced text, and split keeps empty pieces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/ascii.hpp"

namespace cti::text {
namespace {

TEST(Ascii, TrimAndCaseTouchAsciiOnly) {
  EXPECT_EQ(trim_ascii(" \t\v\f\r\nHost \n"), "Host");
  EXPECT_EQ(trim_ascii("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0"); // NO-BREAK SPACE is not ASCII
  EXPECT_EQ(to_lower_ascii("Content-TYPE \xC3\x89"), "content-type \xC3\x89");
  EXPECT_TRUE(iequals_ascii("ETag", "etag"));
  EXPECT_FALSE(iequals_ascii("etag", "etags"));
  EXPECT_FALSE(iequals_ascii("\xC3\x89", "\xC3\xA9"));
}

TEST(Ascii, ReplaceAllScansLeftToRightWithoutOverlap) {
  // "aaaa" holds "aa" at offsets 0, 1 and 2, but a scan that resumes after each match takes only 0
  // and 2.
  EXPECT_EQ(replace_all("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(replace_all("hxxp://x", "hxxp", "http"), "http://x");
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
  EXPECT_EQ(replace_all("abc", "d", "x"), "abc");
  EXPECT_EQ(replace_all("[.][.]", "[.]", "."), "..");
}

TEST(Ascii, SplitKeepsEmptyPieces) {
  using Views = std::vector<std::string_view>;
  EXPECT_EQ(split("a,,b,", ','), (Views{"a", "", "b", ""}));
  // An empty input still yields one empty piece.
  EXPECT_EQ(split("", ','), (Views{""}));
  EXPECT_EQ(split("abc", ','), (Views{"abc"}));
}

} // namespace
} // namespace cti::text
