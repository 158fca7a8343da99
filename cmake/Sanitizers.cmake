# CTI_SANITIZE=address;undefined (or thread) builds everything with those sanitizers, in a build
# folder of its own. Any report ends the program, so a test that provokes one fails.
set(CTI_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address;undefined or thread")
if(CTI_SANITIZE)
  string(REPLACE ";" "," _cti_san "${CTI_SANITIZE}")
  add_compile_options(-fsanitize=${_cti_san} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_cti_san})
endif()
