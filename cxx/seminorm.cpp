// The semi-norm smoothing model fit, through dsnsm_.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "internal.hpp"
#include "tessvar.h"

namespace tessvar {

using namespace detail;

// Fits a penalized linear model by handing column-major copies of the design and penalty to
// dsnsmx_, then unpacks what it leaves behind into a SemiNormFit. The arguments are checked before
// anything is copied, and the buffers outlive the driver call because the result is filled from
// them. SemiNormFit::predict later needs just the coefficients and their count from that result.
SemiNormFit fit_seminorm(MatrixView x, VectorView y, MatrixView s, int null_dim,
                         const SemiNormOptions& opt) try {
  const char* fn = "fit_seminorm";
  const int n = x.rows(), nprm = x.cols();
  check_common(fn, n, y, opt);
  if (s.rows() != nprm || s.cols() != nprm)
    throw InputError(fn, "The penalty matrix is " + std::to_string(s.rows()) + " by " + std::to_string(s.cols()) +
                             "; the design has " + std::to_string(nprm) + " columns, so it must be " +
                             std::to_string(nprm) + " by " + std::to_string(nprm) + ".");
  if (!std::isfinite(opt.truncation_tol)) throw InputError(fn, "The truncation tolerance must be finite.");
  require_finite(fn, "design matrix", x);
  require_finite(fn, "penalty matrix", s);
  check_names(fn, opt.names, nprm, 0, 0);
  if (opt.posterior && opt.truncate)
    throw InputError(fn, "The option posterior is not available with a truncated decomposition.");

  const bool loss = opt.true_values.has_value();
  const int32_t job = (opt.hat_diagonal ? TESSVAR_SNSM_HAT : 0) + (opt.search_interval ? TESSVAR_SNSM_LIMITS : 0) +
                      (loss ? TESSVAR_SNSM_LOSS : 0) + (opt.truncate ? TESSVAR_SNSM_TRUNCATE : 0);
  // The design array holds at least as many rows as coefficients: the
  // decomposition works in it when there are more coefficients than
  // observations.
  const int ldx = std::max({1, n, nprm});
  // Zero-filled column-major storage with stride ldx. With n = 3 and nprm = 5 the stride is 5, so
  // x(2, 1) lands at 2 + 5 * 1 = 7 and the last two rows of each column stay zero.
  std::vector<double> xmat(static_cast<std::size_t>(ldx) * std::max(1, nprm), 0.0);
  for (int j = 0; j < nprm; ++j)
    for (int i = 0; i < n; ++i) xmat[i + static_cast<std::size_t>(ldx) * j] = x(i, j);
  // The driver overwrites the design and penalty it is given, so it gets copies; x and s must stay
  // intact for the posterior factor below.
  std::vector<double> pen(static_cast<std::size_t>(std::max(1, nprm)) * std::max(1, nprm), 0.0);
  for (int j = 0; j < nprm; ++j)
    for (int i = 0; i < nprm; ++i) pen[i + static_cast<std::size_t>(nprm) * j] = s(i, j);
  const int32_t ldxmat = ldx, ldpen = std::max(1, nprm), nn = n, np = nprm;
  int32_t nnsp = null_dim;
  const double trtol = opt.truncation_tol;
  std::vector<double> resp = y.to_vector();
  // Under loss this array carries the true values into the driver; otherwise it starts as zeros.
  // After the call fill_common reads it together with the hat_diagonal flag.
  std::vector<double> hatd = loss ? *opt.true_values : std::vector<double>(std::max(1, n), 0.0);
  SearchTables t(opt);
  std::vector<int32_t> ires(3, 0);
  const WeightArgs wa(opt);
  // dsnsmx is dsnsm without weights under GCV; its own name only when it
  // fits something dsnsm does not.
  const char* routine = (opt.weights || opt.criterion != Criterion::gcv) ? "dsnsmx" : "dsnsm";
  const auto call = [&](double* coefs, double* sv, double* work, int32_t lwork, int32_t* iwork, int32_t liwork,
                        int32_t& info) {
    dsnsmx_(xmat.data(), &ldxmat, resp.data(), pen.data(), &ldpen, &nn, &np, &nnsp, hatd.data(), &trtol,
            t.lnlim.data(), &t.ngrid, t.dres.data(), ires.data(), coefs, sv, t.gtab.data(), &t.ldgtab, t.xtab.data(),
            iwork, &liwork, work, &lwork, &job, wa.wt.data(), &wa.crit, &info);
  };
  // The driver accepted 0 <= null_dim < nprm: coefs holds nprm and sv
  // nprm - null_dim entries.
  std::vector<double> coefs, sv;
  // The sizing callback relies on null_dim having been accepted: a null_dim above nprm would make
  // the difference negative and turn it into a huge unsigned length. For nprm = 31 and null_dim =
  // 1, sv gets 30 entries.
  const int32_t info = run_driver(fn, routine, opt, nprm, coefs, sv, call, [&] {
    coefs.assign(nprm, 0.0);
    sv.assign(nprm - null_dim, 0.0);
  });

  SemiNormFit r;
  fill_common(r, n, t, loss, y, resp, hatd, opt.hat_diagonal, routine, info);
  fill_weighted(r, y, opt);
  r.nprm = nprm;
  r.null_dim_given = null_dim;
  r.null_dim = ires[2];
  r.nsv = ires[0];
  r.truncation_ratio = t.dres[4];
  // Clamping the reported count to 0..sv.size() keeps the iterator range inside sv. With 30
  // entries, a count of 12 copies the first 12 and a count of 35 would copy 30.
  r.singular_values.assign(sv.begin(), sv.begin() + std::max(0, std::min<int>(r.nsv, static_cast<int>(sv.size()))));
  r.coefs = coefs;
  r.names = opt.names;
  if (opt.posterior) r.posterior_factor = seminorm_posterior_factor(fn, x, s, weight_view(opt), r);
  return r;
} catch (const std::bad_alloc&) {
  out_of_memory("fit_seminorm");
}

std::vector<double> SemiNormFit::predict(MatrixView x) const {
  const char* fn = "predict";
  // The column check is skipped for a matrix without rows, which yields an empty result whatever
  // its width.
  if (x.rows() > 0 && x.cols() != nprm)
    throw InputError(fn, "The new rows of the design have " + std::to_string(x.cols()) + " columns; the fit has " +
                             std::to_string(nprm) + ".");
  require_finite(fn, "design matrix", x);
  // X beta, each row summed in the order of its columns.
  std::vector<double> f(x.rows(), 0.0);
  for (int i = 0; i < x.rows(); ++i) {
    double s = 0.0;
    for (int j = 0; j < nprm; ++j) s += x(i, j) * coefs[j];
    f[i] = s;
  }
  return f;
}

}  // namespace tessvar
