#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "taxii/server.hpp"

namespace cti::test {

using taxii::BindAddress;
using taxii::Server;
using taxii::ServerOptions;
using taxii::TaxiiState;

// A TAXII server on 127.0.0.1 and a free port, served on a thread of its own until destroyed.
class Serving {
public:
  explicit Serving(std::shared_ptr<const TaxiiState> state, const ServerOptions& options = {})
      : server_(Server::listen(BindAddress{"127.0.0.1", 0, "127.0.0.1:0"}, std::move(state), err_, options).value()),
        thread_([this] {
          if (const auto ran = server_->run(); !ran) {
            failure_ = ran.error().message;
          }
          ended_.set_value();
        }) {}
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
  ~Serving() {
    server_->stop();
    thread_.join();
  }

  int port() const { return server_->port(); }
  void drain() { server_->drain(); }
  // True when the serving has ended within `limit`.
  bool ended_within(std::chrono::milliseconds limit) {
    return ended_future_.wait_for(limit) == std::future_status::ready;
  }
  // What the server wrote to its error stream.
  std::string err() const { return err_.str(); }
  // What the serving failed with, once it has ended; empty when it ended well.
  std::string failure() {
    ended_future_.wait();
    return failure_;
  }

private:
  std::ostringstream err_;
  std::unique_ptr<Server> server_;
  std::promise<void> ended_;
  std::future<void> ended_future_ = ended_.get_future();
  std::string failure_; // set before ended_
  std::thread thread_;
};

} // namespace cti::test
