#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace cti::test {

// A stand-in HTTP server on 127.0.0.1, on a port the system gives it, serving the routes a test
// registers through `server()` before `start()`. Stops on destruction.
class HttpStub {
public:
  HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;
  ~HttpStub();

  httplib::Server& server() { return *server_; }
  // Binds a port and starts serving on a background thread; returns the port.
  int start();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "/") const;

private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

} // namespace cti::test
