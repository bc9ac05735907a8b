// The fits: thin plate, partial thin plate, semi-norm and low-rank, each an
// R list of its figures, arrays and saved state.
#include <R_ext/Utils.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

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

// The knot rule and seed of an option list.  The seed comes as a
// double that R has checked to be a whole number 0 <= seed < 2^53, which
// converts to the 64-bit seed exactly.
tessvar::KnotOptions knot_options(const cpp11::list& opts) {
  tessvar::KnotOptions o;
  const std::string rule = cpp11::as_cpp<std::string>(opts["knot_rule"]);
  if (!tessvar::knot_rule_from_name(rule, o.rule))
    throw tessvar::InputError("fit", "knot_rule must be \"density\" or \"farthest_point\", not \"" + rule + "\".");
  const double seed = tvr::double_field(opts, "seed");
  if (!(seed >= 0.0 && seed < 9007199254740992.0) || seed != std::floor(seed))
    throw tessvar::InputError("fit", "seed must be a whole number 0 <= seed < 2^53.");
  o.seed = static_cast<std::uint64_t>(seed);
  return o;
}

// R's interrupt, checked without leaving the C++ frames: R_CheckUserInterrupt
// jumps, so it runs inside R_ToplevelExec, which returns FALSE when it did.
void check_interrupt(void*) { R_CheckUserInterrupt(); }

// A text bar on R's error stream for the passes of a low-rank fit, at most
// four updates a second (the first and last of each pass always).  The fit
// calls it on R's thread, so the R API is safe here; an interrupt ends the
// fit with an error once the C++ frames are gone.
tessvar::Progress progress_bar() {
  struct State {
    std::string pass;
    std::chrono::steady_clock::time_point last;
    bool ended = false;
  };
  auto state = std::make_shared<State>();
  return [state](const char* pass, long long done, long long total) {
    if (!R_ToplevelExec(check_interrupt, nullptr)) throw std::runtime_error("the fit was interrupted");
    const auto now = std::chrono::steady_clock::now();
    if (state->pass != pass) {
      state->pass = pass;
      state->ended = false;
    } else if (state->ended || (done < total && now - state->last < std::chrono::milliseconds(250))) {
      return;  // a pass on threads may report its end twice
    }
    state->last = now;
    state->ended = done >= total;
    const int width = 30;
    const double frac = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    const int filled = static_cast<int>(width * frac);
    REprintf("\r%-12s [%s%s] %3d%% %lld/%lld rows", pass, std::string(filled, '#').c_str(),
             std::string(width - filled, '-').c_str(), static_cast<int>(100 * frac), done, total);
    if (done >= total) REprintf("\n");
  };
}

}  // namespace

// tv_choose_knots(x, nknot, opts): the knots a low-rank fit asking for
// nknot gets from the points x under opts$knot_rule and opts$seed.
extern "C" SEXP tv_choose_knots(SEXP x, SEXP nknot, SEXP opts_) {
  BEGIN_CPP11
  return tvr::guarded([&]() -> SEXP {
    cpp11::list opts(opts_);
    return tvr::r_matrix(tessvar::choose_knots(tvr::matrix_view(x), cpp11::as_cpp<int>(nknot), knot_options(opts)));
  });
  END_CPP11
}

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
// for opts$nknot chosen by the library under opts$knot_rule and opts$seed;
// opts with order, hat, block and progress (a bar on R's error stream).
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
    o.knot_choice = knot_options(opts);
    if (tvr::bool_field(opts, "progress")) o.progress = progress_bar();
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
