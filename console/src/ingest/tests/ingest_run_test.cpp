#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <sstream>
#include <stdexcept>

#include "core/runtime.hpp"
#include "ingest/ingest_run.hpp"

namespace cti::ingest {
namespace {

TEST(RunFeedTasks, ATaskOutOfMemoryEndsTheRunOnceEveryTaskHasEnded) {
  auto runtime = core::Runtime::create().value();
  std::ostringstream out;
  std::ostringstream err;
  Lines lines(out, err);
  std::atomic<int> finished = 0;
  const auto task = [&](std::string feed, core::Permit) {
    if (feed == "fails") {
      throw std::runtime_error("one task's own fault");
    }
    if (feed == "out of memory") {
      throw std::bad_alloc();
    }
    ++finished;
  };
  EXPECT_NO_THROW(run_feed_tasks(*runtime, {"a", "fails", "b"}, 2, lines, task));
  EXPECT_EQ(finished, 2);
  EXPECT_THROW(run_feed_tasks(*runtime, {"out of memory", "a", "fails", "b"}, 1, lines, task), std::bad_alloc);
  EXPECT_EQ(finished, 4);
  EXPECT_EQ(err.str(), "");
}

} // namespace
} // namespace cti::ingest
