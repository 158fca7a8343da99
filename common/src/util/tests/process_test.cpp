/*
 * Tests running child programs. run_child waits for the child and reports its exit code, the
 * signal that ended it, and everything it wrote on both streams. It can also take a base
 * environment with overrides and a working folder. spawn_detached starts a child with all three
 * streams on /dev/null and returns its pid without waiting, while the child is still reaped. Start
 * failures carry the system text and error number.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "util/process.hpp"

namespace fs = std::filesystem;

namespace cti {
namespace {

// True once `pid` no longer exists, zombie included; waits at most five seconds.
bool gone_within_seconds(int pid) {
  // Polls every 5 ms; signal 0 only checks that the pid exists, and ESRCH means it is gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A child killed by a signal reports 128 plus the signal as its exit code, as shells do, so only
// `signal` tells "exit 130" apart from a death by signal 2.
TEST(RunChild, ExitCodesAndSignals) {
  const struct {
    std::string script;
    int exit_code;
    std::optional<int> signal;
  } cases[] = {
      {"exit 0", 0, std::nullopt},
      {"exit 3", 3, std::nullopt},
      {"exit 130", 130, std::nullopt},
      {"kill -TERM $$", 128 + SIGTERM, SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL, SIGKILL},
  };
  for (const auto& c : cases) {
    auto child = run_child({"sh", "-c", c.script});
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ(child->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(child->signal, c.signal) << c.script;
  }
}

// Both streams are read together: a child that fills one pipe while the other is still open
// would never finish if they were read one after the other.
TEST(RunChild, CapturesMegabytesOnBothStreamsWithAnEmptyInput) {
  // 3 << 20 is 3 MiB per stream, far more than a pipe holds.
  constexpr std::size_t k_size = 3 << 20;
  const std::string burst = "head -c " + std::to_string(k_size) + " /dev/zero | tr '\\0' ";
  // `cat` first reads the child's input to its end, so an empty input must reach end of input at
  // once. Then 3 MiB of 'e' go to stderr, 3 MiB of 'o' go to stdout, and "tail" ends stderr.
  auto child = run_child({"sh", "-c", "cat; " + burst + "e >&2; " + burst + "o; echo tail >&2; exit 1"});
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_EQ(child->exit_code, 1);
  EXPECT_EQ(child->out, std::string(k_size, 'o'));
  EXPECT_EQ(child->err, std::string(k_size, 'e') + "tail\n");
}

// The set variables replace their namesakes of the base; the folder is the child's alone.
TEST(RunChild, EnvironmentAndFolder) {
  // The pid in the name keeps concurrent test runs from sharing the folder.
  const fs::path dir = fs::temp_directory_path() / ("cti-run-child-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path before = fs::current_path();
  ::setenv("CTI_INHERITED", "from the caller", 1);
  ::setenv("CTI_REPLACED", "old", 1);
  const std::string script =
      "echo \"${CTI_INHERITED-unset}|$CTI_REPLACED|$CTI_ADDED\"; env | grep -c '^CTI_REPLACED='; pwd -P";

  // The inherited base keeps CTI_INHERITED, and CTI_REPLACED is overridden. The grep count of 1
  // shows the old entry is not left beside the new one. `pwd -P` prints the resolved path, hence
  // fs::canonical in the check.
  auto inherited = run_child({"sh", "-c", script},
                             ChildEnv{EnvBase::inherited, {{"CTI_REPLACED", "new"}, {"CTI_ADDED", "a b"}}}, dir);
  // With an empty base only CTI_REPLACED exists, so CTI_INHERITED expands to its default "unset".
  // With no folder given, the child runs in the caller's folder.
  auto empty = run_child({"/bin/sh", "-c", script}, ChildEnv{EnvBase::empty, {{"CTI_REPLACED", "only"}}});
  ::unsetenv("CTI_INHERITED");
  ::unsetenv("CTI_REPLACED");
  ASSERT_TRUE(inherited) << inherited.error().message;
  EXPECT_EQ(inherited->out, "from the caller|new|a b\n1\n" + fs::canonical(dir).string() + "\n");
  // Setting the child's folder must not change the caller's own.
  EXPECT_EQ(fs::current_path(), before);
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->out, "unset|only|\n1\n" + fs::canonical(before).string() + "\n");
  fs::remove_all(dir);
}

TEST(RunChild, StartFailuresGiveTheSystemTextAndCode) {
  auto missing = run_child({"cti-no-such-program-anywhere", "x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  auto no_folder = run_child({"sh", "-c", "exit 0"}, {}, fs::path("/nonexistent-cti-folder"));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message, "No such file or directory (os error 2)");
  // An empty argument list has no program to run and is refused.
  EXPECT_FALSE(run_child({}));
}

TEST(SpawnDetached, RunsWithNullStreamsAndIsReapedWithoutWaiting) {
  const fs::path out = fs::temp_directory_path() / ("cti-spawn-" + std::to_string(::getpid()));
  // Records where the child's three standard streams point, writing to a .tmp file and renaming
  // it, so the file appears only once it is whole.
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
