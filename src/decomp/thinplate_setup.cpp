// Setup of the thin plate problem: the null-space matrix T (monomials, then
// covariates) and the semi-kernel matrix K of the u design points,
// optionally weighted by the replicate weights W = diag(w), the Householder
// factor T = QR, Q = [Q1 Q2], and the two-sided transform Q'KQ.  Its trailing
// block Q2'KQ2 is the penalty restricted to the complement of the columns of
// T; its block Q1'KQ2 couples the null space to it.  Q is never formed.
#include <cstdint>

#include "basis/basis.h"
#include "decomp/decomp.h"
#include "frame/blas.h"
#include "frame/lapack.h"
#include "linalg/linalg.h"
#include "tessvar.h"

namespace tessvar_impl {

void dftkf(Mat tq, int nrow, int nnsp, CVec qraux, Mat kq, Vec work) {
  const int u = nrow;
  // Rows: each row r' of K becomes (Q'r)', so the matrix becomes KQ.  A row
  // is strided; it goes through a contiguous buffer.
  for (int i = 1; i <= u; ++i) {
    blas::copy(u, kq.ptr(i, 1), kq.ld(), work.ptr(1), 1);
    apply_qt(tq, nrow, nnsp, qraux, work);
    blas::copy(u, work.ptr(1), 1, kq.ptr(i, 1), kq.ld());
  }
  // Columns, in place: KQ becomes Q'KQ.
  for (int j = 1; j <= u; ++j) apply_qt(tq, nrow, nnsp, qraux, Vec(kq.col(j)));
}

void dftkf_fast(Mat tq, int nrow, int nnsp, CVec qraux, Mat kq, Vec work) {
  const int u = nrow;
  // Q' = H_j .. H_1 from the left, then Q = H_1 .. H_j from the right, each
  // reflection H = I - v v'/v(1) of rows (columns) l..u as one product with
  // the whole block and one rank-one update: the same as the row-by-row
  // form up to rounding, without strided copies.  work: 2u.
  const int nref = nnsp < u - 1 ? nnsp : u - 1;
  const Vec v(work.ptr(1)), w(work.ptr(u + 1));
  for (int side = 0; side < 2; ++side) {
    for (int l = 1; l <= nref; ++l) {
      if (qraux(l) == 0.0) continue;
      const int len = u - l + 1;
      v(1) = qraux(l);
      blas::copy(len - 1, tq.ptr(l + 1, l), v.ptr(2));
      if (side == 0) {
        // Rows l..u: K <- K - v (v'K)/v(1).
        blas::gemv('T', len, u, 1.0, kq.ptr(l, 1), kq.ld(), v.ptr(1), 0.0, w.ptr(1));
        lapack::ger(len, u, -1.0 / v(1), v.ptr(1), w.ptr(1), kq.ptr(l, 1), kq.ld());
      } else {
        // Columns l..u: K <- K - (K v) v'/v(1).
        blas::gemv('N', u, len, 1.0, kq.ptr(1, l), kq.ld(), v.ptr(1), 0.0, w.ptr(1));
        lapack::ger(u, len, -1.0 / v(1), w.ptr(1), v.ptr(1), kq.ptr(1, l), kq.ld());
      }
    }
  }
}

void dsetup(CMat pts, CMat cov, int d, int order, int ncov, int nrow, CVec rwt, Mat tq,
            int& nnsp, Vec qraux, Mat kq, Vec work, IVec iwork, int& info, Path path) {
  info = 0;
  int nmono = mkpoly(order, d);
  const int k = nmono + ncov;
  nnsp = k;
  const int u = nrow;
  if (u <= 0) return;

  dmaket(order, u, d, pts, cov, ncov, nmono, tq, iwork, info);
  if (info != 0) return;
  dmakek_symmetric(order, u, d, pts, kq);

  // Weighted problem: W T and W K W.  A first weight of 0 means unweighted;
  // real replicate weights are at least 1.
  if (rwt(1) != 0.0) {
    for (int i = 1; i <= u; ++i) {
      for (int j = 1; j <= k; ++j) tq(i, j) *= rwt(i);
      for (int j = 1; j <= u; ++j) kq(i, j) = kq(i, j) * rwt(i) * rwt(j);
    }
  }

  qr_factor(tq, u, k, qraux);
  if (path == Path::fast) {
    dftkf_fast(tq, u, k, qraux, kq, work);
  } else {
    dftkf(tq, u, k, qraux, kq, work);
  }
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dftkf_(double* tq, const int32_t* ldtq, const int32_t* nrow,
                       const int32_t* nnsp, const double* qraux, double* kq,
                       const int32_t* ldkq, double* work) noexcept {
  if (*nrow <= 0) return;
  dftkf(Mat(tq, *ldtq), *nrow, *nnsp, CVec(qraux), Mat(kq, *ldkq), Vec(work));
}

extern "C" void dsetup_(const double* pts, const int32_t* ldpts, const double* cov,
                        const int32_t* ldcov, const int32_t* d, const int32_t* order,
                        const int32_t* ncov, const int32_t* nrow, const double* rwt,
                        double* tq, const int32_t* ldtq, int32_t* nnsp, double* qraux,
                        double* kq, const int32_t* ldkq, double* work, int32_t* iwork,
                        int32_t* info) noexcept {
  dsetup(CMat(pts, *ldpts), CMat(cov, *ldcov), *d, *order, *ncov, *nrow, CVec(rwt),
         Mat(tq, *ldtq), *nnsp, Vec(qraux), Mat(kq, *ldkq), Vec(work), IVec(iwork), *info);
}
