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
// With "fair", READERS clients download that page at KBPS kilobytes a second each while
// PER_SECOND new connections a second ask for it and read nothing, for LIMIT seconds at most:
// the bytes each reader got, how many of the others the server closed, and the server's peak
// memory beside the bound on the answers it holds. PAGE "osint" asks instead for the OSINT page
// of 5,000 pulled objects of 3.3 KB, 16.5 MB in all.
//   MODE=fair bench/taxii_slow_readers.sh   (or: taxii_slow_readers PROGRAM fair [PER_SECOND
//   [READERS [KBPS [LIMIT [PAGE]]]]])
// With "steady", one client downloads that 16.5 MB page at KBPS kilobytes a second, and when
// SIGTERM_AT is not 0 the server is sent SIGTERM that many seconds after the request: the bytes
// the client got, when, and when and how the server ended.
//   MODE=steady bench/taxii_slow_readers.sh   (or: taxii_slow_readers PROGRAM steady [KBPS
//   [SIGTERM_AT [LIMIT]]])
#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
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
const std::string k_osint_request = "GET /taxii2/api/collections/osint-taxii-iocs/objects/?limit=5000 HTTP/1.1\r\n"
                                    "Host: 127.0.0.1\r\nAccept: application/taxii+json;version=2.1\r\n\r\n";
// The held-answer bound of taxii-serve (ServerOptions::max_held_answers).
constexpr double k_held_answers_mb = 128;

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

// Besides, 5,000 pulled indicators of 3,299 bytes each as the OSINT collection serves them: its
// page of 5,000 is 16.5 MB.
bool seed_osint(const std::string& path) {
  auto db = cti::db::Db::open(path);
  if (!db || !cti::db::init_stix_objects(*db)) {
    return false;
  }
  const auto seeded = db->exec(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000),
    ids(id) AS (SELECT printf('indicator--%05d', i) FROM n)
    INSERT INTO stix_objects
      SELECT id, 'indicator',
             json_object('id', id, 'pattern',
                         substr(replace(hex(zeroblob(1700)), '0', 'x'), 1,
                                3299 - length(json_object('id', id, 'pattern', '', 'type', 'indicator'))),
                         'type', 'indicator')
      FROM ids;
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

// CLIENTS connections that ask for the page at once and never read it.
int never_reading(const std::string& program, pid_t server, int port, std::size_t clients, std::chrono::seconds limit) {
  const std::string page = fetch(port, k_page_request);
  const double tcp_before = taxii_load::host_tcp_mb();
  std::printf("server %s; the page of 5,000 indicators: %zu bytes\n", program.c_str(), page.size());
  std::printf("before: server %.1f MB, host TCP memory %.1f MB\n", taxii_load::status_mb(server, "VmRSS"), tcp_before);

  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<Clock::time_point> sent_at(clients);
  std::vector<int> fds(clients, -1);
  std::size_t open = 0;
  for (std::size_t i = 0; i < clients; ++i) {
    const int fd = taxii_load::connect_to(port, true);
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
      if (const auto took = taxii_load::time_discovery(port, 5s)) {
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
  return open == 0 ? 0 : 1;
}

// Reads the answer to `request` on a new connection at `kbps` kilobytes a second at most; gives
// the bytes received until the whole answer has come, the server closed the connection or
// `limit` passed.
std::size_t read_paced(int port, const std::string& request, double kbps, Clock::time_point limit) {
  const int fd = taxii_load::connect_to(port, true);
  if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    if (fd >= 0) {
      ::close(fd);
    }
    return 0;
  }
  const timeval wait{0, 100'000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  std::string answer;
  const auto start = Clock::now();
  std::optional<std::size_t> whole;
  std::vector<char> chunk(16384);
  while (Clock::now() < limit && (!whole || answer.size() < *whole)) {
    // Ahead of its pace, the reader waits before it reads on.
    const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(static_cast<double>(answer.size()) / (kbps * 1000.0)));
    std::this_thread::sleep_until(due);
    const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      break;
    }
    if (got > 0) {
      answer.append(chunk.data(), static_cast<std::size_t>(got));
    }
    const auto head_end = answer.find("\r\n\r\n");
    const auto length_at = answer.find("Content-Length: ");
    if (!whole && head_end != std::string::npos && length_at != std::string::npos && length_at < head_end) {
      whole = head_end + 4 + std::stoul(answer.substr(length_at + 16));
    }
  }
  ::close(fd);
  return answer.size();
}

// READERS clients downloading the page at KBPS each while PER_SECOND connections a second ask for
// it and never read.
int readers_among_non_readers(const std::string& program, pid_t server, int port, double per_second,
                              std::size_t readers, double kbps, std::chrono::seconds limit,
                              const std::string& page_request) {
  const std::string page = fetch(port, page_request);
  std::printf("server %s; the page of 5,000 objects: %zu bytes\n", program.c_str(), page.size());
  std::printf("%zu readers at %.0f KB/s, %.0f new connections a second that never read\n", readers, kbps, per_second);
  const auto start = Clock::now();
  const auto until = start + limit;
  std::vector<std::size_t> received(readers, 0);
  std::atomic<std::size_t> reading = readers;
  std::vector<std::thread> threads;
  for (std::size_t r = 0; r < readers; ++r) {
    threads.emplace_back([&, r] {
      received[r] = read_paced(port, page_request, kbps, until);
      --reading;
    });
  }
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<int> fds;
  std::size_t closed = 0;
  double peak_rss = 0;
  double peak_anon = 0; // the server's own: its resident set counts the database file once for each read mapping it
  auto next_open = start;
  std::vector<epoll_event> events(256);
  while (reading > 0 && Clock::now() < until) {
    if (Clock::now() >= next_open) {
      const int fd = taxii_load::connect_to(port, true);
      if (fd >= 0 && ::send(fd, page_request.data(), page_request.size(), MSG_NOSIGNAL) > 0) {
        epoll_event event{};
        event.events = EPOLLRDHUP;
        event.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
        fds.push_back(fd);
      } else if (fd >= 0) {
        ::close(fd);
      }
      next_open += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / per_second));
    }
    const int ready = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 5);
    for (int e = 0; e < ready; ++e) {
      ::epoll_ctl(epoll, EPOLL_CTL_DEL, events[e].data.fd, nullptr);
      ++closed;
    }
    peak_rss = std::max(peak_rss, taxii_load::status_mb(server, "VmRSS"));
    peak_anon = std::max(peak_anon, taxii_load::status_mb(server, "RssAnon"));
  }
  for (auto& thread : threads) {
    thread.join();
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::size_t whole = 0;
  for (std::size_t r = 0; r < readers; ++r) {
    whole += received[r] == page.size() ? 1 : 0;
    std::printf("reader %zu: %zu of %zu bytes (%.0f%%)\n", r + 1, received[r], page.size(),
                100.0 * static_cast<double>(received[r]) / static_cast<double>(std::max<std::size_t>(1, page.size())));
  }
  std::printf("%zu of %zu readers got the whole page in %.1f s; %zu non-reading connections opened, %zu closed by "
              "the server\nserver's peak memory sampled: anonymous %.1f MB (held-answer bound %.0f MB); resident %.1f "
              "MB, VmHWM %s, each counting the database file once for every read that maps it\n",
              whole, readers, took, fds.size(), closed, peak_anon, k_held_answers_mb, peak_rss,
              taxii_load::status_field(server, "VmHWM").c_str());
  for (const int fd : fds) {
    ::close(fd);
  }
  ::close(epoll);
  return whole == readers ? 0 : 1;
}

