/*
 * Tests confirm. On success, it writes the callable's line and a newline, passing the value when
 * there is one. On failure, it writes nothing and returns the error as given.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "main/dispatch.hpp"

namespace cti::main {
namespace {

TEST(Confirm, WritesTheLineOnlyAfterSuccess) {
  std::ostringstream out;
  EXPECT_TRUE(confirm(Result<void>{}, out, [] { return "[+] done"; }));
  EXPECT_TRUE(confirm(Result<std::uint64_t>{3}, out, [](std::uint64_t n) { return fmt::format("Inserted {} x", n); }));
  EXPECT_EQ(out.str(), "[+] done\nInserted 3 x\n");

  // Empties the buffer so the check below sees only what the failing call writes.
  out.str("");
  const Result<void> failed =
      confirm(Result<void>(tl::unexpected(wrap("outer", Error{"inner", {}}))), out, [] { return "[+] done"; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "outer");
  EXPECT_EQ(failed.error().causes, std::vector<std::string>{"inner"});
  EXPECT_EQ(out.str(), "");
}

} // namespace
} // namespace cti::main
