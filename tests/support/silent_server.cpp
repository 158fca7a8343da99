/*
 * Listens on a loopback port and, on a background thread, accepts every connection without
 * reading, answering or closing it, noting when each arrived. The thread polls so it can see
 * `stop_`, which the destructor sets before joining it; only then are the held connections and the
 * listener closed. The mutex guards the connection list and times that accept_times() copies out.
 */
#include "silent_server.hpp"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cti::test {

SilentServer::SilentServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address has port 0, so bind takes any free port and getsockname reads back the one
  // given.
  socklen_t size = sizeof(address);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("silent server could not listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      // The 50 ms timeout bounds how long the destructor waits for the loop to notice `stop_`.
      if (::poll(&waiting, 1, 50) <= 0) {
        continue;
      }
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        std::lock_guard lock(mutex_);
        connections_.push_back(connection);
        accept_times_.push_back(std::chrono::steady_clock::now());
      }
    }
  });
}

SilentServer::~SilentServer() {
  stop_ = true;
  // Joining first means no accept can still append to `connections_` while it is walked and
  // closed.
  thread_.join();
  for (const int connection : connections_) {
    ::close(connection);
  }
  ::close(listener_);
}

std::string SilentServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::chrono::steady_clock::time_point> SilentServer::accept_times() const {
  std::lock_guard lock(mutex_);
  return accept_times_;
}

} // namespace cti::test
