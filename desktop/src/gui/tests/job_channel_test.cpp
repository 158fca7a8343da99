/*
 * Checks that start_job runs a job on another thread and feeds the receiver it sets: a returned
 * result arrives as the message, and a job that throws leaves the receiver Disconnected.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "gui/job_channel.hpp"

namespace cti::gui {
namespace {

// Polls every 5 ms up to 2000 times, ten seconds; if nothing comes it fails the test and returns
// Disconnected.
template <class T> Polled<T> wait_for(Receiver<T>& rx) {
  for (int i = 0; i < 2000; ++i) {
    if (auto polled = rx.try_receive()) {
      return std::move(*polled);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "no message within ten seconds";
  return Disconnected{};
}

// The channel itself is tested with the frame model; here the thread that feeds it.
TEST(JobChannel, StartedJobsSendTheirResultOrDisconnect) {
  std::optional<Receiver<JobResult>> rx;
  start_job(rx, [] { return JobResult::success("done"); });
  ASSERT_TRUE(rx);
  const auto polled = wait_for(*rx);
  ASSERT_TRUE(std::holds_alternative<JobResult>(polled));
  EXPECT_EQ(std::get<JobResult>(polled).text, "done");

  start_job(rx, []() -> JobResult { throw std::runtime_error("fault inside the job"); });
  EXPECT_TRUE(std::holds_alternative<Disconnected>(wait_for(*rx)));
}

} // namespace
} // namespace cti::gui
