#include <gtest/gtest.h>

#include "text/regex.hpp"
#include "util/uuid.hpp"

namespace cti::uuid {
namespace {

TEST(Uuid, RandomVersionFourInLowerCaseHyphenatedForm) {
  const auto form = text::Regex::fixed("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const std::string first = random_v4().value();
  EXPECT_TRUE(form.is_match(first)) << first;
  EXPECT_NE(random_v4().value(), first);
}

} // namespace
} // namespace cti::uuid
