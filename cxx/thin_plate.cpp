// The thin plate smoothing spline fit, through dtpss_.
#include <algorithm>
#include <cstdint>
#include <mutex>

#include "internal.hpp"
#include "tessvar.h"

namespace tessvar {

using namespace detail;

TpsFit fit_tps(const Matrix& points, const std::vector<double>& y, const Matrix& covariates,
               const TpsOptions& opt) {
  const char* fn = "fit_tps";
  const int n = points.rows(), d = points.cols();
  check_common(fn, n, y, opt);
  if (d < 1) throw InputError(fn, "The design points have no coordinates.");
  check_rows(fn, "covariates", covariates, n);
  require_finite(fn, "design point", points);
  require_finite(fn, "covariate", covariates);
  const int order = resolve_order(fn, opt.order, d);
  const int ncov = covariates.cols();
  const int k = basis_size(fn, order, d) + ncov;
  const WorkSize ws = tps_work_size(n, d, k);
  const int32_t lwork = checked_len(fn, ws.lwork, "double work array");
  const int32_t liwork = checked_len(fn, ws.liwork, "integer work array");
  checked_len(fn, static_cast<long long>(n) * n, "kernel matrix");

  const bool loss = opt.true_values.has_value();
  const bool collapse = opt.collapse_replicates;
  const bool hat = opt.hat_diagonal;
  const int32_t job = (collapse ? 1 : 0) + (hat ? 10 : 0) + (opt.search_interval ? 100 : 0) + (loss ? 1000 : 0);

  Matrix pts = points;
  const int32_t ldpts = n, nn = n, dd = d, m = order, nc = ncov;
  const int32_t ldcov = std::max(1, n);
  std::vector<double> cov(static_cast<std::size_t>(std::max(1, n)) * std::max(1, ncov), 0.0);
  if (ncov > 0) std::copy(covariates.data(), covariates.data() + static_cast<std::size_t>(n) * ncov, cov.begin());
  std::vector<double> resp = y;
  std::vector<double> hatd = loss ? *opt.true_values : std::vector<double>(n, 0.0);
  std::array<double, 2> lnlim = opt.search_interval.value_or(std::array<double, 2>{{0.0, 0.0}});
  const int32_t ngrid = opt.grid, ldgtab = std::max(1, opt.grid);
  std::vector<double> dres(5, 0.0), coefs(static_cast<std::size_t>(k) + n, 0.0);
  std::vector<double> sv(std::max(1, n - k), 0.0), gtab(3 * static_cast<std::size_t>(ldgtab), 0.0), xtab(9, 0.0);
  std::vector<int32_t> ires(4, 0);
  std::vector<double> work(lwork);
  std::vector<int32_t> iwork(liwork);
  int32_t info = 0;
  {
    std::lock_guard<std::mutex> lock(fit_mutex());
    dtpss_(pts.data(), &ldpts, &nn, &dd, &m, cov.data(), &ldcov, &nc, resp.data(), &ngrid, hatd.data(), lnlim.data(),
           dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab.data(), work.data(), &lwork,
           iwork.data(), &liwork, &job, &info);
  }
  if (info > 0) fail("dtpss", info);

  TpsFit r;
  fill_common(r, n, dres, lnlim, ngrid, ldgtab, gtab, xtab, loss, resp, hatd, opt.hat_diagonal, "dtpss", info);
  r.d = d;
  r.order = order;
  r.ncov = ncov;
  r.null_dim = ires[2];
  r.nunique = ires[3];
  r.pure_error_ss = dres[4];
  r.singular_values.assign(sv.begin(), sv.begin() + std::max(0, ires[0]));
  r.coefs.assign(coefs.begin(), coefs.begin() + ires[1]);
  r.unique_points = leading_rows(pts, r.nunique);
  return r;
}

}  // namespace tessvar
