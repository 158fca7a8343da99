# cti_add_test_file_groups(<target> [PROPERTIES <name> <value>...])
#
# Adds one ctest entry per module folder of the GoogleTest executable <target>, named
# <target>/<folder> (console_tests/ingest) and running the tests of that folder's files in one
# process; a test file outside any module folder (tests/e2e/startup_test.cpp) is an entry of its
# own (e2e_tests/startup_test). Starting a test executable costs tens of milliseconds of dynamic
# loading, more than most unit tests take, so one process per test (or per file) would spend
# much of the suite starting processes. The list is read from the built executable after each
# build, as gtest_discover_tests reads it.
set(CTI_TEST_FILE_GROUPS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/TestFileGroupsDiscover.cmake")

function(cti_add_test_file_groups target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_file_groups")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${base}_tests.cmake"
    COMMAND "${CMAKE_COMMAND}" -D "TARGET=${target}" -D "EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}" -D "PROPERTIES=${arg_PROPERTIES}"
            -D "LIST_FILE=${base}_list.json" -D "CTEST_FILE=${base}_tests.cmake"
            -P "${CTI_TEST_FILE_GROUPS_SCRIPT}"
    VERBATIM)
  file(WRITE "${base}_include.cmake"
    "if(EXISTS \"${base}_tests.cmake\")\n"
    "  include(\"${base}_tests.cmake\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
