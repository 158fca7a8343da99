#pragma once

#include "core/waits.hpp"

namespace cti::main {

// The process entry: runs the program with the commands' pauses and time limits `waits` and
// turns its result into the exit status.
int run_cli_entry(int argc, char** argv, const core::Waits& waits = {});

} // namespace cti::main
