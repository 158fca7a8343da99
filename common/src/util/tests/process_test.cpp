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
