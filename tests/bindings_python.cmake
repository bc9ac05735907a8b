# The Python package's tests (included by bindings.cmake).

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
# The constant tables of both bindings against include/tessvar.h (the R
# table is skipped without Rscript).
_tessvar_binding_test(bindings_constants "${TESSVAR_PYTHON}" "${_py_hint}"
                      ${TESSVAR_PYTHON} ${_tessvar_bindings_dir}/test_constants.py
                      "${TESSVAR_RSCRIPT}")
