# Debian's libmodest-dev ships no CMake or pkg-config files.
find_path(Modest_INCLUDE_DIR NAMES modest/modest.h)
find_library(Modest_LIBRARY NAMES modest)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Modest REQUIRED_VARS Modest_LIBRARY Modest_INCLUDE_DIR)
if(Modest_FOUND AND NOT TARGET Modest::Modest)
  add_library(Modest::Modest UNKNOWN IMPORTED)
  set_target_properties(Modest::Modest PROPERTIES
    IMPORTED_LOCATION "${Modest_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Modest_INCLUDE_DIR}")
endif()
mark_as_advanced(Modest_INCLUDE_DIR Modest_LIBRARY)
