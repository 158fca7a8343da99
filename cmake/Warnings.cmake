# Compiler warnings shared by every target of the project.
add_library(cti_warnings INTERFACE)
target_compile_options(cti_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
# CI builds with CTI_WERROR=ON so that no warning lands.
option(CTI_WERROR "Treat compiler warnings as errors" OFF)
if(CTI_WERROR)
  target_compile_options(cti_warnings INTERFACE -Werror)
endif()
