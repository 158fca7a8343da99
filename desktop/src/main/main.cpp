#include <iostream>

#include "main/gui_main.hpp"
#include "main/window_view.hpp"

int main() { return cti::gui::run_gui_main(cti::gui::run_window, std::cerr); }
