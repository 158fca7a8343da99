# CTI_SANITIZE=address;undefined (or thread) builds everything with those sanitizers, in a build
# folder of its own. Any report ends the program, so a test that provokes one fails.
set(CTI_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address;undefined or thread")
if(CTI_SANITIZE)
  string(REPLACE ";" "," _cti_san "${CTI_SANITIZE}")
  add_compile_options(-fsanitize=${_cti_san} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_cti_san})
  # Tests that must know they run instrumented ask these, the same under GCC and clang.
  add_compile_definitions(CTI_SANITIZED)
  if("address" IN_LIST CTI_SANITIZE)
    add_compile_definitions(CTI_SANITIZED_ADDRESS)
  endif()
  # Clang's check of calls through function pointers (which GCC does not have) cannot be emitted
  # for coroutines by clang 14: the TAXII server's units fail to assemble.
  if("undefined" IN_LIST CTI_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fno-sanitize=function)
  endif()
endif()
