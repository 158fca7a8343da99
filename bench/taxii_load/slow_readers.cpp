// Clients that ask a TAXII server for its largest page and never read it: starts `corvane-ti
// taxii-serve` on 127.0.0.1 over a database of 6,000 enriched indicators, fetches the page of
// 5,000 (about 1.6 MB) once, then opens CLIENTS connections that each ask for it and read
// nothing, and times a discovery request on a new connection every second meanwhile. Samples
// the server's memory and the host's TCP memory (/proc/net/sockstat, every socket of the host,
// the clients' included) every 100 ms until the server has closed every such connection or
// LIMIT seconds have passed. Run by hand, never on a machine whose other sockets matter to
// someone at the time: the host's TCP memory is shared, and an unbounded server pushes it past
// the system's pressure mark.
//   bench/taxii_slow_readers.sh   (or: taxii_slow_readers PROGRAM [CLIENTS [LIMIT]])
#include <sys/epoll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "served_process.hpp"

namespace {

namespace fs = std::filesystem;
using taxii_load::Clock;
using namespace std::chrono_literals;

const std::string k_page_request = "GET /taxii2/api/collections/corvane-public-iocs/objects/?limit=5000 HTTP/1.1\r\n"
                                   "Host: 127.0.0.1\r\nAccept: application/taxii+json;version=2.1\r\n\r\n";

// 6,000 indicators of one item, each enriched with more than two verdicts: the public collection's
// largest page holds 5,000 of them.
bool seed(const std::string& path) {
  auto db = cti::db::Db::open(path);
  if (!db || !cti::db::init_schema(*db)) {
    return false;
  }
  const auto seeded = db->exec(R"sql(
    INSERT INTO items (id, source, source_url, item_url, ingested_at)
      VALUES (1, 'bench', 'https://bench.example/', 'https://bench.example/1', '2024-05-06 07:08:09');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)
    INSERT INTO iocs (item_id, type, value, first_seen_at)
      SELECT 1, 'url', 'http://evil.example/a/rather/long/path/' || i || '/drop.bin', '2024-03-01T10:20:30+02:00'
      FROM n;
    INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits, vt_score, enriched_at)
      SELECT value, type, 5, 50, '2024-06-01 00:00:00' FROM iocs;
  )sql");
  return seeded.has_value();
}

// The whole answer to `request` on a new connection; empty on failure.
std::string fetch(int port, const std::string& request) {
  const int fd = taxii_load::connect_to(port, true);
  if (fd < 0) {
    return {};
  }
  std::string answer;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    const auto head_end = [&] { return answer.find("\r\n\r\n"); };
    char chunk[65536];
    for (ssize_t got = 0; (got = ::recv(fd, chunk, sizeof(chunk), 0)) > 0;) {
      answer.append(chunk, static_cast<std::size_t>(got));
      const auto end = head_end();
      const auto length_at = answer.find("Content-Length: ");
      if (end != std::string::npos && length_at != std::string::npos && length_at < end &&
          answer.size() >= end + 4 + std::stoul(answer.substr(length_at + 16))) {
        break;
      }
    }
  }
  ::close(fd);
  return answer;
}