// One client downloading the 16.5 MB page at `kbps`; SIGTERM to the server `sigterm_at` after
// the request unless it is 0. Reaps the server when it was signalled.
int steady_reader(pid_t server, int port, double kbps, std::chrono::milliseconds sigterm_at, std::chrono::seconds limit,
                  bool& reaped) {
  const std::size_t page = fetch(port, k_osint_request).size();
  std::printf("one reader at %.0f KB/s of the OSINT page of %zu bytes%s\n", kbps, page,
              sigterm_at.count() > 0 ? ", SIGTERM to the server meanwhile" : "");
  const auto start = Clock::now();
  std::size_t received = 0;
  double reader_took = 0;
  std::thread reader([&] {
    received = read_paced(port, k_osint_request, kbps, start + limit);
    reader_took = std::chrono::duration<double>(Clock::now() - start).count();
  });
  int status = 0;
  double ended_at = 0;
  if (sigterm_at.count() > 0) {
    std::this_thread::sleep_until(start + sigterm_at);
    ::kill(server, SIGTERM);
    ::waitpid(server, &status, 0);
    ended_at = std::chrono::duration<double>(Clock::now() - start).count();
    reaped = true;
  }
  reader.join();
  std::printf("the reader got %zu of %zu bytes (%.0f%%), its last %.1f s after asking\n", received, page,
              100.0 * static_cast<double>(received) / static_cast<double>(std::max<std::size_t>(1, page)), reader_took);
  if (reaped) {
    std::printf("SIGTERM at %.1f s; the server ended at %.1f s, %s %d\n",
                std::chrono::duration<double>(sigterm_at).count(), ended_at,
                WIFEXITED(status) ? "exit code" : "killed by signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
  }
  return received == page ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s PROGRAM [CLIENTS [LIMIT]] | PROGRAM fair [PER_SECOND [READERS [KBPS [LIMIT [PAGE]]]]] | "
                 "PROGRAM steady [KBPS [SIGTERM_AT [LIMIT]]]\n",
                 argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const std::string mode = argc > 2 ? argv[2] : "";
  const auto number = [&](int at, double otherwise) { return argc > at ? std::stod(argv[at]) : otherwise; };
  taxii_load::raise_open_files();
  ::signal(SIGPIPE, SIG_IGN);

  std::string pattern = (fs::temp_directory_path() / "cti-taxii-slow-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const std::string db = (dir / "ti.db").string();
  if (!seed(db) || !seed_osint(db)) {
    std::fprintf(stderr, "seeding %s failed\n", db.c_str());
    return 1;
  }
  const std::optional<taxii_load::Serving> serving = taxii_load::serve(program, dir, db);
  if (!serving) {
    return 1;
  }
  const pid_t server = serving->pid;
  const int port = serving->port;
  bool reaped = false;
  int result = 0;
  if (mode == "fair") {
    result = readers_among_non_readers(program, server, port, number(3, 40), static_cast<std::size_t>(number(4, 3)),
                                       number(5, 400), std::chrono::seconds(static_cast<long>(number(6, 60))),
                                       argc > 7 && std::string(argv[7]) == "osint" ? k_osint_request : k_page_request);
  } else if (mode == "steady") {
    result =
        steady_reader(server, port, number(3, 400), std::chrono::milliseconds(static_cast<long>(number(4, 0) * 1000)),
                      std::chrono::seconds(static_cast<long>(number(5, 120))), reaped);
  } else {
    result = never_reading(program, server, port, static_cast<std::size_t>(number(2, 1000)),
                           std::chrono::seconds(static_cast<long>(number(3, 120))));
  }
  if (!reaped) {
    taxii_load::stop_server(server);
  }
  fs::remove_all(dir);
  return result;
}
