#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace cti {

struct ChildOutput {
  int exit_code = -1;     // the exit status, or 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

// Starts `argv` (argv[0] looked up in PATH when it has no slash) with `env` ("NAME=value"
// entries; the caller's environment when absent) in `cwd` (the caller's when absent), with an
// empty standard input, reads both output streams together and waits for it.
Result<ChildOutput> run_child(const std::vector<std::string>& argv,
                              const std::optional<std::vector<std::string>>& env = std::nullopt,
                              const std::optional<std::filesystem::path>& cwd = std::nullopt);

// Starts `argv` (argv[0] looked up in PATH when it has no slash) with the caller's environment
// and all three standard streams on /dev/null, and returns its process id once it runs; a thread
// of its own waits for it, so the caller never blocks and no zombie is left. A start failure
// reads as the system's text followed by " (os error N)".
Result<int> spawn_detached(const std::vector<std::string>& argv);

// The caller's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

} // namespace cti
