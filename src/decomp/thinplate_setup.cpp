// Setup of the thin plate problem: the null-space matrix T (monomials, then
// covariates) and the semi-kernel matrix K of the u design points,
// optionally weighted by the replicate weights W = diag(w), the Householder
// factor T = QR, Q = [Q1 Q2], and the two-sided transform Q'KQ.  Its trailing
// block Q2'KQ2 is the penalty restricted to the complement of the columns of
// T; its block Q1'KQ2 couples the null space to it.  Q is never formed.
#include <cstdint>

#include "frame/blas.h"
#include "frame/view.h"
#include "tessvar.h"

using namespace tessvar_impl;

extern "C" void dftkf_(double* tq, const int32_t* ldtq, const int32_t* nrow,
                       const int32_t* nnsp, const double* qraux, double* kq,
                       const int32_t* ldkq, double* work) noexcept {
  const int u = *nrow;
  if (u <= 0) return;
  const Mat a(kq, *ldkq);
  const int job_qty = 1000;  // Q'y only, in place
  double unused = 0.0;
  int status = 0;
  // Rows: each row r' of K becomes (Q'r)', so the matrix becomes KQ.  A row
  // is strided; it goes through a contiguous buffer.
  for (int i = 1; i <= u; ++i) {
    blas::copy(u, a.ptr(i, 1), a.ld(), work, 1);
    dqrsl_(tq, ldtq, nrow, nnsp, qraux, work, &unused, work, &unused, &unused, &unused, &job_qty,
           &status);
    blas::copy(u, work, 1, a.ptr(i, 1), a.ld());
  }
  // Columns, in place: KQ becomes Q'KQ.
  for (int j = 1; j <= u; ++j) {
    dqrsl_(tq, ldtq, nrow, nnsp, qraux, a.col(j), &unused, a.col(j), &unused, &unused, &unused,
           &job_qty, &status);
  }
}

extern "C" void dsetup_(const double* pts, const int32_t* ldpts, const double* cov,
                        const int32_t* ldcov, const int32_t* d, const int32_t* order,
                        const int32_t* ncov, const int32_t* nrow, const double* rwt,
                        double* tq, const int32_t* ldtq, int32_t* nnsp, double* qraux,
                        double* kq, const int32_t* ldkq, double* work, int32_t* iwork,
                        int32_t* info) noexcept {
  *info = 0;
  int nmono = mkpoly_(order, d);
  const int k = nmono + *ncov;
  *nnsp = k;
  const int u = *nrow;
  if (u <= 0) return;

  dmaket_(order, nrow, d, pts, ldpts, cov, ldcov, ncov, &nmono, tq, ldtq, iwork, info);
  if (*info != 0) return;
  dmakek_(order, nrow, d, pts, ldpts, nrow, pts, ldpts, kq, ldkq);

  // Weighted problem: W T and W K W.  A first weight of 0 means unweighted;
  // real replicate weights are at least 1.
  const CVec w(rwt);
  if (w(1) != 0.0) {
    const Mat t(tq, *ldtq), kk(kq, *ldkq);
    for (int i = 1; i <= u; ++i) {
      for (int j = 1; j <= k; ++j) t(i, j) *= w(i);
      for (int j = 1; j <= u; ++j) kk(i, j) = kk(i, j) * w(i) * w(j);
    }
  }

  const int no_pivoting = 0;
  int unused_pivot = 0;
  double unused_work = 0.0;
  dqrdc_(tq, ldtq, nrow, nnsp, qraux, &unused_pivot, &unused_work, &no_pivoting);
  dftkf_(tq, ldtq, nrow, nnsp, qraux, kq, ldkq, work);
}
