// Stand-in news sites for bench/ingest_run.sh, bench/ingest_filled_run.sh and
// bench/ingest/python_pipeline.py: serves RSS feeds of ENTRIES entries each (any /feed/<n>.xml) on
// 127.0.0.1 and an article page of about 41 KB of HTML behind every entry
// (bench/ingest/article_page.hpp). A page of the first KEPT_FEEDS feeds (all when not given) is
// made once, on its first request, and then served from memory, so that the server costs little
// beside the programs it feeds; a page of a later feed is made on every request, so that a store
// can be filled with a year of items without holding them all. Prints the port on the first line
// of standard output and serves until it is stopped.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <sys/socket.h>

#include <httplib.h>

#include "article_page.hpp"

namespace {

std::string read_report() {
  std::ifstream in(CTI_BENCH_DATA_DIR "/threat_report.txt", std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The pages of the kept feeds served so far, by (feed, entry).
class Pages {
public:
  explicit Pages(int kept_feeds) : kept_feeds_(kept_feeds) {}

  std::shared_ptr<const std::string> get(int feed, int entry) {
    if (feed >= kept_feeds_) {
      return std::make_shared<const std::string>(cti::bench::article_page(feed, entry, report_));
    }
    std::lock_guard lock(mutex_);
    auto& page = pages_[{feed, entry}];
    if (!page) {
      page = std::make_shared<const std::string>(cti::bench::article_page(feed, entry, report_));
    }
    return page;
  }

private:
  const int kept_feeds_;
  const std::string report_ = read_report();
  std::mutex mutex_;
  std::map<std::pair<int, int>, std::shared_ptr<const std::string>> pages_;
};

} // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s ENTRIES [KEPT_FEEDS]\n", argv[0]);
    return 2;
  }
  const int entries = std::atoi(argv[1]);
  const int kept_feeds = argc == 3 ? std::atoi(argv[2]) : INT_MAX;
  httplib::Server server;
  // As production servers answer: no Nagle delay between head and body, and no compression at
  // the library's slowest brotli level, which would time this server instead of the client.
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Room for every client the benchmarks run at once. The library listens with a backlog of 5,
  // which drops some connection attempts when eight tasks open theirs together, and each such
  // client then waits a whole second to try again; the listening socket is made to take more (a
  // second listen changes only the backlog). Its pool of 8 threads would make a ninth client
  // wait for a free one.
  int listening = -1;
  server.set_socket_options([&listening](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = sock;
  });
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0 || listen(listening, 1024) != 0) {
    return 1;
  }
  server.Get(R"(/feed/(\d+)\.xml)", [&](const httplib::Request& req, httplib::Response& res) {
    const int feed = std::stoi(req.matches[1]);
    std::string body =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Bench feed " + std::to_string(feed) + "</title>";
    for (int e = 0; e < entries; ++e) {
      const std::string link =
          "http://127.0.0.1:" + std::to_string(port) + "/article/" + std::to_string(feed) + "/" + std::to_string(e);
      body += "<item><title>Story " + std::to_string(e) + "</title><link>" + link +
              "</link><pubDate>Mon, 01 Jan 2035 00:00:00 GMT</pubDate><description>Summary</description></item>";
    }
    res.set_content(body + "</channel></rss>", "application/rss+xml");
  });
  Pages pages(kept_feeds);
  server.Get(R"(/article/(\d+)/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(*pages.get(std::stoi(req.matches[1]), std::stoi(req.matches[2])), "text/html; charset=utf-8");
  });
  std::printf("%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
