// Householder QR factorization with optional column pivoting (dqrdc) and the
// products and least-squares solves built on its compact factor (dqrsl).
//
// Compact storage: R in the upper triangle of x; below the diagonal of column
// l the components l+1..n of the l-th Householder vector u_l, whose leading
// component u_l(l) is kept in qraux(l) (in [1, 2], or exactly 0 when the l-th
// reflection is the identity).  The vectors satisfy ||u_l||^2 = 2 u_l(l), so
// H_l = I - u_l u_l' / u_l(l) is an exact reflection and Q = H_1 H_2 ... H_m.
#include <cmath>
#include <cstdint>

#include "linalg/linalg.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// Exchange columns i and j of x over rows 1..n.
inline void swap_columns(const Mat& x, int n, int i, int j) {
  blas::swap(n, x.col(i), x.col(j));
}

// Moves the initial columns (jpvt > 0) to the front in their input order and
// the final columns (jpvt < 0) to the back, leaves jpvt holding the input
// column number of each position, and returns the free block [f, g].
void arrange_columns(const Mat& x, int n, int p, IVec jpvt, int& f, int& g) {
  for (int j = 1; j <= p; ++j) {
    const int c = jpvt(j);
    jpvt(j) = c < 0 ? -j : j;
    if (c > 0) {
      if (j != f) swap_columns(x, n, f, j);
      jpvt(j) = jpvt(f);
      jpvt(f) = j;
      ++f;
    }
  }
  g = p;
  for (int j = p; j >= 1; --j) {
    if (jpvt(j) < 0) {
      jpvt(j) = -jpvt(j);
      if (j != g) {
        swap_columns(x, n, g, j);
        const int t = jpvt(g);
        jpvt(g) = jpvt(j);
        jpvt(j) = t;
      }
      --g;
    }
  }
}

// w := H_j w for the reflection stored in column j; H_j is its own inverse,
// so the same operation serves Q and Q'.  x(j,j) temporarily holds u_j(j).
inline void apply_reflection(const Mat& x, int n, int j, CVec qraux, double* w) {
  if (qraux(j) == 0.0) return;
  const int len = n - j + 1;
  const double diag = x(j, j);
  x(j, j) = qraux(j);
  const double* uj = x.col(j, j);
  const double t = -blas::dot(len, uj, w + (j - 1)) / x(j, j);
  blas::axpy(len, t, uj, w + (j - 1));
  x(j, j) = diag;
}

}  // namespace

void dqrdc(Mat x, int n, int p, Vec qraux, IVec jpvt, Vec work, int job) {
  if (n < 1 || p < 1) return;
  // Free block [f, g]; empty (f = 1, g = 0) without pivoting, so none of the
  // pivot search or norm bookkeeping below runs, and jpvt and work (then
  // placeholders) are never touched.
  int f = 1;
  int g = 0;
  if (job != job::kQrdcNoPivot) {
    arrange_columns(x, n, p, jpvt, f, g);
    for (int j = f; j <= g; ++j) {
      qraux(j) = blas::nrm2(n, x.col(j));
      work(j) = qraux(j);
    }
  }

  const int lup = n < p ? n : p;
  for (int l = 1; l <= lup; ++l) {
    if (f <= l && l < g) {
      // Bring the free column of largest remaining norm into position l;
      // only a strictly larger norm replaces the candidate, so ties go to
      // the lowest position.
      double best = 0.0;
      int c = l;
      for (int j = l; j <= g; ++j) {
        if (qraux(j) > best) {
          best = qraux(j);
          c = j;
        }
      }
      if (c != l) {
        swap_columns(x, n, l, c);
        qraux(c) = qraux(l);
        work(c) = work(l);
        const int t = jpvt(c);
        jpvt(c) = jpvt(l);
        jpvt(l) = t;
      }
    }

    qraux(l) = 0.0;
    if (l == n) continue;  // the last row gets no reflection

    const int len = n - l + 1;
    double* ul = x.col(l, l);
    double nrmxl = blas::nrm2(len, ul);
    if (nrmxl == 0.0) continue;  // remaining column is zero: H_l = I, R(l,l) = 0
    if (x(l, l) != 0.0) nrmxl = std::copysign(nrmxl, x(l, l));
    // u_l = x(l:n, l)/nu + e_1; with nu carrying the sign of x(l,l) the
    // leading component lies in [1, 2] and no cancellation occurs.
    blas::scal(len, 1.0 / nrmxl, ul);
    x(l, l) = 1.0 + x(l, l);

    for (int j = l + 1; j <= p; ++j) {
      double* xj = x.col(j, l);
      const double t = -blas::dot(len, ul, xj) / x(l, l);
      blas::axpy(len, t, ul, xj);
      if (j < f || j > g || qraux(j) == 0.0) continue;
      // Downdate the norm of the part of column j below row l.  The estimate
      // loses accuracy as cancellation accumulates; once 0.05*s*(ratio of the
      // current to the last computed norm)^2 no longer changes 1, recompute.
      const double r = std::fabs(x(l, j)) / qraux(j);
      double s = 1.0 - r * r;
      if (s < 0.0) s = 0.0;
      const double ratio = qraux(j) / work(j);
      const double q = 1.0 + 0.05 * s * (ratio * ratio);
      if (q != 1.0) {
        qraux(j) = qraux(j) * std::sqrt(s);
      } else {
        qraux(j) = blas::nrm2(n - l, x.col(j, l + 1));
        work(j) = qraux(j);
      }
    }

    qraux(l) = x(l, l);
    x(l, l) = -nrmxl;
  }
}

