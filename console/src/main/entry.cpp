#include "main/entry.hpp"

#include <iostream>
#include <string_view>

namespace cti::app {

int run_cli_entry(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
    std::cout << "corvane-ti v1.4.2\n";
    return 0;
  }
  std::cerr << "Error: the command line is not available yet\n";
  return 1;
}

} // namespace cti::app
