// A flood of requests for a TAXII server's largest pages: starts `corvane-ti taxii-serve` on
// 127.0.0.1 over a database whose OSINT collection holds OBJECTS pulled objects of OBJECT_KB KiB
// each (64 of 1 MiB), then for SECONDS opens PER_SECOND new connections a second, each asking
// for the page of LIMIT of them (15: 15 MiB, as much as a page holds of 1 MiB objects; a page
// always holds one object, however large). MODE says what each client then does: "abandon"
// closes the connection ABANDON_MS
// after asking, without reading; "stay" keeps it open to the end and never reads; "read" reads
// the whole page as fast as it comes and closes. Meanwhile the server's memory is sampled every
// 50 ms and the connections it holds in CLOSE-WAIT (closed by their clients, not yet by it) every
// second. Once the flood ends: how long a new request for `objects/?limit=1` takes to be answered
// whole, then how long the server takes to end after SIGTERM, and how; THEN "term" sends SIGTERM
// as soon as the flood ends instead, without the request. Prints the server's peak
// memory beside its stated bound. Each object lists 23 external references a KiB, many small
// members as costly to read and write as JSON of that size gets; SHAPE=string gives each one long
// string instead. Run by hand, alone on the machine (each run takes a minute or more):
//   bench/taxii_flood_run.sh   (or: taxii_flood PROGRAM [MODE [PER_SECOND [SECONDS [ABANDON_MS
//   [SHAPE [THEN [OBJECT_KB [OBJECTS [LIMIT]]]]]]]]])
#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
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

const std::string k_objects = "/taxii2/api/collections/osint-taxii-iocs/objects/";
// What taxii-serve states it holds to (README, "The TAXII server"): 128 MiB of pages being read
// and answers held, each page counted at its text and four times the object it is writing, and
// beyond that one page read alone.
constexpr double k_bound_mb = 128;
constexpr double k_object_copies = 4;
constexpr double k_page_mb = 16;

std::string request(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/taxii+json;version=2.1\r\n\r\n";
}

// `objects` indicators of about `kib` KiB in the OSINT collection.
bool seed(const std::string& path, bool long_string, long kib, long objects) {
  auto db = cti::db::Db::open(path);
  if (!db || !cti::db::init_stix_objects(*db)) {
    return false;
  }
  // Each with 23 external references of 45 bytes a KiB, or with a description of its size.
  auto insert = db->prepare(long_string ? R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2),
    ids(id) AS (SELECT printf('indicator--%08d-0000-4000-8000-000000000000', i) FROM n)
    INSERT INTO stix_objects
      SELECT id, 'indicator', json_object('id', id, 'type', 'indicator', 'pattern', '[x:y = 1]',
                                          'description', replace(hex(zeroblob(?1 * 512)), '0', 'x'))
      FROM ids;
  )sql"
                                        : R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2),
    r(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM r WHERE k < ?1 * 23000 / 1024),
    refs(list) AS (SELECT json_group_array(json_object('source_name', 'feed', 'external_id', printf('E-%06d', k)))
                   FROM r),
    ids(id) AS (SELECT printf('indicator--%08d-0000-4000-8000-000000000000', i) FROM n)
    INSERT INTO stix_objects
      SELECT id, 'indicator', json_object('id', id, 'type', 'indicator', 'pattern', '[x:y = 1]',
                                          'external_references', json(list))
      FROM ids, refs;
  )sql");
  return insert && insert->bind_all(static_cast<std::int64_t>(kib), static_cast<std::int64_t>(objects)) &&
         insert->execute();
}

// The whole answer to `target` on a new connection: seconds until it has come, or none when the
// connection ends or `limit` passes first. `bytes` receives its size.
std::optional<double> timed_get(int port, const std::string& target, std::chrono::seconds limit, std::size_t& bytes) {
  const auto start = Clock::now();
  const int fd = taxii_load::connect_to(port, true);
  if (fd < 0) {
    return std::nullopt;
  }
  const std::string asked = request(target);
  std::string answer;
  std::optional<double> took;
  if (::send(fd, asked.data(), asked.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(asked.size())) {
    std::vector<char> chunk(1 << 16);
    while (!took) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + limit - Clock::now()).count();
      pollfd waiting{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&waiting, 1, static_cast<int>(left)) <= 0) {
        break;
      }
      const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
      if (got <= 0) {
        break;
      }
      answer.append(chunk.data(), static_cast<std::size_t>(got));
      const auto head_end = answer.find("\r\n\r\n");
      const auto length_at = answer.find("Content-Length: ");
      if (head_end != std::string::npos && length_at != std::string::npos && length_at < head_end &&
          answer.size() >= head_end + 4 + std::stoul(answer.substr(length_at + 16))) {
        took = std::chrono::duration<double>(Clock::now() - start).count();
      }
    }
  }
  ::close(fd);
  bytes = answer.size();
  return took;
}

