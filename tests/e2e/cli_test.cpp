#include <gtest/gtest.h>

#include "sandbox.hpp"

namespace cti::test {
namespace {

// The command line as a user meets it: exit codes and streams of the installed program.
TEST(CommandLineE2E, ExitCodesAndStreams) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_part; // "" when nothing may be written there
    std::string err_part;
  };
  const std::vector<Case> cases{
      {{}, 2, "", "Usage: corvane-ti [OPTIONS] SUBCOMMAND"},
      {{"--version"}, 0, "corvane-ti v1.4.2\n", ""},
      {{"help", "stats"}, 0, "Usage: corvane-ti stats [OPTIONS]", ""},
      {{"stats", "--version"}, 2, "", "unexpected argument '--version'"},
      {{"list", "--limit", "-5"}, 2, "", "a value is required for '--limit <LIMIT>'"},
  };
  const Sandbox sandbox;
  for (const auto& c : cases) {
    const auto result = sandbox.run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_NE(result.out.find(c.out_part), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(c.err_part), std::string::npos) << result.err;
    EXPECT_EQ(result.out.empty(), c.out_part.empty()) << result.out;
    EXPECT_EQ(result.err.empty(), c.err_part.empty()) << result.err;
  }
}

} // namespace
} // namespace cti::test
