// Thin plate smoothing spline of order m in d dimensions, lambda by GCV.
//
// The fitted function is
//   f(x) = sum_j a_j phi_j(x) + sum_l a_(M+l) cov_l + sum_i c_i E(||x - x_i||)
// with T'c = 0; it minimizes RSS + n lambda c'Kc.  The driver runs the stages
// in order: optional replicate collapsing (sort, flag, weight, compact), the
// setup T = QR and Q'KQ, the eigen-decomposition of Q2'KQ2, the reduction of
// the responses over the replicate groups, the criterion stage, and finally
// the expansion of the results back to all observations in the caller's
// order.
#include <cmath>
#include <cstdint>

#include "basis/basis.h"
#include "decomp/decomp.h"
#include "drivers/drivers.h"
#include "frame/jobcode.h"
#include "frame/layout.h"
#include "frame/machine_eps.h"
#include "frame/offsets.h"
#include "select/scale.h"
#include "select/select.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// Work of the driver once u (distinct points) and k (null-space columns) are
// known, for n observations in d dimensions:
//   work:  rwt, u | T, u k | K, u u | qraux, k | scratch
//   iwork: perm, n | dup, n | iscratch, max(d, u - k)
// The scratch serves the setup (u), the eigen-decomposition (2(u - k)) and
// the criterion stage (n + k and 2u - k); u + n - k covers the first two
// whenever n >= k, the criterion stage's own figure the rest.  With u <= k
// the criterion stage refuses the problem before it uses any scratch.  The
// fast path (LAPACK's blocked eigen-solver) needs more scratch, of both
// kinds, for the eigen-decomposition, and 2u for the setup's products.
struct TpssLayout {
  TpssLayout(int n, int d, int u, int k, bool fast, Method method) {
    const int64_t uu = u, kk = k;
    const int p = u > k ? u - k : 0;
    Layout w;
    rwt = w.next(uu);
    t = w.next(uu * kk);
    kmat = w.next(uu * uu);
    qraux = w.next(kk);
    const int64_t criterion = u > k ? dgcv1_lwork(u, n, k, method) : 0;
    int64_t need = max64(max64(uu + n - kk, uu), criterion);
    // Without a penalized coefficient (u <= k) the fit runs its minimal path.
    if (fast && p > 0) need = max64(need, max64(dsgdc1_fast_lwork(p), 2 * uu));
    scratch = w.next(need);
    lwork = w.total();
    Layout iw;
    perm = iw.next(n);
    dup = iw.next(n);
    int64_t ineed = max64(d, uu - kk);
    if (fast && p > 0) ineed = max64(ineed, dsgdc1_fast_liwork(p));
    iscratch = iw.next(ineed);
    liwork = iw.total();
  }
  Segment rwt, t, kmat, qraux, scratch, perm, dup, iscratch;
  int64_t lwork, liwork;
};

// The fast path's decomposition is kept only when its smallest eigenvalue
// sv(p)^2 exceeds kRoundingFloor eps sv(1)^2.  Both paths compute the
// eigenvalues of B to an absolute error of a few eps sv(1)^2 (measured: at
// most about 1e-15 sv(1)^2 up to p = 500, including the differences of the
// two setups), so above that floor the minimal path's rank test passes too
// and every eigenvalue of the two paths agrees to a relative 1/200 or
// better; below it the eigenvalues, and with them the rank test, are
// rounding.  The floor is a constant, not a multiple of p, so that large
// fits of order 3 (eigenvalue ratios of some 3000 eps at n = 4000 in the
// plane) keep the fast path.
constexpr double kRoundingFloor = 1000.0;
bool clear_of_rounding(CVec sv, int p) {
  if (p <= 0) return true;
  const double ratio = sv(p) / sv(1);
  return sv(1) > 0.0 && ratio * ratio > kRoundingFloor * machine_eps();
}

// The argument checks of code 1, in argument order.
bool sizes_ok(int ldpts, int n, int d, int order, int ldcov, int ncov, int ngrid, int ldgtab) {
  return n >= 1 && ldpts >= n && valid_order(order, d) && ncov >= 0 &&
         (ncov == 0 || ldcov >= n) && ngrid >= 0 && ngrid <= ldgtab;
}

