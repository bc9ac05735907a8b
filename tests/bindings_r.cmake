# The R package's tests (included by bindings.cmake).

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
# Where the library's calls of dqrdc_, dsvdc_, dchdc_, dtrsl_ bind when R
# (whose libR exports the same names) has loaded it.
_tessvar_binding_test(bindings_r_symbols "${TESSVAR_RSCRIPT}" "${_r_hint}"
                      ${TESSVAR_RSCRIPT} --vanilla ${_tessvar_bindings_dir}/test_r_symbols.R)