void dqrsl(Mat x, int n, int k, CVec qraux, CVec yv, Vec qyv, Vec qtyv, Vec bv, Vec rsdv,
           Vec xbv, int job, int& info) {
  info = 0;
  // No rows: even the single-row path would write past the outputs.
  if (n < 1) return;
  // Outputs that the job leaves unrequested may be empty views; they are
  // never dereferenced then.
  const double* y = yv.ptr(1);
  double* qy = qyv.ptr(1);
  double* qty = qtyv.ptr(1);
  double* b = bv.ptr(1);
  double* rsd = rsdv.ptr(1);
  double* xb = xbv.ptr(1);
  // Q*y when job div 10000 is nonzero; Q'*y whenever any of the four lower
  // digits is, since b, rsd and xb are formed from it.
  const bool cqy = job_at_least(job, 4);
  const bool cqty = job % 10000 != 0;
  const bool cb = job_on(job, 2);
  const bool cr = job_on(job, 1);
  const bool cxb = job_on(job, 0);
  const int ju = k < n - 1 ? k : n - 1;

  if (ju <= 0) {
    // A single row, or no columns: Q_k is the identity and only the first
    // elements take part.
    if (cqy) qy[0] = y[0];
    if (cqty) qty[0] = y[0];
    if (cxb) xb[0] = y[0];
    if (cb) {
      if (x(1, 1) == 0.0) {
        info = 1;
      } else {
        b[0] = y[0] / x(1, 1);
      }
    }
    if (cr) rsd[0] = 0.0;
    return;
  }

  // Both copies come first, so y may be the same array as qy or qty.
  if (cqy) blas::copy(n, y, qy);
  if (cqty) blas::copy(n, y, qty);

  if (cqy) {
    for (int j = ju; j >= 1; --j) apply_reflection(x, n, j, qraux, qy);
  }
  if (!cqty) return;
  for (int j = 1; j <= ju; ++j) apply_reflection(x, n, j, qraux, qty);

  // qty may be the same array as one of b, rsd, xb: each copy reads only
  // entries of qty that no earlier copy has overwritten.
  if (cb) blas::copy(k, qty, b);
  if (cxb) blas::copy(k, qty, xb);
  if (cr && k < n) blas::copy(n - k, qty + k, rsd + k);
  if (cxb) {
    for (int i = k + 1; i <= n; ++i) xb[i - 1] = 0.0;
  }
  if (cr) {
    for (int i = 1; i <= k; ++i) rsd[i - 1] = 0.0;
  }

  if (cb) {
    // Back substitution with R(1:k, 1:k); stop at the highest zero diagonal.
    for (int j = k; j >= 1; --j) {
      if (x(j, j) == 0.0) {
        info = j;
        break;
      }
      b[j - 1] = b[j - 1] / x(j, j);
      if (j > 1) blas::axpy(j - 1, -b[j - 1], x.col(j), b);
    }
  }

  if (cr || cxb) {
    // rsd = Q (0, qty(k+1:n)) and xb = Q (qty(1:k), 0).
    for (int j = ju; j >= 1; --j) {
      if (qraux(j) == 0.0) continue;
      const int len = n - j + 1;
      const double diag = x(j, j);
      x(j, j) = qraux(j);
      const double* uj = x.col(j, j);
      if (cr) {
        const double t = -blas::dot(len, uj, rsd + (j - 1)) / x(j, j);
        blas::axpy(len, t, uj, rsd + (j - 1));
      }
      if (cxb) {
        const double t = -blas::dot(len, uj, xb + (j - 1)) / x(j, j);
        blas::axpy(len, t, uj, xb + (j - 1));
      }
      x(j, j) = diag;
    }
  }
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dqrdc_(double* x, const int32_t* ldx, const int32_t* n, const int32_t* p,
                       double* qraux, int32_t* jpvt, double* work,
                       const int32_t* job) noexcept {
  if (*n < 1 || *p < 1) return;
  // jpvt and work are placeholders without pivoting: their views are formed
  // but never dereferenced then.
  dqrdc(Mat(x, *ldx), *n, *p, Vec(qraux), IVec(jpvt), Vec(work), *job);
}

extern "C" void dqrsl_(double* x, const int32_t* ldx, const int32_t* n, const int32_t* k,
                       const double* qraux, const double* y, double* qy, double* qty,
                       double* b, double* rsd, double* xb, const int32_t* job,
                       int32_t* info) noexcept {
  *info = 0;
  if (*n < 1) return;
  dqrsl(Mat(x, *ldx), *n, *k, CVec(qraux), CVec(y), Vec(qy), Vec(qty), Vec(b), Vec(rsd),
        Vec(xb), *job, *info);
}
