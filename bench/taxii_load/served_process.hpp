#pragma once

// A `corvane-ti taxii-serve` started as its own process for the load benchmarks, and what they
// read of it and of the host through /proc.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace taxii_load {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline void raise_open_files() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
}

inline std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> inodes;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fds, ec)) {
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (target.starts_with("socket:[")) {
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

inline std::size_t open_descriptors(pid_t pid) {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); it != fs::directory_iterator();
       it.increment(ec)) {
    ++count;
  }
  return count;
}

// The port the server with `pid` listens on, read from its sockets: it was started on port 0.
inline std::optional<int> listening_port(pid_t pid) {
  const auto inodes = socket_inodes(pid);
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && inodes.count(inode) != 0) {
      return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    }
  }
  return std::nullopt;
}

inline std::string status_field(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name + ":")) {
      std::string value = line.substr(name.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  }
  return "?";
}

// A /proc/<pid>/status field given in kB, in MB; 0 when unreadable.
inline double status_mb(pid_t pid, const std::string& name) {
  const std::string value = status_field(pid, name);
  return value == "?" ? 0.0 : std::stod(value) / 1024.0;
}

// The memory of every TCP socket of the host, from /proc/net/sockstat, in MB.
inline double host_tcp_mb() {
  std::ifstream sockstat("/proc/net/sockstat");
  std::string line;
  while (std::getline(sockstat, line)) {
    if (line.starts_with("TCP:")) {
      const auto at = line.find(" mem ");
      if (at != std::string::npos) {
        return std::stod(line.substr(at + 5)) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
      }
    }
  }
  return 0.0;
}

inline int connect_to(int port, bool blocking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Seconds from connecting to the whole discovery answer on a new connection; none on failure
// or after `limit`.
inline std::optional<double> time_discovery(int port, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  const int fd = connect_to(port, true);
  if (fd < 0) {
    return std::nullopt;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  const std::string request = "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string answer;
  bool whole = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  while (whole) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + limit - Clock::now()).count();
    pollfd waiting{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&waiting, 1, static_cast<int>(left)) <= 0) {
      whole = false;
      break;
    }
    char chunk[4096];
    const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
    if (got <= 0) {
      break;
    }
    answer.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!whole || !answer.starts_with("HTTP/1.1 200 OK\r\n") || !answer.ends_with("]}")) {
    return std::nullopt;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// `program taxii-serve` on 127.0.0.1 and a free port over the database `db`, working in `dir`
// with its output in dir/server.log; its process id, or none when it cannot be started.
inline std::optional<pid_t> start_server(const std::string& program, const fs::path& dir, const std::string& db) {
  std::vector<std::string> args{program, "taxii-serve", "--bind", "127.0.0.1:0", "--db-path", db};
  std::vector<char*> argv_c;
  for (auto& arg : args) {
    argv_c.push_back(arg.data());
  }
  argv_c.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = (dir / "server.log").string();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t server = 0;
  const int started = posix_spawn(&server, program.c_str(), &actions, nullptr, argv_c.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    return std::nullopt;
  }
  return server;
}

// Where process `pid` listens (its TCP port number) once it answers discovery; none after 20 s.
inline std::optional<int> wait_until_serving(pid_t pid) {
  std::optional<int> port;
  for (const auto until = Clock::now() + std::chrono::seconds(20); !port && Clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    port = listening_port(pid);
  }
  if (!port || !time_discovery(*port, std::chrono::seconds(5))) {
    return std::nullopt;
  }
  return port;
}

inline void stop_server(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

struct Serving {
  pid_t pid;
  int port;
};

// start_server, then wait_until_serving; none, said on standard error, when either fails.
inline std::optional<Serving> serve(const std::string& program, const fs::path& dir, const std::string& db) {
  const std::optional<pid_t> started = start_server(program, dir, db);
  if (!started) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return std::nullopt;
  }
  const std::optional<int> port = wait_until_serving(*started);
  if (!port) {
    std::fprintf(stderr, "the server did not answer\n");
    stop_server(*started);
    return std::nullopt;
  }
  return Serving{*started, *port};
}

} // namespace taxii_load
