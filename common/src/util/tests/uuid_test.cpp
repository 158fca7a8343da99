/*
 * Checks that random_v4 gives the lower-case hyphenated form with version nibble 4 and variant
 * nibble 8 to b, and that two calls differ.
 */
#include <gtest/gtest.h>

#include <regex>

#include "util/uuid.hpp"

namespace cti::uuid {
namespace {

TEST(Uuid, RandomVersionFourInLowerCaseHyphenatedForm) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string first = random_v4().value();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_NE(random_v4().value(), first);
}

} // namespace
} // namespace cti::uuid
