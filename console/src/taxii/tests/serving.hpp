#pragma once

#include <memory>
#include <sstream>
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
        thread_([this] { (void)server_->run(); }) {}
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
  ~Serving() {
    server_->stop();
    thread_.join();
  }

  int port() const { return server_->port(); }
  // What the server wrote to its error stream.
  std::string err() const { return err_.str(); }

private:
  std::ostringstream err_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

} // namespace cti::test
