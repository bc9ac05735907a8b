// Calls into LAPACK's blocked routines, the fast path of the expensive
// stages.  Their workspace always comes out of the caller's work arrays;
// the library never asks LAPACK to allocate.  The declarations follow the
// Fortran calling convention, hidden lengths of character arguments last.
#ifndef TESSVAR_FRAME_LAPACK_H
#define TESSVAR_FRAME_LAPACK_H

#include <cstddef>
#include <cstdint>

#include "frame/layout.h"

extern "C" {
void dpstrf_(const char* uplo, const int* n, double* a, const int* lda, int* piv, int* rank,
             const double* tol, double* work, int* info, std::size_t);
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
             double* w, double* work, const int* lwork, int* iwork, const int* liwork, int* info,
             std::size_t, std::size_t);
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda,
             const double* tau, double* work, const int* lwork, int* info);
void dtpqrt_(const int* m, const int* n, const int* l, const int* nb, double* a, const int* lda,
             double* b, const int* ldb, double* t, const int* ldt, double* work, int* info);
void dgesdd_(const char* jobz, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work,
             const int* lwork, int* iwork, int* info, std::size_t);
// Level 2 and 3 BLAS beyond the minimal path's.
void dger_(const int* m, const int* n, const double* alpha, const double* x, const int* incx,
           const double* y, const int* incy, double* a, const int* lda);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, std::size_t, std::size_t);
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag,
            const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            double* b, const int* ldb, std::size_t, std::size_t, std::size_t, std::size_t);
void dtrmm_(const char* side, const char* uplo, const char* transa, const char* diag,
            const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            double* b, const int* ldb, std::size_t, std::size_t, std::size_t, std::size_t);
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* beta, double* c, const int* ldc,
            std::size_t, std::size_t);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
void dtrcon_(const char* norm, const char* uplo, const char* diag, const int* n, const double* a,
             const int* lda, double* rcond, double* work, int* iwork, int* info, std::size_t,
             std::size_t, std::size_t);
}

