/*
 * Tests parse_dotenv on a case table covering quoting, escapes, comments and where parsing stops.
 * It also tests the search and loading of load_dotenv in nested temporary folders, with the
 * working folder and environment changed for the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "config/dotenv.hpp"
#include "env/env.hpp"
#include "sandbox.hpp"

namespace fs = std::filesystem;

namespace cti::config {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ParseDotenv, ReadsAssignments) {
  struct Case {
    std::string text;
    Pairs pairs;
  };
  // "not an assignment" ends the list, so K=2 is lost. An unterminated quote or text after a
  // closing quote fails on the first line and gives no pairs at all.
  const std::vector<Case> cases{
      {"A=1\nB = two words \n", {{"A", "1"}, {"B", "two words"}}},
      {"# comment\n\n  export C=3\r\n", {{"C", "3"}}},
      {"D=x # note\nE=a#b\n", {{"D", "x"}, {"E", "a#b"}}},
      {"F='lit $X \\n'\nG=\"q \\\"x\\\" \\n\\t\\\\ \\$Y\" # c\n", {{"F", "lit $X \\n"}, {"G", "q \"x\" \n\t\\ $Y"}}},
      {"H=\"two\nlines\"\nI=\n", {{"H", "two\nlines"}, {"I", ""}}},
      {"VT_API_KEY=\"  k1  \"\n", {{"VT_API_KEY", "  k1  "}}},
      {"J=1\nnot an assignment\nK=2\n", {{"J", "1"}}},
      {"L=\"open\nM=2\n", {}},
      {"N=\"x\" trailing\n", {}},
      {"1X=1\n", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_dotenv(c.text), c.pairs) << c.text;
  }
}

TEST(LoadDotenv, UsesTheNearestFileAndKeepsSetVariables) {
  test::TempDir dir;
  const fs::path inner = dir.path() / "a" / "b";
  fs::create_directories(inner);
  std::ofstream(dir.path() / ".env") << "CTI_DOTENV_TEST_OUTER=1\n";
  // Saved with a byte-order mark, which is no part of the first name.
  std::ofstream(dir.path() / "a" / ".env") << "\xEF\xBB\xBF"
                                           << "CTI_DOTENV_TEST_FIRST='after the mark'\n"
                                           << "CTI_DOTENV_TEST_NEW=fresh\nCTI_DOTENV_TEST_SET=from-file\n";
  // The search stops at the nearest file, in "a", so the outer file is never read.
  EXPECT_EQ(find_dotenv(inner), dir.path() / "a" / ".env");

  ::setenv("CTI_DOTENV_TEST_SET", "from-env", 1);
  ::unsetenv("CTI_DOTENV_TEST_NEW");
  ::unsetenv("CTI_DOTENV_TEST_FIRST");
  const fs::path before = fs::current_path();
  fs::current_path(inner);
  // The working folder is process-wide, so it is restored right after loading.
  load_dotenv();
  fs::current_path(before);

  EXPECT_EQ(env::raw("CTI_DOTENV_TEST_NEW"), "fresh");
  EXPECT_EQ(env::raw("CTI_DOTENV_TEST_FIRST"), "after the mark");
  // The value set in the environment survives, because load_dotenv never overwrites.
  EXPECT_EQ(env::raw("CTI_DOTENV_TEST_SET"), "from-env");
  EXPECT_EQ(env::raw("CTI_DOTENV_TEST_OUTER"), std::nullopt);
}

} // namespace
} // namespace cti::config
