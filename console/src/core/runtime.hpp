#pragma once

#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "util/error.hpp"

namespace cti::core {

// The worker runtime on which command bodies run their tasks. Every spawned task gets a thread
// of its own: callers bound how many run at once with their own semaphores, so a task that
// waits on the network never holds up another. Destruction waits for every task.
class Runtime {
public:
  // Fails when no worker thread can be started.
  static Result<std::unique_ptr<Runtime>> create();

  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Runs `task` on a new thread; the future carries its result. Exceptions stay inside the
  // future.
  template <class F>
  auto spawn(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    std::packaged_task<R()> packaged(std::forward<F>(task));
    auto future = packaged.get_future();
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(packaged));
    return future;
  }

  // Work that blocks (database jobs); the same as spawn here, kept apart for readers.
  template <class F>
  auto spawn_blocking(F&& task) {
    return spawn(std::forward<F>(task));
  }

private:
  std::mutex mutex_;
  std::list<std::jthread> threads_;
};

} // namespace cti::core