namespace tessvar_impl {
namespace lapack {

// Cholesky factorization with full pivoting of the upper triangle of the
// n by n matrix a, P'AP = R'R, stopping at the first pivot <= tol; rank
// steps completed.  work: 2n.
inline void pstrf(int n, double* a, int lda, int* piv, int& rank, double tol, double* work) {
  int info = 0;
  rank = 0;
  if (n > 0) dpstrf_("U", &n, a, &lda, piv, &rank, &tol, work, &info, 1);
}

// Eigenvalues (ascending, into w) and eigenvectors (over a) of the
// symmetric n by n matrix held in the upper triangle of a, by divide and
// conquer.  Returns LAPACK's status: > 0 when it did not converge.
inline int syevd(int n, double* a, int lda, double* w, double* work, int lwork, int* iwork,
                 int liwork) {
  int info = 0;
  if (n > 0) dsyevd_("V", "U", &n, a, &lda, w, work, &lwork, iwork, &liwork, &info, 1, 1);
  return info;
}
// Its workspace for n >= 1.
inline int64_t syevd_lwork(int n) {
  const double dn = n;
  return capped(1.0 + 6.0 * dn + 2.0 * dn * dn);
}
inline int64_t syevd_liwork(int n) { return 3 + 5 * static_cast<int64_t>(n); }

// Rows of a block in the blocked products, and the columns of workspace per
// column of a matrix that the blocked QR routines get (at least their block
// size, so that they run blocked).
constexpr int kBlockRows = 256;
constexpr int kQrWorkPerColumn = 64;

// Householder QR of the m by n matrix a (m >= n): R in the upper triangle,
// the reflectors below it and in tau.  work: n * kQrWorkPerColumn.
inline void geqrf(int m, int n, double* a, int lda, double* tau, double* work) {
  int info = 0;
  const int lwork = n * kQrWorkPerColumn;
  if (m > 0 && n > 0) dgeqrf_(&m, &n, a, &lda, tau, work, &lwork, &info);
}
// The first n columns of Q from geqrf, over a.  work: n * kQrWorkPerColumn.
inline void orgqr(int m, int n, double* a, int lda, const double* tau, double* work) {
  int info = 0;
  const int lwork = n * kQrWorkPerColumn;
  if (m > 0 && n > 0) dorgqr_(&m, &n, &n, a, &lda, tau, work, &lwork, &info);
}
// Singular value decomposition A = U diag(s) VT of the n by n matrix a
// (destroyed) by divide and conquer: U and VT n by n.  work: 4n^2 + 7n,
// iwork: 8n.  Returns LAPACK's status: > 0 when it did not converge.
inline int64_t gesdd_lwork(int n) {
  const double dn = n;
  return capped(4.0 * dn * dn + 7.0 * dn);
}
inline int64_t gesdd_liwork(int n) { return 8 * static_cast<int64_t>(n); }
inline int gesdd(int n, double* a, int lda, double* s, double* u, int ldu, double* vt, int ldvt,
                 double* work, int* iwork) {
  int info = 0;
  const int lwork = static_cast<int>(gesdd_lwork(n));
  if (n > 0) dgesdd_("S", &n, &n, a, &lda, s, u, &ldu, vt, &ldvt, work, &lwork, iwork, &info, 1);
  return info;
}

// a = a + alpha x y' for the m by n matrix a.
inline void ger(int m, int n, double alpha, const double* x, const double* y, double* a, int lda) {
  const int one = 1;
  if (m > 0 && n > 0) dger_(&m, &n, &alpha, x, &one, y, &one, a, &lda);
}

// c = a * b (m by k times k by n), or with a' for transa = 'T'; k >= 1.
inline void gemm(char transa, int m, int n, int k, const double* a, int lda, const double* b,
                 int ldb, double* c, int ldc) {
  const double one = 1.0, zero = 0.0;
  if (m > 0 && n > 0)
    dgemm_(&transa, "N", &m, &n, &k, &one, a, &lda, b, &ldb, &zero, c, &ldc, 1, 1);
}
// b = b * inv(r)' for the n by n upper triangle r and the m by n matrix b.
inline void trsm_right_upper_trans(int m, int n, const double* r, int ldr, double* b, int ldb) {
  const double one = 1.0;
  if (m > 0 && n > 0) dtrsm_("R", "U", "T", "N", &m, &n, &one, r, &ldr, b, &ldb, 1, 1, 1, 1);
}

// QR of the n by n upper triangle a stacked on the m by n matrix b (a
// general block, l = 0), blocked by nb columns: R over a, the reflectors
// over b, the block reflectors' triangles in t (nb by n).  work: nb * n.
inline void tpqrt(int m, int n, int nb, double* a, int lda, double* b, int ldb, double* t,
                  double* work) {
  int info = 0;
  const int l = 0;
  if (m > 0 && n > 0) dtpqrt_(&m, &n, &l, &nb, a, &lda, b, &ldb, t, &nb, work, &info);
}
// b = b * inv(r) for the n by n upper triangle r and the m by n matrix b.
inline void trsm_right_upper(int m, int n, const double* r, int ldr, double* b, int ldb) {
  const double one = 1.0;
  if (m > 0 && n > 0) dtrsm_("R", "U", "N", "N", &m, &n, &one, r, &ldr, b, &ldb, 1, 1, 1, 1);
}

// The upper triangle of c = a'a for the m by n matrix a (m, n >= 1).
inline void syrk_upper_trans(int m, int n, const double* a, int lda, double* c, int ldc) {
  const double one = 1.0, zero = 0.0;
  if (m > 0 && n > 0) dsyrk_("U", "T", &n, &m, &one, a, &lda, &zero, c, &ldc, 1, 1);
}
// The lower triangle of c = c - a a' for the n by k matrix a.
inline void syrk_lower_minus(int n, int k, const double* a, int lda, double* c, int ldc) {
  const double one = 1.0, minus_one = -1.0;
  if (n > 0 && k > 0) dsyrk_("L", "N", &n, &k, &minus_one, a, &lda, &one, c, &ldc, 1, 1);
}
// Cholesky factor R'R of the symmetric positive definite n by n matrix in
// the upper triangle of a, over it.  Returns LAPACK's status: > 0 when a
// leading minor is not positive.
inline int potrf_upper(int n, double* a, int lda) {
  int info = 0;
  if (n > 0) dpotrf_("U", &n, a, &lda, &info, 1);
  return info;
}
// Estimate of the reciprocal condition number, in the 1-norm, of the n by
// n upper triangle r.  work: 3n, iwork: n.
inline double trcon_upper(int n, const double* r, int ldr, double* work, int* iwork) {
  double rcond = 0.0;
  int info = 0;
  if (n > 0) dtrcon_("1", "U", "N", &n, r, &ldr, &rcond, work, iwork, &info, 1, 1, 1);
  return rcond;
}
// b = r * b and b = inv(r) * b for the m by m upper triangle r and the m by
// n matrix b.
inline void trmm_left_upper(int m, int n, const double* r, int ldr, double* b, int ldb) {
  const double one = 1.0;
  if (m > 0 && n > 0) dtrmm_("L", "U", "N", "N", &m, &n, &one, r, &ldr, b, &ldb, 1, 1, 1, 1);
}
// b = b * r for the m by n matrix b and the n by n upper triangle r.
inline void trmm_right_upper(int m, int n, const double* r, int ldr, double* b, int ldb) {
  const double one = 1.0;
  if (m > 0 && n > 0) dtrmm_("R", "U", "N", "N", &m, &n, &one, r, &ldr, b, &ldb, 1, 1, 1, 1);
}
inline void trsm_left_upper(int m, int n, const double* r, int ldr, double* b, int ldb) {
  const double one = 1.0;
  if (m > 0 && n > 0) dtrsm_("L", "U", "N", "N", &m, &n, &one, r, &ldr, b, &ldb, 1, 1, 1, 1);
}

}  // namespace lapack
}  // namespace tessvar_impl

#endif
