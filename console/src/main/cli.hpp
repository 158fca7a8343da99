#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/commands.hpp"

namespace cti::main {

// A command line that ends the process instead of running a command: help and version (exit 0,
// text on standard output) or a usage error (exit 2, text on standard error).
struct ParseExit {
  int exit_code = 0;
  std::string out;
  std::string err;
};

using ParseOutcome = std::variant<core::Cli, ParseExit>;

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Builds the command table and parses `args` (args[0] names the program, as in argv) against
// it. `env` is read once, while the table is built; an empty value counts as unset.
ParseOutcome parse_command_line(const std::vector<std::string>& args, const EnvLookup& env);

// parse_command_line over the process's own arguments and environment. Help, version and
// usage errors print their text and end the process here (exit 0 or 2).
core::Cli read_cli_args(int argc, char** argv);

} // namespace cti::main
