#pragma once

namespace cti::main {

// The process entry: runs the program and turns its result into the exit status.
int run_cli_entry(int argc, char** argv);

} // namespace cti::main
