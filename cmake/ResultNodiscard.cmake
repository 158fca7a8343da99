# Proves at configure time that a Result nobody reads still draws a warning, which the Release
# build turns into an error: cmake/result_nodiscard_probe.cpp drops a Result on each line marked
# "dropped", straight from a call and at the end of map, map_error and and_then chains. The probe
# must compile (so a broken probe cannot pass) and warn on every one of those lines; otherwise the
# configuration stops. It runs again whenever util/error.hpp or the probe changes.
function(cti_require_result_nodiscard)
  set(probe "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/result_nodiscard_probe.cpp")
  set(header "${PROJECT_SOURCE_DIR}/common/src/util/error.hpp")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${probe}" "${header}"
    "${PROJECT_SOURCE_DIR}/common/src/util/try.hpp")
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  try_compile(compiled "${CMAKE_BINARY_DIR}/result-nodiscard-probe"
    SOURCES "${probe}"
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/common/src"
    COMPILE_DEFINITIONS -Wunused-result
    LINK_LIBRARIES tl::expected
    CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF
    OUTPUT_VARIABLE output)
  # A cached outcome would hide a later change of the header.
  set(probe_compiled "${compiled}")
  unset(compiled CACHE)
  if(NOT probe_compiled)
    message(FATAL_ERROR "The Result probe (${probe}) does not compile:\n${output}")
  endif()
  file(STRINGS "${probe}" lines)
  set(number 0)
  set(silent "")
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "// dropped$" AND NOT output MATCHES "result_nodiscard_probe\\.cpp:${number}:[0-9]+: warning:[^\n]*unused-result")
      list(APPEND silent ${number})
    endif()
  endforeach()
  if(silent)
    list(JOIN silent ", " silent)
    message(FATAL_ERROR "A dropped Result no longer draws an unused-result warning (util/error.hpp): "
      "lines ${silent} of ${probe}")
  endif()
endfunction()
