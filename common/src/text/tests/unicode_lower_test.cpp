#include <gtest/gtest.h>

#include "text/unicode.hpp"

namespace cti::text {
namespace {

TEST(Unicode, TrimsAndSplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\u00A0\t a b \u3000"), "a b");
  EXPECT_EQ(trim(" \u2003 "), "");
  const auto pieces = split_whitespace("  APT\t29\u2003x ");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "APT");
  EXPECT_EQ(pieces[1], "29");
  EXPECT_EQ(pieces[2], "x");
}

TEST(Unicode, LowerCasesWithFullMapping) {
  EXPECT_EQ(to_lower("Cozy BEAR"), "cozy bear");
  EXPECT_EQ(to_lower("ΟΔΟΣ ΣΑ"), "οδος σα");  // final sigma at the end of a word
  EXPECT_EQ(to_lower("İ"), "i\u0307");        // full mapping, not the Turkish one
  EXPECT_EQ(to_lower("ÄÖÜ"), "äöü");
}

} // namespace
} // namespace cti::text
