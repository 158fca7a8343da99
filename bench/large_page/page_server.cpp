// Stand-in site for bench/large_page_run.sh: serves the indicator appendix of bench_text.hpp as
// an article page of about the size asked for (/appendix/<KB>.html) on 127.0.0.1. Each page is
// made on its first request and then served from memory. Prints the port on the first line of
// standard output and serves until it is stopped.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <httplib.h>

#include "../bench_text.hpp"

int main() {
  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  std::mutex mutex;
  std::map<std::size_t, std::string> pages;
  server.Get(R"(/appendix/(\d+)\.html)", [&](const httplib::Request& req, httplib::Response& res) {
    const std::size_t kb = std::stoul(req.matches[1]);
    std::lock_guard lock(mutex);
    std::string& page = pages[kb];
    if (page.empty()) {
      page = cti::bench::article_page("Indicators of compromise", cti::bench::ioc_appendix(kb << 10));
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
