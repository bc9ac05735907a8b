// The polynomial null space of the thin plate penalty: the monomials of total
// degree below the order m, in graded order and lexicographic within a
// degree, followed by the covariate columns.
#include <cstdint>

#include "basis/basis.h"
#include "tessvar.h"

namespace tessvar_impl {

int mkpoly(int order, int d) {
  // No monomials below order 1, none in a negative number of coordinates;
  // above kMaxOrder there is no thin plate spline of the library to count
  // for, so the same answer.
  if (order < 1 || order > kMaxOrder || d < 0) return 0;
  // binom(m + d - 1, d) = binom(m + d - 1, k), k = min(d, m - 1), by the
  // multiplicative formula in 64-bit arithmetic: after step e the running
  // value is binom(a - k + e, e), so every division is exact.  The values
  // rise with e, so a count past the 32-bit range is known as soon as it
  // appears (and is then reported as 0, like any count that cannot be used).
  const int64_t a = static_cast<int64_t>(order) + d - 1;
  const int64_t k = d < a - d ? d : a - d;
  int64_t r = 1;
  int64_t c = a - k;
  for (int64_t e = 1; e <= k; ++e) {
    c = c + 1;
    r = (r * c) / e;
    if (r > INT32_MAX) return 0;
  }
  return static_cast<int>(r);
}

void dmaket(int order, int nrow, int d, CMat pts, CMat cov, int ncov, int& nmono, Mat tmat,
            IVec iwork, int& info) {
  info = 0;
  nmono = mkpoly(order, d);
  // No monomials at all (order outside the library's range): writing the
  // constant column would land in storage the caller did not size for it.
  if (nmono < 1) {
    info = 1;
    return;
  }
  const int n = nrow;
  const int m = order;

  for (int i = 1; i <= n; ++i) tmat(i, 1) = 1.0;
  int t = 1;
  if (nmono >= 2) {
    for (int j = 1; j <= d; ++j) {
      t = j + 1;
      iwork(j) = t;
      blas::copy(n, pts.col(j), tmat.col(t));
    }
    // Degree g: x_j times every degree g-1 monomial whose smallest index is
    // at least j, in their existing order.  iwork(j) is where the monomials
    // with first index j begin; e is the last column of degree g - 1.
    for (int g = 2; g <= m - 1; ++g) {
      for (int j = 1; j <= d; ++j) {
        const int s = iwork(j);
        iwork(j) = t + 1;
        const int e = iwork(1) - 1;
        for (int l = s; l <= e; ++l) {
          t = t + 1;
          for (int i = 1; i <= n; ++i) tmat(i, t) = pts(i, j) * tmat(i, l);
        }
      }
    }
    if (t != nmono) {
      info = 1;
      return;
    }
  }
  for (int j = 1; j <= ncov; ++j) blas::copy(n, cov.col(j), tmat.col(t + j));
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" int32_t mkpoly_(const int32_t* order, const int32_t* d) noexcept {
  return mkpoly(*order, *d);
}

extern "C" void dmaket_(const int32_t* order, const int32_t* nrow, const int32_t* d,
                        const double* pts, const int32_t* ldpts, const double* cov,
                        const int32_t* ldcov, const int32_t* ncov, int32_t* nmono,
                        double* tmat, const int32_t* ldtmat, int32_t* iwork,
                        int32_t* info) noexcept {
  // cov is not referenced when ncov = 0: its view is formed, never read.
  dmaket(*order, *nrow, *d, CMat(pts, *ldpts), CMat(cov, *ldcov), *ncov, *nmono,
         Mat(tmat, *ldtmat), IVec(iwork), *info);
}
