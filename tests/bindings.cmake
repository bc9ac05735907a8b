# Host bindings: the Python package (python/tessvar/, ctypes) and the R
# package (R/, .Fortran; R/tessvar.R sources it from the tree), each tested
# against the library of this
# build, which the tests find through TESSVAR_LIBRARY.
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
_tessvar_binding_test(bindings_python "${TESSVAR_PYTHON}" "${_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_python.py)
# The package's host conventions (statistics, one point, names, pickling),
# and its offline pip install into a prefix laid out as the install rules do.
_tessvar_binding_test(bindings_python_package "${TESSVAR_PYTHON}" "${_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_python_package.py)
_tessvar_binding_test(bindings_python_install "${TESSVAR_PYTHON}" "${_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_python_install.py
                      ${CMAKE_CURRENT_BINARY_DIR}/python-install ${PROJECT_BINARY_DIR}/python)
# The low-rank fits on knots: the full-rank fit with every point a knot,
# the row compression, bad input, prediction.
_tessvar_binding_test(bindings_python_lowrank "${TESSVAR_PYTHON}" "${_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_python_lowrank.py)
# Fits saved and read back (pickle): forged states refused naming the field,
# no library taken from a state; a library of another major version refused.
_tessvar_binding_test(bindings_python_saved "${TESSVAR_PYTHON}" "${_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_python_saved.py)
# Under an address-space limit a fit too large fails with MemoryError and the
# process stays usable (OpenBLAS's work buffer taken when the library loads).
_tessvar_binding_test(bindings_python_memory "${TESSVAR_PYTHON}" "${_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_python_memory.py)
# The low-rank fit on a LocalCluster of three worker processes, every worker
# lost in each pass included (skipped without python3-dask and
# python3-distributed; its DataFrame tests without python3-pandas).
_tessvar_binding_test(bindings_python_dask "${TESSVAR_PYTHON}" "${_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_python_dask.py)
_tessvar_binding_test(bindings_r "${TESSVAR_RSCRIPT}" "${_r_hint}"
                      ${TESSVAR_RSCRIPT} --vanilla ${_tessvar_bindings_dir}/test_r.R)
# The R package installed into a temporary library (R CMD INSTALL, the path
# of this build's library recorded by its configure) and its formula
# interface and model methods.
_tessvar_binding_test(bindings_r_package "${TESSVAR_RSCRIPT}" "${_r_hint}"
                      ${TESSVAR_RSCRIPT} --vanilla ${_tessvar_bindings_dir}/test_r_package.R)
# The low-rank fits on knots (tessvar_tps_lowrank, tps(knots = )) against the
# full-rank fit and the semi-norm fit of the whole design.
_tessvar_binding_test(bindings_r_lowrank "${TESSVAR_RSCRIPT}" "${_r_hint}"
                      ${TESSVAR_RSCRIPT} --vanilla ${_tessvar_bindings_dir}/test_r_lowrank.R)
# Fits saved and read back (saveRDS/readRDS): changed ones refused by every
# method naming the field; a library of another major version refused.
_tessvar_binding_test(bindings_r_saved "${TESSVAR_RSCRIPT}" "${_r_hint}"
                      ${TESSVAR_RSCRIPT} --vanilla ${_tessvar_bindings_dir}/test_r_saved.R)
# Under an address-space limit a fit too large fails with an allocation error
# and the session stays usable (OpenBLAS's work buffer taken at the load).
_tessvar_binding_test(bindings_r_memory "${TESSVAR_RSCRIPT}" "${_r_hint}"
                      ${TESSVAR_RSCRIPT} --vanilla ${_tessvar_bindings_dir}/test_r_memory.R)
# The constant tables of both bindings against include/tessvar.h (the R
# table is skipped without Rscript).
_tessvar_binding_test(bindings_constants "${TESSVAR_PYTHON}" "${_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_constants.py
                      "${TESSVAR_RSCRIPT}")
# Where the library's calls of dqrdc_, dsvdc_, dchdc_, dtrsl_ bind when R
# (whose libR exports the same names) has loaded it.
_tessvar_binding_test(bindings_r_symbols "${TESSVAR_RSCRIPT}" "${_r_hint}"
                      ${TESSVAR_RSCRIPT} --vanilla ${_tessvar_bindings_dir}/test_r_symbols.R)
# The tool, the Python binding and the R binding fit one data set with their
# defaults and must agree to the last bit (R is left out without Rscript).
if(TARGET tessvar_cli)
  _tessvar_binding_test(bindings_hosts_agree "${TESSVAR_PYTHON}" "${_py_hint}"
                        ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_hosts_agree.py
                        $<TARGET_FILE:tessvar_cli> ${CMAKE_CURRENT_BINARY_DIR}/hosts-agree
                        "${TESSVAR_RSCRIPT}")
endif()