// Null-space columns k = M + ncov, once order, d and ncov are known valid.
int null_columns(int order, int d, int ncov) { return mkpoly(order, d) + ncov; }

}  // namespace

// k as reported even for sizes the driver refuses: whenever M is counted
// exactly in an int (orders up to the kernel's limit and d below twice it;
// M = 0 for order < 1 or d < 0) and k does not overflow.
bool reportable_null_columns(int order, int d, int ncov, int& k) {
  if (order > kMaxOrder || d > 2 * kMaxOrder) return false;
  const int64_t kk = static_cast<int64_t>(mkpoly(order, d)) + ncov;
  if (kk < INT32_MIN || kk > INT32_MAX) return false;
  k = static_cast<int>(kk);
  return true;
}

// The driver; wt holds the n observation weights when weighted (checked
// by the entry point), and method chooses the criterion.
void dtpss(Mat pts, int n, int d, int order, Mat cov, int ncov, Vec resp, int ngrid, Vec hatd,
           Vec lnlim, Vec dres, IVec ires, Vec coefs, Vec sv, Mat gtab, Mat xtab, Vec work,
           int lwork, IVec iwork, int liwork, int job, CVec wt, bool weighted, Method method,
           CriterionRecord& rec, int& info) {
  info = 0;
  // k is reported first of all.
  int k_reported = 0;
  if (reportable_null_columns(order, d, ncov, k_reported)) ires(3) = k_reported;
  if (!sizes_ok(pts.ld(), n, d, order, cov.ld(), ncov, ngrid, gtab.ld())) {
    info = 1;
    return;
  }
  const int k = null_columns(order, d, ncov);
  const int nn = n;
  const bool replicates = job_on(job, 0);
  const bool hat = job_on(job, 1);
  const bool loss = job_at_least(job, 3);

  double repss = 0.0;
  int u = nn;

  // Replicate stage: it needs work(1..n) (weights) and iwork(1..2n)
  // (permutation, flags) before u, and with it the full requirement, is
  // known.
  if (replicates) {
    if (lwork < nn) {
      info = 3;
      return;
    }
    if (static_cast<int64_t>(liwork) < 2 * static_cast<int64_t>(nn)) {
      info = 4;
      return;
    }
    int status = 0;
    dreps(pts, nn, d, cov, ncov, 0, work, iwork, u, IVec(iwork.ptr(nn + 1)), 1, status);
    if (status != 0) {
      info = 2;
      return;
    }
    duni(pts, nn, d, CIVec(iwork.ptr(nn + 1)), pts);
    duni(cov, nn, ncov, CIVec(iwork.ptr(nn + 1)), cov);
  }

  ires(2) = k + u;
  ires(4) = u;
  // The minimal lengths are checked.  The fast path runs only when both
  // lengths hold its workspace for u = n, the figures the workspace query
  // answers, whatever u the replicate stage found: a caller that passes
  // anything shorter (the minimal query's figures in particular) gets the
  // minimal path, replicates or not.  The fast layout for u is never larger
  // than that for n.
  const TpssLayout minimal(nn, d, u, k, false, method);
  if (lwork < minimal.lwork) {
    info = 3;
    return;
  }
  if (liwork < minimal.liwork) {
    info = 4;
    return;
  }
  const TpssLayout queried(nn, d, nn, k, true, method);
  bool fast = u > k && lwork >= queried.lwork && liwork >= queried.liwork;
  const TpssLayout lay(nn, d, u, k, fast, method);
  // No weighting: the signal for the setup is a first weight of exactly 0.
  // Observation weights: sqrt(W_g) per group, sqrt(w_i) without groups.
  if (weighted) {
    if (replicates) {
      group_weights(wt, nn, CIVec(iwork.ptr(1)), CIVec(iwork.ptr(nn + 1)), work);
    } else {
      for (int i = 1; i <= nn; ++i) work(i) = std::sqrt(wt(i));
    }
  } else if (!replicates) {
    work(1) = 0.0;
  }

  const Vec rwt = segment(work, lay.rwt);
  const Mat tq = segment(work, lay.t, u);
  const Mat kq = segment(work, lay.kmat, u);
  const Vec qraux = segment(work, lay.qraux);
  const Vec scratch = segment(work, lay.scratch);
  const int scratch_len = remaining(lwork, lay.scratch);
  const IVec perm = segment(iwork, lay.perm);
  const IVec dup = segment(iwork, lay.dup);
  const IVec iscratch = segment(iwork, lay.iscratch);

  int status = 0, nnsp = 0;
  dsetup(pts, cov, d, order, ncov, u, rwt, tq, nnsp, qraux, kq, scratch, iscratch, status,
         fast ? Path::fast : Path::minimal);
  if (status != 0) {
    info = offset::kTpssSetup + status;
    return;
  }

  // The projected semi-kernel Q2'KQ2 is the trailing block kq(k + 1, k + 1);
  // with u <= k it is empty and the criterion stage reports the size.
  int p = u - k;
  const Mat kblk = p > 0 ? kq.sub(k + 1, k + 1) : kq;
  if (fast) {
    dsgdc1_fast(kblk, p, sv, scratch, scratch_len, iscratch, remaining(liwork, lay.iscratch),
                status);
    if (status != 0 || !clear_of_rounding(sv, p)) {
      // Eigenvalues at the rounding level of the decomposition (or a rank
      // test that failed, or a solver that did not converge): the code and
      // the results there depend on the rounding of each computation, so
      // they are left to the minimal path's own, from the setup on.  Both
      // paths then give the same code and the same bits.
      fast = false;
      p = u - k;
      dsetup(pts, cov, d, order, ncov, u, rwt, tq, nnsp, qraux, kq, scratch, iscratch, status,
             Path::minimal);
    }
  }
  if (!fast) dsgdc1(kblk, p, sv, iscratch, scratch, scratch_len, status);
  ires(1) = p;
  if (status > 0) {
    info = offset::kTpssDecomp + status;
    return;
  }

  // Responses on the scale of the weighted problem, sqrt(n_g) ybar_g.  The
  // hat diagonal and the true values for the loss must follow the same
  // observations, so hatd is sorted and reduced whenever either is wanted.
  // They are first brought to a scale whose squares stay in range (the
  // pure error of responses near 1e300 would overflow), and every output
  // goes back to the caller's scale after the criterion stage.
  double no_fixed = 0.0;
  FitScale scale(resp, nn, no_fixed, hatd, loss);
  scale.likelihood(likelihood_dof(method, nn, k));
  if (replicates && weighted) {
    dsuyw(resp, nn, hatd, wt, rwt, perm, dup, repss, (hat || loss) ? 1 : 0);
  } else if (replicates) {
    dsuy(resp, nn, u, hatd, rwt, perm, dup, repss, (hat || loss) ? 1 : 0);
  } else if (weighted) {
    for (int i = 1; i <= nn; ++i) {
      resp(i) *= rwt(i);
      if (loss) hatd(i) *= rwt(i);
    }
  }

  dgcv1(kq, resp, u, nn, tq, k, qraux, sv, hatd, lnlim, repss, ngrid, dres, coefs, gtab, xtab,
        scratch, scratch_len, job / 10, rec, status, fast ? Path::fast : Path::minimal, method);
  // The stage writes its tables and coefficients unless it stopped at its
  // checks (1..4) or in its search (11, 12).
  if (status <= 0 || status > offset::kGcvCoefs) {
    scale.searched(gtab, ngrid, xtab, dres);
    scale.coefficients(coefs, k + u);
  }
  if (status <= 0 && hat) scale.hat_written();
  scale.restore(rec);
  dres(5) = scale.up_square(repss);
  if (status > 0) {
    info = offset::kTpssCriterion + status;
    return;
  }
  const int warning = status;

  if (weighted && !replicates) {
    // Each row its own group: c = W^(1/2) c~, f = W^(-1/2) f~, and the hat
    // diagonal is that of the scaled problem.
    for (int i = 1; i <= u; ++i) {
      coefs(k + i) *= rwt(i);
      resp(i) /= rwt(i);
    }
  } else if (u < nn || weighted) {
    // Kernel coefficients of the weighted problem are W^-1 c; f needs c.
    for (int i = 1; i <= u; ++i) coefs(k + i) *= rwt(i);
    // Expand from the back so that each group's value is read before the
    // observations in front of it are overwritten: every member of group g
    // gets f(x_g) and the hat diagonal A_red(g, g) w_i/W_g (1/n_g without
    // weights).
    int g = u;
    for (int i = nn; i >= 1; --i) {
      resp(i) = resp(g) / rwt(g);
      if (hat) {
        hatd(i) = weighted ? wt(perm(i)) * (hatd(g) / (rwt(g) * rwt(g)))
                           : hatd(g) / (rwt(g) * rwt(g));
      }
      if (dup(i) == 0) --g;
    }
  }
  if (replicates) {
    dprmut(resp, nn, perm, job::kBackward);
    if (hat) dprmut(hatd, nn, perm, job::kBackward);
  }
  info = warning;
  if (!all_finite(coefs, k + u)) info = kCoefsBeyondRange;
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

namespace {

// The entry points' common body: the workspace query, or the fit with the
// given weights (none unless weighted) and criterion.
void run_dtpss(double* pts, const int32_t* ldpts, const int32_t* n, const int32_t* d, const int32_t* order,
               double* cov, const int32_t* ldcov, const int32_t* ncov, double* resp, const int32_t* ngrid,
               double* hatd, double* lnlim, double* dres, int32_t* ires, double* coefs, double* sv, double* gtab,
               const int32_t* ldgtab, double* xtab, double* work, const int32_t* lwork, int32_t* iwork,
               const int32_t* liwork, const int32_t* job, CVec wt, bool weighted, Method method,
               int32_t* info) noexcept {
  if (is_query(*lwork, *liwork)) {
    // The lengths at u = n cover every replicate pattern.
    *info = 0;
    if (!sizes_ok(*ldpts, *n, *d, *order, *ldcov, *ncov, *ngrid, *ldgtab)) {
      *info = 1;
      return;
    }
    const TpssLayout lay(*n, *d, *n, null_columns(*order, *d, *ncov),
                         query_path(*lwork, *liwork) == Path::fast, method);
    answer_query(work, lay.lwork, iwork, lay.liwork);
    return;
  }
  CriterionRecord rec;
  dtpss(Mat(pts, *ldpts), *n, *d, *order, Mat(cov, *ldcov), *ncov, Vec(resp), *ngrid, Vec(hatd),
        Vec(lnlim), Vec(dres), IVec(ires), Vec(coefs), Vec(sv), Mat(gtab, *ldgtab), Mat(xtab, 3),
        Vec(work), *lwork, IVec(iwork), *liwork, *job, wt, weighted, method, rec, *info);
  publish_gcvcom(rec);
}

}  // namespace

extern "C" void dtpss_(double* pts, const int32_t* ldpts, const int32_t* n, const int32_t* d,
                       const int32_t* order, double* cov, const int32_t* ldcov,
                       const int32_t* ncov, double* resp, const int32_t* ngrid, double* hatd,
                       double* lnlim, double* dres, int32_t* ires, double* coefs, double* sv,
                       double* gtab, const int32_t* ldgtab, double* xtab, double* work,
                       const int32_t* lwork, int32_t* iwork, const int32_t* liwork,
                       const int32_t* job, int32_t* info) noexcept {
  run_dtpss(pts, ldpts, n, d, order, cov, ldcov, ncov, resp, ngrid, hatd, lnlim, dres, ires, coefs, sv, gtab,
            ldgtab, xtab, work, lwork, iwork, liwork, job, CVec(nullptr), false, Method::gcv, info);
}

extern "C" void dtpssx_(double* pts, const int32_t* ldpts, const int32_t* n, const int32_t* d,
                        const int32_t* order, double* cov, const int32_t* ldcov,
                        const int32_t* ncov, double* resp, const int32_t* ngrid, double* hatd,
                        double* lnlim, double* dres, int32_t* ires, double* coefs, double* sv,
                        double* gtab, const int32_t* ldgtab, double* xtab, double* work,
                        const int32_t* lwork, int32_t* iwork, const int32_t* liwork,
                        const int32_t* job, const double* wt, const int32_t* crit,
                        int32_t* info) noexcept {
  // The criterion code and the weights are checked before anything else,
  // the workspace query included, and a refusal writes nothing.
  Method method;
  bool weighted;
  if (!accept_weights_and_criterion(wt, *crit, *n, method, weighted, *info)) return;
  run_dtpss(pts, ldpts, n, d, order, cov, ldcov, ncov, resp, ngrid, hatd, lnlim, dres, ires, coefs, sv, gtab,
            ldgtab, xtab, work, lwork, iwork, liwork, job, CVec(wt), weighted, method, info);
}
