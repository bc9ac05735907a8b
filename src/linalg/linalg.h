// The kernels of the dense decompositions (Householder QR, pivoted Cholesky,
// singular value decomposition, triangular solve and condition estimate),
// with the argument lists of the exported routines: each array with its
// leading dimension is one view, input scalars are values, output scalars
// references.  Arrays that a job code leaves unreferenced may be empty views
// (a null pointer).
#ifndef TESSVAR_LINALG_LINALG_H
#define TESSVAR_LINALG_LINALG_H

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

}  // namespace tessvar_impl

#endif
