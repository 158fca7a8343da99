#include "http_stub.hpp"

#include <stdexcept>
#include <string>

namespace cti::test {

HttpStub::HttpStub() : server_(std::make_unique<httplib::Server>()) {
  // Answers go out as the handlers wrote them. The library would compress every text answer to
  // a client that accepts it, with brotli at its slowest setting, which costs a test more than
  // what it checks, and would wrap an answer naming its own encoding once more. A request is
  // the library's own object, not a constant one: only the handlers' view of it is const.
  server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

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
