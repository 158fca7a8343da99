#include <atomic>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime.hpp"

namespace cti::core {
namespace {

TEST(Runtime, FuturesCarryResultsAndExceptions) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime);
  // More tasks than a run keeps threads for at once: finished ones are joined along the way.
  std::vector<std::future<int>> results;
  for (int i = 0; i < 500; ++i) {
    results.push_back((*runtime)->spawn([i] { return i * 2; }));
  }
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(results[i].get(), i * 2);
  }
  auto failing = (*runtime)->spawn([]() -> int { throw std::runtime_error("task failed"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(Runtime, DestructionWaitsForTasksAndTheTasksTheySpawn) {
  std::atomic<int> done = 0;
  {
    auto runtime = Runtime::create();
    ASSERT_TRUE(runtime);
    Runtime& rt = **runtime;
    for (int i = 0; i < 8; ++i) {
      rt.spawn([&rt, &done] {
        rt.spawn([&done] { ++done; });
        ++done;
      });
    }
  }
  EXPECT_EQ(done.load(), 16);
}

} // namespace
} // namespace cti::core
