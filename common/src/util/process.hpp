#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace cti {

struct ChildOutput {
  int exit_code = -1;        // the exit status, or 128 + signal number when killed by a signal
  std::optional<int> signal; // the signal that ended the child, when one did
  std::string out;
  std::string err;
};

// Where a child's environment starts from before its variables are set.
enum class EnvBase { inherited, empty };

// A child's environment: the base, then `set` ("NAME", "value") pairs, each replacing any
// variable of the same name.
struct ChildEnv {
  EnvBase base = EnvBase::inherited;
  std::vector<std::pair<std::string, std::string>> set;
};

// Starts `argv` (argv[0] looked up in PATH when it has no slash) with `env`, in `cwd` for the
// child only (the caller's folder when absent), standard input on /dev/null; reads both output
// streams together until each closes, then waits for it. Every descriptor it makes is
// close-on-exec, so children started at the same time by other threads never hold them. A
// failure (the program cannot be started, a missing `cwd`) reads as the system's text followed
// by " (os error N)".
Result<ChildOutput> run_child(const std::vector<std::string>& argv, const ChildEnv& env = {},
                              const std::optional<std::filesystem::path>& cwd = std::nullopt);

// Starts `argv` (argv[0] looked up in PATH when it has no slash) with the caller's environment
// and all three standard streams on /dev/null, and returns its process id once it runs; a thread
// of its own waits for it, so the caller never blocks and no zombie is left. A start failure
// reads as the system's text followed by " (os error N)".
Result<int> spawn_detached(const std::vector<std::string>& argv);

// The caller's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

// The system's message for `error_number`; safe to call from any thread.
std::string os_error_message(int error_number);

// The system's message for `error_number` followed by " (os error N)".
std::string os_error_text(int error_number);

} // namespace cti
