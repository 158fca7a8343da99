/*
 * Runs child programs through posix_spawnp. run_child gives the child two close-on-exec pipes for
 * standard output and error and /dev/null for input, closes its own write ends, drains both read
 * ends with poll until each ends, then reaps the child with waitpid. spawn_detached sends all
 * three streams to /dev/null and leaves the reaping to a detached thread.
 */
#include "util/process.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/handle.hpp"

extern char** environ;

namespace cti {

namespace {

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // pipe2 sets close-on-exec as the pipe is made, so there is no moment in which another thread's
  // child could inherit these ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return fail(os_error_text(errno));
  }
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Owns one file-action list for one spawn and destroys it on every return path; copying is
// refused, as a copy would destroy the same list twice.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Pointers into `items`, ended by a null as argument and environment arrays need; they are valid
// only while `items` lives unchanged.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& item : items) {
    out.push_back(const_cast<char*>(item.c_str()));
  }
  out.push_back(nullptr);
  return out;
}

// Reads both pipes until each reaches end of file.
void drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  std::array<char, 65536> buffer{};
  // A stream stays polled until a read gives end of file or an error other than EINTR, which
  // resets its Fd; reading both together keeps a child that fills one pipe from stalling while the
  // other is awaited.
  while (out_fd || err_fd) {
    std::array<pollfd, 2> polled{};
    nfds_t count = 0;
    std::array<std::pair<Fd*, std::string*>, 2> targets{};
    for (auto [fd, sink] : {std::pair{&out_fd, &out}, std::pair{&err_fd, &err}}) {
      if (*fd) {
        polled[count] = pollfd{fd->get(), POLLIN, 0};
        targets[count] = {fd, sink};
        ++count;
      }
    }
    if (::poll(polled.data(), count, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents == 0) {
        continue;
      }
      const ssize_t n = ::read(polled[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        targets[i].second->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        targets[i].first->reset();
      }
    }
  }
}

// `env` as "NAME=value" entries: the base, with each set variable replacing its namesakes.
std::vector<std::string> environment_entries(const ChildEnv& env) {
  std::vector<std::string> entries =
      env.base == EnvBase::inherited ? current_environment() : std::vector<std::string>{};
  for (const auto& [name, value] : env.set) {
    const std::string prefix = name + "=";
    // Drops every earlier entry of that name, inherited or set by an earlier pair, so with pairs
    // (A,1) then (A,2) only A=2 remains.
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    entries.push_back(prefix + value);
  }
  return entries;
}

} // namespace

std::string os_error_message(int error_number) {
  // strerror's text may be overwritten by another thread's call; strerror_r's stays the caller's.
  std::array<char, 256> buffer{};
  // The GNU form of strerror_r returns the text, in `buffer` or in a static string; either way it
  // is copied before the buffer goes.
  return ::strerror_r(error_number, buffer.data(), buffer.size());
}

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", os_error_message(error_number), error_number);
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    out.emplace_back(*e);
  }
  return out;
}

Result<ChildOutput> run_child(const std::vector<std::string>& argv, const ChildEnv& env,
                              const std::optional<std::filesystem::path>& cwd) {
  if (argv.empty()) {
    return fail("run_child: empty argument list");
  }
  TRY_ASSIGN(auto out_pipe, make_pipe());
  TRY_ASSIGN(auto err_pipe, make_pipe());

  SpawnActions actions;
  posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Applied in the child in the order added: stdin on /dev/null, the write ends duplicated onto
  // stdout and stderr, where dup2 clears close-on-exec on the copies, then the folder change.
  posix_spawn_file_actions_adddup2(&actions.actions, out_pipe.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions.actions, err_pipe.write.get(), STDERR_FILENO);
  if (cwd) {
    posix_spawn_file_actions_addchdir_np(&actions.actions, cwd->c_str());
  }

  auto args = c_strings(argv);
  const std::vector<std::string> env_items = environment_entries(env);
  auto envp = c_strings(env_items);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv.front().c_str(), &actions.actions, nullptr, args.data(), envp.data());
  // The parent must close its write ends before draining: while it holds them, the pipes never
  // reach end of file and drain would wait forever.
  out_pipe.write.reset();
  err_pipe.write.reset();
  if (rc != 0) {
    return fail(os_error_text(rc));
  }

  ChildOutput output;
  drain(out_pipe.read, err_pipe.read, output.out, output.err);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return fail(os_error_text(errno));
    }
  }
  if (WIFEXITED(status)) {
    output.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    output.signal = WTERMSIG(status);
    // As shells report it: a child ended by signal 9 gets 137.
    output.exit_code = 128 + WTERMSIG(status);
  }
  return output;
}

Result<int> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    return fail("spawn_detached: empty argument list");
  }
  SpawnActions actions;
  posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto args = c_strings(argv);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv.front().c_str(), &actions.actions, nullptr, args.data(), environ);
  if (rc != 0) {
    return fail(os_error_text(rc));
  }
  // The thread waits for the child so no zombie stays; it is detached, so nothing joins it or
  // reads the status.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<int>(pid);
}

} // namespace cti
