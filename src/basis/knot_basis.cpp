// The basis of a low-rank thin plate fit on K knots z: the Householder
// factor T(z) = QR, Q = [Q1 | Q2] with Q2 spanning the null space of T(z)'
// (kernel coefficients c = Q2 omega satisfy T(z)'c = 0 for every omega),
// the penalty block Q2'E(z, z)Q2 in the coordinates omega, and blocks of
// design rows [T(x) | cov | E(x, z)Q2 | y].  Q is never formed: its
// reflectors H_l = I - v v'/v(1), v = (qraux(l), tq(l+1..K, l)), are applied
// one at a time as a product with the whole block and a rank-one update.
#include <cstdint>

#include "basis/basis.h"
#include "frame/blas.h"
#include "frame/lapack.h"
#include "frame/layout.h"
#include "linalg/linalg.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// Two of the k points agree in every coordinate (-0 and +0 agree).
bool has_coincident(CMat pts, int k, int d) {
  for (int j = 2; j <= k; ++j) {
    for (int i = 1; i < j; ++i) {
      int l = 1;
      while (l <= d && pts(i, l) == pts(j, l)) ++l;
      if (l > d) return true;
    }
  }
  return false;
}

// The rank test of the polynomial part, the one the thin plate fit applies
// to its null-space triangle: R (m by m, upper) is numerically singular when
// its estimated reciprocal condition number is at most 100 eps.  A zero
// diagonal entry, or an estimate that is not a number, fails as well.
// z: m elements of scratch.
bool triangle_full_rank(CMat r, int m, Vec z) {
  for (int j = 1; j <= m; ++j)
    if (r(j, j) == 0.0) return false;
  double rcond = 0.0;
  dtrco(r, m, rcond, z, job::kTrcoUpper);
  return rcond > 100.0 * machine_eps();
}

}  // namespace

void dtpkn(CMat knots, int nknot, int d, int order, Mat tq, Vec qraux, Mat pen, Vec work,
           IVec iwork, int& info) {
  info = 0;
  const int k = nknot;
  if (!all_finite(knots, k, d)) {
    info = 4;
    return;
  }
  if (has_coincident(knots, k, d)) {
    info = 5;
    return;
  }
  // work: E(z, z) (k by k), then one vector of k.
  Layout layout;
  const Mat e = segment(work, layout.next(static_cast<int64_t>(k) * k), k);
  const Vec w = segment(work, layout.next(k));

  const double no_cov = 0.0;
  int nmono = 0, status = 0;
  dmaket(order, k, d, knots, CMat(&no_cov, 1), 0, nmono, tq, iwork, status);
  if (status != 0) {  // not for a valid order; no polynomial part to speak of
    info = 6;
    return;
  }
  qr_factor(tq, k, nmono, qraux);
  if (!triangle_full_rank(tq, nmono, w)) {
    info = 6;
    return;
  }

  dmakek_symmetric(order, k, d, knots, e);
  // Q'E: H_l on rows l..k of all columns, l = 1..M.  v is column l of tq
  // from row l, with qraux(l) standing in for R(l, l) during the update.
  for (int l = 1; l <= nmono; ++l) {
    if (qraux(l) == 0.0) continue;
    const int len = k - l + 1;
    const double rll = tq(l, l);
    tq(l, l) = qraux(l);
    blas::gemv('T', len, k, 1.0, e.ptr(l, 1), k, tq.ptr(l, l), 0.0, w.ptr(1));
    lapack::ger(len, k, -1.0 / qraux(l), tq.ptr(l, l), w.ptr(1), e.ptr(l, 1), k);
    tq(l, l) = rll;
  }
  // (Q'E)Q, of which only rows M+1..k are wanted: the right-hand reflectors
  // never mix rows, so the others are left as they are.
  const int r = k - nmono;
  for (int l = 1; l <= nmono; ++l) {
    if (qraux(l) == 0.0) continue;
    const int len = k - l + 1;
    const double rll = tq(l, l);
    tq(l, l) = qraux(l);
    blas::gemv('N', r, len, 1.0, e.ptr(nmono + 1, l), k, tq.ptr(l, l), 0.0, w.ptr(1));
    lapack::ger(r, len, -1.0 / qraux(l), w.ptr(1), tq.ptr(l, l), e.ptr(nmono + 1, l), k);
    tq(l, l) = rll;
  }
  // Q2'EQ2 is symmetric; the two triangles of the computed block differ by
  // rounding, and their mean is returned in both.
  const Mat blk = e.sub(nmono + 1, nmono + 1);
  for (int j = 1; j <= r; ++j) {
    pen(j, j) = blk(j, j);
    for (int i = 1; i < j; ++i) {
      const double s = 0.5 * (blk(i, j) + blk(j, i));
      pen(i, j) = s;
      pen(j, i) = s;
    }
  }
}

