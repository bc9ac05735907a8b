// Saved fits: an R fit object keeps the bytes of tessvar::save(), and the
// C++ fit that predictions need is read back from them with load_*(), whose
// checks name the first field of a changed or forged state.
#include "glue.hpp"

namespace tvr {

namespace {

const std::uint8_t* state_bytes(const cpp11::list& fit, std::size_t& size) {
  SEXP s = fit["state"];
  if (TYPEOF(s) != RAWSXP)
    throw tessvar::SavedStateError("load", "The fit has no saved state (field 'state' must be a raw vector).");
  size = static_cast<std::size_t>(Rf_xlength(s));
  return RAW(s);
}

}  // namespace

SEXP saved_state(const tessvar::TpsFit& f) { return r_raw(tessvar::save(f)); }
SEXP saved_state(const tessvar::SemiNormFit& f) { return r_raw(tessvar::save(f)); }
SEXP saved_state(const tessvar::LowRankFit& f) { return r_raw(tessvar::save(f)); }

tessvar::TpsFit tps_fit(const cpp11::list& fit) {
  std::size_t n = 0;
  const std::uint8_t* b = state_bytes(fit, n);
  return tessvar::load_tps_fit(b, n);
}

tessvar::SemiNormFit seminorm_fit(const cpp11::list& fit) {
  std::size_t n = 0;
  const std::uint8_t* b = state_bytes(fit, n);
  return tessvar::load_seminorm_fit(b, n);
}

tessvar::LowRankFit lowrank_fit(const cpp11::list& fit) {
  std::size_t n = 0;
  const std::uint8_t* b = state_bytes(fit, n);
  return tessvar::load_lowrank_fit(b, n);
}

}  // namespace tvr
