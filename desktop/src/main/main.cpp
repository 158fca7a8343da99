#include <iostream>

#include "main/gui_main.hpp"
#include "main/window_view.hpp"

// CTI_RELEASE_BASE_URL is the build's release host, checked when the build is configured.
int main() { return cti::gui::run_gui_main(cti::gui::run_window, std::cerr, CTI_RELEASE_BASE_URL); }
