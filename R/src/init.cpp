// The .Call entries of the package, registered with R.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

extern "C" {
// C linkage leaves parameter lists out of the symbol names, so a declaration that disagrees with
// its definition still links; change both together.
SEXP tv_fit_tps(SEXP, SEXP, SEXP, SEXP);
SEXP tv_fit_ptps(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tv_fit_snsm(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tv_fit_lowrank(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tv_choose_knots(SEXP, SEXP, SEXP);
SEXP tv_predict(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tv_defaults();
SEXP tv_default_order(SEXP);
SEXP tv_status();
SEXP tv_message(SEXP, SEXP);

// The cast to DL_FUNC drops the signature, so R checks a .Call only against the count given here,
// such as 9 for tv_predict. The NULL row ends the table.
static const R_CallMethodDef call_entries[] = {
    {"tv_fit_tps", (DL_FUNC)&tv_fit_tps, 4},
    {"tv_fit_ptps", (DL_FUNC)&tv_fit_ptps, 5},
    {"tv_fit_snsm", (DL_FUNC)&tv_fit_snsm, 5},
    {"tv_fit_lowrank", (DL_FUNC)&tv_fit_lowrank, 5},
    {"tv_choose_knots", (DL_FUNC)&tv_choose_knots, 3},
    {"tv_predict", (DL_FUNC)&tv_predict, 9},
    {"tv_defaults", (DL_FUNC)&tv_defaults, 0},
    {"tv_default_order", (DL_FUNC)&tv_default_order, 1},
    {"tv_status", (DL_FUNC)&tv_status, 0},
    {"tv_message", (DL_FUNC)&tv_message, 2},
    {NULL, NULL, 0}};

// R finds this by its name, R_init_ plus the library's name, when it loads the library.
void R_init_tessvar(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
  // With FALSE, entry points missing from the table are not searched for.
  R_useDynamicSymbols(dll, FALSE);
  // R code must then pass symbol objects to .Call, not name strings.
  R_forceSymbols(dll, TRUE);
}
}
