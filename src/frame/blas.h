// Calls into the BLAS dependency.  Every wrapper skips the call when a
// dimension is empty (a standard BLAS may reject, for example, a leading
// dimension below 1), and then yields what the operation means for an empty
// dimension: a zero sum, an unchanged vector, y = beta*y for a product with
// no columns.
#ifndef TESSVAR_FRAME_BLAS_H
#define TESSVAR_FRAME_BLAS_H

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
// Plane rotation of (a, b): a becomes r; returns the cosine and sine.
inline void rotg(double& a, double& b, double& c, double& s) { drotg_(&a, &b, &c, &s); }
inline void scal(int n, double a, double* x, int incx = 1) {
  if (n > 0) dscal_(&n, &a, x, &incx);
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
