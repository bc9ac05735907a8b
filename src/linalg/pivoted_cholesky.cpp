// Blocked Cholesky factorization with full diagonal pivoting, P'AP = L L',
// of a symmetric positive semidefinite matrix held in its lower triangle:
// the fast path's positive-definiteness test.
//
// Panels of kPanel columns.  Inside a panel every column is finished by one
// matrix-vector product with the panel's earlier columns, since the next
// pivot needs the diagonal of the updated trailing matrix (kept in d, one
// subtraction per entry and column); the trailing matrix then takes the
// whole panel in one symmetric rank-kPanel update.  A NaN on the trailing
// diagonal stops it like a pivot that is not positive.  The lower triangle
// keeps each column contiguous for those products and for the exchanges.
#include <cmath>

#include "frame/blas.h"
#include "frame/lapack.h"
#include "linalg/linalg.h"

namespace tessvar_impl {
namespace {

constexpr int kPanel = 64;

// Exchanges rows and columns j < p of the symmetric matrix in the lower
// triangle of a, with the entries left of column j (the finished columns
// of L) exchanged as rows.
void exchange(Mat a, int n, int j, int p) {
  blas::swap(j - 1, a.ptr(j, 1), a.ld(), a.ptr(p, 1), a.ld());
  const double t = a(j, j);
  a(j, j) = a(p, p);
  a(p, p) = t;
  // (i, j) with j < i < p is the partner of (p, i).
  blas::swap(p - j - 1, a.ptr(j + 1, j), 1, a.ptr(p, j + 1), a.ld());
  blas::swap(n - p, a.ptr(p + 1, j), 1, a.ptr(p + 1, p), 1);
}

}  // namespace

int pivoted_cholesky_lower(Mat a, int n, IVec piv, Vec work) {
  const Vec d(work.ptr(1)), row(work.ptr(n + 1));
  for (int i = 1; i <= n; ++i) {
    piv(i) = i;
    d(i) = a(i, i);
  }
  for (int k = 1; k <= n; k += kPanel) {
    const int jb = n - k + 1 < kPanel ? n - k + 1 : kPanel;
    for (int j = k; j < k + jb; ++j) {
      // The largest diagonal entry of the trailing matrix, the first on a
      // tie; a NaN there leaves no pivot to trust.
      int p = j;
      for (int i = j; i <= n; ++i) {
        if (std::isnan(d(i))) return j - 1;
        if (d(i) > d(p)) p = i;
      }
      const double ajj = d(p);
      if (!(ajj > 0.0)) return j - 1;
      if (p != j) {
        exchange(a, n, j, p);
        const double t = d(j);
        d(j) = d(p);
        d(p) = t;
        const int q = piv(j);
        piv(j) = piv(p);
        piv(p) = q;
      }
      const double ljj = std::sqrt(ajj);
      a(j, j) = ljj;
      if (j == n) break;
      // Column j below the diagonal: minus the panel's earlier columns, times
      // row j of them, then scaled by 1/L(j, j).
      if (j > k) {
        blas::copy(j - k, a.ptr(j, k), a.ld(), row.ptr(1), 1);
        blas::gemv('N', n - j, j - k, -1.0, a.ptr(j + 1, k), a.ld(), row.ptr(1), 1.0,
                   a.ptr(j + 1, j));
      }
      const double s = 1.0 / ljj;
      for (int i = j + 1; i <= n; ++i) {
        a(i, j) *= s;
        d(i) -= a(i, j) * a(i, j);
      }
    }
    const int next = k + jb;
    if (next <= n) {
      lapack::syrk_lower_minus(n - next + 1, jb, a.ptr(next, k), a.ld(), a.ptr(next, next),
                               a.ld());
      // The updated diagonal from the matrix itself, so that the rounding
      // of the running sums does not carry from one panel to the next.
      for (int i = next; i <= n; ++i) d(i) = a(i, i);
    }
  }
  return n;
}

}  // namespace tessvar_impl
