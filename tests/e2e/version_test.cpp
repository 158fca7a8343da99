/*
 * Checks that --version prints the program name and version and exits with status 0.
 */
#include <gtest/gtest.h>

#include "sandbox.hpp"

namespace cti::test {
namespace {

TEST(Version, PrintsNameAndVersion) {
  Sandbox sandbox;
  const auto result = sandbox.run({"--version"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "corvane-ti v1.4.2\n");
}

} // namespace
} // namespace cti::test
