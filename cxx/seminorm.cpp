// The semi-norm smoothing model fit, through dsnsm_.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "internal.hpp"
#include "tessvar.h"

namespace tessvar {

using namespace detail;

SemiNormFit fit_seminorm(const Matrix& x, const std::vector<double>& y, const Matrix& s, int null_dim,
                         const SemiNormOptions& opt) {
  const char* fn = "fit_seminorm";
  const int n = x.rows(), nprm = x.cols();
  check_common(fn, n, y, opt);
  if (nprm < 1) throw InputError(fn, "The design matrix has no columns.");
  if (s.rows() != nprm || s.cols() != nprm)
    throw InputError(fn, "The penalty matrix is " + std::to_string(s.rows()) + " by " + std::to_string(s.cols()) +
                             "; the design has " + std::to_string(nprm) + " columns, so it must be " +
                             std::to_string(nprm) + " by " + std::to_string(nprm) + ".");
  if (null_dim < 0 || null_dim >= nprm)
    throw InputError(fn, "The null-space dimension of the penalty must lie between 0 and " +
                             std::to_string(nprm - 1) + " (got " + std::to_string(null_dim) + ").");
  if (!(opt.truncation_tol >= 0.0) || !std::isfinite(opt.truncation_tol))
    throw InputError(fn, "The truncation tolerance must be finite and not negative.");
  require_finite(fn, "design matrix", x);
  require_finite(fn, "penalty matrix", s);
  const WorkSize ws = seminorm_work_size(n, nprm, null_dim);
  const int32_t lwork = checked_len(fn, ws.lwork, "double work array");
  const int32_t liwork = checked_len(fn, ws.liwork, "integer work array");
  const int ldx = std::max(n, nprm);
  checked_len(fn, static_cast<long long>(ldx) * nprm, "design array");

  const bool loss = opt.true_values.has_value();
  const int32_t job = (opt.hat_diagonal ? 1 : 0) + (opt.search_interval ? 10 : 0) + (loss ? 100 : 0) +
                      (opt.truncate ? 1000 : 0);
  std::vector<double> xmat(static_cast<std::size_t>(ldx) * nprm, 0.0);
  for (int j = 0; j < nprm; ++j)
    for (int i = 0; i < n; ++i) xmat[i + static_cast<std::size_t>(ldx) * j] = x(i, j);
  Matrix pen = s;
  const int32_t ldxmat = ldx, ldpen = nprm, nn = n, np = nprm;
  int32_t nnsp = null_dim;
  const double trtol = opt.truncation_tol;
  std::vector<double> resp = y;
  std::vector<double> hatd = loss ? *opt.true_values : std::vector<double>(n, 0.0);
  std::array<double, 2> lnlim = opt.search_interval.value_or(std::array<double, 2>{{0.0, 0.0}});
  const int32_t ngrid = opt.grid, ldgtab = std::max(1, opt.grid);
  std::vector<double> dres(5, 0.0), coefs(nprm, 0.0);
  std::vector<double> sv(nprm - null_dim, 0.0), gtab(3 * static_cast<std::size_t>(ldgtab), 0.0), xtab(9, 0.0);
  std::vector<int32_t> ires(3, 0);
  std::vector<double> work(lwork);
  std::vector<int32_t> iwork(liwork);
  int32_t info = 0;
  {
    std::lock_guard<std::mutex> lock(fit_mutex());
    dsnsm_(xmat.data(), &ldxmat, resp.data(), pen.data(), &ldpen, &nn, &np, &nnsp, hatd.data(), &trtol, lnlim.data(),
           &ngrid, dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab.data(), iwork.data(),
           &liwork, work.data(), &lwork, &job, &info);
  }
  if (info > 0) fail("dsnsm", info);

  SemiNormFit r;
  fill_common(r, n, dres, lnlim, ngrid, ldgtab, gtab, xtab, loss, resp, hatd, opt.hat_diagonal, "dsnsm", info);
  r.nprm = nprm;
  r.null_dim_given = null_dim;
  r.null_dim = ires[2];
  r.nsv = ires[0];
  r.truncation_ratio = dres[4];
  r.singular_values.assign(sv.begin(), sv.begin() + std::max(0, std::min<int>(r.nsv, static_cast<int>(sv.size()))));
  r.coefs = coefs;
  return r;
}

}  // namespace tessvar
