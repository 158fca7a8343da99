#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "util/process.hpp"

namespace fs = std::filesystem;

namespace cti {
namespace {

// True once `pid` no longer exists, zombie included; waits at most five seconds.
bool gone_within_seconds(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(RunChild, ExitCodesAndSignals) {
  const struct {
    std::string script;
    int exit_code;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    auto child = run_child({"sh", "-c", c.script});
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ(child->exit_code, c.exit_code) << c.script;
  }
}

// Both streams are read together: a child that fills one pipe while the other is still open
// would never finish if they were read one after the other.
TEST(RunChild, CapturesBothStreamsApartWithAnEmptyInput) {
  auto child =
      run_child({"sh", "-c", "cat; head -c 300000 /dev/zero | tr '\\0' e >&2; printf 'out\\n'; echo tail >&2"});
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_EQ(child->exit_code, 0);
  EXPECT_EQ(child->out, "out\n");
  EXPECT_EQ(child->err, std::string(300000, 'e') + "tail\n");
}

TEST(RunChild, GivenEnvironmentAndFolderReplaceTheCallers) {
  const fs::path dir = fs::temp_directory_path() / ("cti-run-child-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto child = run_child({"sh", "-c", "echo \"$CTI_GIVEN ${HOME-no home}\"; pwd"},
                         std::vector<std::string>{"CTI_GIVEN=value with spaces"}, dir);
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_EQ(child->out, "value with spaces no home\n" + fs::canonical(dir).string() + "\n");
  fs::remove_all(dir);

  ::setenv("CTI_INHERITED", "from the caller", 1);
  auto inherited = run_child({"sh", "-c", "echo \"$CTI_INHERITED\""});
  ::unsetenv("CTI_INHERITED");
  ASSERT_TRUE(inherited) << inherited.error().message;
  EXPECT_EQ(inherited->out, "from the caller\n");
}

TEST(RunChild, AMissingProgramOrNoArgumentsFailsToStart) {
  auto missing = run_child({"cti-no-such-program-anywhere", "x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to start cti-no-such-program-anywhere: No such file or directory");
  EXPECT_FALSE(run_child({}));
}

TEST(SpawnDetached, RunsWithNullStreamsAndIsReapedWithoutWaiting) {
  const fs::path out = fs::temp_directory_path() / ("cti-spawn-" + std::to_string(::getpid()));
  const std::string script = "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); printf '%s\\n' \"$fds\" > " +
                             out.string() + ".tmp; mv " + out.string() + ".tmp " + out.string();
  auto pid = spawn_detached({"sh", "-c", script});
  ASSERT_TRUE(pid) << pid.error().message;
  // A child that is never reaped stays as a zombie, which kill(pid, 0) still finds.
  EXPECT_TRUE(gone_within_seconds(*pid));
  std::ifstream file(out);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "/dev/null\n/dev/null\n/dev/null\n");
  fs::remove(out);
}

TEST(SpawnDetached, MissingProgramGivesTheSystemTextAndCode) {
  auto pid = spawn_detached({"cti-no-such-program-anywhere", "x"});
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error().message, "No such file or directory (os error 2)");
}

} // namespace
} // namespace cti
