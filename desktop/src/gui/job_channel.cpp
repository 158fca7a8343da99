#include "gui/job_channel.hpp"

#include <cstdlib>
#include <iostream>

namespace cti::gui {

void thread_start_failed(const std::system_error& error) {
  std::cerr << "failed to spawn thread: " << error.what() << std::endl;
  std::abort();
}

} // namespace cti::gui
