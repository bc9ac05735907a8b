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
#include <algorithm>
#include <cstdint>

#include "frame/jobcode.h"
#include "frame/view.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// Segments of work and iwork, 1-based starts and lengths, once u and k are
// known.  Lengths are 64-bit so that a requirement is never wrapped around.
struct TpssLayout {
  TpssLayout(int n, int d, int u, int k, int lwork) {
    const int64_t uu = u, kk = k;
    rwt_start = 1;
    rwt_len = uu;
    t_start = uu + 1;
    t_len = uu * kk;
    k_start = uu * kk + uu + 1;
    k_len = uu * uu;
    qraux_start = uu * uu + uu * kk + uu + 1;
    qraux_len = kk;
    scratch_start = uu * uu + uu * kk + uu + kk + 1;
    scratch_len = lwork - (uu * uu + uu * kk + uu + kk);
    perm_start = 1;
    dup_start = static_cast<int64_t>(n) + 1;
    iscratch_start = 2 * static_cast<int64_t>(n) + 1;
    // The setup needs u entries of scratch for its row buffer; with n >= k
    // the documented figure (u + k + 2)u + n already leaves them, and the
    // larger of n and k keeps them also for the (rejected later) n < k.
    lwork_need = (uu + kk + 2) * uu + std::max<int64_t>(n, kk);
    // The basis construction uses d column pointers, the decomposition p
    // pivots, both at iwork(2n + 1).
    liwork_need = 2 * static_cast<int64_t>(n) + std::max<int64_t>(d, uu - kk);
  }
  int64_t rwt_start, rwt_len, t_start, t_len, k_start, k_len, qraux_start, qraux_len;
  int64_t scratch_start, scratch_len, perm_start, dup_start, iscratch_start;
  int64_t lwork_need, liwork_need;
};

}  // namespace
}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dtpss_(double* pts, const int32_t* ldpts, const int32_t* n, const int32_t* d,
                       const int32_t* order, double* cov, const int32_t* ldcov,
                       const int32_t* ncov, double* resp, const int32_t* ngrid, double* hatd,
                       double* lnlim, double* dres, int32_t* ires, double* coefs, double* sv,
                       double* gtab, const int32_t* ldgtab, double* xtab, double* work,
                       const int32_t* lwork, int32_t* iwork, const int32_t* liwork,
                       const int32_t* job, int32_t* info) noexcept {
  *info = 0;
  const int nn = *n;
  const int k = mkpoly_(order, d) + *ncov;
  IVec ir(ires);
  Vec dr(dres);
  ir(3) = k;
  const bool replicates = job_on(*job, 0);
  const bool hat = job_on(*job, 1);
  const bool loss = job_at_least(*job, 3);

  if (nn < 1 || *order < 1 || *d < 1 || *ngrid < 0 || *ngrid > *ldgtab || 2 * *order - *d < 1) {
    *info = 1;
    return;
  }

  const Vec wk(work);
  const IVec iw(iwork);
  double repss = 0.0;
  int u = nn;

  // Replicate stage: it needs work(1..n) (weights) and iwork(1..2n)
  // (permutation, flags) before u, and with it the full requirement, is
  // known.
  if (replicates) {
    if (*lwork < nn) {
      *info = 3;
      return;
    }
    if (static_cast<int64_t>(*liwork) < 2 * static_cast<int64_t>(nn)) {
      *info = 4;
      return;
    }
    const int no_extra = 0, want_weights = 1;
    int status = 0;
    dreps_(pts, ldpts, n, d, cov, ldcov, ncov, &no_extra, wk.ptr(1), iw.ptr(1), &u, iw.ptr(nn + 1),
           &want_weights, &status);
    if (status != 0) {
      *info = 2;
      return;
    }
    duni_(pts, ldpts, n, d, iw.ptr(nn + 1), pts, ldpts);
    duni_(cov, ldcov, n, ncov, iw.ptr(nn + 1), cov, ldcov);
  }

  ir(2) = k + u;
  ir(4) = u;
  const TpssLayout lay(nn, *d, u, k, *lwork);
  if (*lwork < lay.lwork_need) {
    *info = 3;
    return;
  }
  if (*liwork < lay.liwork_need) {
    *info = 4;
    return;
  }
  // No weighting: the signal for the setup is a first weight of exactly 0.
  if (!replicates) wk(1) = 0.0;

  double* const rwt = wk.ptr(lay.rwt_start);
  double* const tmat = wk.ptr(lay.t_start);
  double* const kmat = wk.ptr(lay.k_start);
  double* const qraux = wk.ptr(lay.qraux_start);
  double* const scratch = wk.ptr(lay.scratch_start);
  const int scratch_len = static_cast<int>(lay.scratch_len);
  int32_t* const perm = iw.ptr(lay.perm_start);
  int32_t* const dup = iw.ptr(lay.dup_start);
  int32_t* const iscratch = iw.ptr(lay.iscratch_start);
  const Mat kq(kmat, u);

  int status = 0, nnsp = 0;
  dsetup_(pts, ldpts, cov, ldcov, d, order, ncov, &u, rwt, tmat, &u, &nnsp, qraux, kmat, &u,
          scratch, iscratch, &status);
  if (status != 0) {
    *info = 10 + status;
    return;
  }

  // The projected semi-kernel Q2'KQ2 is the trailing block kq(k + 1, k + 1);
  // with u <= k it is empty and the criterion stage reports the size.
  int p = u - k;
  double* const kblk = p > 0 ? kq.ptr(k + 1, k + 1) : kmat;
  dsgdc1_(kblk, &u, &p, sv, iscratch, scratch, &scratch_len, &status);
  ir(1) = p;
  if (status > 0) {
    *info = 100 + status;
    return;
  }

  // Responses on the scale of the weighted problem, sqrt(n_g) ybar_g.  The
  // hat diagonal and the true values for the loss must follow the same
  // observations, so hatd is sorted and reduced whenever either is wanted.
  if (replicates) {
    const int both = (hat || loss) ? 1 : 0;
    dsuy_(resp, n, &u, hatd, rwt, perm, dup, &repss, &both);
  }
  dr(5) = repss;

  const int stage_job = *job / 10;
  dgcv1_(kmat, &u, resp, &u, n, tmat, &u, &k, qraux, sv, hatd, lnlim, &repss, ngrid, dres, coefs,
         gtab, ldgtab, xtab, scratch, &scratch_len, &stage_job, &status);
  if (status > 0) {
    *info = 200 + status;
    return;
  }
  const int warning = status;

  if (u < nn) {
    const CVec w(rwt);
    const Vec c(coefs), y(resp), h(hatd);
    const CIVec dv(dup);
    // Kernel coefficients of the weighted problem are W^-1 c; f needs c.
    for (int i = 1; i <= u; ++i) c(k + i) *= w(i);
    // Expand from the back so that each group's value is read before the
    // observations in front of it are overwritten: every member of group g
    // gets f(x_g) and the hat diagonal A_red(g, g)/n_g.
    int g = u;
    for (int i = nn; i >= 1; --i) {
      y(i) = y(g) / w(g);
      if (hat) h(i) = h(g) / (w(g) * w(g));
      if (dv(i) == 0) --g;
    }
  }
  if (replicates) {
    const int backward = 1;
    dprmut_(resp, n, perm, &backward);
    if (hat) dprmut_(hatd, n, perm, &backward);
  }
  *info = warning;
}
