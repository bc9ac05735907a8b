// Calls into the BLAS dependency.  Every wrapper skips the call when a
// dimension is empty (a standard BLAS may reject, for example, a leading
// dimension below 1), and then yields what the operation means for an empty
// dimension: a zero sum, an unchanged vector, y = beta*y for a product with
// no columns.
#ifndef TESSVAR_FRAME_BLAS_H
#define TESSVAR_FRAME_BLAS_H

#include <cmath>

#include "tessvar.h"

namespace tessvar_impl {
namespace blas {

inline double asum(int n, const double* x, int incx = 1) {
  return n > 0 ? dasum_(&n, x, &incx) : 0.0;
}
inline void axpy(int n, double a, const double* x, int incx, double* y, int incy) {
  if (n > 0) daxpy_(&n, &a, x, &incx, y, &incy);
}
inline void axpy(int n, double a, const double* x, double* y) { axpy(n, a, x, 1, y, 1); }
inline void copy(int n, const double* x, int incx, double* y, int incy) {
  if (n > 0) dcopy_(&n, x, &incx, y, &incy);
}
inline void copy(int n, const double* x, double* y) { copy(n, x, 1, y, 1); }
inline double dot(int n, const double* x, int incx, const double* y, int incy) {
  return n > 0 ? ddot_(&n, x, &incx, y, &incy) : 0.0;
}
inline double dot(int n, const double* x, const double* y) { return dot(n, x, 1, y, 1); }
inline double nrm2(int n, const double* x, int incx = 1) {
  return n > 0 ? dnrm2_(&n, x, &incx) : 0.0;
}
inline void rot(int n, double* x, int incx, double* y, int incy, double c, double s) {
  if (n > 0) drot_(&n, x, &incx, y, &incy, &c, &s);
}
inline void rot(int n, double* x, double* y, double c, double s) { rot(n, x, 1, y, 1, c, s); }
// Plane rotation of (a, b), built here rather than taken from the BLAS so
// that the decompositions do not depend on how a BLAS scales it: c = a/r,
// s = b/r with r = +-sqrt(a^2 + b^2) carrying the sign of the larger of a
// and b (of b on a tie), c = 1, s = 0, r = 0 for a = b = 0.  The squares are
// taken of a and b divided by the larger magnitude, kept within the normal
// range, so that neither overflows nor underflows.  a becomes r; b is left
// as it was (no caller reads it back).
inline void rotg(double& a, double& b, double& c, double& s) {
  constexpr double safmin = 0x1p-1022, safmax = 0x1p1023;
  const double anorm = std::fabs(a), bnorm = std::fabs(b);
  if (bnorm == 0.0) {
    c = 1.0;
    s = 0.0;
    return;
  }
  if (anorm == 0.0) {
    c = 0.0;
    s = 1.0;
    a = b;
    return;
  }
  const double big = anorm > bnorm ? anorm : bnorm;
  const double scl = big < safmin ? safmin : (big > safmax ? safmax : big);
  const double as = a / scl, bs = b / scl;
  const double r = std::copysign(scl * std::sqrt(as * as + bs * bs), anorm > bnorm ? a : b);
  c = a / r;
  s = b / r;
  a = r;
}
inline void scal(int n, double a, double* x, int incx = 1) {
  if (n > 0) dscal_(&n, &a, x, &incx);
}
// x = x / a: the product with 1/a, unless 1/a overflows (|a| below about
// 1/DBL_MAX, a subnormal norm), then one division per element.
inline void scal_reciprocal(int n, double a, double* x) {
  const double inv = 1.0 / a;
  if (std::fabs(inv) <= 0x1.fffffffffffffp1023) {
    scal(n, inv, x);
  } else {
    for (int i = 0; i < n; ++i) x[i] /= a;
  }
}
inline void swap(int n, double* x, int incx, double* y, int incy) {
  if (n > 0) dswap_(&n, x, &incx, y, &incy);
}
inline void swap(int n, double* x, double* y) { swap(n, x, 1, y, 1); }

// y = alpha*op(A)*x + beta*y with op(A) = A ('N') or A' ('T'), A m by n,
// unit strides.  beta is 0 or 1 in every use.
inline void gemv(char trans, int m, int n, double alpha, const double* a, int lda,
                 const double* x, double beta, double* y) {
  const bool t = (trans == 'T' || trans == 't');
  const int leny = t ? n : m;
  const int lenx = t ? m : n;
  if (leny <= 0) return;
  if (lenx <= 0) {
    if (beta == 0.0) {
      for (int i = 0; i < leny; ++i) y[i] = 0.0;
    } else if (beta != 1.0) {
      for (int i = 0; i < leny; ++i) y[i] *= beta;
    }
    return;
  }
  const int one = 1;
  dgemv_(&trans, &m, &n, &alpha, a, &lda, x, &one, &beta, y, &one, 1);
}

}  // namespace blas
}  // namespace tessvar_impl

#endif
