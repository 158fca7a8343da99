#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cti::test {

// A server on 127.0.0.1, on a port the system gives it, that accepts every connection and never
// answers, nor closes it, until it is destroyed.
class SilentServer {
public:
  SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  ~SilentServer();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "/") const;
  // When it accepted each connection, in order.
  std::vector<std::chrono::steady_clock::time_point> accept_times() const;

private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  mutable std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::chrono::steady_clock::time_point> accept_times_;
  std::thread thread_;
};

} // namespace cti::test
