// Low-rank thin plate fit from the folded factor of its rows.
//
// The rows [X | y] of the knot-based problem, X = [T | cov | E Q2], have been
// folded into one triangle [R, Q'y; 0, r].  The p rows (R, Q'y) stand for
// all N observations: the fit is the semi-norm fit of those rows with the
// criterion counting N observations and r^2 as the residual that no
// coefficient changes, with S = diag(0, Q2'E(z, z)Q2).  The coefficients
// come back in the fit's own coordinates (beta) and, with c = Q2 omega, in
// the layout of the prediction.  For the hat diagonal of the observations
// the driver leaves G with G'G = R'R + rho S, from a QR of R stacked on
// sqrt(rho) times a square root of S; x_i'(G'G)^(-1) x_i then needs one
// triangular solve per row.
#include <cmath>
#include <cstdint>

#include "basis/basis.h"
#include "drivers/drivers.h"
#include "frame/jobcode.h"
#include "frame/lapack.h"
#include "frame/layout.h"
#include "frame/machine_eps.h"
#include "linalg/linalg.h"
#include "select/scale.h"
#include "select/select.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// Sizes of the problem: M monomials, p = K + ncov coefficients of which
// nn = M + ncov are unpenalized, r = K - M penalized.
struct LowRankSizes {
  int nmono = 0, p = 0, nn = 0, r = 0;
};

// The checks of code 1: a valid order, K > M, ncov >= 0, p + 1 within the
// 32-bit range, and every leading dimension.
bool lowrank_sizes(int ldr, int nknot, int d, int order, int ncov, int ldtq, int ldpen, int ldg,
                   LowRankSizes& s) {
  if (!valid_order(order, d) || ncov < 0) return false;
  s.nmono = mkpoly(order, d);
  if (s.nmono <= 0 || nknot <= s.nmono) return false;
  if (static_cast<int64_t>(nknot) + ncov + 1 > INT32_MAX) return false;
  s.p = nknot + ncov;
  s.nn = s.nmono + ncov;
  s.r = nknot - s.nmono;
  return ldr >= s.p + 1 && ldtq >= nknot && ldpen >= s.r && ldg >= s.p;
}

// The checks of code 4: the grid within its table, and only the job
// digits the driver accepts, the hat factor (units) and the caller's
// interval (tens).
bool lowrank_search_ok(int ngrid, int ldgtab, int job) {
  return ngrid >= 0 && ngrid <= ldgtab && job >= 0 && job_digit(job, 0) <= 1 && job / 10 <= 1;
}

// Work: the copies the semi-norm fit factors (X, y, S), its unused hat
// vector and singular values, then its own work; after the fit the same
// space holds the stacked matrix of the hat factor, its reflectors, the
// pivoted Cholesky factor of the penalty block and LAPACK's scratch.
struct LowRankLayout {
  LowRankLayout(const LowRankSizes& s, Path path, Method method)
      : fit(s.p, s.p, s.nn, path, method) {
    Layout w;
    xmat = w.next(static_cast<int64_t>(s.p) * s.p);
    resp = w.next(s.p);
    pen = w.next(static_cast<int64_t>(s.p) * s.p);
    hatd = w.next(s.p);
    sv = w.next(s.r);
    snsm = w.next(fit.lwork);
    Layout h;
    stack = h.next(static_cast<int64_t>(s.p + s.r) * s.p);
    tau = h.next(s.p);
    chol = h.next(static_cast<int64_t>(s.r) * s.r);
    scratch = h.next(max64(static_cast<int64_t>(s.p) * lapack::kQrWorkPerColumn, 2 * s.r));
    lwork = max64(w.total(), h.total());
    liwork = max64(fit.liwork, s.r);
  }
  SnsmLayout fit;
  Segment xmat, resp, pen, hatd, sv, snsm;
  Segment stack, tau, chol, scratch;
  int64_t lwork = 0, liwork = 0;
};