void dtpxb(CMat pts, int nb, int d, CMat cov, int ncov, CVec resp, CMat knots, int nknot,
           int order, CMat tq, CVec qraux, Mat xblk, IVec iwork, int& info) {
  info = 0;
  if (!all_finite(pts, nb, d) || !all_finite(cov, nb, ncov) ||
      !all_finite(CMat(resp.ptr(1), nb), nb, 1)) {
    info = 2;
    return;
  }
  const int nmono = mkpoly(order, d);
  const int p = nknot + ncov;
  const int ld = xblk.ld();
  // E(x, z) goes into columns ncov+1..ncov+K and is multiplied by Q from the
  // right there: its columns ncov+M+1..p become E Q2, and the first M, E Q1,
  // are overwritten by T(x) and the covariates afterwards.  The response
  // column, not yet written, holds w = E v.
  const Mat e = xblk.sub(1, ncov + 1);
  const Vec w(xblk.col(p + 1));
  dmakek(order, nb, d, pts, nknot, knots, e);
  for (int l = 1; l <= nmono; ++l) {
    const double v1 = qraux(l);
    if (v1 == 0.0) continue;
    const int rest = nknot - l;
    // w = E(:, l..K) v = v(1) E(:, l) + E(:, l+1..K) tq(l+1..K, l).
    blas::gemv('N', nb, rest, 1.0, e.ptr(1, l + 1), ld, tq.ptr(l + 1, l), 0.0, w.ptr(1));
    blas::axpy(nb, v1, e.col(l), w.ptr(1));
    // E(:, l..K) -= w v'/v(1); column l's factor v(1)/v(1) is one.
    blas::axpy(nb, -1.0, w.ptr(1), e.col(l));
    lapack::ger(nb, rest, -1.0 / v1, w.ptr(1), tq.ptr(l + 1, l), e.ptr(1, l + 1), ld);
  }
  int m_out = 0, status = 0;
  dmaket(order, nb, d, pts, cov, ncov, m_out, xblk, iwork, status);
  blas::copy(nb, resp.ptr(1), xblk.col(p + 1));
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dtpkn_(const double* knots, const int32_t* ldknot, const int32_t* nknot,
                       const int32_t* d, const int32_t* order, double* tq, const int32_t* ldtq,
                       double* qraux, double* pen, const int32_t* ldpen, double* work,
                       const int32_t* lwork, int32_t* iwork, int32_t* info) noexcept {
  *info = 0;
  const int k = *nknot;
  if (*d < 1 || !valid_order(*order, *d) || *ldknot < k || *ldtq < k) {
    *info = 1;
    return;
  }
  const int nmono = mkpoly(*order, *d);
  if (*ldpen < max64(1, static_cast<int64_t>(k) - nmono)) {
    *info = 1;
    return;
  }
  if (k <= nmono) {
    *info = 2;
    return;
  }
  const int64_t need = dtpkn_lwork(k);
  if (is_query(*lwork)) {
    answer_query(work, need);
    return;
  }
  if (*lwork < need) {
    *info = 3;
    return;
  }
  dtpkn(CMat(knots, *ldknot), k, *d, *order, Mat(tq, *ldtq), Vec(qraux), Mat(pen, *ldpen),
        Vec(work), IVec(iwork), *info);
}

extern "C" void dtpxb_(const double* pts, const int32_t* ldpts, const int32_t* nb,
                       const int32_t* d, const double* cov, const int32_t* ldcov,
                       const int32_t* ncov, const double* resp, const double* knots,
                       const int32_t* ldknot, const int32_t* nknot, const int32_t* order,
                       const double* tq, const int32_t* ldtq, const double* qraux, double* xblk,
                       const int32_t* ldx, int32_t* iwork, int32_t* info) noexcept {
  *info = 0;
  const int rows = *nb;
  const int ld1 = rows > 1 ? rows : 1;
  // Sizes, order and leading dimensions, all code 1; the block's p + 1
  // columns must be countable in an int.
  const bool sizes_ok = rows >= 0 && *ldpts >= ld1 && *d >= 1 && *ncov >= 0 &&
                        (*ncov == 0 || *ldcov >= ld1) && *ldknot >= *nknot &&
                        valid_order(*order, *d) && *nknot > mkpoly(*order, *d) &&
                        *ldtq >= *nknot && *ldx >= ld1 &&
                        static_cast<int64_t>(*nknot) + *ncov < INT32_MAX;
  if (!sizes_ok) {
    *info = 1;
    return;
  }
  if (rows == 0) return;
  dtpxb(CMat(pts, *ldpts), rows, *d, CMat(cov, *ldcov), *ncov, CVec(resp), CMat(knots, *ldknot),
        *nknot, *order, CMat(tq, *ldtq), CVec(qraux), Mat(xblk, *ldx), IVec(iwork), *info);
}
