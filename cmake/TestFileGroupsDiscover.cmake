# Run after each build of a test executable (see TestFileGroups.cmake): lists its tests with the
# file of each and writes CTEST_FILE, one add_test per group of files. A suite whose tests all
# sit in one group is filtered as Suite.*, one spread over several groups test by test.
#
# Inputs: TARGET, EXECUTABLE, WORKING_DIR, PROPERTIES (name;value;...), LIST_FILE, CTEST_FILE.

execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests "--gtest_output=json:${LIST_FILE}"
  WORKING_DIRECTORY "${WORKING_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output
  TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${result}):\n${output}")
endif()
file(READ "${LIST_FILE}" json)

# group_names[i] is the ctest name of the i-th group seen; group_<i> its filter patterns.
set(group_names "")

# The ctest name of a test file's group: the target, then the module folder below src/
# (console_tests/ingest), or for a file with no module folder (tests/e2e/startup_test.cpp) the
# file's name without the extension.
function(group_name file out)
  string(REGEX REPLACE "^.*/(src|e2e)/" "" rel "${file}")
  string(REGEX REPLACE "(^|/)tests/.*$" "" rel "${rel}")
  string(REGEX REPLACE "\\.[a-z]+$" "" rel "${rel}")
  set(${out} "${TARGET}/${rel}" PARENT_SCOPE)
endfunction()

string(JSON suite_count LENGTH "${json}" testsuites)
if(suite_count GREATER 0)
  math(EXPR last_suite "${suite_count} - 1")
  foreach(s RANGE ${last_suite})
    string(JSON suite GET "${json}" testsuites ${s})
    string(JSON suite_name GET "${suite}" name)
    string(JSON test_count LENGTH "${suite}" testsuite)
    math(EXPR last_test "${test_count} - 1")
    set(suite_groups "")
    set(suite_tests "")
    foreach(t RANGE ${last_test})
      string(JSON test_name GET "${suite}" testsuite ${t} name)
      string(JSON test_file GET "${suite}" testsuite ${t} file)
      group_name("${test_file}" name)
      list(FIND group_names "${name}" index)
      if(index EQUAL -1)
        list(LENGTH group_names index)
        list(APPEND group_names "${name}")
        set(group_${index} "")
      endif()
      list(APPEND suite_groups ${index})
      list(APPEND suite_tests "${index}:${suite_name}.${test_name}")
    endforeach()
    list(REMOVE_DUPLICATES suite_groups)
    list(LENGTH suite_groups spread)
    if(spread EQUAL 1)
      list(APPEND group_${suite_groups} "${suite_name}.*")
    else()
      foreach(entry IN LISTS suite_tests)
        string(REGEX MATCH "^[0-9]+" index "${entry}")
        string(REGEX REPLACE "^[0-9]+:" "" pattern "${entry}")
        list(APPEND group_${index} "${pattern}")
      endforeach()
    endif()
  endforeach()
endif()

set(script "")
set(index 0)
foreach(name IN LISTS group_names)
  list(JOIN group_${index} ":" filter)
  string(APPEND script "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]")
  foreach(property IN LISTS PROPERTIES)
    string(APPEND script " [==[${property}]==]")
  endforeach()
  string(APPEND script ")\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