// G (p by p, upper, zero below) with G'G = R'R + rho S: QR of R stacked on
// sqrt(rho) C', S = C C' from the pivoted Cholesky factor of the penalty
// block.  Returns false when G is singular or numerically singular (its
// reciprocal condition estimate at most 100 eps, as for the coefficients'
// triangle): the hat values x'(G'G)^-1 x of its rows would then be
// rounding (values above 1, sums off the fit's trace), as with knots and
// points packed so closely that data and penalty both all but miss a
// direction.
bool hat_factor(CMat rfac, CMat pen, const LowRankSizes& s, double rho, Mat gfac,
                const LowRankLayout& lay, Vec work, IVec iwork) {
  const int p = s.p, r = s.r, nn = s.nn;
  const int ldst = p + r;
  const Mat st = segment(work, lay.stack, ldst);
  for (int j = 1; j <= p; ++j) {
    for (int i = 1; i <= ldst; ++i) st(i, j) = (i <= j) ? rfac(i, j) : 0.0;
  }
  // Penalty block = P U'U P' (upper U of rank rk): the rows sqrt(rho) U P'.
  const Mat u = segment(work, lay.chol, r);
  for (int j = 1; j <= r; ++j) {
    for (int i = 1; i <= j; ++i) u(i, j) = pen(i, j);
  }
  int rk = 0;
  lapack::pstrf(r, u.ptr(1, 1), r, iwork.ptr(1), rk, 0.0, segment(work, lay.scratch).ptr(1));
  const double sr = std::sqrt(rho);
  for (int l = 1; l <= rk; ++l) {
    for (int i = l; i <= r; ++i) st(p + l, nn + iwork(i)) = sr * u(l, i);
  }
  lapack::geqrf(p + rk, p, st.ptr(1, 1), ldst, segment(work, lay.tau).ptr(1),
                segment(work, lay.scratch).ptr(1));
  for (int j = 1; j <= p; ++j) {
    if (st(j, j) == 0.0) return false;
  }
  const double rcond = lapack::trcon_upper(p, st.ptr(1, 1), ldst, segment(work, lay.scratch).ptr(1),
                                           iwork.ptr(1));
  if (!(rcond > 100.0 * machine_eps())) return false;
  for (int j = 1; j <= p; ++j) {
    for (int i = 1; i <= p; ++i) gfac(i, j) = (i <= j) ? st(i, j) : 0.0;
  }
  return true;
}

}  // namespace

