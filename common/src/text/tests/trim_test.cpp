#include <gtest/gtest.h>

#include "text/unicode.hpp"

namespace cti::text {
namespace {

TEST(TrimWhiteSpace, RemovesWhiteSpaceCodePointsAtBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{" \t\r\n", ""},
           Case{"  k1  ", "k1"},
           Case{"\xC2\xA0key\xE3\x80\x80", "key"},       // NO-BREAK SPACE, IDEOGRAPHIC SPACE
           Case{"\xE2\x80\xA8 a b \xC2\x85", "a b"},     // LINE SEPARATOR, NEXT LINE
           Case{"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"}, // ZERO WIDTH SPACE is not white space
           Case{"caf\xC3\xA9", "caf\xC3\xA9"},
           Case{"a\xC2", "a\xC2"},                       // a cut sequence stays
       }) {
    EXPECT_EQ(trim(c.in), c.out) << c.in;
  }
}

} // namespace
} // namespace cti::text
