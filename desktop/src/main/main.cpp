#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "main/gui_main.hpp"
#include "main/window_view.hpp"

// CTI_RELEASE_BASE_URL is the build's release host, checked when the build is configured.
// Job threads may still run, each waiting on its child: the process ends without destroying
// static objects under them, and without waiting for the children.
int main() {
  const int status = cti::main::run_gui_main(cti::main::run_window, std::cerr, CTI_RELEASE_BASE_URL);
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}
