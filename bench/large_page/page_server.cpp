// Stand-in site for bench/large_page_run.sh: serves a page of one of the shapes of
// page_shapes.hpp (the indicator appendix, varied prose, rule blocks...) of about the size asked
// for (/<shape>/<KB>.html, e.g. /appendix/1024.html) on 127.0.0.1. Each page is made on its first
// request and then served from memory. Prints the port on the first line of
// standard output and serves until it is stopped.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <httplib.h>

#include "../page_shapes.hpp"

int main() {
  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  std::mutex mutex;
  std::map<std::pair<std::string, std::size_t>, std::string> pages;
  server.Get(R"(/([a-z]+)/(\d+)\.html)", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string shape = req.matches[1];
    const std::size_t kb = std::stoul(req.matches[2]);
    std::lock_guard lock(mutex);
    std::string& page = pages[{shape, kb}];
    if (page.empty()) {
      page = cti::bench::shaped_page(shape, kb << 10);
    }
    if (page.empty()) {
      res.status = 404;
      return;
    }
    res.set_content(page, "text/html; charset=utf-8");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
