// Runs a command on an X server of its own: `x-display-run XVFB [SERVER ARGS...] -- COMMAND [ARGS...]`.
// The launcher of the desktop black-box tests, one server per test. The server picks a free
// display number itself (-displayfd), which two servers started at once cannot both take, and
// admits only holders of a fresh cookie, kept in a private folder for the command. The server
// dies with the launcher, even when the launcher is killed. Exits with the command's status.
// Built with the tests only, into the test-program folder; never staged or installed.
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <X11/Xauth.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// How long the server may take to start on a loaded machine.
constexpr int k_start_limit_ms = 30'000;
// The descriptor the server writes its display number to.
constexpr int k_display_fd = 3;

int fail(const std::string& what) {
  std::fprintf(stderr, "x-display-run: %s\n", what.c_str());
  return 1;
}

std::string errno_text() { return std::strerror(errno); }

// The folder of the cookie file, removed with what it holds when the run ends.
struct PrivateDir {
  std::string path;
  ~PrivateDir() {
    if (!path.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  }
};

// Writes one cookie for any display of any host: the server reads it with -auth, the command
// through XAUTHORITY.
bool write_cookie(const std::string& file) {
  std::array<char, 16> cookie{};
  if (getrandom(cookie.data(), cookie.size(), 0) != static_cast<ssize_t>(cookie.size())) {
    return false;
  }
  std::string name = "MIT-MAGIC-COOKIE-1";
  std::string empty;
  Xauth entry{};
  entry.family = FamilyWild;
  entry.address_length = 0;
  entry.address = empty.data();
  entry.number_length = 0;
  entry.number = empty.data();
  entry.name_length = static_cast<unsigned short>(name.size());
  entry.name = name.data();
  entry.data_length = static_cast<unsigned short>(cookie.size());
  entry.data = cookie.data();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  FILE* out = ::fdopen(fd, "wb");
  if (out == nullptr) {
    ::close(fd);
    return false;
  }
  const bool written = XauWriteAuth(out, &entry) == 1;
  return std::fclose(out) == 0 && written;
}

// Starts the server with its display number written to `pipe_out`, stopped by the system when
// this process ends. Its output is dropped, as its warnings say nothing about the command.
pid_t start_server(std::vector<char*>& argv, int pipe_out) {
  const pid_t pid = ::fork();
  if (pid != 0) {
    return pid;
  }
  // Only async-signal-safe calls from here to exec.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() == 1) {
    ::_exit(127); // the launcher has already gone
  }
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0 ||
      ::dup2(pipe_out, k_display_fd) < 0) {
    ::_exit(127);
  }
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// The display number the server writes once it accepts connections; empty when it ended or
// took too long.
std::string read_display(int pipe_in) {
  std::string number;
  char c = 0;
  pollfd ready{pipe_in, POLLIN, 0};
  while (::poll(&ready, 1, k_start_limit_ms) == 1 && ::read(pipe_in, &c, 1) == 1) {
    if (c == '\n') {
      return number;
    }
    number += c;
  }
  return {};
}

int exit_status(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace

int main(int argc, char** argv) {
  std::vector<char*> server;
  int command = 1;
  for (; command < argc && std::strcmp(argv[command], "--") != 0; ++command) {
    server.push_back(argv[command]);
  }
  if (server.empty() || command + 1 >= argc) {
    std::fprintf(stderr, "usage: x-display-run XVFB [SERVER ARGS...] -- COMMAND [ARGS...]\n");
    return 2;
  }

  PrivateDir dir;
  std::string dir_template = (std::filesystem::temp_directory_path() / "cti-x-display.XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) {
    return fail("no private folder: " + errno_text());
  }
  dir.path = dir_template;
  std::string cookie_file = dir.path + "/Xauthority";
  if (!write_cookie(cookie_file)) {
    return fail("cannot write the cookie file " + cookie_file);
  }

  std::string auth_option = "-auth";
  std::string display_option = "-displayfd";
  std::string display_fd = std::to_string(k_display_fd);
  for (std::string* extra : {&auth_option, &cookie_file, &display_option, &display_fd}) {
    server.push_back(extra->data());
  }
  server.push_back(nullptr);

  std::array<int, 2> pipe_fds{};
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
    return fail("no pipe: " + errno_text());
  }
  const pid_t server_pid = start_server(server, pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (server_pid < 0) {
    return fail("cannot start " + std::string(server[0]) + ": " + errno_text());
  }
  const std::string number = read_display(pipe_fds[0]);
  ::close(pipe_fds[0]);
  if (number.empty()) {
    ::kill(server_pid, SIGTERM);
    ::waitpid(server_pid, nullptr, 0);
    return fail(std::string(server[0]) + " did not start");
  }

  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  ::setenv("XAUTHORITY", cookie_file.c_str(), 1);
  pid_t child = 0;
  int status = 0;
  const int spawned = ::posix_spawnp(&child, argv[command + 1], nullptr, nullptr, argv + command + 1, environ);
  if (spawned == 0) {
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::kill(server_pid, SIGTERM);
  ::waitpid(server_pid, nullptr, 0);
  if (spawned != 0) {
    return fail("cannot run " + std::string(argv[command + 1]) + ": " + std::strerror(spawned));
  }
  return exit_status(status);
}
