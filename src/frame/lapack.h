// Calls into LAPACK's blocked routines, the fast path of the expensive
// stages.  Their workspace always comes out of the caller's work arrays;
// the library never asks LAPACK to allocate.  The declarations follow the
// Fortran calling convention, hidden lengths of character arguments last.
#ifndef TESSVAR_FRAME_LAPACK_H
#define TESSVAR_FRAME_LAPACK_H

#include <cstddef>

extern "C" {
void dpstrf_(const char* uplo, const int* n, double* a, const int* lda, int* piv, int* rank,
             const double* tol, double* work, int* info, std::size_t);
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
             double* w, double* work, const int* lwork, int* iwork, const int* liwork, int* info,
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
inline long long syevd_lwork(int n) { return 1 + 6LL * n + 2LL * n * n; }
inline long long syevd_liwork(int n) { return 3 + 5LL * n; }

}  // namespace lapack
}  // namespace tessvar_impl

#endif
