// Triangular solves (dtrsl) and the one-pass estimate of the reciprocal
// 1-norm condition number of a triangular matrix (dtrco).  Only the selected
// triangle of t, diagonal included, is ever read; t is never written.
#include <cmath>
#include <cstdint>

#include "linalg/linalg.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

void triangular_solve(const CMat& t, int n, double* b, bool upper, bool trans) {
  Vec x(b);
  if (!upper && !trans) {
    // T x = b, T lower: forward elimination by columns.
    x(1) = x(1) / t(1, 1);
    for (int j = 2; j <= n; ++j) {
      blas::axpy(n - j + 1, -x(j - 1), t.col(j - 1, j), x.ptr(j));
      x(j) = x(j) / t(j, j);
    }
  } else if (upper && !trans) {
    // T x = b, T upper: back substitution by columns.
    x(n) = x(n) / t(n, n);
    for (int j = n - 1; j >= 1; --j) {
      blas::axpy(j, -x(j + 1), t.col(j + 1), x.ptr(1));
      x(j) = x(j) / t(j, j);
    }
  } else if (!upper && trans) {
    // T'x = b, T lower: T' is upper, so solve backwards; row j of T' is
    // column j of T below the diagonal.
    x(n) = x(n) / t(n, n);
    for (int j = n - 1; j >= 1; --j) {
      x(j) = x(j) - blas::dot(n - j, t.col(j, j + 1), x.ptr(j + 1));
      x(j) = x(j) / t(j, j);
    }
  } else {
    // T'x = b, T upper: T' is lower, so solve forwards with column j of T
    // above the diagonal.
    x(1) = x(1) / t(1, 1);
    for (int j = 2; j <= n; ++j) {
      x(j) = x(j) - blas::dot(j - 1, t.col(j), x.ptr(1));
      x(j) = x(j) / t(j, j);
    }
  }
}

// The entries of T as the estimator reads them: 2^shift T.  The estimate is
// invariant under a scaling of T, and a power of two scales exactly, so a
// matrix whose norm lies far outside the range of moderate numbers is read
// as if its largest entry were in [1, 2); every other matrix is read as it
// is (shift 0), with exactly the arithmetic of an unscaled estimate.
class ScaledTriangle {
 public:
  ScaledTriangle(const CMat& t, int shift) : t_(t), shift_(shift) {}
  double operator()(int i, int j) const {
    return shift_ == 0 ? t_(i, j) : std::ldexp(t_(i, j), shift_);
  }
  int shift() const { return shift_; }

 private:
  CMat t_;
  int shift_;
};

// Norms of T between these bounds are read unscaled.  Within them every
// quantity of the estimate stays finite: its components are bounded by a
// few times n^2 times the largest entry, and the 1-norms it divides by are
// at least about min(1, 1/||T||).
const double kLowNorm = std::ldexp(1.0, -900);
const double kHighNorm = std::ldexp(1.0, 900);

// ||T||_1 over the stored triangle, as the scaled entries give it.
double scaled_norm(const ScaledTriangle& t, int n, bool upper) {
  double tnorm = 0.0;
  for (int j = 1; j <= n; ++j) {
    double c = 0.0;
    const int i1 = upper ? 1 : j;
    const int i2 = upper ? j : n;
    for (int i = i1; i <= i2; ++i) c += std::fabs(t(i, j));
    if (c > tnorm) tnorm = c;
  }
  return tnorm;
}

// The binary exponent that brings the largest stored entry of t into
// [1, 2); 0 when there is no finite nonzero largest entry.
int normalizing_shift(const CMat& t, int n, bool upper) {
  double amax = 0.0;
  for (int j = 1; j <= n; ++j) {
    const int i1 = upper ? 1 : j;
    const int i2 = upper ? j : n;
    for (int i = i1; i <= i2; ++i) amax = std::fmax(amax, std::fabs(t(i, j)));
  }
  if (!(amax > 0.0) || !std::isfinite(amax)) return 0;
  return -std::ilogb(amax);
}

// z := sigma z with sigma = 1/||z||_1; returns sigma.
double normalize(int n, Vec z) {
  const double s = 1.0 / blas::asum(n, z.ptr(1));
  blas::scal(n, s, z.ptr(1));
  return s;
}