// Connections to the server's port that its clients have closed and it has not.
std::size_t close_wait(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  std::size_t count = 0;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "08" && std::stoi(local.substr(local.find(':') + 1), nullptr, 16) == port) {
      ++count;
    }
  }
  return count;
}

struct Client {
  int fd = -1;
  Clock::time_point close_at = Clock::time_point::max();
  std::size_t received = 0;
  std::string head;         // the answer's first bytes, until its head has come
  std::size_t expected = 0; // the answer's head and body, once its head has come
};

// Notes `got` more bytes of `client`'s answer; true once it has come whole. A server may give a
// page fewer objects than the page asked for alone, so its length is read from its head.
bool answer_whole(Client& client, const char* got, std::size_t size) {
  client.received += size;
  if (client.expected == 0 && client.head.size() < 4096) {
    client.head.append(got, std::min<std::size_t>(size, 4096));
    const auto end = client.head.find("\r\n\r\n");
    const auto length = client.head.find("Content-Length: ");
    if (end != std::string::npos && length != std::string::npos && length < end) {
      client.expected = end + 4 + std::stoul(client.head.substr(length + 16));
    }
  }
  return client.expected > 0 && client.received >= client.expected;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: %s PROGRAM [abandon|stay|read [PER_SECOND [SECONDS [ABANDON_MS [refs|string [probe|term [OBJECT_KB "
        "[OBJECTS [LIMIT]]]]]]]]]\n",
        argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const std::string mode = argc > 2 ? argv[2] : "abandon";
  const double per_second = argc > 3 ? std::stod(argv[3]) : 40;
  const auto seconds = std::chrono::seconds(argc > 4 ? std::stol(argv[4]) : 20);
  const auto abandon_after = std::chrono::milliseconds(argc > 5 ? std::stol(argv[5]) : 200);
  const bool long_string = argc > 6 && std::string(argv[6]) == "string";
  const bool probe_first = argc <= 7 || std::string(argv[7]) != "term";
  const long object_kib = argc > 8 ? std::stol(argv[8]) : 1024;
  const long object_count = argc > 9 ? std::stol(argv[9]) : 64;
  const long limit = argc > 10 ? std::stol(argv[10]) : 15;
  if (mode != "abandon" && mode != "stay" && mode != "read") {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  taxii_load::raise_open_files();
  ::signal(SIGPIPE, SIG_IGN);

  std::string pattern = (fs::temp_directory_path() / "cti-taxii-flood-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const std::string db = (dir / "ti.db").string();
  if (!seed(db, long_string, object_kib, object_count)) {
    std::fprintf(stderr, "seeding %s failed\n", db.c_str());
    return 1;
  }
  const std::optional<taxii_load::Serving> serving = taxii_load::serve(program, dir, db);
  if (!serving) {
    return 1;
  }
  const pid_t server = serving->pid;
  const int port = serving->port;
  const std::string page = k_objects + "?limit=" + std::to_string(limit);
  std::size_t page_bytes = 0;
  const auto alone = timed_get(port, page, 60s, page_bytes);
  std::printf("server %s, %u processors\nobjects of %ld KiB; the page of at most %ld alone: %zu bytes in %.2f s\n",
              program.c_str(), std::thread::hardware_concurrency(), object_kib, limit, page_bytes, alone.value_or(-1));
  std::printf("%s: %.0f new connections a second for %lld s, each asking for it%s\n", mode.c_str(), per_second,
              static_cast<long long>(seconds.count()),
              mode == "abandon" ? (", closed " + std::to_string(abandon_after.count()) + " ms after").c_str()
              : mode == "stay"  ? ", kept open and never read"
                                : ", read as fast as it comes");

  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  const std::string asked = request(page);
  std::map<int, Client> clients;
  std::size_t opened = 0;
  std::size_t whole = 0;
  std::size_t whole_bytes = 0;
  std::size_t refused = 0; // answered another status (503 while 32 reads wait)
  std::size_t ended_by_server = 0;
  std::size_t peak_close_wait = 0;
  double peak_anon = 0;
  double peak_rss = 0;
  const auto start = Clock::now();
  auto next_open = start;
  auto next_sample = start;
  auto next_count = start;
  std::vector<epoll_event> events(256);
  std::vector<char> chunk(1 << 16);
  const auto sample = [&] {
    peak_anon = std::max(peak_anon, taxii_load::status_mb(server, "RssAnon"));
    peak_rss = std::max(peak_rss, taxii_load::status_mb(server, "VmRSS"));
  };
  while (Clock::now() < start + seconds) {
    auto now = Clock::now();
    while (now >= next_open) {
      const int fd = taxii_load::connect_to(port, true);
      if (fd >= 0 && ::send(fd, asked.data(), asked.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(asked.size())) {
        Client client;
        client.fd = fd;
        if (mode == "abandon") {
          client.close_at = now + abandon_after;
        }
        epoll_event event{};
        event.events = mode == "read" ? EPOLLIN | EPOLLRDHUP : EPOLLRDHUP;
        event.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
        clients[fd] = client;
        ++opened;
      } else if (fd >= 0) {
        ::close(fd);
      }
      next_open += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / per_second));
    }
    const int ready = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 5);
    for (int e = 0; e < ready; ++e) {
      const int fd = events[e].data.fd;
      Client& client = clients[fd];
      bool ended = false;
      if (mode == "read") {
        const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got > 0) {
          if (answer_whole(client, chunk.data(), static_cast<std::size_t>(got))) {
            if (client.head.starts_with("HTTP/1.1 200 ")) {
              ++whole;
              whole_bytes += client.received;
            } else {
              ++refused;
            }
            ended = true;
          }
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          ++ended_by_server;
          ended = true;
        }
      } else {
        ++ended_by_server;
        ended = true;
      }
      if (ended) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        clients.erase(fd);
      }
    }
    now = Clock::now();
    for (auto it = clients.begin(); it != clients.end();) {
      if (now >= it->second.close_at) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, it->first, nullptr);
        ::close(it->first);
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
    if (now >= next_sample) {
      sample();
      next_sample = now + 50ms;
    }
    if (now >= next_count) {
      peak_close_wait = std::max(peak_close_wait, close_wait(port));
      next_count = now + 1s;
    }
  }
  // The flood is over: the clients that abandon or read go, those that stay stay.
  if (mode != "stay") {
    for (const auto& [fd, client] : clients) {
      ::close(fd);
    }
    clients.clear();
  }
  std::printf("%zu asked; %zu pages read whole (%.0f MB), %zu other answers; %zu connections ended by the server "
              "meanwhile\n",
              opened, whole, static_cast<double>(whole_bytes) / 1e6, refused, ended_by_server);
  const std::size_t close_wait_at_end = close_wait(port);

  // The probe runs on a thread of its own so that the server's memory is still sampled.
  std::size_t probe_bytes = 0;
  std::optional<double> probe;
  if (probe_first) {
    std::atomic<bool> probing = true;
    std::thread prober([&] {
      probe = timed_get(port, k_objects + "?limit=1", 120s, probe_bytes);
      probing = false;
    });
    while (probing) {
      sample();
      std::this_thread::sleep_for(50ms);
    }
    prober.join();
    std::printf("connections in CLOSE-WAIT: at most %zu, %zu when the flood ended, %zu once the probe was answered\n",
                peak_close_wait, close_wait_at_end, close_wait(port));
    if (probe) {
      std::printf("a new objects/?limit=1 after the flood: answered whole (%zu bytes) in %.2f s\n", probe_bytes,
                  *probe);
    } else {
      std::printf("a new objects/?limit=1 after the flood: no whole answer within 120 s (%zu bytes)\n", probe_bytes);
    }
  } else {
    std::printf("connections in CLOSE-WAIT: at most %zu, %zu when the flood ended\n", peak_close_wait,
                close_wait_at_end);
  }

  const auto term = Clock::now();
  ::kill(server, SIGTERM);
  int status = 0;
  bool ended = false;
  while (!ended && Clock::now() - term < 330s) {
    ended = ::waitpid(server, &status, WNOHANG) == server;
    if (!ended) {
      sample();
      std::this_thread::sleep_for(10ms);
    }
  }
  const double term_took = std::chrono::duration<double>(Clock::now() - term).count();
  if (ended) {
    std::printf("SIGTERM: the server ended in %.2f s, %s %d\n", term_took,
                WIFEXITED(status) ? "exit code" : "killed by signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
  } else {
    std::printf("SIGTERM: the server had not ended after %.0f s; killed\n", term_took);
    taxii_load::stop_server(server);
  }
  // One page read alone may pass the bound: its text and its object counted four times, as much as
  // the room left lets it pass.
  const double object_mb = static_cast<double>(object_kib) / 1024.0;
  const double per_page = std::max(1.0, std::min(static_cast<double>(limit), std::floor(k_page_mb / object_mb)));
  const double alone_mb = (per_page + k_object_copies) * object_mb;
  std::printf(
      "server's peak memory sampled: private (RssAnon) %.1f MiB, resident (VmRSS) %.1f MiB; stated: %.0f MiB of "
      "pages and answers, or up to %.0f MiB with one page of %.0f MiB read alone, and the server's own\n",
      peak_anon, peak_rss, k_bound_mb, k_bound_mb + alone_mb, alone_mb);
  for (const auto& [fd, client] : clients) {
    ::close(fd);
  }
  ::close(epoll);
  fs::remove_all(dir);
  return (probe || !probe_first) && ended ? 0 : 1;
}
