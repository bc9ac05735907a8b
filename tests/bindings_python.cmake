# The Python package's tests (included by bindings.cmake).  They import the
# package of this build (PYTHONPATH=<build>/python, laid out by
# python/CMakeLists.txt with its extension); TESSVAR_LIBRARY names the flat
# library, which test_python.py calls directly as its oracle.  Without the
# extension (no pybind11) they are reported as skipped.

set(_tessvar_py_saved_env "${_tessvar_lib_env}")
list(APPEND _tessvar_lib_env "PYTHONPATH=${PROJECT_BINARY_DIR}/python")
if(TESSVAR_SANITIZE AND _tessvar_asan_rt)
  # The extension is C++ and the interpreter is not: the sanitizer runtime
  # finds the C++ runtime's __cxa_throw, which it wraps, only when that is
  # loaded with it, before the extension.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
                  OUTPUT_VARIABLE _tessvar_stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_tessvar_stdcxx "${_tessvar_stdcxx}" REALPATH)
  if(EXISTS "${_tessvar_stdcxx}")
    list(TRANSFORM _tessvar_lib_env REPLACE "^LD_PRELOAD=.*$" "LD_PRELOAD=${_tessvar_asan_rt}:${_tessvar_stdcxx}")
  endif()
endif()
set(_tessvar_py "${TESSVAR_PYTHON}")
set(_tessvar_py_hint "${_py_hint}")
if(NOT TARGET tessvar_python)
  set(_tessvar_py "")
  set(_tessvar_py_hint "the tessvar extension was not built: install pybind11-dev and python3-pybind11")
endif()

# Agreement with the flat drivers and with independent computations, bad
# input, paths, messages.
_tessvar_binding_test(bindings_python "${_tessvar_py}" "${_tessvar_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_python.py)
# The package's host conventions (statistics, one point, names, pickling,
# threads, plots).
_tessvar_binding_test(bindings_python_package "${_tessvar_py}" "${_tessvar_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_python_package.py)
# pip install from a clean copy of the sources into a venv, relocation of the
# installed package, the wheel and its metadata, an installed prefix.
_tessvar_binding_test(bindings_python_install "${_tessvar_py}" "${_tessvar_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_python_install.py
                      ${CMAKE_CURRENT_BINARY_DIR}/python-install ${PROJECT_BINARY_DIR})
set_tests_properties(bindings_python_install PROPERTIES TIMEOUT 900)
# The low-rank fits on knots: the full-rank fit with every point a knot,
# the row compression, bad input, prediction.
_tessvar_binding_test(bindings_python_lowrank "${_tessvar_py}" "${_tessvar_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_python_lowrank.py)
# The knot rules: choose_knots gives the fit's knots for each rule and seed,
# the density rule in its two steps, the Dask fit's knots and fit equal to
# the single-machine ones on the local scheduler (skipped without
# python3-dask), progress bars and callbacks.
_tessvar_binding_test(bindings_python_knots "${_tessvar_py}" "${_tessvar_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_python_knots.py)
# Objects saved and read back (pickle, the library's bytes): forged and
# truncated states refused with a ValueError.
_tessvar_binding_test(bindings_python_saved "${_tessvar_py}" "${_tessvar_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_python_saved.py)
# Under an address-space limit a fit too large fails with MemoryError and the
# process stays usable.
_tessvar_binding_test(bindings_python_memory "${_tessvar_py}" "${_tessvar_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_python_memory.py)
# The low-rank fit on a LocalCluster of three worker processes, every worker
# lost in each pass included (skipped without python3-dask and
# python3-distributed; its DataFrame tests without python3-pandas).
_tessvar_binding_test(bindings_python_dask "${_tessvar_py}" "${_tessvar_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_python_dask.py)
# The scikit-learn estimator against the fits it wraps, scikit-learn's
# validation and machinery (clone, pickling, Pipeline, cross-validation,
# grid search) and check_estimator (skipped without python3-sklearn).
_tessvar_binding_test(bindings_python_sklearn "${_tessvar_py}" "${_tessvar_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_python_sklearn.py)
# The extension's constants (defaults, status codes) against the headers.
_tessvar_binding_test(bindings_constants "${_tessvar_py}" "${_tessvar_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_constants.py)

# The environment of the Python tests, for other tests that run Python.
set(_tessvar_py_env "${_tessvar_lib_env}")
set(_tessvar_lib_env "${_tessvar_py_saved_env}")
