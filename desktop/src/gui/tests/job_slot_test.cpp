#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "gui/job_slot.hpp"

namespace cti::gui {
namespace {

// Polls `slot` until no job of it is in flight, for up to ten seconds.
void wait_for(AnyJobSlot& slot) {
  for (int i = 0; i < 2000 && slot.running(); ++i) {
    slot.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(slot.running()) << "no outcome within ten seconds";
}

// The channel itself is tested with the frame model; here the thread that feeds it and the slot
// that applies what it sends.
TEST(JobSlot, AppliesTheResultOrTheThreadsEndWithoutOne) {
  JobSlot<JobResult> slot;
  std::vector<std::string> applied;
  const auto record = [&](Polled<JobResult> outcome) {
    applied.push_back(std::holds_alternative<JobResult>(outcome) ? std::get<JobResult>(outcome).text : "disconnected");
  };
  EXPECT_FALSE(slot.poll());
  slot.start([] { return JobResult::success("done"); }, record);
  EXPECT_TRUE(slot.running());
  wait_for(slot);

  slot.start([]() -> JobResult { throw std::runtime_error("fault inside the job"); }, record);
  wait_for(slot);
  EXPECT_EQ(applied, (std::vector<std::string>{"done", "disconnected"}));
  EXPECT_FALSE(slot.poll());
}

// A job started in place of one in flight, or a slot let go, never sees the older outcome; the
// outcome's applier may start the slot's next job.
TEST(JobSlot, OnlyTheNewestJobsOutcomeIsApplied) {
  JobSlot<std::string> slot("Counting…");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::string> applied;
  slot.start(
      [released] {
        released.wait();
        return std::string("1");
      },
      [&](Polled<std::string> outcome) { applied.push_back(std::get<std::string>(outcome)); });
  AnyJobSlot* const slots[] = {&slot};
  EXPECT_EQ(running_notes(slots), std::vector<std::string>{"Counting…"});
  slot.start([] { return std::string("2"); },
             [&](Polled<std::string> outcome) {
               applied.push_back(std::get<std::string>(outcome));
               slot.start([] { return std::string("3"); },
                          [&](Polled<std::string> next) { applied.push_back(std::get<std::string>(next)); });
             });
  release.set_value();
  wait_for(slot);
  EXPECT_EQ(applied, (std::vector<std::string>{"2", "3"}));

  slot.start([] { return std::string("4"); },
             [&](Polled<std::string> outcome) { applied.push_back(std::get<std::string>(outcome)); });
  slot.drop();
  EXPECT_FALSE(slot.running() || slot.poll());
  EXPECT_TRUE(running_notes(slots).empty());

  EXPECT_FALSE(slot.try_start([] { return std::string("5"); }, [&](Polled<std::string>) { ADD_FAILURE(); },
                              [](const std::function<void()>&) { return false; }));
  EXPECT_FALSE(slot.running());
  EXPECT_EQ(applied, (std::vector<std::string>{"2", "3"}));
}

} // namespace
} // namespace cti::gui
