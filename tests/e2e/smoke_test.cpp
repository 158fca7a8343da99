/*
 * Runs the sandboxed program without arguments, which must exit nonzero.
 */
#include <gtest/gtest.h>

#include "sandbox.hpp"

namespace cti::test {
namespace {

TEST(Smoke, ProgramRunsFromSandbox) {
  Sandbox sandbox;
  const auto result = sandbox.run({});
  EXPECT_NE(result.exit_code, 0);
}

} // namespace
} // namespace cti::test
