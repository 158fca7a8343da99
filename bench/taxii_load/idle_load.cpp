// A TAXII server under thousands of idle and trickling connections: starts `corvane-ti
// taxii-serve` on 127.0.0.1, holds IDLE connections that never send a byte and SLOW connections
// that send a request head one byte every 2 s (each reconnected when the server closes it, as
// an attacker would), and meanwhile times 20 discovery requests, each on a new connection. Then
// every client goes, and the server's open descriptors are counted again. Prints the median and
// the largest time, the server's peak memory and what it holds after. Run by hand:
//   bench/taxii_idle_run.sh   (or: taxii_idle_load PROGRAM [IDLE [SLOW]])
#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "served_process.hpp"

namespace {

namespace fs = std::filesystem;
using taxii_load::Clock;
using taxii_load::connect_to;
using taxii_load::open_descriptors;
using taxii_load::status_field;
using taxii_load::time_discovery;
using namespace std::chrono_literals;

constexpr std::string_view k_slow_head = "GET /taxii2/api/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";

struct Client {
  int fd = -1;
  bool slow = false;
  std::size_t sent = 0; // bytes of the slow head sent
};

// The attacking side: every connection open, the slow ones fed a byte each 2 s, and each one
// the server closes opened again.
class Attack {
public:
  Attack(int port, std::size_t idle, std::size_t slow) : port_(port), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    clients_.resize(idle + slow);
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      clients_[i].slow = i >= idle;
    }
  }
  ~Attack() {
    close_all();
    ::close(epoll_);
  }

  // Opens every connection, a batch at a time so the listen queue keeps up.
  void open_all() {
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      open(i);
      if (i % 500 == 499) {
        pump(20ms);
      }
    }
  }

  // Runs the attack for `span`.
  void pump(std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    std::vector<epoll_event> events(1024);
    while (Clock::now() < until) {
      feed_slow();
      const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 20);
      for (int e = 0; e < ready; ++e) {
        const std::size_t i = events[e].data.u64;
        char sink[256];
        if ((events[e].events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0 ||
            ::recv(clients_[i].fd, sink, sizeof(sink), 0) == 0) {
          ::close(clients_[i].fd);
          clients_[i].fd = -1;
          ++reopened_;
          open(i);
        }
      }
    }
  }

  void close_all() {
    for (Client& client : clients_) {
      if (client.fd >= 0) {
        ::close(client.fd);
        client.fd = -1;
      }
    }
  }

  std::size_t reopened() const { return reopened_; }
  std::size_t failed() const { return failed_; }

private:
  void open(std::size_t i) {
    Client& client = clients_[i];
    client.fd = connect_to(port_, false);
    client.sent = 0;
    if (client.fd < 0) {
      ++failed_;
      return;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = i;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, client.fd, &event);
  }

  // One byte on each slow connection every 2 s, spread over the 2 s.
  void feed_slow() {
    const auto now = Clock::now();
    const double phase = std::chrono::duration<double>(now - epoch_).count() / 2.0;
    const auto round = static_cast<std::size_t>(phase);
    const auto reached =
        static_cast<std::size_t>((phase - static_cast<double>(round)) * static_cast<double>(clients_.size()));
    for (; fed_round_ < round || (fed_round_ == round && fed_ < reached);) {
      Client& client = clients_[fed_];
      if (client.slow && client.fd >= 0) {
        const char byte = client.sent < k_slow_head.size() ? k_slow_head[client.sent] : 'a';
        if (::send(client.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
          ++client.sent;
        }
      }
      if (++fed_ == clients_.size()) {
        fed_ = 0;
        ++fed_round_;
      }
    }
  }

  int port_;
  int epoll_;
  std::vector<Client> clients_;
  std::size_t reopened_ = 0;
  std::size_t failed_ = 0;
  Clock::time_point epoch_ = Clock::now();
  std::size_t fed_round_ = 0;
  std::size_t fed_ = 0;
};

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [IDLE [SLOW]]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const std::size_t idle = argc > 2 ? std::stoul(argv[2]) : 10000;
  const std::size_t slow = argc > 3 ? std::stoul(argv[3]) : 1000;
  taxii_load::raise_open_files();
  ::signal(SIGPIPE, SIG_IGN);

  std::string pattern = (fs::temp_directory_path() / "cti-taxii-load-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const std::optional<pid_t> started = taxii_load::start_server(program, dir, (dir / "ti.db").string());
  if (!started) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return 1;
  }
  const pid_t server = *started;
  const std::optional<int> port = taxii_load::wait_until_serving(server);
  int code = 0;
  if (!port) {
    std::fprintf(stderr, "the server did not answer\n");
    code = 1;
  } else {
    // Many connections at once first, so that every loop thread of the server has set up its
    // own descriptors before they are counted.
    {
      std::vector<std::thread> warm;
      for (int i = 0; i < 64; ++i) {
        warm.emplace_back([&] { time_discovery(*port, 5s); });
      }
      for (auto& thread : warm) {
        thread.join();
      }
    }
    std::this_thread::sleep_for(1s);
    const std::size_t descriptors_before = open_descriptors(server);
    std::printf("server %s, port %d, %zu idle and %zu slow connections\n", program.c_str(), *port, idle, slow);
    std::printf("before: %zu descriptors, memory %s\n", descriptors_before, status_field(server, "VmRSS").c_str());
    {
      Attack attack(*port, idle, slow);
      const auto opening = Clock::now();
      attack.open_all();
      std::printf("opened in %.1f s; server holds %zu descriptors\n",
                  std::chrono::duration<double>(Clock::now() - opening).count(), open_descriptors(server));
      // Past the idle and the head deadlines, so the server closes and the attack reopens.
      attack.pump(12s);
      std::vector<double> times;
      std::size_t unanswered = 0;
      for (int sample = 0; sample < 20; ++sample) {
        attack.pump(250ms);
        // Timed on a thread of its own while the attack goes on.
        std::optional<double> took;
        std::atomic<bool> done = false;
        std::thread timing([&] {
          took = time_discovery(*port, 10s);
          done = true;
        });
        while (!done) {
          attack.pump(10ms);
        }
        timing.join();
        if (took) {
          times.push_back(*took * 1000);
        } else {
          ++unanswered;
        }
      }
      std::sort(times.begin(), times.end());
      std::printf("under attack: server holds %zu descriptors; %zu reopened, %zu failed to open\n",
                  open_descriptors(server), attack.reopened(), attack.failed());
      if (!times.empty()) {
        std::printf("discovery: median %.1f ms, min %.1f ms, max %.1f ms over %zu answers; %zu unanswered\n",
                    times[times.size() / 2], times.front(), times.back(), times.size(), unanswered);
      } else {
        std::printf("discovery: no answer in 20 tries\n");
      }
      code = times.size() == 20 && times[times.size() / 2] < 250 ? 0 : 1;
    }
    // Every client has gone: what does the server still hold?
    std::size_t after = open_descriptors(server);
    for (const auto until = Clock::now() + 15s; after > descriptors_before && Clock::now() < until;
         std::this_thread::sleep_for(100ms)) {
      after = open_descriptors(server);
    }
    std::printf("after: %zu descriptors (before %zu), memory %s, peak memory %s\n", after, descriptors_before,
                status_field(server, "VmRSS").c_str(), status_field(server, "VmHWM").c_str());
    if (after > descriptors_before) {
      code = 1;
    }
  }
  taxii_load::stop_server(server);
  fs::remove_all(dir);
  return code;
}
