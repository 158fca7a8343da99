#pragma once

#include "main/gui_main.hpp"

namespace cti::main {

// Opens the GLFW window with an OpenGL 3 context, installs the fonts and style, and draws
// `update_frame` whenever input arrives or a frame asks for another, until the window closes or
// the app's start-up fails. Nothing is saved: ImGui writes no settings file.
Result<void> run_window(const WindowOptions& options, TiApp& app);

} // namespace cti::main
