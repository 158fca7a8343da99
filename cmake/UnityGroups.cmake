# cti_unity_groups(<target>)
#
# Compiles the sources of <target> a folder at a time: the files of one folder, in batches of at
# most CTI_UNITY_BATCH, form one translation unit each. The headers a file includes (the standard
# library, fmt, JSON, Asio, GoogleTest) cost more to parse than most files' own code, so a unit
# of several files parses them once for all. Files are only ever combined with files of their own
# folder, so a name local to one file (an anonymous namespace, a static function) needs to be
# unique within its folder, and a .cpp file puts no `using namespace` at file scope.
option(CTI_UNITY "Compile each folder's sources together, in batches" ON)
set(CTI_UNITY_BATCH 16 CACHE STRING "Most files of one folder compiled as one unit")

function(cti_unity_groups target)
  if(NOT CTI_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  # Each folder's files, in the order the target lists them.
  set(folders "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" OUTPUT_VARIABLE path)
    cmake_path(GET path PARENT_PATH folder)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT DEFINED files_${key})
      list(APPEND folders ${key})
      set(folder_${key} "${folder}")
    endif()
    list(APPEND files_${key} "${source}")
  endforeach()
  foreach(key IN LISTS folders)
    list(LENGTH files_${key} count)
    if(count LESS 2)
      continue()
    endif()
    # Batches of even size: 17 files make units of 9 and 8, not 16 and 1.
    math(EXPR batches "(${count} + ${CTI_UNITY_BATCH} - 1) / ${CTI_UNITY_BATCH}")
    math(EXPR per_batch "(${count} + ${batches} - 1) / ${batches}")
    cmake_path(RELATIVE_PATH folder_${key} BASE_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE relative)
    string(MAKE_C_IDENTIFIER "${relative}" name)
    set(index 0)
    foreach(source IN LISTS files_${key})
      math(EXPR batch "${index} / ${per_batch}")
      set_property(SOURCE "${source}" TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${name}_${batch}")
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
