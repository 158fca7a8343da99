# Run with cmake -P: the accepted and refused release hosts, then one configuration of the
# project with a refused host, which must stop before anything is built.
include("${CMAKE_CURRENT_LIST_DIR}/../ReleaseBaseUrl.cmake")

set(accepted
  "https://releases.corvane.invalid"
  "https://Releases.Example.com:8443"
  "https://a"
  "http://127.0.0.1:8080"
  "http://localhost:65535")
set(refused
  "http://releases.example"
  "http://127.0.0.1"
  "http://127.0.0.2:80"
  "HTTPS://releases.example"
  "ftp://releases.example"
  "https://releases.example/"
  "https://releases.example/path"
  "https://releases.example?q"
  "https://user@releases.example"
  "https://-bad.example"
  "https://releases..example"
  "https://releases.example:0"
  "https://releases.example:65536"
  "https://releases.example:000443"
  "https://releases.example\";evil=\""
  "")

set(failures 0)
foreach(url IN LISTS accepted)
  cti_release_base_url_problem("${url}" problem)
  if(problem)
    message(SEND_ERROR "refused \"${url}\": ${problem}")
  endif()
endforeach()
foreach(url IN LISTS refused)
  cti_release_base_url_problem("${url}" problem)
  if(NOT problem MATCHES "CORVANE_RELEASE_BASE_URL")
    message(SEND_ERROR "accepted \"${url}\"")
  endif()
endforeach()

file(REMOVE_RECURSE "${SCRATCH_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${SCRATCH_DIR}" "-DCORVANE_RELEASE_BASE_URL=http://releases.example"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${SCRATCH_DIR}")
if(result EQUAL 0 OR NOT err MATCHES "CORVANE_RELEASE_BASE_URL must be https://")
  message(SEND_ERROR "configuring with http://releases.example: exit ${result}\n${err}")
endif()
if(out MATCHES "Check for working CXX compiler")
  message(SEND_ERROR "the refusal came after the compiler checks")
endif()
