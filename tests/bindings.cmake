# Host packages: the Python package (python/, a pybind11 extension over the
# C++ interface, laid out in <build>/python) and the R package (R/, .Call
# over the C++ interface, installed into <build>/tests/R-library by
# bindings_r_install), each tested against the libraries of this build; the
# tests that call the flat library directly as their oracle find it through
# TESSVAR_LIBRARY.  bindings_python.cmake and bindings_r.cmake register them.
#
# Python is Debian's /usr/bin/python3 with python3-numpy; R is Rscript from
# r-base-core.  A test whose interpreter or numpy is missing exits with 77 and
# is reported as skipped.  In the sanitizer build the interpreters run with the
# AddressSanitizer runtime preloaded.

set(_tessvar_lib_env "TESSVAR_LIBRARY=$<TARGET_FILE:tessvar>")
if(TESSVAR_SANITIZE)
  # An uninstrumented interpreter loads the instrumented library only with the
  # AddressSanitizer runtime preloaded; leak checking is off because the
  # interpreters keep their allocations until exit.  The preloaded runtime also
  # puts redzones around the work arrays the bindings allocate, so a short one
  # would be reported.  Without a GCC runtime to preload, the tests are not
  # registered in this build.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE _tessvar_asan_rt OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _tessvar_asan_rc)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT _tessvar_asan_rc EQUAL 0
     OR NOT IS_ABSOLUTE "${_tessvar_asan_rt}" OR NOT EXISTS "${_tessvar_asan_rt}")
    message(STATUS "tessvar: no AddressSanitizer runtime to preload; binding tests not registered")
    return()
  endif()
  get_filename_component(_tessvar_asan_rt "${_tessvar_asan_rt}" REALPATH)
  list(APPEND _tessvar_lib_env "LD_PRELOAD=${_tessvar_asan_rt}"
       "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
endif()

set(_tessvar_bindings_dir ${CMAKE_CURRENT_SOURCE_DIR}/bindings)

set(TESSVAR_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with numpy for the binding tests")
find_program(TESSVAR_RSCRIPT Rscript)

# Each test: NAME, the interpreter it needs, a hint for installing it, and
# the command line after the environment.
function(_tessvar_binding_test name interpreter hint)
  if(interpreter AND EXISTS "${interpreter}")
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E env ${_tessvar_lib_env} ${ARGN})
  else()
    add_test(NAME ${name} COMMAND sh -c "echo '${hint}'; exit 77")
  endif()
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endfunction()

set(_py_hint "${TESSVAR_PYTHON} not found: install python3 and python3-numpy")
set(_r_hint "Rscript not found: install r-base-core")
include(${CMAKE_CURRENT_LIST_DIR}/bindings_python.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/bindings_r.cmake)

# The tool, the Python binding and the R binding fit one data set with their
# defaults and must agree to the last bit (R is left out without Rscript).
if(TARGET tessvar_cli)
  # Python as the Python tests run it (the package of this build, and under
  # the sanitizer the C++ runtime preloaded with its runtime).
  set(_tessvar_saved_env "${_tessvar_lib_env}")
  set(_tessvar_lib_env "${_tessvar_py_env}")
  _tessvar_binding_test(bindings_hosts_agree "${_tessvar_py}" "${_tessvar_py_hint}"
                        "R_LIBS=${_tessvar_r_library}"
                        ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_hosts_agree.py
                        $<TARGET_FILE:tessvar_cli> ${CMAKE_CURRENT_BINARY_DIR}/hosts-agree
                        "${TESSVAR_RSCRIPT}")
  set_tests_properties(bindings_hosts_agree PROPERTIES FIXTURES_REQUIRED tessvar_r_package)
  set(_tessvar_lib_env "${_tessvar_saved_env}")
endif()
