/*
 * Starts job threads detached, turning a failure to spawn one into false, and aborts the program
 * when a job cannot be started.
 */
#include "gui/job_channel.hpp"

#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>

namespace cti::gui {

bool start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error& error) {
    std::cerr << "failed to spawn thread: " << error.what() << std::endl;
    return false;
  }
}

void thread_start_failed() { std::abort(); }

} // namespace cti::gui
