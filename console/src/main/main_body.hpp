#pragma once

#include "core/runtime.hpp"
#include "util/error.hpp"

namespace cti::main {

// The program's main body: parses the command line, runs the start-up sequence and dispatches
// the subcommand.
Result<void> main_body(core::Runtime& runtime, int argc, char** argv);

} // namespace cti::main
