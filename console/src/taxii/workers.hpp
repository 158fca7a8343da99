#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "taxii/objects.hpp"

// The event loops of the TAXII server, and the threads that build its pages from the database.
namespace cti::taxii {

// An event loop for one thread, which keeps running while it has nothing to do.
struct EventLoop {
  boost::asio::io_context io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> kept = boost::asio::make_work_guard(io);
};

// The memory that the pages being built count against, with the answers held for clients.
class PageBudget {
public:
  virtual ~PageBudget() = default;
  // Takes `bytes` for a page about to be built; false when there is no room for it now.
  virtual bool claim(std::size_t bytes) = 0;
  // Takes `bytes` more for a page being built that has taken `taken`: true when there is room,
  // or no other page is being built; false, and nothing taken, when there is none now.
  virtual bool grow(std::size_t taken, std::size_t bytes) = 0;
  // For a page that holds nothing yet: gives back its `taken`, and waits until `bytes` can be
  // taken for it as `grow` would, the pages waiting so in turn and before any page not yet begun.
  // True once they are taken; false, and nothing taken, once `stop` is requested.
  virtual bool wait(std::size_t taken, std::size_t bytes, const std::stop_token& stop) = 0;
  // Gives back what a claim took.
  virtual void unclaim(std::size_t bytes) = 0;
};

// What a claim took, given back when the claim ends.
struct Unclaim {
  std::size_t bytes = 0;
  void operator()(PageBudget* budget) const { budget->unclaim(bytes); }
};
using Claim = std::unique_ptr<PageBudget, Unclaim>;

// The room of a page being built: its claim, grown on the claim's budget as the page asks.
class ClaimedRoom final : public PageRoom {
public:
  explicit ClaimedRoom(Claim& claim) : claim_(claim) {}
  bool hold(std::size_t bytes) override;
  bool wait_to_hold(std::size_t bytes, const std::stop_token& left) override;

private:
  Claim& claim_;
};

// Threads that build the server's pages from the database, and the reads waiting for one, in the
// order they came. A read starts once a thread is idle and the budget has room for its page: the
// thread idle the shortest time takes it, whose processor's caches still hold what its last read
// touched.
class Workers {
public:
  // A read: `build` runs on a worker with the stop token of the read and the claim for its page,
  // which it hands on with the page; `dropped` runs instead when the read is dropped before it
  // starts.
  struct Read {
    std::function<void(std::stop_token, Claim)> build;
    std::function<void()> dropped;
    std::stop_source stop;
    std::optional<std::list<std::shared_ptr<Read>>::iterator> waiting; // its place while it waits
  };
  using Ticket = std::shared_ptr<Read>;

  // `count` threads; at most `max_waiting` reads wait, each page claiming `page_bytes` of
  // `budget` as it begins, a claim its build grows (ClaimedRoom) as the page needs.
  Workers(unsigned count, std::size_t max_waiting, PageBudget& budget, std::size_t page_bytes);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { shutdown(); }

  // Queues the read of `build` and `dropped`, to be started in turn; its ticket, which the
  // workers hold until it is done, or none, and nothing queued, when `max_waiting` reads wait
  // already.
  Ticket queue(std::function<void(std::stop_token, Claim)> build, std::function<void()> dropped);
  // The client of `ticket` has gone: a read still waiting leaves the queue at once, and its
  // `dropped` runs; one under way is asked to stop.
  void drop(const Ticket& ticket);
  // Starts the reads that may start now; to be called once the budget may have room again.
  void dispatch();
  // Asks the reads under way to stop, stops every thread once its read is done, and drops the
  // reads still waiting without running anything of theirs.
  void shutdown();

private:
  struct Worker {
    std::condition_variable wake;
    Ticket given;   // given to it and not yet taken, guarded by mutex_
    Claim claim;    // the claim for the page given, guarded by mutex_
    Ticket running; // the read it runs, guarded by mutex_
    std::jthread thread;
  };

  void work(Worker& self);
  void dispatch_locked();

  PageBudget& budget_;
  std::size_t page_bytes_;
  std::size_t max_waiting_;
  std::mutex mutex_;
  std::list<Ticket> waiting_; // guarded by mutex_
  std::vector<Worker*> idle_; // guarded by mutex_; the one idle the shortest time last
  bool stopping_ = false;     // guarded by mutex_
  std::vector<std::unique_ptr<Worker>> workers_;
};

} // namespace cti::taxii
