// Semi-norm decomposition: the one-time reduction of the problem
//   minimize ||y - X beta||^2 + n lambda beta'S beta
// to the diagonal form in which the criterion is cheap for every lambda.
//
//   P'SP = G'G                  pivoted Cholesky, numerical rank k = nrng
//   L = G(1:k, :)' = Q_S [R2; 0] Householder QR of the transposed factor
//   beta = P Q_S diag(R2^-T, I) gamma, so that beta'S beta = gamma_1^2 + ..
//                               + gamma_k^2 and X beta = X~ gamma
//   X~2 = Q [R1; 0]             QR of the unpenalized columns
//   Q'X~1 = [B; M], M = U D W'   SVD (full, or truncated) of the rest
//
// Storage on return: penmat holds the QR of L, xmat the QR of X~2 in its last
// nnsp columns, B in rows 1..nnsp and U in rows nnsp+1..n of its first
// columns; dcmp = (penaux, nulaux, singular values, W).
#include <cstdint>

#include "decomp/decomp.h"
#include "frame/blas.h"
#include "frame/jobcode.h"
#include "frame/lapack.h"
#include "frame/layout.h"
#include "frame/machine_eps.h"
#include "frame/offsets.h"
#include "linalg/linalg.h"
#include "tessvar.h"

namespace tessvar_impl {

// The sizes the decomposition needs: at least one observation beyond the
// unpenalized fit, some penalized coefficient, room for the penalty in penmat
// and for the transposed wide block in xmat.
static bool ddcom_sizes_ok(int ldxmat, int ldpen, int n, int nprm, int nnsp, double trtol) {
  return n > 0 && nprm > 0 && nnsp >= 0 && nprm - nnsp > 0 && ldxmat >= n && ldxmat >= nprm &&
         trtol >= 0.0 && n > nnsp && ldpen >= nprm;
}

namespace {

// Rows per block of a product through a buffer of lbuf elements for p
// columns: as many as fit (at least kBlockRows, which the work layouts
// guarantee), so that one large product serves many threads.
int block_rows(int n, int p, int64_t lbuf) {
  const int64_t fit = lbuf / (p > 0 ? p : 1);
  const int64_t nb = fit < n ? fit : n;
  return nb > 1 ? static_cast<int>(nb) : 1;
}

// x = x * b for the n by p matrix x and the p by p matrix b, blocks of rows
// at a time through buf (lbuf elements).
void multiply_rows(Mat x, int n, int p, CMat b, Vec buf, int64_t lbuf) {
  const int nb = block_rows(n, p, lbuf);
  for (int i0 = 1; i0 <= n; i0 += nb) {
    const int rows = n - i0 + 1 < nb ? n - i0 + 1 : nb;
    lapack::gemm('N', rows, p, p, x.ptr(i0, 1), x.ld(), b.data(), b.ld(), buf.ptr(1), nb);
    for (int j = 1; j <= p; ++j) blas::copy(rows, buf.ptr((j - 1) * nb + 1), x.ptr(i0, j));
  }
}

// The scratch the QR routines and the row products of the tall fast
// decomposition share.
int64_t dzdc_fast_rest(int r) {
  return static_cast<int64_t>(lapack::kQrWorkPerColumn > lapack::kBlockRows
                                  ? lapack::kQrWorkPerColumn
                                  : lapack::kBlockRows) *
         r;
}

// Cholesky QR, twice: M'M = R1'R1, Q1 = M inv(R1), Q1'Q1 = R2'R2, so that
// M = Q R with Q = Q1 inv(R2) and R = R2 R1 (into rm; R2 stays in r2m, Q1
// over M).  The second pass restores the orthogonality the first loses in
// proportion to cond(M)^2, so the pair is as accurate as Householder QR
// when cond(M) is far below 1/sqrt(eps); it is used only when the 1-norm
// estimate of cond(R1) is at most 1e5, and M is left unchanged otherwise
// (false).  Its cost is that of two products with M' M and one triangular
// solve, against the two passes of a blocked Householder QR and its Q.
// work: 3r, iwork: r.
bool cholesky_qr2(Mat mat, int m, int r, Mat rm, Mat r2m, Vec work, IVec iwork) {
  constexpr double kMinRcond = 1e-5;
  lapack::syrk_upper_trans(m, r, mat.data(), mat.ld(), rm.data(), r);
  if (lapack::potrf_upper(r, rm.data(), r) != 0) return false;
  const double rcond = lapack::trcon_upper(r, rm.data(), r, work.ptr(1), iwork.ptr(1));
  if (!(rcond >= kMinRcond)) return false;
  lapack::trsm_right_upper(m, r, rm.data(), r, mat.data(), mat.ld());
  lapack::syrk_upper_trans(m, r, mat.data(), mat.ld(), r2m.data(), r);
  if (lapack::potrf_upper(r, r2m.data(), r) != 0) {
    // Not expected at this condition; M is restored from Q1 R1.
    lapack::trmm_right_upper(m, r, rm.data(), r, mat.data(), mat.ld());
    return false;
  }
  for (int j = 1; j <= r; ++j) dset(r - j, 0.0, Vec(rm.ptr(j + 1, j)));
  lapack::trmm_left_upper(r, r, r2m.data(), r, rm.data(), r);
  return true;
}

// dzdc's refusals, before anything is written: 1 scratch shorter than
// r^2 + r + n, 2 a negative or NaN tolerance, 8 nothing to decompose or arrays too
// short for what follows; 0 to go on.
int dzdc_refusal(Mat x, int n, int nprm, int nrng, double trtol, Mat rsv, int lwork, int liwork,
                 int job) {
  if (lwork < dzdc_lwork(n, nrng)) return 1;
  if (!(trtol >= 0.0)) return 2;
  // In 64 bits: the sizes are not yet known to be sensible.
  const int64_t nn = static_cast<int64_t>(nprm) - nrng;
  const int64_t m = n - nn;
  const int64_t ncolsv = m < nrng ? m : nrng;
  if (nrng < 1 || nn < 0 || m < 1 || x.ld() < n || rsv.ld() < nrng ||
      (job != 0 && liwork < ncolsv))
    return 8;
  return 0;
}

// The QR factor of the unpenalized columns X~2 (the last nprm - nrng) into
// their storage and nulaux, and Q' on every penalized column: rows
// 1..nnsp become B, the rest M.
void project_null_space(Mat x, int n, int nprm, int nrng, Vec nulaux) {
  const int nn = nprm - nrng;
  if (nn <= 0) return;
  const Mat x2 = x.sub(1, nrng + 1);
  qr_factor(x2, n, nn, nulaux);
  for (int j = 1; j <= nrng; ++j) apply_qt(x2, n, nn, nulaux, Vec(x.col(j)));
}

}  // namespace

int64_t dcrtz_fast_lwork(int nprm) {
  const int64_t p = nprm;
  return p * p + static_cast<int64_t>(lapack::kBlockRows) * p;
}

// Work of the tall full decomposition: tau, R, its U and V', the SVD's
// scratch, the larger of the QR routines' and the row products' scratch,
// and the second triangle of the Cholesky QR.
int64_t dzdc_fast_lwork(int nrng) {
  const double r = nrng;
  return capped(r + 4.0 * r * r + static_cast<double>(lapack::gesdd_lwork(nrng)) +
                static_cast<double>(dzdc_fast_rest(nrng)));
}
int64_t dzdc_fast_liwork(int nrng) { return lapack::gesdd_liwork(nrng); }

int64_t ddcom_fast_lwork(int n, int nprm, int nnsp) {
  return max64(ddcom_lwork(n, nprm, nnsp),
               max64(dcrtz_fast_lwork(nprm), dzdc_fast_lwork(nprm - nnsp)));
}
int64_t ddcom_fast_liwork(int nprm, int nnsp) {
  return max64(ddcom_liwork(nprm, nnsp), dzdc_fast_liwork(nprm - nnsp));
}

void dsgdc(Mat g, int nprm, int& nnsp, Vec penaux, IVec ipiv, int& info) {
  info = 0;
  const double eps = machine_eps();
  const int p = nprm;
  if (p <= 0) return;

  for (int j = 1; j <= p; ++j) ipiv(j) = 0;
  int r = 0;
  dchdc(g, p, penaux, ipiv, job::kChdcPivot, r);

  // Numerical rank: the last pivot whose square is not negligible next to
  // the first.  With r = 0 (no positive diagonal entry in S) the loop is
  // empty, G(1,1) is never read, and k = 0.
  int k = 0;
  for (int j = 1; j <= r; ++j) {
    const double ratio = g(j, j) / g(1, 1);
    if (ratio * ratio > eps) k = j;
  }
  if (k > p - nnsp) {
    info = 1;
    return;
  }
  if (k < p - nnsp) {
    nnsp = p - k;
    info = -3;
  }
  // S numerically zero: no penalized coefficient and nothing to factor; the
  // caller sees nnsp = nprm.
  if (k == 0) return;

  // L = G(1:k, :)' in the first k columns.  Column j takes row j of G, held
  // in columns j..p of the upper triangle and not yet overwritten (earlier
  // columns wrote only their own entries; the leading zeros of column j
  // replace rows of G consumed by the earlier columns).
  for (int j = 1; j <= k; ++j) {
    for (int i = j + 1; i <= p; ++i) g(i, j) = g(j, i);
    for (int i = 1; i < j; ++i) g(i, j) = 0.0;
  }
  qr_factor(g, p, k, penaux);
}

void dcrtz(Mat x, int n, int nprm, int nrng, Mat penmat, CVec penaux, IVec ipiv, Vec work,
           int& info) {
  info = 0;
  dcpmut(x, n, nprm, ipiv, job::kForward);
  // Without penalized coefficients Q_S is the identity and there is no R2.
  if (nrng <= 0) return;

  // Row i of X~ is diag(R2^-1, I) Q_S' P' x_i: each row is transformed on
  // its own through one nprm-vector.
  for (int i = 1; i <= n; ++i) {
    blas::copy(nprm, x.ptr(i, 1), x.ld(), work.ptr(1), 1);
    apply_qt(penmat, nprm, nrng, penaux, work);
    int tinfo = 0;
    dtrsl(penmat, nrng, work, job::kTrslUpper, tinfo);
    if (tinfo != 0) {
      info = 1;
      return;
    }
    blas::copy(nprm, work.ptr(1), 1, x.ptr(i, 1), x.ld());
  }
}

void dcrtz_fast(Mat x, int n, int nprm, int nrng, Mat penmat, CVec penaux, IVec ipiv, Vec work,
                int lwork, int& info) {
  info = 0;
  if (nrng <= 0) {
    dcpmut(x, n, nprm, ipiv, job::kForward);
    return;
  }
  // The rows as one matrix.  A zero on the diagonal of R2 stops the
  // row-by-row form at its first row, before any row is written back; here
  // before anything is computed.
  for (int j = 1; j <= nrng; ++j) {
    if (penmat(j, j) == 0.0) {
      info = 1;
      return;
    }
  }
  // X~ = X W with W = P Q_S diag(R2^-T, I): the pivoting permutes the rows
  // of the small factor instead of the columns of X, and the triangular
  // solve runs on the p by nrng block of W instead of on every row of X, so
  // that the rows see a single product.
  const int p = nprm;
  const Mat w(work.ptr(1), p);
  for (int j = 1; j <= p; ++j) {
    dset(p, 0.0, Vec(w.col(j)));
    w(j, j) = 1.0;
    apply_q(penmat, p, nrng, penaux, Vec(w.col(j)));
    dprmut(Vec(w.col(j)), p, ipiv, job::kBackward);
  }
  lapack::trsm_right_upper_trans(p, nrng, penmat.data(), penmat.ld(), w.data(), w.ld());
  multiply_rows(x, n, p, w, Vec(work.ptr(p * p + 1)),
                static_cast<int64_t>(lwork) - static_cast<int64_t>(p) * p);
}

void dzdc(Mat x, int n, int nprm, int nrng, double trtol, Vec nulaux, Vec sv, int& nsv,
          Mat rsv, double& dropss, Vec work, int lwork, IVec iwork, int liwork, int job,
          int& info) {
  const double tol = machine_eps() * trtol;
  info = dzdc_refusal(x, n, nprm, nrng, trtol, rsv, lwork, liwork, job);
  if (info != 0) return;
  const int nn = nprm - nrng;
  const int m = n - nn;
  project_null_space(x, n, nprm, nrng, nulaux);

  const Mat mat = x.sub(nn + 1, 1);
  int code = 0;
  if (nrng <= m) {
    // Tall: M (m by nrng) is decomposed where it stands; U overwrites it.
    if (job != 0) {
      dtsvdc(mat, m, nrng, tol, nsv, sv, mat, rsv, dropss, work, lwork, iwork, liwork,
             job::kSvdcLeftRight, code);
      if (code != 0) {
        nsv = code;
        info = 6;
      }
    } else {
      dsvdc(mat, m, nrng, sv, Vec(work.ptr(m + 1)), mat, rsv, work, job::kSvdcLeftRight, code);
      if (code != 0) {
        nsv = code;
        info = 7;
        return;
      }
      nsv = nrng;
      dropss = 0.0;
    }
    return;
  }

  // Wide: decompose M' (nrng by m), which needs nprm rows of storage.
  if (nprm > x.ld()) {
    info = 3;
    return;
  }
  const int rr = nrng;
  for (int j = 1; j <= m; ++j) blas::copy(rr, x.ptr(nn + j, 1), x.ld(), work.ptr((j - 1) * rr + 1), 1);
  for (int j = 1; j <= m; ++j) blas::copy(rr, work.ptr((j - 1) * rr + 1), mat.col(j));
  if (job != 0) {
    dtsvdc(mat, nrng, m, tol, nsv, sv, mat, rsv, dropss, work, lwork, iwork, liwork,
           job::kSvdcLeftRight, code);
    if (code != 0) {
      nsv = code;
      info = 4;
      return;
    }
  } else {
    dsvdc(mat, nrng, m, sv, Vec(work.ptr(rr + 1)), mat, rsv, work, job::kSvdcLeftRight, code);
    if (code != 0) {
      nsv = code;
      info = 5;
      return;
    }
    nsv = m;
    dropss = 0.0;
  }
  // The left singular vectors of M' are the right ones of M and vice versa.
  for (int j = 1; j <= nsv; ++j) blas::swap(rr, mat.col(j), rsv.col(j));
}

void dzdc_fast(Mat x, int n, int nprm, int nrng, double trtol, Vec nulaux, Vec sv, int& nsv,
               Mat rsv, double& dropss, Vec work, int lwork, IVec iwork, int liwork, int job,
               int& info) {
  info = dzdc_refusal(x, n, nprm, nrng, trtol, rsv, lwork, liwork, job);
  if (info != 0) return;
  const int nn = nprm - nrng;
  const int m = n - nn;
  // The truncated and the wide decompositions have one form only.
  if (job != 0 || nrng > m) {
    dzdc(x, n, nprm, nrng, trtol, nulaux, sv, nsv, rsv, dropss, work, lwork, iwork, liwork, job,
         info);
    return;
  }
  project_null_space(x, n, nprm, nrng, nulaux);

  // M = Q R (Q m by r with orthonormal columns), R = U_R S V', so
  // M = (Q U_R) S V': the left vectors written over M, the right ones into
  // rsv.  Q comes from Cholesky QR when M is well conditioned, otherwise
  // from Householder QR.
  const int r = nrng;
  const Mat mat = x.sub(nn + 1, 1);
  Layout lay;
  const Segment tau = lay.next(r), rr = lay.next(static_cast<int64_t>(r) * r),
                ur = lay.next(static_cast<int64_t>(r) * r), vt = lay.next(static_cast<int64_t>(r) * r),
                svd = lay.next(lapack::gesdd_lwork(r)), rest = lay.next(dzdc_fast_rest(r)),
                r2 = lay.next(static_cast<int64_t>(r) * r);
  const Mat rm = segment(work, rr, r), um = segment(work, ur, r), vtm = segment(work, vt, r),
            r2m = segment(work, r2, r);
  const bool cholesky = cholesky_qr2(mat, m, r, rm, r2m, segment(work, svd), iwork);
  if (!cholesky) {
    lapack::geqrf(m, r, mat.data(), mat.ld(), work.ptr(static_cast<int>(tau.start)),
                  work.ptr(static_cast<int>(rest.start)));
    for (int j = 1; j <= r; ++j) {
      blas::copy(j, mat.col(j), rm.col(j));
      dset(r - j, 0.0, Vec(rm.ptr(j + 1, j)));
    }
  }
  const int status = lapack::gesdd(r, rm.data(), r, sv.ptr(1), um.data(), r, vtm.data(), r,
                                   work.ptr(static_cast<int>(svd.start)), iwork.ptr(1));
  if (status != 0) {
    nsv = status;
    info = 7;
    return;
  }
  if (cholesky) {
    // Q = Q1 inv(R2): Q U_R = Q1 (inv(R2) U_R), one product with the rows.
    lapack::trsm_left_upper(r, r, r2m.data(), r, um.data(), r);
  } else {
    lapack::orgqr(m, r, mat.data(), mat.ld(), work.ptr(static_cast<int>(tau.start)),
                  work.ptr(static_cast<int>(rest.start)));
  }
  // The row products may use the rest of the work (R2 is no longer needed).
  multiply_rows(mat, m, r, um, segment(work, rest), lwork - rest.start + 1);
  for (int j = 1; j <= r; ++j)
    for (int i = 1; i <= r; ++i) rsv(i, j) = vtm(j, i);
  nsv = r;
  dropss = 0.0;
}

void ddcom(Mat xmat, Mat penmat, int n, int nprm, int& nnsp, double trtol, int& nsv, Vec sv,
           IVec ipiv, Vec dcmp, int ncmp, double& dropss, Vec work, int lwork, IVec iwork,
           int liwork, int job, int& info, Path path) {
  info = 0;
  if (!ddcom_sizes_ok(xmat.ld(), penmat.ld(), n, nprm, nnsp, trtol)) {
    info = 1;
    return;
  }
  if (ncmp < ddcom_ncmp(nprm, nnsp)) {
    info = 2;
    return;
  }
  // The whole scratch, tall or wide, before anything is written; a raised
  // nnsp after the rank test only lowers it.
  if (lwork < ddcom_lwork(n, nprm, nnsp)) {
    info = 3;
    return;
  }
  if (liwork < ddcom_liwork(nprm, nnsp)) {
    info = 4;
    return;
  }

  int code = 0;
  dsgdc(penmat, nprm, nnsp, dcmp, ipiv, code);
  if (code > 0) {
    info = offset::kDcomPenalty + code;
    return;
  }
  const bool warned = code < 0;
  const int nrng = nprm - nnsp;
  // The rank test may leave no penalized coefficient (S numerically zero) or
  // no residual row: there is nothing to decompose.
  if (nrng <= 0 || n <= nnsp) {
    info = 1;
    return;
  }

  if (path == Path::fast) {
    dcrtz_fast(xmat, n, nprm, nrng, penmat, dcmp, ipiv, work, lwork, code);
  } else {
    dcrtz(xmat, n, nprm, nrng, penmat, dcmp, ipiv, work, code);
  }
  if (code > 0) {
    info = offset::kDcomCoords + code;
    return;
  }

  if (path == Path::fast) {
    dzdc_fast(xmat, n, nprm, nrng, trtol, Vec(dcmp.ptr(nrng + 1)), Vec(dcmp.ptr(nprm + 1)), nsv,
              Mat(dcmp.ptr(nprm + nrng + 1), nrng), dropss, work, lwork, iwork, liwork, job,
              code);
  } else {
    dzdc(xmat, n, nprm, nrng, trtol, Vec(dcmp.ptr(nrng + 1)), Vec(dcmp.ptr(nprm + 1)), nsv,
         Mat(dcmp.ptr(nprm + nrng + 1), nrng), dropss, work, lwork, iwork, liwork, job, code);
  }
  blas::copy(nrng, dcmp.ptr(nprm + 1), sv.ptr(1));
  if (code > 0) {
    info = offset::kDcomSvd + code;
    return;
  }
  if (warned) info = -3;
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dsgdc_(double* penmat, const int32_t* ldpen, const int32_t* nprm,
                       int32_t* nnsp, double* penaux, int32_t* ipiv, int32_t* info) noexcept {
  dsgdc(Mat(penmat, *ldpen), *nprm, *nnsp, Vec(penaux), IVec(ipiv), *info);
}

extern "C" void dcrtz_(double* xmat, const int32_t* ldxmat, const int32_t* n,
                       const int32_t* nprm, const int32_t* nrng, double* penmat,
                       const int32_t* ldpen, const double* penaux, int32_t* ipiv,
                       double* work, int32_t* info) noexcept {
  dcrtz(Mat(xmat, *ldxmat), *n, *nprm, *nrng, Mat(penmat, *ldpen), CVec(penaux), IVec(ipiv),
        Vec(work), *info);
}

extern "C" void dzdc_(double* xmat, const int32_t* ldxmat, const int32_t* n,
                      const int32_t* nprm, const int32_t* nrng, const double* trtol,
                      double* nulaux, double* sv, int32_t* nsv, double* rsv,
                      const int32_t* ldrsv, double* dropss, double* work,
                      const int32_t* lwork, int32_t* iwork, const int32_t* liwork,
                      const int32_t* job, int32_t* info) noexcept {
  const int64_t fast_lwork = max64(dzdc_lwork(*n, *nrng), dzdc_fast_lwork(*nrng));
  if (is_query(*lwork)) {
    *info = 0;
    if (!(*trtol >= 0.0)) {
      *info = 2;
      return;
    }
    if (query_path(*lwork) == Path::fast) {
      answer_query(work, fast_lwork, iwork, dzdc_fast_liwork(*nrng));
    } else {
      answer_query(work, dzdc_lwork(*n, *nrng));
    }
    return;
  }
  // Lengths that hold the fast decomposition's workspace select it.
  if (*lwork >= fast_lwork && *liwork >= dzdc_fast_liwork(*nrng)) {
    dzdc_fast(Mat(xmat, *ldxmat), *n, *nprm, *nrng, *trtol, Vec(nulaux), Vec(sv), *nsv,
              Mat(rsv, *ldrsv), *dropss, Vec(work), *lwork, IVec(iwork), *liwork, *job, *info);
  } else {
    dzdc(Mat(xmat, *ldxmat), *n, *nprm, *nrng, *trtol, Vec(nulaux), Vec(sv), *nsv,
         Mat(rsv, *ldrsv), *dropss, Vec(work), *lwork, IVec(iwork), *liwork, *job, *info);
  }
}

extern "C" void ddcom_(double* xmat, const int32_t* ldxmat, double* penmat, const int32_t* ldpen,
                       const int32_t* n, const int32_t* nprm, int32_t* nnsp,
                       const double* trtol, int32_t* nsv, double* sv, int32_t* ipiv,
                       double* dcmp, const int32_t* ncmp, double* dropss, double* work,
                       const int32_t* lwork, int32_t* iwork, const int32_t* liwork,
                       const int32_t* job, int32_t* info) noexcept {
  if (is_query(*lwork, *liwork)) {
    *info = 0;
    if (!ddcom_sizes_ok(*ldxmat, *ldpen, *n, *nprm, *nnsp, *trtol)) {
      *info = 1;
      return;
    }
    if (query_path(*lwork, *liwork) == Path::fast) {
      answer_query(work, ddcom_fast_lwork(*n, *nprm, *nnsp), iwork,
                   ddcom_fast_liwork(*nprm, *nnsp));
    } else {
      answer_query(work, ddcom_lwork(*n, *nprm, *nnsp), iwork, ddcom_liwork(*nprm, *nnsp));
    }
    return;
  }
  // Lengths that hold the fast path's workspace select it; sizes that fail
  // the checks go to them on the minimal path.
  const bool fast = ddcom_sizes_ok(*ldxmat, *ldpen, *n, *nprm, *nnsp, *trtol) &&
                    *lwork >= ddcom_fast_lwork(*n, *nprm, *nnsp) &&
                    *liwork >= ddcom_fast_liwork(*nprm, *nnsp);
  ddcom(Mat(xmat, *ldxmat), Mat(penmat, *ldpen), *n, *nprm, *nnsp, *trtol, *nsv, Vec(sv),
        IVec(ipiv), Vec(dcmp), *ncmp, *dropss, Vec(work), *lwork, IVec(iwork), *liwork, *job,
        *info, fast ? Path::fast : Path::minimal);
}
