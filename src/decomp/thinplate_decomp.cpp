// Eigen-decomposition of the projected semi-kernel B = Q2'KQ2 (p by p) without
// a symmetric eigen-solver: the Cholesky factorization with full diagonal
// pivoting P'BP = R'R, a rank test on its pivots, and the singular value
// decomposition R' = L = U0 S V0'.  Then P'BP = L L' = U0 S^2 U0', so
// B = (P U0) S^2 (P U0)': the singular values of L are the square roots of
// the eigenvalues of B and P U0 holds its eigenvectors.
#include <cmath>
#include <cstdint>
#include <utility>

#include "decomp/decomp.h"
#include "frame/lapack.h"
#include "frame/machine_eps.h"
#include "linalg/linalg.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// The rank test on the pivoted Cholesky factor R (its diagonal on the
// diagonal of r, r_steps steps completed): the squared pivot R(j, j)^2 of the j-th Schur
// complement against eps times the largest diagonal element of B, R(1, 1)^2,
// must hold for every j.  A block whose pivots fall to that level is
// rejected, not regularized.
bool numerically_positive_definite(CMat r, int p, int r_steps) {
  const double eps = machine_eps();
  int q = 0;
  for (int j = r_steps; j >= 1; --j) {
    const double ratio = r(j, j) / r(1, 1);
    if (ratio * ratio > eps) {
      q = j;
      break;
    }
  }
  return q >= p;
}

}  // namespace

int64_t dsgdc1_fast_lwork(int p) { return p > 0 ? lapack::syevd_lwork(p) : 0; }
int64_t dsgdc1_fast_liwork(int p) { return p > 0 ? lapack::syevd_liwork(p) : 0; }

void dsgdc1_fast(Mat b, int& p, Vec sv, Vec work, int lwork, IVec iwork, int liwork,
                 int& info) {
  info = 0;
  const int np = p;
  if (np <= 0) return;
  dset(np, 0.0, sv);

  // No rank test of its own: the driver keeps this decomposition only when
  // the smallest eigenvalue is clear of the rounding floor (a ratio to the
  // largest above 1000 eps), and then the minimal path's test passes too
  // (its squared pivots are at least the smallest eigenvalue, its first at
  // most the largest); otherwise the driver runs the minimal path, whose
  // test decides and refuses as it always has.  That saves a pivoted
  // Cholesky factorization of the block, about 7 % of the fit at n = 4,000.
  // B = Z diag(w) Z' with w ascending; the singular values of the minimal
  // path are sqrt(w) in descending order, their vectors the columns of Z in
  // reverse.  Roundoff may leave a tiny negative w on a nearly singular
  // block that passed the test; it counts as 0 (and the thin plate driver,
  // which keeps this decomposition only when its smallest eigenvalue is
  // clear of the rounding floor, then leaves the block to dsgdc1).
  const int status = lapack::syevd(np, b.data(), b.ld(), sv.ptr(1), work.ptr(1), lwork,
                                   iwork.ptr(1), liwork);
  if (status != 0) {
    p = status;
    info = 3;
    return;
  }
  for (int i = 1; i <= np / 2; ++i) {
    std::swap(sv(i), sv(np + 1 - i));
    blas::swap(np, b.col(i), b.col(np + 1 - i));
  }
  for (int i = 1; i <= np; ++i) sv(i) = sv(i) > 0.0 ? std::sqrt(sv(i)) : 0.0;
}

void dsgdc1(Mat b, int& p, Vec sv, IVec jpvt, Vec work, int lwork, int& info) {
  info = 0;
  const int np = p;
  if (lwork < dsgdc1_lwork(np)) {
    info = 1;
    return;
  }
  if (np <= 0) return;

  dset(np, 0.0, sv);

  // Every row and column free for pivoting.
  for (int i = 1; i <= np; ++i) jpvt(i) = 0;
  int r = 0;
  dchdc(b, np, work, jpvt, job::kChdcPivot, r);
  if (!numerically_positive_definite(b, np, r)) {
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
  if (is_query(*lwork)) {
    answer_query(work, dsgdc1_lwork(*p));
    return;
  }
  dsgdc1(Mat(kblk, *ldkblk), *p, Vec(sv), IVec(jpvt), Vec(work), *lwork, *info);
}
