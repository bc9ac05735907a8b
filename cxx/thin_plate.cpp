// The thin plate smoothing spline fit, through dtpss_.
#include <algorithm>
#include <cstdint>

#include "internal.hpp"
#include "tessvar.h"

namespace tessvar {

using namespace detail;

// Fits a thin plate spline with optional covariates by passing copies of the points, covariates
// and responses to dtpssx_, then assembles a TpsFit from the filled buffers. The arguments are
// checked first, and the spline order is settled before the call because both the driver and the
// output sizes depend on it. The posterior factor comes last, since it takes the assembled fit as
// input.
TpsFit fit_tps(MatrixView points, VectorView y, MatrixView covariates, const TpsOptions& opt) try {
  const char* fn = "fit_tps";
  const int n = points.rows(), d = points.cols();
  check_common(fn, n, y, opt);
  check_rows(fn, "covariates", covariates, n);
  require_finite(fn, "design point", points);
  require_finite(fn, "covariate", covariates);
  check_names(fn, opt.names, d, covariates.cols(), 0);

  const bool loss = opt.true_values.has_value();
  const int32_t job = (opt.collapse_replicates ? TESSVAR_TPSS_COLLAPSE : 0) +
                      (opt.hat_diagonal ? TESSVAR_TPSS_HAT : 0) + (opt.search_interval ? TESSVAR_TPSS_LIMITS : 0) +
                      (loss ? TESSVAR_TPSS_LOSS : 0);
  const int order = fit_order(opt.order, d);
  const int ncov = covariates.cols();
  // The driver and fill_thin_plate share this copy, while the posterior factor is computed from
  // the caller's own points.
  Matrix pts(points);
  const int32_t ldpts = std::max(1, n), nn = n, dd = d, m = order, nc = ncov, ldcov = std::max(1, n);
  // At least one column is allocated, so the driver gets a real array even when there are no
  // covariates.
  std::vector<double> cov(static_cast<std::size_t>(ldcov) * std::max(1, ncov), 0.0);
  for (int j = 0; j < ncov; ++j)
    for (int i = 0; i < n; ++i) cov[i + static_cast<std::size_t>(ldcov) * j] = covariates(i, j);
  std::vector<double> resp = y.to_vector();
  std::vector<double> hatd = loss ? *opt.true_values : std::vector<double>(std::max(1, n), 0.0);
  SearchTables t(opt);
  std::vector<int32_t> ires(4, 0);
  const WeightArgs wa(opt);
  // dtpssx is dtpss without weights under GCV; its own name only when it
  // fits something dtpss does not.
  const char* routine = (opt.weights || opt.criterion != Criterion::gcv) ? "dtpssx" : "dtpss";
  const auto call = [&](double* coefs, double* sv, double* work, int32_t lwork, int32_t* iwork, int32_t liwork,
                        int32_t& info) {
    dtpssx_(pts.data(), &ldpts, &nn, &dd, &m, cov.data(), &ldcov, &nc, resp.data(), &t.ngrid, hatd.data(),
            t.lnlim.data(), t.dres.data(), ires.data(), coefs, sv, t.gtab.data(), &t.ldgtab, t.xtab.data(), work,
            &lwork, iwork, &liwork, &job, wa.wt.data(), &wa.crit, &info);
  };
  // The driver accepted the sizes, so the null space has k = M + ncov
  // columns; coefs holds k + u and sv u - k entries, u <= n.
  std::vector<double> coefs, sv;
  int32_t info = 0;
  try {
    // The number u of unique points is at most n, so n stands in for it in both lengths. With d =
    // 2, order 2 and one covariate, k = 3 + 1 = 4; n = 10 then gives 14 coefficients and 6
    // singular values.
    info = run_driver(fn, routine, opt, n, coefs, sv, call, [&] {
      const int k = monomial_count(order, d) + ncov;
      coefs.assign(static_cast<std::size_t>(k) + n, 0.0);
      sv.assign(std::max(1, n - k), 0.0);
    });
  } catch (const TooLarge& e) {
    // Distinct points are counted only on this failure path, with the covariates taking part in
    // the count, so an ordinary fit does not pay for it.
    full_rank_too_large(e, n, count_distinct_points(points, covariates));
  }

  TpsFit r;
  fill_common(r, n, t, loss, y, resp, hatd, opt.hat_diagonal, routine, info);
  fill_weighted(r, y, opt);
  fill_thin_plate(r, d, order, ncov, ires, pts, coefs, sv);
  r.pure_error_ss = t.dres[4];
  r.names = opt.names;
  if (opt.posterior)
    r.posterior_factor = posterior_factor(r, points, y, covariates, opt.minimal_path, weight_view(opt));
  return r;
} catch (const std::bad_alloc&) {
  out_of_memory("fit_tps");
}

}  // namespace tessvar
