#include "main/cli.hpp"

#include <cstdlib>
#include <iostream>

namespace cti::app {

core::Cli read_cli_args(int, char**) {
  std::cerr << "error: the command line is not available yet\n";
  std::exit(2);
}

} // namespace cti::app
