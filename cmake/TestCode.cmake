# cti_test_code(<target>)
#
# A test program's own code is compiled at -O1 in the Release build: it runs for moments, while
# optimising its many GoogleTest instantiations at -O3 costs about a third more compile time.
# The code under test, the programs' libraries, keeps the build's own optimisation.
function(cti_test_code target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O1>)
endfunction()
