/*
 * Builds throwaway sandboxes for black-box tests: a temporary directory holding a copy of the
 * program, optionally the staged config and reference assets, and a private home whose paths make
 * up the child's whole environment. A program runs to completion with run, under shell-set size
 * limits with run_limited, as several copies at once with run_together, or in the background with
 * start. The Background handle returned by start waits for the exit or finds the port the child
 * listens on by matching its socket inodes against /proc tables. The attack-map note of a first
 * start is made once per program, cached in memory and in the build folder, and copied into each
 * console sandbox's home. Sandbox and TempDir remove their directories when destroyed.
 */
#include "sandbox.hpp"

#include <cstdlib>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/file.hpp"
#include "util/process.hpp"

namespace fs = std::filesystem;

namespace cti::test {

namespace {

// Where the console program notes that it accepted config/attack_map.yaml, below HOME.
const fs::path k_attack_map_note = fs::path("home") / ".cache" / "corvane-ti" / "attack_map_accepted";

bool is_console_program(const std::string& program) { return program == "corvane-ti" || program == "corvane-ti-quick"; }

// How a file is found on disk: a rebuilt or changed file differs in one of these.
std::string identity(const fs::path& path) {
  // Size, modification time to the nanosecond and inode together, e.g. "prog 4096 10.25 77"; a
  // file replaced by a rename gets a new inode even when size and time match.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return path.string() + " missing";
  }
  return path.string() + ' ' + std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' +
         std::to_string(st.st_mtim.tv_nsec) + ' ' + std::to_string(st.st_ino);
}

// The note of `options`' program for the shipped attack map, from one start of it in a sandbox
// of its own; made once per program in this process, and kept in the build folder for the
// later test processes under the program's and the map's identity, so that a rebuilt program or
// a changed map takes its first start again.
const std::string& attack_map_note(SandboxOptions options) {
  // Held across the whole first start, so sandboxes built on several threads at once make the note
  // only once; references into the map stay valid as entries are added.
  static std::mutex mutex;
  static std::map<fs::path, std::string> notes;
  const std::lock_guard lock(mutex);
  const fs::path program = options.program_dir / options.program;
  if (const auto found = notes.find(program); found != notes.end()) {
    return found->second;
  }
  // The kept file is the key, a newline, then the note; the key itself is two identity lines, so
  // the prefix matches only when both program and map are unchanged. A missing file reads as empty
  // and never matches.
  const fs::path kept = fs::path(CTI_TEST_NOTES_DIR) / (options.program + ".attack_map_note");
  const std::string key = identity(program) + '\n' + identity(fs::path(CTI_STAGE_DIR) / "config" / "attack_map.yaml");
  if (const std::string text = read_text(kept); text.starts_with(key + '\n')) {
    return notes.emplace(program, text.substr(key.size() + 1)).first->second;
  }
  // The helper sandbox must not ask for the note itself, which would re-enter this function and
  // its lock, and it needs no reference assets.
  options.with_reference = false;
  options.attack_map_noted = false;
  const Sandbox first(options);
  const RunResult run = first.run({"stats"});
  const std::string note = read_text(first.dir() / k_attack_map_note);
  if (run.exit_code != 0 || note.empty()) {
    throw std::runtime_error("the first start of " + program.string() + " noted no accepted attack map: " + run.err);
  }
  // Test processes running at once may each write it: the file is replaced whole.
  std::error_code ec;
  fs::create_directories(kept.parent_path(), ec);
  (void)file::write_file_atomic(kept, key + '\n' + note, 0600);
  return notes.emplace(program, note).first->second;
}

} // namespace

fs::path make_temp_dir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place, so the created name is read back from `pattern`.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return fs::path(pattern);
}

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Sandbox::Sandbox(SandboxOptions options) : dir_(make_temp_dir()), program_(options.program) {
  const fs::path stage(CTI_STAGE_DIR);
  fs::copy_file(options.program_dir / program_, exe());
  // The console programs load their PDF reader from beside themselves.
  if (const fs::path reader = options.program_dir / CTI_PDF_READER_FILE;
      is_console_program(program_) && fs::exists(reader)) {
    fs::copy_file(reader, dir_ / reader.filename());
  }
  if (options.with_config) {
    fs::copy(stage / "config", dir_ / "config", fs::copy_options::recursive);
  }
  if (options.with_reference) {
    fs::create_directories(dir_ / "assets");
    fs::copy(stage / "assets" / "reference", dir_ / "assets" / "reference", fs::copy_options::recursive);
  }
  fs::create_directories(dir_ / "home");
  // The note is placed only for the console programs and only when config was copied, since it
  // stands for the shipped attack map.
  if (options.attack_map_noted && options.with_config && is_console_program(program_)) {
    const fs::path note = dir_ / k_attack_map_note;
    fs::create_directories(note.parent_path());
    std::ofstream(note, std::ios::binary) << attack_map_note(options);
    // Owner read and write only.
    fs::permissions(note, fs::perms::owner_read | fs::perms::owner_write);
  }
}

