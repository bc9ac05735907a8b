// Eigen-decomposition of the projected semi-kernel B = Q2'KQ2 (p by p) without
// a symmetric eigen-solver: the Cholesky factorization with full diagonal
// pivoting P'BP = R'R, a rank test on its pivots, and the singular value
// decomposition R' = L = U0 S V0'.  Then P'BP = L L' = U0 S^2 U0', so
// B = (P U0) S^2 (P U0)': the singular values of L are the square roots of
// the eigenvalues of B and P U0 holds its eigenvectors.
#include <cstdint>

#include "decomp/decomp.h"
#include "linalg/linalg.h"
#include "tessvar.h"

namespace tessvar_impl {

void dsgdc1(Mat b, int& p, Vec sv, IVec jpvt, Vec work, int lwork, int& info) {
  info = 0;
  const int np = p;
  if (lwork < dsgdc1_lwork(np)) {
    info = 1;
    return;
  }
  if (np <= 0) return;

  dset(np, 0.0, sv);
  const double eps = machine_eps();

  // Every row and column free for pivoting.
  for (int i = 1; i <= np; ++i) jpvt(i) = 0;
  int r = 0;
  dchdc(b, np, work, jpvt, job::kChdcPivot, r);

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
    info = 2;
    return;
  }

  // L = R' in the lower triangle: row j of R (columns j..p) into column j
  // (rows j..p).  In increasing j the zeroed entries R(1..j-1, j) were copied
  // out with the rows 1..j-1 already.
  for (int j = 1; j <= np; ++j) {
    blas::copy(np - j + 1, b.ptr(j, j), b.ld(), b.ptr(j, j), 1);
    dset(j - 1, 0.0, Vec(b.col(j)));
  }

  // Singular values and the p left singular vectors of L, written over L;
  // no right vectors.  work(1..p) receives the superdiagonal, work(p+1..2p)
  // is the decomposition's scratch.
  int status = 0;
  dsvdc(b, np, np, sv, work, b, Mat(nullptr, 1), Vec(work.ptr(np + 1)), job::kSvdcLeft, status);
  if (status != 0) {
    p = status;
    info = 3;
    return;
  }

  // U = P U0: row jpvt(i) of U is row i of U0 (the backward direction).
  for (int j = 1; j <= np; ++j) dprmut(Vec(b.col(j)), np, jpvt, job::kBackward);
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dsgdc1_(double* kblk, const int32_t* ldkblk, int32_t* p, double* sv,
                        int32_t* jpvt, double* work, const int32_t* lwork,
                        int32_t* info) noexcept {
  *info = 0;
  if (*lwork == kWorkspaceQuery) {
    answer_query(work, dsgdc1_lwork(*p));
    return;
  }
  dsgdc1(Mat(kblk, *ldkblk), *p, Vec(sv), IVec(jpvt), Vec(work), *lwork, *info);
}
