#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cti::test {

// Whether a program's output holds `needle`.
inline bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// How many times a program's output holds `piece`, not overlapping.
inline std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

struct SandboxOptions {
  std::string program = "corvane-ti";                // the program to copy
  std::filesystem::path program_dir = CTI_STAGE_DIR; // where `program` is taken from
  bool with_config = true;                           // copy the staged config/ beside the program
  bool with_reference = false;                       // copy the staged assets/reference/ beside the program
  // For the console program (corvane-ti, corvane-ti-quick) with config/: its note that this build
  // accepted the shipped config/attack_map.yaml, taken from a first start of the same build in a
  // sandbox of its own (once per build and map, kept in the build folder) and put in the
  // sandbox's cache folder. The first run then skips that costly check, as every later start
  // does; a changed map is checked again. Off for tests of the first start itself.
  bool attack_map_noted = true;
};

// corvane-ti-quick in place of corvane-ti: the console program with the short pauses and time
// limits of quick_waits.hpp.
inline SandboxOptions quick_console() {
  return SandboxOptions{.program = "corvane-ti-quick", .program_dir = CTI_TEST_PROGRAM_DIR};
}

// Limits that a run of the program gets from the system.
struct RunLimits {
  // The size a file it writes may reach (rounded up to 512 bytes): a write past it fails with
  // "File too large".
  std::optional<std::uint64_t> file_bytes;
  // Its address space (rounded up to a KiB): an allocation past it fails.
  std::optional<std::uint64_t> memory_bytes;
};

// A program started in the background; killed on destruction when still running.
class Background {
public:
  explicit Background(int pid) : pid_(pid) {}
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background();

  // The exit status once the program has ended within `limit` (128 + signal when killed).
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running() const { return pid_ > 0; }
  // The process id while it runs.
  int pid() const { return pid_; }
  // The TCP port the program listens on, once it does: found among its own descriptors and the
  // system's socket tables, so a program told to take any free port is reached on the one it
  // got. None when it ends first, or after `limit`.
  std::optional<int> wait_for_listening_port(std::chrono::milliseconds limit) const;

private:
  int pid_ = -1;
};

// A temporary folder holding a copy of a built program (corvane-ti unless told), as a user installs it: the
// program with config/ (and, on request, assets/reference/) beside it. Removed on destruction.
// Runs get a clean environment: PATH, LANG, and HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME inside
// the sandbox, plus what the test passes.
class Sandbox {
public:
  explicit Sandbox(SandboxOptions options = {});
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox();

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path exe() const { return dir_ / program_; }
  std::filesystem::path db_path() const { return dir_ / "ti.db"; }

  // Runs the program with `args`; `env` adds or overrides variables; `cwd` defaults to the
  // sandbox folder.
  RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                const std::optional<std::filesystem::path>& cwd = std::nullopt) const;

  // Runs the program as run() does, under `limits`.
  RunResult run_limited(const RunLimits& limits, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {}) const;

  // Runs the program `count` times at the same moment, each with `args`; the results in order.
  std::vector<RunResult> run_together(int count, const std::vector<std::string>& args) const;

  // Starts the program like run() without waiting; standard output and error go to `log`.
  std::unique_ptr<Background> start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                                    const std::filesystem::path& cwd, const std::filesystem::path& log) const;

  // Writes `content` to `relative` inside the sandbox, creating folders; returns the full path.
  std::filesystem::path write_file(const std::filesystem::path& relative, const std::string& content) const;
  std::string read_file(const std::filesystem::path& relative) const;

private:
  std::vector<std::pair<std::string, std::string>> environment(const std::map<std::string, std::string>& env) const;

  std::filesystem::path dir_;
  std::string program_;
};

// A new folder of its own under the system's temporary folder, named "<prefix>-XXXXXX".
std::filesystem::path make_temp_dir(const std::string& prefix = "cti-test");

// A fresh temporary folder, removed on destruction.
class TempDir {
public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// The whole content of a file ("" when it cannot be read).
std::string read_text(const std::filesystem::path& path);

} // namespace cti::test
