# CTI_SANITIZE=address;undefined builds everything with those sanitizers (a separate build folder).
set(CTI_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address;undefined")
if(CTI_SANITIZE)
  string(REPLACE ";" "," _cti_san "${CTI_SANITIZE}")
  add_compile_options(-fsanitize=${_cti_san} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_cti_san})
endif()
