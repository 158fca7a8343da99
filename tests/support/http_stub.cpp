#include "http_stub.hpp"

#include <stdexcept>
#include <string>

namespace cti::test {

HttpStub::HttpStub() : server_(std::make_unique<httplib::Server>()) {}

HttpStub::~HttpStub() {
  server_->stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

int HttpStub::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("stand-in server could not bind 127.0.0.1");
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket is bound already, so early connections wait in its backlog; this only makes
  // stop() reliable for a test that ends at once.
  while (!server_->is_running()) {
    std::this_thread::yield();
  }
  return port_;
}

std::string HttpStub::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

} // namespace cti::test
