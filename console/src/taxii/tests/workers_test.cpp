// The workers' queue of reads, with reads that run until the test lets them end.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taxii/workers.hpp"

namespace cti::taxii {
namespace {

using namespace std::chrono_literals;

// A budget with room for `room` claims at once, which tells the workers when one is given back.
class CountedBudget final : public PageBudget {
public:
  explicit CountedBudget(std::size_t room) : room_(room) {}
  bool claim(std::size_t) override {
    std::lock_guard lock(mutex_);
    if (claimed_ == room_) {
      return false;
    }
    ++claimed_;
    return true;
  }
  // A page's growth is not counted here: pages take one place each.
  bool grow(std::size_t, std::size_t) override { return true; }
  bool wait(std::size_t, std::size_t, const std::stop_token&) override { return true; }
  void unclaim(std::size_t) override {
    {
      std::lock_guard lock(mutex_);
      --claimed_;
    }
    if (workers_ != nullptr) {
      workers_->dispatch();
    }
  }
  void tell(Workers& workers) { workers_ = &workers; }

private:
  std::mutex mutex_;
  std::size_t room_;
  std::size_t claimed_ = 0; // guarded by mutex_
  Workers* workers_ = nullptr;
};

// What the reads have done, and a gate that holds every read until it opens or its read is asked
// to stop.
class Reads {
public:
  // A read that notes `name` when it starts, waits at the gate, and notes how it ended.
  std::function<void(std::stop_token, Claim)> read(std::string name) {
    return [this, name](const std::stop_token& stop, Claim) {
      note(name + " started");
      std::unique_lock lock(mutex_);
      changed_.wait(lock, stop, [&] { return open_; });
      events_.push_back(name + (stop.stop_requested() ? " stopped" : " done"));
      changed_.notify_all();
    };
  }
  std::function<void()> dropped(std::string name) {
    return [this, name] { note(name + " dropped"); };
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until `count` events have been noted; gives them all.
  std::vector<std::string> events(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
    return events_;
  }

private:
  void note(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool open_ = false;
  std::vector<std::string> events_;
};

// Reads start in turn while the budget has room; a read whose client has gone leaves the queue at
// once, making room for another, and one under way is asked to stop; past the queue's bound a
// read is refused.
TEST(Workers, ReadsWaitInTurnForAThreadAndTheBudgetAndLeaveWithTheirClients) {
  Reads reads;
  CountedBudget budget(1);
  Workers workers(2, 2, budget, 16);
  budget.tell(workers);
  const auto a = workers.queue(reads.read("a"), reads.dropped("a"));
  ASSERT_TRUE(a);
  EXPECT_EQ(reads.events(1), std::vector<std::string>{"a started"});
  // A second thread is idle, but the budget holds one page at a time.
  const auto b = workers.queue(reads.read("b"), reads.dropped("b"));
  const auto c = workers.queue(reads.read("c"), reads.dropped("c"));
  ASSERT_TRUE(b && c);
  EXPECT_FALSE(workers.queue(reads.read("d"), reads.dropped("d")));
  workers.drop(b);
  EXPECT_EQ(reads.events(2), (std::vector<std::string>{"a started", "b dropped"}));
  const auto e = workers.queue(reads.read("e"), reads.dropped("e"));
  ASSERT_TRUE(e);
  workers.drop(a);
  EXPECT_EQ(reads.events(4), (std::vector<std::string>{"a started", "b dropped", "a stopped", "c started"}));
  reads.open();
  const auto events = reads.events(7);
  EXPECT_EQ(events, (std::vector<std::string>{"a started", "b dropped", "a stopped", "c started", "c done", "e started",
                                              "e done"}));
}

TEST(Workers, AShutdownStopsTheReadsUnderWayAndDropsThoseWaitingUnrun) {
  Reads reads;
  CountedBudget budget(1);
  bool waiting_ran = false;
  Workers workers(1, 4, budget, 16);
  budget.tell(workers);
  ASSERT_TRUE(workers.queue(reads.read("a"), reads.dropped("a")));
  ASSERT_TRUE(workers.queue([&](std::stop_token, Claim) { waiting_ran = true; }, [&] { waiting_ran = true; }));
  EXPECT_EQ(reads.events(1), std::vector<std::string>{"a started"});
  workers.shutdown();
  EXPECT_EQ(reads.events(2), (std::vector<std::string>{"a started", "a stopped"}));
  EXPECT_FALSE(waiting_ran);
  EXPECT_TRUE(budget.claim(16)); // every claim was given back
}

} // namespace
} // namespace cti::taxii
