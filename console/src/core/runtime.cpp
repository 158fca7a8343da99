#include "core/runtime.hpp"

#include <system_error>

namespace cti::core {

Result<std::unique_ptr<Runtime>> Runtime::create() {
  // Starting one thread proves the system can give us workers before any command runs.
  try {
    std::jthread probe([] {});
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return std::make_unique<Runtime>();
}

void Runtime::join_finished_locked() {
  for (const std::uint64_t id : finished_) {
    // The thread has only its return left to do; jthread joins as the node is dropped.
    threads_.erase(id);
  }
  finished_.clear();
}

Runtime::~Runtime() {
  // A task may spawn another while we wait, so take the threads in rounds until none is left.
  while (true) {
    std::map<std::uint64_t, std::jthread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
      finished_.clear();
    }
    if (threads.empty()) {
      break;
    }
    threads.clear(); // joins
  }
}

} // namespace cti::core
