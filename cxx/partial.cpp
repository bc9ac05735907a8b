// The partial thin plate smoothing spline fit, through dptpss_.
#include <algorithm>
#include <cstdint>

#include "internal.hpp"
#include "tessvar.h"

namespace tessvar {

using namespace detail;

TpsFit fit_partial_tps(MatrixView points, VectorView y, MatrixView covariates, MatrixView extra,
                       const PartialOptions& opt) try {
  const char* fn = "fit_partial_tps";
  const int n = points.rows(), d = points.cols();
  check_common(fn, n, y, opt);
  // The truncated decomposition fits another problem than X'X + n lambda S.
  if (opt.posterior && opt.truncate)
    throw InputError(fn, "The option posterior is not available with a truncated decomposition.");
  check_rows(fn, "covariates", covariates, n);
  check_rows(fn, "extra covariates", extra, n);
  require_finite(fn, "design point", points);
  require_finite(fn, "covariate", covariates);
  require_finite(fn, "extra covariate", extra);
  check_names(fn, opt.names, d, covariates.cols(), extra.cols());

  const bool loss = opt.true_values.has_value();
  const int32_t job = (opt.hat_diagonal ? TESSVAR_PTPSS_HAT : 0) + (opt.search_interval ? TESSVAR_PTPSS_LIMITS : 0) +
                      (loss ? TESSVAR_PTPSS_LOSS : 0) + (opt.truncate ? TESSVAR_PTPSS_TRUNCATE : 0);
  const int order = fit_order(opt.order, d);
  const int ncov = covariates.cols(), nextra = extra.cols();
  Matrix pts(points);
  const int32_t ldpts = std::max(1, n), nn = n, dd = d, m = order, nc = ncov, ne = nextra, ldcov = std::max(1, n);
  // The covariates joining the polynomial part, then the extra ones.
  std::vector<double> cov(static_cast<std::size_t>(ldcov) * std::max(1, ncov + nextra), 0.0);
  for (int j = 0; j < ncov; ++j)
    for (int i = 0; i < n; ++i) cov[i + static_cast<std::size_t>(ldcov) * j] = covariates(i, j);
  for (int j = 0; j < nextra; ++j)
    for (int i = 0; i < n; ++i) cov[i + static_cast<std::size_t>(ldcov) * (ncov + j)] = extra(i, j);
  std::vector<double> resp = y.to_vector();
  std::vector<double> hatd = loss ? *opt.true_values : std::vector<double>(std::max(1, n), 0.0);
  SearchTables t(opt);
  std::vector<int32_t> ires(4, 0);
  const WeightArgs wa(opt);
  // dptpssx is dptpss without weights under GCV; its own name only when it
  // fits something dptpss does not.
  const char* routine = (opt.weights || opt.criterion != Criterion::gcv) ? "dptpssx" : "dptpss";
  const auto call = [&](double* coefs, double* sv, double* work, int32_t lwork, int32_t* iwork, int32_t liwork,
                        int32_t& info) {
    dptpssx_(pts.data(), &ldpts, &nn, &dd, &m, cov.data(), &ldcov, &nc, &ne, resp.data(), &t.ngrid, hatd.data(),
             t.lnlim.data(), t.dres.data(), ires.data(), coefs, sv, t.gtab.data(), &t.ldgtab, t.xtab.data(), work,
             &lwork, iwork, &liwork, &job, wa.wt.data(), &wa.crit, &info);
  };
  // nt = M + ncov unpenalized polynomial and covariate columns: coefs holds
  // nt + nextra + nuniq and sv nuniq - nt entries, nuniq <= n.
  std::vector<double> coefs, sv;
  int32_t info = 0;
  try {
    info = run_driver(fn, routine, opt, n, coefs, sv, call, [&] {
      const int nt = monomial_count(order, d) + ncov;
      coefs.assign(static_cast<std::size_t>(nt) + nextra + n, 0.0);
      sv.assign(std::max(1, n), 0.0);
    });
  } catch (const TooLarge& e) {
    full_rank_too_large(e, n, count_distinct_points(points, covariates));
  }

  TpsFit r;
  fill_common(r, n, t, loss, y, resp, hatd, opt.hat_diagonal, routine, info);
  fill_weighted(r, y, opt);
  fill_thin_plate(r, d, order, ncov, ires, pts, coefs, sv);
  r.nextra = nextra;
  r.names = opt.names;
  if (opt.posterior) {
    // Both kinds of covariate are unpenalized columns of the rows, one
    // value per observation.
    Matrix linear(n, ncov + nextra);
    for (int j = 0; j < ncov + nextra; ++j)
      for (int i = 0; i < n; ++i) linear(i, j) = j < ncov ? covariates(i, j) : extra(i, j - ncov);
    r.posterior_factor = posterior_factor(r, points, y, linear, opt.minimal_path, weight_view(opt));
  }
  return r;
} catch (const std::bad_alloc&) {
  out_of_memory("fit_partial_tps");
}

}  // namespace tessvar