double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [CLIENTS [LIMIT]]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const std::size_t clients = argc > 2 ? std::stoul(argv[2]) : 1000;
  const auto limit = std::chrono::seconds(argc > 3 ? std::stol(argv[3]) : 120);
  taxii_load::raise_open_files();
  ::signal(SIGPIPE, SIG_IGN);

  std::string pattern = (fs::temp_directory_path() / "cti-taxii-slow-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const std::string db = (dir / "ti.db").string();
  if (!seed(db)) {
    std::fprintf(stderr, "seeding %s failed\n", db.c_str());
    return 1;
  }
  const std::optional<pid_t> started = taxii_load::start_server(program, dir, db);
  if (!started) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return 1;
  }
  const pid_t server = *started;
  const std::optional<int> port = taxii_load::wait_until_serving(server);
  if (!port) {
    std::fprintf(stderr, "the server did not answer\n");
    taxii_load::stop_server(server);
    return 1;
  }
  const std::string page = fetch(*port, k_page_request);
  const double tcp_before = taxii_load::host_tcp_mb();
  std::printf("server %s; the page of 5,000 indicators: %zu bytes\n", program.c_str(), page.size());
  std::printf("before: server %.1f MB, host TCP memory %.1f MB\n", taxii_load::status_mb(server, "VmRSS"), tcp_before);

  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<Clock::time_point> sent_at(clients);
  std::vector<int> fds(clients, -1);
  std::size_t open = 0;
  for (std::size_t i = 0; i < clients; ++i) {
    const int fd = taxii_load::connect_to(*port, true);
    if (fd < 0 || ::send(fd, k_page_request.data(), k_page_request.size(), MSG_NOSIGNAL) < 0) {
      std::fprintf(stderr, "client %zu could not ask\n", i);
      if (fd >= 0) {
        ::close(fd);
      }
      continue;
    }
    sent_at[i] = Clock::now();
    fds[i] = fd;
    // Only the end of the connection is watched: the client never reads.
    epoll_event event{};
    event.events = EPOLLRDHUP;
    event.data.u64 = i;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    ++open;
  }
  const auto start = Clock::now();
  std::printf("%zu clients asked and read nothing\n", open);

  std::vector<double> closed_after;
  std::vector<double> discovery_ms;
  std::size_t unanswered = 0;
  double peak_rss = 0;
  double peak_tcp = tcp_before;
  auto next_sample = start;
  auto next_discovery = start + 1s;
  std::vector<epoll_event> events(256);
  while (open > 0 && Clock::now() - start < limit) {
    const int ready = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 20);
    for (int e = 0; e < ready; ++e) {
      const std::size_t i = events[e].data.u64;
      const int fd = fds[i];
      closed_after.push_back(std::chrono::duration<double>(Clock::now() - sent_at[i]).count());
      ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
      ::close(fd);
      fds[i] = -1;
      --open;
    }
    const auto now = Clock::now();
    if (now >= next_sample) {
      peak_rss = std::max(peak_rss, taxii_load::status_mb(server, "VmRSS"));
      peak_tcp = std::max(peak_tcp, taxii_load::host_tcp_mb());
      next_sample = now + 100ms;
    }
    if (now >= next_discovery) {
      if (const auto took = taxii_load::time_discovery(*port, 5s)) {
        discovery_ms.push_back(*took * 1000);
      } else {
        ++unanswered;
      }
      next_discovery = Clock::now() + 1s;
    }
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("server's peak memory: %.1f MB sampled, VmHWM %s\n", peak_rss,
              taxii_load::status_field(server, "VmHWM").c_str());
  std::printf("host TCP memory: peak %.1f MB, %.1f MB over before\n", peak_tcp, peak_tcp - tcp_before);
  std::printf("closed by the server: %zu of %zu in %.1f s; after the request: median %.1f s, max %.1f s\n",
              closed_after.size(), closed_after.size() + open, took, median(closed_after),
              closed_after.empty() ? 0.0 : *std::max_element(closed_after.begin(), closed_after.end()));
  std::printf("discovery meanwhile: median %.1f ms, max %.1f ms over %zu answers; %zu unanswered\n",
              median(discovery_ms),
              discovery_ms.empty() ? 0.0 : *std::max_element(discovery_ms.begin(), discovery_ms.end()),
              discovery_ms.size(), unanswered);
  // The clients the server left open go now.
  for (const int fd : fds) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  ::close(epoll);
  std::this_thread::sleep_for(2s);
  std::printf("2 s after: server %.1f MB, host TCP memory %.1f MB\n", taxii_load::status_mb(server, "VmRSS"),
              taxii_load::host_tcp_mb());
  taxii_load::stop_server(server);
  fs::remove_all(dir);
  return open == 0 ? 0 : 1;
}
