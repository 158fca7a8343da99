/*
 * Tests path resolution against the test binary's own folder and the order reference_dir follows.
 * The variable comes first and is canonicalised even for a file or a path with "..". Its error
 * texts cover a missing or empty value, and the folder beside the executable is the fallback.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "paths/paths.hpp"
#include "sandbox.hpp"

namespace fs = std::filesystem;

namespace cti::paths {
namespace {

TEST(ResolveExeRelative, JoinsRelativePathsToTheExecutableFolder) {
  const fs::path exe_dir = *executable_dir();
  EXPECT_EQ(resolve_exe_relative("ti.db"), exe_dir / "ti.db");
  EXPECT_EQ(resolve_exe_relative("sub/x.db"), exe_dir / "sub" / "x.db");
  EXPECT_EQ(resolve_exe_relative("/abs/x.db"), fs::path("/abs/x.db"));
}

TEST(ReferenceDir, VariableComesFirstAndIsCanonicalised) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "packs");
  std::ofstream(dir.path() / "file.json") << "{}";

  ::setenv("CORVANE_TI_REFERENCE_DIR", (dir.path() / "packs" / ".." / "packs").c_str(), 1);
  EXPECT_EQ(reference_dir(), fs::canonical(dir.path() / "packs"));

  ::setenv("CORVANE_TI_REFERENCE_DIR", (dir.path() / "file.json").c_str(), 1);
  EXPECT_EQ(reference_dir(), fs::canonical(dir.path() / "file.json"));

  const std::string missing = (dir.path() / "missing").string();
  ::setenv("CORVANE_TI_REFERENCE_DIR", missing.c_str(), 1);
  EXPECT_EQ(reference_dir().error().message, "CORVANE_TI_REFERENCE_DIR not found: " + missing);

  ::setenv("CORVANE_TI_REFERENCE_DIR", "", 1);
  EXPECT_EQ(reference_dir().error().message, "CORVANE_TI_REFERENCE_DIR not found: ");

  ::unsetenv("CORVANE_TI_REFERENCE_DIR");
  const fs::path beside = *executable_dir() / "assets" / "reference";
  // This check runs only when the folder is absent, since a build may place one beside the test
  // binary.
  if (!fs::exists(beside)) {
    EXPECT_EQ(reference_dir().error().message, "Reference directory not found: " + beside.string());
  }
}

TEST(ConfigDir, FindsOnlyExistingFiles) { EXPECT_EQ(config_dir("surely-not-there.yaml"), std::nullopt); }

} // namespace
} // namespace cti::paths
