// Cholesky factorization P'AP = R'R of a symmetric positive semidefinite
// matrix with optional diagonal pivoting (dchdc).  Only the upper triangle,
// diagonal included, is read or written; the strict lower triangle may hold
// the caller's data.  The factorization stops at the first pivot that is not
// positive, leaving the first rows of R and the Schur complement.
#include <cmath>
#include <cstdint>

#include "linalg/linalg.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

inline void swap_values(double& a, double& b) {
  const double t = a;
  a = b;
  b = t;
}

inline void swap_ints(int& a, int& b) {
  const int t = a;
  a = b;
  b = t;
}

// Exchanges rows and columns i < m of the symmetric matrix held in the upper
// triangle, for the part of the rows in columns c..p (the columns above row i
// are exchanged whole).  Entry (i, j) of the upper triangle lives at a(i, j)
// for j > i; its partner (m, j) is at a(j, m) when j < m and at a(m, j) when
// j > m.  The pair a(i, m) is its own mirror and stays.
void symmetric_exchange(const Mat& a, int p, int i, int m, int c) {
  blas::swap(i - 1, a.col(i), a.col(m));
  swap_values(a(i, i), a(m, m));
  for (int j = c; j <= p; ++j) {
    if (j < m) {
      swap_values(a(i, j), a(j, m));
    } else if (j > m) {
      swap_values(a(i, j), a(m, j));
    }
  }
}

// The factorization proper; returns the number of completed steps.
int cholesky(const Mat& a, int p, Vec work, IVec jpvt, bool pivot) {
  // Free block [f, g]; empty (f = 1, g = 0) without pivoting.
  int f = 1;
  int g = 0;
  if (pivot) {
    // Initial positions to the front, in input order.
    for (int k = 1; k <= p; ++k) {
      const int c = jpvt(k);
      jpvt(k) = c < 0 ? -k : k;
      if (c > 0) {
        if (k != f) {
          symmetric_exchange(a, p, f, k, f + 1);
          jpvt(k) = jpvt(f);
          jpvt(f) = k;
        }
        ++f;
      }
    }
    // Final positions to the back.
    g = p;
    for (int k = p; k >= f; --k) {
      if (jpvt(k) < 0) {
        jpvt(k) = -jpvt(k);
        if (k != g) {
          symmetric_exchange(a, p, k, g, k + 1);
          swap_ints(jpvt(k), jpvt(g));
        }
        --g;
      }
    }
  }

  for (int k = 1; k <= p; ++k) {
    // Largest diagonal of the free block; only a strictly larger value
    // replaces the candidate, so ties stay with the lowest position.
    double d = a(k, k);
    int m = k;
    if (f <= k && k < g) {
      for (int l = k + 1; l <= g; ++l) {
        if (a(l, l) > d) {
          d = a(l, l);
          m = l;
        }
      }
    }
    if (!(d > 0.0)) return k - 1;  // also stops on NaN

    // Start the exchange of positions k and m; the rows to the right are
    // exchanged column by column in the update loop below.
    if (m != k) {
      blas::swap(k - 1, a.col(k), a.col(m));
      a(m, m) = a(k, k);
      a(k, k) = d;
      swap_ints(jpvt(m), jpvt(k));
    }

    work(k) = std::sqrt(a(k, k));
    a(k, k) = work(k);
    // Row k of R and the rank-one update of the trailing triangle,
    // A22 -= r r', column by column: with j rising, work(k+1..j) already
    // holds row k of R for the columns used.
    for (int j = k + 1; j <= p; ++j) {
      if (m != k) {
        if (j < m) {
          swap_values(a(k, j), a(j, m));
        } else if (j > m) {
          swap_values(a(k, j), a(m, j));
        }
      }
      a(k, j) = a(k, j) / work(k);
      work(j) = a(k, j);
      blas::axpy(j - k, -a(k, j), work.ptr(k + 1), a.ptr(k + 1, j));
    }
  }
  return p;
}

}  // namespace

void dchdc(Mat a, int p, Vec work, IVec jpvt, int job, int& info) {
  // An empty matrix: no step to complete, nothing touched.
  if (p < 1) {
    info = 0;
    return;
  }
  // Without pivoting jpvt is a placeholder, never touched.
  info = cholesky(a, p, work, jpvt, job != 0);
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dchdc_(double* a, const int32_t* lda, const int32_t* p, double* work,
                       int32_t* jpvt, const int32_t* job, int32_t* info) noexcept {
  if (*p < 1) {
    *info = 0;
    return;
  }
  dchdc(Mat(a, *lda), *p, Vec(work), IVec(jpvt), *job, *info);
}
