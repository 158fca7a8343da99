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

Runtime::~Runtime() {
  std::list<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  // jthread joins on destruction.
}

} // namespace cti::core
