// What the R package takes from the C++ interface besides fits: the
// defaults, the status codes by name, the message lookup and the version.
#include "glue.hpp"

using namespace cpp11::literals;

// tv_defaults(): grid, knots, block, the highest order, the saved format.
extern "C" SEXP tv_defaults() {
  BEGIN_CPP11
  return cpp11::writable::list({"grid"_nm = tessvar::kDefaultGrid, "knots"_nm = tessvar::kDefaultKnots,
                                "block"_nm = tessvar::kDefaultBlock, "max_order"_nm = tessvar::kMaxOrder,
                                "saved_format"_nm = tessvar::kSavedFormatVersion,
                                "version"_nm = tessvar::version_string()});
  END_CPP11
}

// tv_default_order(d): the order of a fit in d dimensions without one.
extern "C" SEXP tv_default_order(SEXP d) {
  BEGIN_CPP11
  return cpp11::as_sexp(tessvar::default_order(cpp11::as_cpp<int>(d)));
  END_CPP11
}

// tv_status(): the status codes the package acts on, by name.
extern "C" SEXP tv_status() {
  BEGIN_CPP11
  namespace s = tessvar::status;
  return cpp11::writable::integers({"ok"_nm = s::ok, "lambda_at_lower_end"_nm = s::lambda_at_lower_end,
                                    "lambda_at_upper_end"_nm = s::lambda_at_upper_end,
                                    "null_space_raised"_nm = s::null_space_raised,
                                    "interpolation_limit_minimum"_nm = s::interpolation_limit_minimum,
                                    "interpolation_limit_no_minimum"_nm = s::interpolation_limit_no_minimum,
                                    "coefs_beyond_range"_nm = s::coefs_beyond_range,
                                    "dtpss_covariates_differ"_nm = s::dtpss_covariates_differ,
                                    "dtpss_replicates"_nm = s::dtpss_replicates,
                                    "dtpss_too_few_points"_nm = s::dtpss_too_few_points,
                                    "dptpss_too_few_points"_nm = s::dptpss_too_few_points,
                                    "dknot_few_distinct"_nm = s::dknot_few_distinct});
  END_CPP11
}

// tv_message(routine, code): the sentence of the library's message table.
extern "C" SEXP tv_message(SEXP routine, SEXP code) {
  BEGIN_CPP11
  return cpp11::as_sexp(tessvar::message(cpp11::as_cpp<std::string>(routine), cpp11::as_cpp<int>(code)));
  END_CPP11
}
