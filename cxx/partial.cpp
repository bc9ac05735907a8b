// The partial thin plate smoothing spline fit, through dptpss_.
#include <algorithm>
#include <cstdint>
#include <mutex>

#include "internal.hpp"
#include "tessvar.h"

namespace tessvar {

using namespace detail;

TpsFit fit_partial_tps(const Matrix& points, const std::vector<double>& y, const Matrix& covariates,
                       const Matrix& extra, const PartialOptions& opt) {
  const char* fn = "fit_partial_tps";
  const int n = points.rows(), d = points.cols();
  check_common(fn, n, y, opt);
  if (d < 1) throw InputError(fn, "The design points have no coordinates.");
  check_rows(fn, "covariates", covariates, n);
  check_rows(fn, "extra covariates", extra, n);
  require_finite(fn, "design point", points);
  require_finite(fn, "covariate", covariates);
  require_finite(fn, "extra covariate", extra);
  const int order = resolve_order(fn, opt.order, d);
  const int ncov = covariates.cols(), nextra = extra.cols();
  const int nt = basis_size(fn, order, d) + ncov;
  const WorkSize ws = partial_work_size(n, d, nt, nextra);
  const int32_t lwork = checked_len(fn, ws.lwork, "double work array");
  const int32_t liwork = checked_len(fn, ws.liwork, "integer work array");

  const bool loss = opt.true_values.has_value();
  const int32_t job = (opt.hat_diagonal ? 1 : 0) + (opt.search_interval ? 10 : 0) + (loss ? 100 : 0) +
                      (opt.truncate ? 1000 : 0);
  Matrix pts = points;
  const int32_t ldpts = n, nn = n, dd = d, m = order, nc = ncov, ne = nextra;
  const int32_t ldcov = n;
  const int ncv = ncov + nextra;
  std::vector<double> cov(static_cast<std::size_t>(n) * std::max(1, ncv), 0.0);
  for (int j = 0; j < ncov; ++j)
    for (int i = 0; i < n; ++i) cov[i + static_cast<std::size_t>(n) * j] = covariates(i, j);
  for (int j = 0; j < nextra; ++j)
    for (int i = 0; i < n; ++i) cov[i + static_cast<std::size_t>(n) * (ncov + j)] = extra(i, j);
  std::vector<double> resp = y;
  std::vector<double> hatd = loss ? *opt.true_values : std::vector<double>(n, 0.0);
  std::array<double, 2> lnlim = opt.search_interval.value_or(std::array<double, 2>{{0.0, 0.0}});
  const int32_t ngrid = opt.grid, ldgtab = std::max(1, opt.grid);
  std::vector<double> dres(5, 0.0), coefs(static_cast<std::size_t>(nt) + nextra + n, 0.0);
  std::vector<double> sv(std::max(1, n), 0.0), gtab(3 * static_cast<std::size_t>(ldgtab), 0.0), xtab(9, 0.0);
  std::vector<int32_t> ires(4, 0);
  std::vector<double> work(lwork);
  std::vector<int32_t> iwork(liwork);
  int32_t info = 0;
  {
    std::lock_guard<std::mutex> lock(fit_mutex());
    dptpss_(pts.data(), &ldpts, &nn, &dd, &m, cov.data(), &ldcov, &nc, &ne, resp.data(), &ngrid, hatd.data(),
            lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab.data(),
            work.data(), &lwork, iwork.data(), &liwork, &job, &info);
  }
  if (info > 0) fail("dptpss", info);

  TpsFit r;
  fill_common(r, n, dres, lnlim, ngrid, ldgtab, gtab, xtab, loss, resp, hatd, opt.hat_diagonal, "dptpss", info);
  r.d = d;
  r.order = order;
  r.ncov = ncov;
  r.nextra = nextra;
  r.null_dim = ires[2];
  r.nunique = ires[3];
  r.singular_values.assign(sv.begin(), sv.begin() + std::max(0, std::min(ires[0], n)));
  r.coefs.assign(coefs.begin(), coefs.begin() + ires[1]);
  r.unique_points = leading_rows(pts, r.nunique);
  return r;
}

}  // namespace tessvar
