// corvane-ti-ui asking the release host given as its one argument, "http://127.0.0.1:<port>",
// where the black-box update test's stand-in release server listens on the port it was given.
// Built with the tests only, into the test-program folder; never staged or installed.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "main/gui_main.hpp"
#include "main/window_view.hpp"

int main(int argc, char** argv) {
  const std::string_view release_base_url = argc == 2 ? argv[1] : "";
  if (!release_base_url.starts_with("http://127.0.0.1:")) {
    std::cerr << "usage: corvane-ti-ui-loopback http://127.0.0.1:<port>\n";
    return 2;
  }
  // As the program's own entry: job threads may still wait on their children.
  const int status = cti::main::run_gui_main(cti::main::run_window, std::cerr, release_base_url);
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}
