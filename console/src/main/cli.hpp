#pragma once

#include "core/commands.hpp"

namespace cti::app {

// Builds the command table, parses the process's arguments and returns the record. Help,
// version and usage errors end the process here (exit 0 or 2).
core::Cli read_cli_args(int argc, char** argv);

} // namespace cti::app
