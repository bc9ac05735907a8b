// The polynomial null space of the thin plate penalty: the monomials of total
// degree below the order m, in graded order and lexicographic within a
// degree, followed by the covariate columns.
#include <cstdint>

#include "frame/blas.h"
#include "frame/view.h"
#include "tessvar.h"

using namespace tessvar_impl;

extern "C" int32_t mkpoly_(const int32_t* order, const int32_t* d) noexcept {
  // binom(m + d - 1, d) by the multiplicative formula; after step e the
  // running value is binom(a - k + e, e), so every division is exact.
  const int a = *order + *d - 1;
  if (*d > a || *d < 0) return 0;
  int k = *d;
  if (a - *d < k) k = a - *d;
  int64_t r = 1;
  int64_t c = a - k;
  for (int e = 1; e <= k; ++e) {
    c = c + 1;
    r = (r * c) / e;
  }
  return static_cast<int32_t>(r);
}

extern "C" void dmaket_(const int32_t* order, const int32_t* nrow, const int32_t* d,
                        const double* pts_raw, const int32_t* ldpts, const double* cov_raw,
                        const int32_t* ldcov, const int32_t* ncov, int32_t* nmono,
                        double* tmat_raw, const int32_t* ldtmat, int32_t* iwork_raw,
                        int32_t* info) noexcept {
  *info = 0;
  *nmono = mkpoly_(order, d);
  // An order below 1 has no monomials at all; writing the constant column
  // would land in storage the caller did not size for it.
  if (*nmono < 1) {
    *info = 1;
    return;
  }
  const int n = *nrow;
  const int m = *order;
  const int dim = *d;
  CMat pts(pts_raw, *ldpts);
  Mat tmat(tmat_raw, *ldtmat);
  IVec iwork(iwork_raw);

  for (int i = 1; i <= n; ++i) tmat(i, 1) = 1.0;
  int t = 1;
  if (*nmono >= 2) {
    for (int j = 1; j <= dim; ++j) {
      t = j + 1;
      iwork(j) = t;
      blas::copy(n, pts.col(j), tmat.col(t));
    }
    // Degree g: x_j times every degree g-1 monomial whose smallest index is
    // at least j, in their existing order.  iwork(j) is where the monomials
    // with first index j begin; e is the last column of degree g - 1.
    for (int g = 2; g <= m - 1; ++g) {
      for (int j = 1; j <= dim; ++j) {
        const int s = iwork(j);
        iwork(j) = t + 1;
        const int e = iwork(1) - 1;
        for (int l = s; l <= e; ++l) {
          t = t + 1;
          for (int i = 1; i <= n; ++i) tmat(i, t) = pts(i, j) * tmat(i, l);
        }
      }
    }
    if (t != *nmono) {
      *info = 1;
      return;
    }
  }
  if (*ncov > 0) {
    CMat cov(cov_raw, *ldcov);
    for (int j = 1; j <= *ncov; ++j) blas::copy(n, cov.col(j), tmat.col(t + j));
  }
}
