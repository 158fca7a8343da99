#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

// The event loops of the TAXII server, and the threads that read its database.
namespace cti::taxii {

// An event loop for one thread, which keeps running while it has nothing to do.
struct EventLoop {
  boost::asio::io_context io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> kept = boost::asio::make_work_guard(io);
};

// Threads that run the server's reads of the database, each on an event loop of its own. A read
// goes to the thread idle the shortest time, whose processor's caches still hold what its last
// read touched; when none is idle, to the one with the fewest reads waiting.
class Workers {
public:
  struct Lane {
    std::atomic<std::size_t> reads = 0;      // given and not finished
    std::atomic<std::uint64_t> finished = 0; // when its last read finished, in reads finished
    EventLoop loop;
    std::jthread thread;
  };

  explicit Workers(unsigned count);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { shutdown(); }

  // The lane for the next read, counted busy until `finished` is called with it.
  Lane& take();
  void finished(Lane& lane);
  // Stops every lane, waits for their threads, and drops the reads still waiting.
  void shutdown();

private:
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<std::uint64_t> finished_ = 0;
};

} // namespace cti::taxii
