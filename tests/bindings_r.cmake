# The R package's tests (included by bindings.cmake).
#
# bindings_r_install installs the package from a copy of R/ into
# <build>/R-library against this build's libraries (its configure told
# where they are with TESSVAR_LIBDIR and TESSVAR_INCLUDEDIR); the other
# tests load it from there (R_LIBS) and need it installed first.

find_program(TESSVAR_R_COMMAND R)
set(_tessvar_r_library ${CMAKE_CURRENT_BINARY_DIR}/R-library)
set(_tessvar_r_libdirs "$<TARGET_FILE_DIR:tessvar_cxx>:$<TARGET_FILE_DIR:tessvar>")
set(_tessvar_r_build_env "TESSVAR_LIBDIR=${_tessvar_r_libdirs}"
    "TESSVAR_INCLUDEDIR=${PROJECT_SOURCE_DIR}/include")

# In the sanitizer build the package's own code is instrumented too.
set(_tessvar_r_install_env ${_tessvar_r_build_env})
if(TESSVAR_SANITIZE)
  set(_tessvar_r_makevars ${CMAKE_CURRENT_BINARY_DIR}/R-Makevars-sanitize)
  file(WRITE ${_tessvar_r_makevars}
       "CXXFLAGS += -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer\n"
       "LDFLAGS += -fsanitize=address,undefined\n")
  list(APPEND _tessvar_r_install_env "R_MAKEVARS_USER=${_tessvar_r_makevars}")
endif()

_tessvar_binding_test(bindings_r_install "${TESSVAR_R_COMMAND}" "${_r_hint}"
  ${_tessvar_r_install_env} sh -c
  "rm -rf \"$1\" \"$2\" && mkdir -p \"$2\" && cp -r \"$3\" \"$1\" && \"$4\" CMD INSTALL --library=\"$2\" \"$1\""
  sh ${CMAKE_CURRENT_BINARY_DIR}/R-source ${_tessvar_r_library} ${PROJECT_SOURCE_DIR}/R
  "${TESSVAR_R_COMMAND}")
set_tests_properties(bindings_r_install PROPERTIES FIXTURES_SETUP tessvar_r_package)

# Each test: NAME and the script of tests/bindings/ it runs.
function(_tessvar_r_test name script)
  _tessvar_binding_test(${name} "${TESSVAR_RSCRIPT}" "${_r_hint}" "R_LIBS=${_tessvar_r_library}"
                        ${TESSVAR_RSCRIPT} --vanilla ${_tessvar_bindings_dir}/${script})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED tessvar_r_package)
endfunction()

# The fits against the flat drivers called directly (bit for bit on each
# path), the semi-norm fit against penalized least squares, errors and
# warnings with the library's codes and sentences, the arguments R refuses.
_tessvar_r_test(bindings_r test_r.R)
# The formula interface and its model methods against the matrix interface.
_tessvar_r_test(bindings_r_package test_r_package.R)
# The low-rank fits on knots (tessvar_tps_lowrank, tps(knots = )) against the
# full-rank fit and the semi-norm fit of the whole design.
_tessvar_r_test(bindings_r_lowrank test_r_lowrank.R)
# Fits saved and read back (saveRDS/readRDS): changed ones refused, naming
# the field.
_tessvar_r_test(bindings_r_saved test_r_saved.R)
# Under an address-space limit a fit too large fails with an allocation error
# and the session stays usable.
_tessvar_r_test(bindings_r_memory test_r_memory.R)
# Where the library's calls of dqrdc_, dsvdc_, dchdc_, dtrsl_ bind when R
# (whose libR exports the same names) has loaded it.
_tessvar_r_test(bindings_r_symbols test_r_symbols.R)

# R CMD build of a copy of R/ and R CMD check --no-manual of the tarball
# (the package's testthat tests included) against this build's libraries:
# any ERROR, WARNING or NOTE fails.  The check of future file timestamps
# needs a time server and is turned off.
_tessvar_binding_test(bindings_r_check "${TESSVAR_R_COMMAND}" "${_r_hint}"
  ${_tessvar_r_build_env} "_R_CHECK_FUTURE_FILE_TIMESTAMPS_=false" "OPENBLAS_NUM_THREADS=1" sh -c
  "rm -rf \"$1\" && mkdir -p \"$1\" && cp -r \"$2\" \"$1/tessvar\" && cd \"$1\" && (\"$3\" CMD build --no-build-vignettes tessvar >build.log 2>&1 || (cat build.log && false)) && (\"$3\" CMD check --no-manual tessvar_*.tar.gz >check.log 2>&1 || true) && cat check.log && grep -q '^Status: OK' tessvar.Rcheck/00check.log"
  sh ${CMAKE_CURRENT_BINARY_DIR}/R-check ${PROJECT_SOURCE_DIR}/R "${TESSVAR_R_COMMAND}")
set_tests_properties(bindings_r_check PROPERTIES TIMEOUT 900)
