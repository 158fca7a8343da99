#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace cti::core {

// The worker runtime on which command bodies run their tasks. Every spawned task gets a thread
// of its own: callers bound how many run at once with their own semaphores, so a task that
// waits on the network never holds up another. Threads of finished tasks are joined on the
// next spawn, so a long run does not pile them up; destruction waits for every task.
class Runtime {
public:
  // Fails when no worker thread can be started.
  static Result<std::unique_ptr<Runtime>> create();

  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Runs `task` on a new thread; the future carries its result. Exceptions stay inside the
  // future. Throws std::system_error when no thread can be started.
  template <class F> auto spawn(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    std::packaged_task<R()> packaged(std::forward<F>(task));
    auto future = packaged.get_future();
    std::lock_guard lock(mutex_);
    join_finished_locked();
    const std::uint64_t id = next_id_++;
    // Room for the thread's finished mark now, as the thread itself has no one to report a
    // failed allocation to.
    finished_.reserve(threads_.size() + 1);
    // The new thread reports itself finished under the same lock, so it cannot do so before
    // it is in `threads_`.
    threads_.emplace(id, std::jthread([this, id, packaged = std::move(packaged)]() mutable {
                       packaged();
                       std::lock_guard done(mutex_);
                       finished_.push_back(id);
                     }));
    return future;
  }

private:
  void join_finished_locked();

  std::mutex mutex_;
  std::vector<std::uint64_t> finished_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::jthread> threads_;
};

} // namespace cti::core
