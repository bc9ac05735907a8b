// Eigen-decomposition of the projected semi-kernel B = Q2'KQ2 (p by p) without
// a symmetric eigen-solver: the Cholesky factorization with full diagonal
// pivoting P'BP = R'R, a rank test on its pivots, and the singular value
// decomposition R' = L = U0 S V0'.  Then P'BP = L L' = U0 S^2 U0', so
// B = (P U0) S^2 (P U0)': the singular values of L are the square roots of
// the eigenvalues of B and P U0 holds its eigenvectors.
#include <cstdint>

#include "frame/blas.h"
#include "frame/machine_eps.h"
#include "frame/view.h"
#include "tessvar.h"

using namespace tessvar_impl;

extern "C" void dsgdc1_(double* kblk, const int32_t* ldkblk, int32_t* p, double* sv,
                        int32_t* jpvt, double* work, const int32_t* lwork,
                        int32_t* info) noexcept {
  *info = 0;
  const int np = *p;
  if (static_cast<int64_t>(*lwork) < 2 * static_cast<int64_t>(np)) {
    *info = 1;
    return;
  }
  if (np <= 0) return;

  const Mat b(kblk, *ldkblk);
  const Vec wk(work);
  IVec piv(jpvt);
  const int one = 1;
  const double zero = 0.0;
  dset_(p, &zero, sv, &one);
  const double eps = machine_eps();

  // Every row and column free for pivoting.
  for (int i = 1; i <= np; ++i) piv(i) = 0;
  int r = 0;
  dchdc_(kblk, ldkblk, p, wk.ptr(1), jpvt, &one, &r);

  // Numerical rank: the squared pivot R(j, j)^2 of the j-th Schur complement
  // against eps times the largest diagonal element of B, R(1, 1)^2.  A block
  // whose pivots fall to that level is rejected, not regularized.
  int q = 0;
  for (int j = r; j >= 1; --j) {
    const double ratio = b(j, j) / b(1, 1);
    if (ratio * ratio > eps) {
      q = j;
      break;
    }
  }
  if (q < np) {
    *info = 2;
    return;
  }

  // L = R' in the lower triangle: row j of R (columns j..p) into column j
  // (rows j..p).  In increasing j the zeroed entries R(1..j-1, j) were copied
  // out with the rows 1..j-1 already.
  for (int j = 1; j <= np; ++j) {
    blas::copy(np - j + 1, b.ptr(j, j), b.ld(), b.ptr(j, j), 1);
    const int nz = j - 1;
    dset_(&nz, &zero, b.col(j), &one);
  }

  // Singular values and the p left singular vectors of L, written over L;
  // no right vectors.  work(1..p) receives the superdiagonal, work(p+1..2p)
  // is the decomposition's scratch.
  const int job_left = 20;
  double unused_v = 0.0;
  int status = 0;
  dsvdc_(kblk, ldkblk, p, p, sv, wk.ptr(1), kblk, ldkblk, &unused_v, &one, wk.ptr(np + 1),
         &job_left, &status);
  if (status != 0) {
    *p = status;
    *info = 3;
    return;
  }

  // U = P U0: row jpvt(i) of U is row i of U0 (the backward direction).
  for (int j = 1; j <= np; ++j) dprmut_(b.col(j), p, jpvt, &one);
}
