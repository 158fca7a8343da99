# Compiler warnings shared by every target of the project.
add_library(cti_warnings INTERFACE)
target_compile_options(cti_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
