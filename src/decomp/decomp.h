// The kernels of the problem setups and decompositions: the thin plate setup
// and eigen-decomposition, the semi-norm decomposition with its three
// stages, the truncated singular value decomposition and the partial spline
// design transform; and the work each needs.
#ifndef TESSVAR_DECOMP_DECOMP_H
#define TESSVAR_DECOMP_DECOMP_H

#include <cstdint>

#include "frame/frame.h"
#include "frame/layout.h"

namespace tessvar_impl {

// Thin plate setup: T and K of nrow points (weighted when rwt(1) != 0), the
// compact QR factor of T in tq, and Q'KQ in kq.  work: nrow entries.
void dftkf(Mat tq, int nrow, int nnsp, CVec qraux, Mat kq, Vec work);
void dsetup(CMat pts, CMat cov, int d, int order, int ncov, int nrow, CVec rwt, Mat tq,
            int& nnsp, Vec qraux, Mat kq, Vec work, IVec iwork, int& info,
            Path path = Path::minimal);
// Q'KQ on the fast path: each reflection applied to the whole block as one
// matrix-vector product and one rank-one update.  work: 2 nrow.
void dftkf_fast(Mat tq, int nrow, int nnsp, CVec qraux, Mat kq, Vec work);

// Eigen-decomposition of the p by p projected semi-kernel.
inline int64_t dsgdc1_lwork(int p) { return 2 * static_cast<int64_t>(p); }
void dsgdc1(Mat kblk, int& p, Vec sv, IVec jpvt, Vec work, int lwork, int& info);

// The same on LAPACK's blocked routines: divide and conquer on the block
// itself, with no rank test of its own (the caller keeps the result only
// when the smallest eigenvalue is clear of rounding, where the minimal
// path's test passes, and otherwise runs the minimal path).  Same results
// up to rounding (singular values descending, their eigenvectors over
// kblk).  Work: 2p^2 + 6p + 1 doubles, 5p + 3 integers.
int64_t dsgdc1_fast_lwork(int p);
int64_t dsgdc1_fast_liwork(int p);
void dsgdc1_fast(Mat kblk, int& p, Vec sv, Vec work, int lwork, IVec iwork, int liwork,
                 int& info);

// Semi-norm decomposition and its stages.  r = nprm - nnsp penalized
// coefficients, m = n - nnsp residual rows.
void dsgdc(Mat penmat, int nprm, int& nnsp, Vec penaux, IVec ipiv, int& info);
void dcrtz(Mat xmat, int n, int nprm, int nrng, Mat penmat, CVec penaux, IVec ipiv, Vec work,
           int& info);
void dzdc(Mat xmat, int n, int nprm, int nrng, double trtol, Vec nulaux, Vec sv, int& nsv,
          Mat rsv, double& dropss, Vec work, int lwork, IVec iwork, int liwork, int job,
          int& info);
void ddcom(Mat xmat, Mat penmat, int n, int nprm, int& nnsp, double trtol, int& nsv, Vec sv,
           IVec ipiv, Vec dcmp, int ncmp, double& dropss, Vec work, int lwork, IVec iwork,
           int liwork, int job, int& info, Path path = Path::minimal);

// The fast forms of the change of coordinates and of the decomposition of
// the penalized part, on LAPACK's blocked routines: the rows transformed as
// one matrix (X P) Q_S diag(R2^-T, I) by blocked products and a blocked
// triangular solve; the tall full decomposition as a QR of M followed by a
// divide and conquer SVD of its triangle (the truncated and the wide ones
// keep their one form).  Same results up to rounding (singular vectors up
// to sign), same codes.  ddcom with Path::fast needs the larger lengths
// below.
void dcrtz_fast(Mat xmat, int n, int nprm, int nrng, Mat penmat, CVec penaux, IVec ipiv,
                Vec work, int lwork, int& info);
void dzdc_fast(Mat xmat, int n, int nprm, int nrng, double trtol, Vec nulaux, Vec sv, int& nsv,
               Mat rsv, double& dropss, Vec work, int lwork, IVec iwork, int liwork, int job,
               int& info);
int64_t dcrtz_fast_lwork(int nprm);
int64_t dzdc_fast_lwork(int nrng);
int64_t dzdc_fast_liwork(int nrng);
int64_t ddcom_fast_lwork(int n, int nprm, int nnsp);
int64_t ddcom_fast_liwork(int nprm, int nnsp);

// Length of the decomposition store dcmp: r^2 + 2*nprm - nnsp.
inline int64_t ddcom_ncmp(int nprm, int nnsp) {
  const int64_t r = static_cast<int64_t>(nprm) - nnsp;
  return r * r + 2 * static_cast<int64_t>(nprm) - nnsp;
}
// Scratch of dzdc: r^2 + r + n covers the transposition of the wide case
// and every singular value decomposition it runs, tall or wide, full or
// truncated.
inline int64_t dzdc_lwork(int n, int nrng) {
  const int64_t r = nrng;
  return r * r + r + n;
}
// Scratch of ddcom: r*max(m, r) + r + n, which covers the row buffer of the
// change of coordinates and dzdc in the tall (r <= m) and the wide case.
inline int64_t ddcom_lwork(int n, int nprm, int nnsp) {
  const int64_t r = static_cast<int64_t>(nprm) - nnsp;
  const int64_t m = static_cast<int64_t>(n) - nnsp;
  return r * max64(m, r) + r + n;
}
inline int64_t ddcom_liwork(int nprm, int nnsp) { return static_cast<int64_t>(nprm) - nnsp; }

// Truncated singular value decomposition of an nrow by ncol matrix.  Work:
// nrow + ncol + ncol^2 with left vectors (tens digit of job), 2*ncol
// without; ncol integers.
inline int64_t dtsvdc_lwork(int nrow, int ncol, int job) {
  const int64_t c = ncol;
  return job / 10 != 0 ? nrow + c + c * c : 2 * c;
}
inline int64_t dtsvdc_liwork(int ncol) { return ncol; }
void dtsvdc(Mat amat, int nrow, int ncol, double tol, int& nsv, Vec sv, Mat lsv, Mat rsv,
            double& dropss, Vec work, int lwork, IVec iwork, int liwork, int job, int& info);

// Partial spline design transform: X = [T | V | K*Qu2], S = diag(0,
// Qu2'*Ku*Qu2), the QR factor of Tu left in tuni and tuaux.  work: nuniq.
void dctsx(CMat tmat, int nt, CMat covx, int nextra, int n, Mat tuni, int nuniq, Mat penmat,
           Mat xmat, int& nprm, Vec tuaux, Vec work);

}  // namespace tessvar_impl

#endif
