// The kernels of the dense decompositions (Householder QR, pivoted Cholesky,
// singular value decomposition, triangular solve and condition estimate),
// with the argument lists of the exported routines: each array with its
// leading dimension is one view, input scalars are values, output scalars
// references.  Arrays that a job code leaves unreferenced may be empty views
// (a null pointer).
#ifndef TESSVAR_LINALG_LINALG_H
#define TESSVAR_LINALG_LINALG_H

#include <cstdint>

#include "frame/frame.h"

namespace tessvar_impl {

void dqrdc(Mat x, int n, int p, Vec qraux, IVec jpvt, Vec work, int job);
void dqrsl(Mat x, int n, int k, CVec qraux, CVec y, Vec qy, Vec qty, Vec b, Vec rsd, Vec xb,
           int job, int& info);
void dchdc(Mat a, int p, Vec work, IVec jpvt, int job, int& info);
void dsvdc(Mat x, int n, int p, Vec s, Vec e, Mat u, Mat v, Vec work, int job, int& info);
void dtrsl(CMat t, int n, Vec b, int job, int& info);
void dtrco(CMat t, int n, double& rcond, Vec z, int job);

// y = Q*y and y = Q'*y in place, Q = H_1 .. H_min(k, n-1) from the compact
// factor in x (the uses of dqrsl everywhere else in the library).
inline void apply_q(Mat x, int n, int k, CVec qraux, Vec y) {
  int info = 0;
  dqrsl(x, n, k, qraux, y, y, Vec(nullptr), Vec(nullptr), Vec(nullptr), Vec(nullptr),
        job::kQrslQy, info);
}
inline void apply_qt(Mat x, int n, int k, CVec qraux, Vec y) {
  int info = 0;
  dqrsl(x, n, k, qraux, y, Vec(nullptr), y, Vec(nullptr), Vec(nullptr), Vec(nullptr),
        job::kQrslQty, info);
}
// Householder QR without pivoting (jpvt and work are not referenced).
inline void qr_factor(Mat x, int n, int p, Vec qraux) {
  dqrdc(x, n, p, qraux, IVec(nullptr), Vec(nullptr), job::kQrdcNoPivot);
}

// The fold of a block of rows into a running triangular factor: on return
// the upper triangle of rfac (ncol by ncol) is R with R'R = R0'R0 + B'B for
// the triangle R0 on entry and the nb by ncol block B (overwritten by the
// reflectors).  The block reflectors take nbq = min(ncol, 32, lwork/(2 ncol))
// columns at a time (lwork >= 2 ncol): their triangles and LAPACK's scratch
// lie in work.
void dqrfd(Mat xblk, int nb, int ncol, Mat rfac, Vec work, int64_t lwork);
// Fitted values fit = X beta and hat diagonal hatd_i = ||G^-T x_i||^2 of the
// nb rows x_i' of the block X (nb by p, overwritten by X G^-1), G upper
// triangular with a nonzero diagonal.
void dlrhd(Mat xblk, int nb, int p, CVec beta, CMat gfac, Vec fit, Vec hatd);
// Blocked Cholesky factorization with full diagonal pivoting, P'AP = L L',
// of the symmetric n by n matrix in the lower triangle of a, L over it
// (the strict upper triangle is not referenced); piv(j) is the row of A
// that stands in position j.  Stops at the first step whose trailing
// diagonal has no positive entry or a NaN; returns the number of columns
// of L completed.  work: n + min(n, 64).
int pivoted_cholesky_lower(Mat a, int n, IVec piv, Vec work);

}  // namespace tessvar_impl

#endif