void dtplr(CMat rfac, int nobs, int nknot, int d, int order, int ncov, Mat tq, CVec qraux,
           CMat pen, Vec lnlim, int ngrid, Vec dres, IVec ires, Vec coefs, Vec beta, Mat gtab,
           Mat xtab, Mat gfac, IVec iwork, int liwork, Vec work, int lwork, int job,
           CriterionRecord& rec, int& info, Method method) {
  info = 0;
  LowRankSizes s;
  if (!lowrank_sizes(rfac.ld(), nknot, d, order, ncov, tq.ld(), pen.ld(), gfac.ld(), s)) {
    info = 1;
    return;
  }
  const LowRankLayout minimal(s, Path::minimal, method);
  if (lwork < minimal.lwork) {
    info = 2;
    return;
  }
  if (liwork < minimal.liwork) {
    info = 3;
    return;
  }
  if (!lowrank_search_ok(ngrid, gtab.ld(), job)) {
    info = 4;
    return;
  }
  if (nobs < s.p) {
    info = 5;
    return;
  }
  const LowRankLayout fast(s, Path::fast, method);
  const bool use_fast = lwork >= fast.lwork && liwork >= fast.liwork;
  const LowRankLayout& lay = use_fast ? fast : minimal;
  const int p = s.p;

  // The compressed problem: X = R, y = Q'y, S = diag(0, pen).
  const Mat x = segment(work, lay.xmat, p);
  const Vec y = segment(work, lay.resp);
  const Mat spen = segment(work, lay.pen, p);
  for (int j = 1; j <= p; ++j) {
    for (int i = 1; i <= p; ++i) {
      x(i, j) = (i <= j) ? rfac(i, j) : 0.0;
      spen(i, j) = (i > s.nn && j > s.nn) ? pen(i - s.nn, j - s.nn) : 0.0;
    }
    y(j) = rfac(j, p + 1);
  }
  // Q'y and r on a scale where r^2 neither overflows nor underflows (the
  // semi-norm fit scales its own responses, but it is handed r^2).
  double repss = 0.0;
  FitScale scale(y, p, rfac(p + 1, p + 1), repss);

  int nnsp = s.nn;
  const int limits = job_on(job, 1) ? TESSVAR_SNSM_LIMITS : 0;
  dsnsm_compressed(x, y, spen, p, nobs, repss, p, nnsp, segment(work, lay.hatd), 0.0, lnlim,
                   ngrid, dres, ires, beta, segment(work, lay.sv), gtab, xtab, iwork, liwork,
                   segment(work, lay.snsm), remaining(lwork, lay.snsm), limits, rec, info,
                   CVec(nullptr), false, method, 1);
  // coefs = (delta, gamma, Q [0; omega]), formed on the fit's scale: a
  // coefficient beyond the double range on the caller's becomes an
  // infinity there, never a NaN of the reflections.
  if (info <= 0) {
    for (int j = 1; j <= s.nn; ++j) coefs(j) = beta(j);
    const Vec c(coefs.ptr(s.nn + 1));
    for (int i = 1; i <= s.nmono; ++i) c(i) = 0.0;
    for (int i = 1; i <= s.r; ++i) c(s.nmono + i) = beta(s.nn + i);
    apply_q(tq, nknot, s.nmono, qraux, c);
  }
  // What the fit wrote, on the caller's scale: the tables, sums and beta
  // unless it stopped before its search (the decomposition, the criterion
  // stage's checks and search: up to 200 + 20).
  if (info <= 0 || info > offset::kSnsmCriterion + offset::kGcvCoefs) {
    scale.searched(gtab, ngrid, xtab, dres);
    scale.coefficients(beta, p);
  }
  scale.restore(rec);
  if (info <= 0) scale.up(coefs, s.nn + nknot);
  if (info <= 0 && !(all_finite(coefs, s.nn + nknot) && all_finite(beta, p))) {
    info = kCoefsBeyondRange;
  }
  if (info > 0) return;

  if (job_on(job, 0)) {
    const double rho = dres(1) * nobs;
    if (!hat_factor(rfac, pen, s, rho, gfac, lay, work, iwork)) info = 301;
  }
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

namespace {

// The common body of both entry points: the workspace query, or the fit
// with the given criterion.
void run_dtplr(const double* rfac, const int32_t* ldr, const int32_t* nobs, const int32_t* nknot,
               const int32_t* d, const int32_t* order, const int32_t* ncov, const double* tq,
               const int32_t* ldtq, const double* qraux, const double* pen, const int32_t* ldpen,
               double* lnlim, const int32_t* ngrid, double* dres, int32_t* ires, double* coefs,
               double* beta, double* gtab, const int32_t* ldgtab, double* xtab, double* gfac,
               const int32_t* ldg, int32_t* iwork, const int32_t* liwork, double* work,
               const int32_t* lwork, const int32_t* job, Method method, int32_t* info) noexcept {
  if (is_query(*lwork, *liwork)) {
    *info = 0;
    LowRankSizes s;
    if (!lowrank_sizes(*ldr, *nknot, *d, *order, *ncov, *ldtq, *ldpen, *ldg, s)) {
      *info = 1;
      return;
    }
    if (!lowrank_search_ok(*ngrid, *ldgtab, *job)) {
      *info = 4;
      return;
    }
    const LowRankLayout lay(s, query_path(*lwork, *liwork), method);
    answer_query(work, lay.lwork, iwork, lay.liwork);
    return;
  }
  CriterionRecord rec;
  // tq is only read: the reflectors are applied, never changed.
  dtplr(CMat(rfac, *ldr), *nobs, *nknot, *d, *order, *ncov, Mat(const_cast<double*>(tq), *ldtq),
        CVec(qraux), CMat(pen, *ldpen), Vec(lnlim), *ngrid, Vec(dres), IVec(ires), Vec(coefs),
        Vec(beta), Mat(gtab, *ldgtab), Mat(xtab, 3), Mat(gfac, *ldg), IVec(iwork), *liwork,
        Vec(work), *lwork, *job, rec, *info, method);
  publish_gcvcom(rec);
}

}  // namespace

extern "C" void dtplr_(const double* rfac, const int32_t* ldr, const int32_t* nobs,
                       const int32_t* nknot, const int32_t* d, const int32_t* order,
                       const int32_t* ncov, const double* tq, const int32_t* ldtq,
                       const double* qraux, const double* pen, const int32_t* ldpen,
                       double* lnlim, const int32_t* ngrid, double* dres, int32_t* ires,
                       double* coefs, double* beta, double* gtab, const int32_t* ldgtab,
                       double* xtab, double* gfac, const int32_t* ldg, int32_t* iwork,
                       const int32_t* liwork, double* work, const int32_t* lwork,
                       const int32_t* job, int32_t* info) noexcept {
  run_dtplr(rfac, ldr, nobs, nknot, d, order, ncov, tq, ldtq, qraux, pen, ldpen, lnlim, ngrid, dres,
            ires, coefs, beta, gtab, ldgtab, xtab, gfac, ldg, iwork, liwork, work, lwork, job,
            Method::gcv, info);
}

extern "C" void dtplrx_(const double* rfac, const int32_t* ldr, const int32_t* nobs,
                        const int32_t* nknot, const int32_t* d, const int32_t* order,
                        const int32_t* ncov, const double* tq, const int32_t* ldtq,
                        const double* qraux, const double* pen, const int32_t* ldpen,
                        double* lnlim, const int32_t* ngrid, double* dres, int32_t* ires,
                        double* coefs, double* beta, double* gtab, const int32_t* ldgtab,
                        double* xtab, double* gfac, const int32_t* ldg, int32_t* iwork,
                        const int32_t* liwork, double* work, const int32_t* lwork,
                        const int32_t* job, const int32_t* crit, int32_t* info) noexcept {
  // The criterion code is checked first, the workspace query included.
  Method method;
  if (!accept_criterion(*crit, method, *info)) return;
  run_dtplr(rfac, ldr, nobs, nknot, d, order, ncov, tq, ldtq, qraux, pen, ldpen, lnlim, ngrid, dres,
            ires, coefs, beta, gtab, ldgtab, xtab, gfac, ldg, iwork, liwork, work, lwork, job,
            method, info);
}