double triangular_rcond(const CMat& traw, int n, Vec z, bool upper) {
  // ||T||_1 over the stored triangle.
  double tnorm = 0.0;
  for (int j = 1; j <= n; ++j) {
    const double c = upper ? blas::asum(j, traw.col(j)) : blas::asum(n - j + 1, traw.col(j, j));
    if (c > tnorm) tnorm = c;
  }
  int shift = 0;
  if (tnorm != 0.0 && !(tnorm >= kLowNorm && tnorm <= kHighNorm)) {
    shift = normalizing_shift(traw, n, upper);
  }
  const ScaledTriangle t(traw, shift);
  if (shift != 0) tnorm = scaled_norm(t, n, upper);

  // Solve T'y = e, choosing each e(k) = +-ek as the solve proceeds so that
  // the partial solution grows as fast as possible (the sign that makes the
  // new component and the updated remaining right-hand side larger in sum).
  // Whenever a component would exceed the diagonal it is divided by, the
  // whole vector is scaled down first, so nothing overflows.  A diagonal
  // entry so small against the vector that the scale factor underflows to 0
  // is zero to working precision and is treated as a zero diagonal: the
  // component becomes 1 instead of 0/t(k,k), so the vector never vanishes.
  double ek = 1.0;
  for (int j = 1; j <= n; ++j) z(j) = 0.0;
  for (int kk = 1; kk <= n; ++kk) {
    const int k = upper ? kk : n + 1 - kk;
    const double tkk = t(k, k);
    bool negligible = tkk == 0.0;
    if (z(k) != 0.0) ek = std::copysign(std::fabs(ek), -z(k));
    if (std::fabs(ek - z(k)) > std::fabs(tkk)) {
      const double s = std::fabs(tkk) / std::fabs(ek - z(k));
      blas::scal(n, s, z.ptr(1));
      ek = s * ek;
      if (s == 0.0) negligible = true;
    }
    double wk = ek - z(k);
    double wkm = -ek - z(k);
    double sp = std::fabs(wk);
    double sm = std::fabs(wkm);
    if (!negligible) {
      wk = wk / tkk;
      wkm = wkm / tkk;
    } else {
      wk = 1.0;
      wkm = 1.0;
    }
    if (kk != n) {
      // Row k of T' beyond the diagonal: t(k, j) for j > k (upper) or the
      // entries t(k, j), j < k, of row k (lower).
      const int j1 = upper ? k + 1 : 1;
      const int j2 = upper ? n : k - 1;
      for (int j = j1; j <= j2; ++j) {
        sm = sm + std::fabs(z(j) + wkm * t(k, j));
        z(j) = z(j) + wk * t(k, j);
        sp = sp + std::fabs(z(j));
      }
      if (sp < sm) {
        const double w = wkm - wk;
        wk = wkm;
        for (int j = j1; j <= j2; ++j) z(j) = z(j) + w * t(k, j);
      }
    }
    z(k) = wk;
  }
  normalize(n, z);

  // Solve T z = y; the growth of z over y (with ||y||_1 = 1) estimates
  // ||T^-1||_1, tracked in ynorm through the rescalings.  The same rule as
  // above for a diagonal entry that is zero to working precision.
  double ynorm = 1.0;
  for (int kk = 1; kk <= n; ++kk) {
    const int k = upper ? n + 1 - kk : kk;
    const double tkk = t(k, k);
    bool negligible = tkk == 0.0;
    if (std::fabs(z(k)) > std::fabs(tkk)) {
      const double s = std::fabs(tkk) / std::fabs(z(k));
      blas::scal(n, s, z.ptr(1));
      ynorm = s * ynorm;
      if (s == 0.0) negligible = true;
    }
    if (!negligible) {
      z(k) = z(k) / tkk;
    } else {
      z(k) = 1.0;
    }
    if (kk < n) {
      const int i1 = upper ? 1 : k + 1;
      const int len = n - kk;
      if (t.shift() == 0) {
        blas::axpy(len, -z(k), traw.col(k, i1), z.ptr(i1));
      } else {
        const double zk = z(k);
        for (int i = i1; i < i1 + len; ++i) z(i) = z(i) + (-zk) * t(i, k);
      }
    }
  }
  ynorm = normalize(n, z) * ynorm;

  return tnorm != 0.0 ? ynorm / tnorm : 0.0;
}

}  // namespace

void dtrsl(CMat t, int n, Vec b, int job, int& info) {
  // A zero diagonal entry is reported before any arithmetic, b untouched.
  for (int i = 1; i <= n; ++i) {
    if (t(i, i) == 0.0) {
      info = i;
      return;
    }
  }
  info = 0;
  if (n < 1) return;
  // Units digit: upper triangle; tens digit: solve with the transpose.
  triangular_solve(t, n, b.ptr(1), job_on(job, 0), job_on(job, 1));
}

void dtrco(CMat t, int n, double& rcond, Vec z, int job) {
  // An empty matrix: nothing to estimate, outputs left as they are.
  if (n < 1) return;
  // Any nonzero job means the upper triangle.
  rcond = triangular_rcond(t, n, z, job != 0);
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dtrsl_(const double* t, const int32_t* ldt, const int32_t* n, double* b,
                       const int32_t* job, int32_t* info) noexcept {
  dtrsl(CMat(t, *ldt), *n, Vec(b), *job, *info);
}

extern "C" void dtrco_(const double* t, const int32_t* ldt, const int32_t* n, double* rcond,
                       double* z, const int32_t* job) noexcept {
  if (*n < 1) return;
  dtrco(CMat(t, *ldt), *n, *rcond, Vec(z), *job);
}