Sandbox::~Sandbox() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::vector<std::pair<std::string, std::string>>
Sandbox::environment(const std::map<std::string, std::string>& env) const {
  // The child starts from an empty environment, so these are all it sees besides `env`, whose
  // entries override them; the result comes out sorted by name.
  std::map<std::string, std::string> vars{
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"HOME", (dir_ / "home").string()},
      {"XDG_CONFIG_HOME", (dir_ / "home" / ".config").string()},
      {"XDG_CACHE_HOME", (dir_ / "home" / ".cache").string()},
  };
  for (const auto& [name, value] : env) {
    vars[name] = value;
  }
  return {vars.begin(), vars.end()};
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       const std::optional<fs::path>& cwd) const {
  std::vector<std::string> argv{exe().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Without `cwd` the program runs in the sandbox's root.
  auto output = run_child(argv, ChildEnv{EnvBase::empty, environment(env)}, cwd ? *cwd : dir_);
  if (!output) {
    throw std::runtime_error(output.error().message);
  }
  return RunResult{output->exit_code, std::move(output->out), std::move(output->err)};
}

RunResult Sandbox::run_limited(const RunLimits& limits, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env) const {
  // The shell sets the limits on itself and becomes the program. With SIGXFSZ ignored, a write
  // past the size limit fails instead of ending the program.
  std::string script = "trap '' XFSZ;";
  if (limits.file_bytes) {
    // ulimit -f counts 512-byte blocks, rounded up: 1000 bytes give 2 blocks, a limit of 1024.
    script += " ulimit -f " + std::to_string((*limits.file_bytes + 511) / 512) + ";";
  }
  if (limits.memory_bytes) {
    // ulimit -v counts KiB, rounded up: 1500 bytes give 2.
    script += " ulimit -v " + std::to_string((*limits.memory_bytes + 1023) / 1024) + ";";
  }
  script += " exec \"$0\" \"$@\"";
  // The argument after the script becomes $0, so exec replaces the shell with the program and "$@"
  // passes the remaining arguments through.
  std::vector<std::string> argv{"/bin/sh", "-c", script, exe().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto output = run_child(argv, ChildEnv{EnvBase::empty, environment(env)}, dir_);
  if (!output) {
    throw std::runtime_error(output.error().message);
  }
  return RunResult{output->exit_code, std::move(output->out), std::move(output->err)};
}

std::vector<RunResult> Sandbox::run_together(int count, const std::vector<std::string>& args) const {
  std::vector<RunResult> results(static_cast<std::size_t>(count));
  // Every thread waits at the latch until all `count` have arrived, so the runs start as nearly
  // together as possible; each writes only its own slot of `results`.
  std::latch start(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[static_cast<std::size_t>(i)] = run(args);
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  return results;
}

std::unique_ptr<Background> Sandbox::start(const std::vector<std::string>& args,
                                           const std::map<std::string, std::string>& env, const fs::path& cwd,
                                           const fs::path& log) const {
  std::vector<std::string> argv{exe().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env_items;
  for (const auto& [name, value] : environment(env)) {
    env_items.push_back(name + "=" + value);
  }
  // The pointers point into `argv` and `env_items`, which outlive the spawn call.
  const auto c_strings = [](const std::vector<std::string>& items) {
    std::vector<char*> out;
    for (const auto& item : items) {
      out.push_back(const_cast<char*>(item.c_str()));
    }
    out.push_back(nullptr);
    return out;
  };
  auto argv_c = c_strings(argv);
  auto env_c = c_strings(env_items);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Standard output goes to `log`, truncated, and standard error is duplicated onto it so both
  // streams share one file in order.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // The child changes to `cwd` before the program starts.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv_c[0], &actions, nullptr, argv_c.data(), env_c.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  return std::make_unique<Background>(pid);
}

Background::~Background() {
  // A child still unreaped is killed and then reaped, so no zombie outlives the handle.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// Polls every 10 ms; a signal death reports 128 plus the signal, e.g. 137 for SIGKILL.
std::optional<int> Background::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Marks the child reaped, so the destructor and later calls leave the pid alone.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

namespace {

// The inodes of the sockets among the open descriptors of process `pid`.
std::set<std::string> socket_inodes(int pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  // Errors are collected rather than thrown, so an ended process yields an empty set.
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string target = fs::read_symlink(it->path(), ec).string();
    if (!ec && target.starts_with("socket:[") && target.ends_with(']')) {
      // A target "socket:[4711]" gives "4711": the 8-character prefix and the closing bracket are
      // cut off.
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

// The port of a listening socket of `inodes` in the socket table `table` (/proc/net/tcp and
// tcp6: "sl local_address rem_address st ... inode", the address as hex "address:port", state
// 0A for listening).
std::optional<int> listening_port_in(const fs::path& table, const std::set<std::string>& inodes) {
  std::istringstream lines(read_text(table));
  std::string line;
  std::getline(lines, line); // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // Fields are read by whitespace; only the local address, state and inode are used.
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const auto colon = local.rfind(':');
    if (state == "0A" && inodes.contains(inode) && colon != std::string::npos) {
      // The port is the hex after the last colon: "0100007F:1F90" gives 8080.
      return std::stoi(local.substr(colon + 1), nullptr, 16);
    }
  }
  return std::nullopt;
}

} // namespace

std::optional<int> Background::wait_for_listening_port(std::chrono::milliseconds limit) const {
  // The child's own /proc net tables list the sockets of its network namespace, which
  // socket_inodes narrows to the child's descriptors.
  const fs::path net = fs::path("/proc") / std::to_string(pid_) / "net";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    const std::set<std::string> inodes = socket_inodes(pid_);
    for (const char* table : {"tcp", "tcp6"}) {
      if (const auto port = listening_port_in(net / table, inodes)) {
        return port;
      }
    }
    // A program that has ended (a zombie until reaped) will never listen.
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, so wait_exit can still collect its status.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Creates missing parent folders and replaces any existing file.
fs::path Sandbox::write_file(const fs::path& relative, const std::string& content) const {
  const fs::path path = dir_ / relative;
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  return path;
}

std::string Sandbox::read_file(const fs::path& relative) const { return read_text(dir_ / relative); }

// A missing or unreadable file reads as an empty string rather than an error.
std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

} // namespace cti::test
