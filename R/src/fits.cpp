// The fits: thin plate, partial thin plate, semi-norm and low-rank, each an
// R list of its figures, arrays and saved state.
#include "glue.hpp"

using namespace cpp11::literals;

namespace {

void put_tps(cpp11::writable::list& out, const tessvar::TpsFit& f) {
  tvr::put_stats(out, f);
  out.push_back("m"_nm = f.order);
  out.push_back("d"_nm = f.d);
  out.push_back("ncov"_nm = f.ncov);
  out.push_back("nextra"_nm = f.nextra);
  out.push_back("nnull"_nm = f.null_dim);
  out.push_back("nunique"_nm = f.nunique);
  out.push_back("nsv"_nm = static_cast<int>(f.singular_values.size()));
  out.push_back("pure_error"_nm = f.pure_error_ss);
  out.push_back("coefficients"_nm = tvr::r_doubles(f.coefs));
  out.push_back("points"_nm = tvr::r_matrix(f.unique_points));
  // With the posterior: the covariance of the unpenalized coefficients
  // (monomials, covariates, extra covariates), for vcov, confint and
  // summary; NULL otherwise.
  out.push_back("vcov"_nm = f.posterior_factor.empty() ? R_NilValue : tvr::r_matrix(f.coef_covariance(true)));
  out.push_back("posterior"_nm = !f.posterior_factor.empty());
  out.push_back("state"_nm = tvr::saved_state(f));
}

}  // namespace

// tv_fit_tps(x, y, cov, opts): x n by d, y n, cov n by ncov or NULL; opts
// list(order, collapse, hat, grid, lnlim, truth, minimal_path, names).
extern "C" SEXP tv_fit_tps(SEXP x, SEXP y, SEXP cov, SEXP opts_) {
  BEGIN_CPP11
  return tvr::guarded([&]() -> SEXP {
    cpp11::list opts(opts_);
    tessvar::TpsOptions o;
    tvr::search_options(opts, o);
    o.order = tvr::int_field(opts, "order");
    o.hat_diagonal = tvr::bool_field(opts, "hat");
    o.collapse_replicates = tvr::bool_field(opts, "collapse");
    o.posterior = tvr::bool_field(opts, "posterior");
    const tessvar::TpsFit f = tessvar::fit_tps(tvr::matrix_view(x), tvr::vector_view(y), tvr::matrix_view(cov), o);
    cpp11::writable::list out;
    put_tps(out, f);
    return out;
  });
  END_CPP11
}

// tv_fit_ptps(x, y, cov, extra, opts): as tv_fit_tps, extra the further
// linear covariates; opts without collapse, with truncate.
extern "C" SEXP tv_fit_ptps(SEXP x, SEXP y, SEXP cov, SEXP extra, SEXP opts_) {
  BEGIN_CPP11
  return tvr::guarded([&]() -> SEXP {
    cpp11::list opts(opts_);
    tessvar::PartialOptions o;
    tvr::search_options(opts, o);
    o.order = tvr::int_field(opts, "order");
    o.hat_diagonal = tvr::bool_field(opts, "hat");
    o.truncate = tvr::bool_field(opts, "truncate");
    o.posterior = tvr::bool_field(opts, "posterior");
    const tessvar::TpsFit f = tessvar::fit_partial_tps(tvr::matrix_view(x), tvr::vector_view(y),
                                                       tvr::matrix_view(cov), tvr::matrix_view(extra), o);
    cpp11::writable::list out;
    put_tps(out, f);
    return out;
  });
  END_CPP11
}

// tv_fit_snsm(X, y, S, nnsp, opts): opts with hat, truncate, trtol and
// posterior.
extern "C" SEXP tv_fit_snsm(SEXP X, SEXP y, SEXP S, SEXP nnsp, SEXP opts_) {
  BEGIN_CPP11
  return tvr::guarded([&]() -> SEXP {
    cpp11::list opts(opts_);
    tessvar::SemiNormOptions o;
    tvr::search_options(opts, o);
    o.hat_diagonal = tvr::bool_field(opts, "hat");
    o.truncate = tvr::bool_field(opts, "truncate");
    o.truncation_tol = tvr::double_field(opts, "trtol");
    o.posterior = tvr::bool_field(opts, "posterior");
    const tessvar::SemiNormFit f = tessvar::fit_seminorm(tvr::matrix_view(X), tvr::vector_view(y),
                                                         tvr::matrix_view(S), cpp11::as_cpp<int>(nnsp), o);
    cpp11::writable::list out;
    tvr::put_stats(out, f);
    out.push_back("nnsp"_nm = f.null_dim);
    out.push_back("nsv"_nm = f.nsv);
    out.push_back("trunc_ratio"_nm = f.truncation_ratio);
    out.push_back("coefficients"_nm = tvr::r_doubles(f.coefs));
    // With the posterior: the covariance of every coefficient.
    out.push_back("vcov"_nm = f.posterior_factor.empty() ? R_NilValue : tvr::r_matrix(f.coef_covariance()));
    out.push_back("posterior"_nm = !f.posterior_factor.empty());
    out.push_back("state"_nm = tvr::saved_state(f));
    return out;
  });
  END_CPP11
}

// tv_fit_lowrank(x, y, cov, knots, opts): knots a K by d matrix, or NULL
// for opts$nknot chosen by the library; opts with order, hat, block.
extern "C" SEXP tv_fit_lowrank(SEXP x, SEXP y, SEXP cov, SEXP knots, SEXP opts_) {
  BEGIN_CPP11
  return tvr::guarded([&]() -> SEXP {
    cpp11::list opts(opts_);
    tessvar::LowRankOptions o;
    tvr::search_options(opts, o);
    o.order = tvr::int_field(opts, "order");
    o.hat_diagonal = tvr::bool_field(opts, "hat");
    o.block = tvr::int_field(opts, "block");
    o.nknot = tvr::int_field(opts, "nknot");
    if (knots != R_NilValue) o.knots = tessvar::Matrix(tvr::matrix_view(knots));
    const tessvar::LowRankFit f =
        tessvar::fit_tps_lowrank(tvr::matrix_view(x), tvr::vector_view(y), tvr::matrix_view(cov), o);
    cpp11::writable::list out;
    tvr::put_stats(out, f);
    out.push_back("m"_nm = f.order);
    out.push_back("d"_nm = f.d);
    out.push_back("ncov"_nm = f.ncov);
    out.push_back("nnull"_nm = f.null_dim);
    out.push_back("nknot"_nm = f.nknot);
    out.push_back("coefficients"_nm = tvr::r_doubles(f.coefs));
    out.push_back("beta"_nm = tvr::r_doubles(f.beta));
    out.push_back("knots"_nm = tvr::r_matrix(f.knots));
    // With the hat factor: the covariance of the unpenalized coefficients.
    out.push_back("vcov"_nm = f.hat_factor.empty() ? R_NilValue : tvr::r_matrix(f.coef_covariance(true)));
    out.push_back("state"_nm = tvr::saved_state(f));
    return out;
  });
  END_CPP11
}
