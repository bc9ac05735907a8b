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

#include "frame/blas.h"
#include "frame/machine_eps.h"
#include "frame/view.h"
#include "tessvar.h"

using namespace tessvar_impl;

extern "C" void dsgdc_(double* penmat_raw, const int32_t* ldpen, const int32_t* nprm,
                       int32_t* nnsp, double* penaux, int32_t* ipiv, int32_t* info) noexcept {
  *info = 0;
  const double eps = machine_eps();
  const int p = *nprm;
  if (p <= 0) return;
  Mat g(penmat_raw, *ldpen);

  IVec piv(ipiv);
  for (int j = 1; j <= p; ++j) piv(j) = 0;
  const int32_t pivot = 1;
  int32_t r = 0;
  dchdc_(penmat_raw, ldpen, nprm, penaux, ipiv, &pivot, &r);

  // Numerical rank: the last pivot whose square is not negligible next to
  // the first.  With r = 0 (no positive diagonal entry in S) the loop is
  // empty, G(1,1) is never read, and k = 0.
  int k = 0;
  for (int j = 1; j <= r; ++j) {
    const double ratio = g(j, j) / g(1, 1);
    if (ratio * ratio > eps) k = j;
  }
  if (k > p - *nnsp) {
    *info = 1;
    return;
  }
  if (k < p - *nnsp) {
    *nnsp = p - k;
    *info = -3;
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
  const int32_t nopivot = 0;
  const int32_t kk = k;
  int32_t idummy = 0;
  double ddummy = 0.0;
  dqrdc_(penmat_raw, ldpen, nprm, &kk, penaux, &idummy, &ddummy, &nopivot);
}

extern "C" void dcrtz_(double* xmat_raw, const int32_t* ldxmat, const int32_t* n,
                       const int32_t* nprm, const int32_t* nrng, double* penmat,
                       const int32_t* ldpen, const double* penaux, int32_t* ipiv,
                       double* work, int32_t* info) noexcept {
  *info = 0;
  const int32_t forward = 0;
  dcpmut_(xmat_raw, ldxmat, n, nprm, ipiv, &forward);
  // Without penalized coefficients Q_S is the identity and there is no R2.
  if (*nrng <= 0) return;

  // Row i of X~ is diag(R2^-1, I) Q_S' P' x_i: each row is transformed on
  // its own through one nprm-vector.
  Mat x(xmat_raw, *ldxmat);
  const int32_t qtjob = 1000;
  const int32_t upper = 1;
  for (int i = 1; i <= *n; ++i) {
    blas::copy(*nprm, x.ptr(i, 1), x.ld(), work, 1);
    int32_t qinfo = 0;
    dqrsl_(penmat, ldpen, nprm, nrng, penaux, work, work, work, work, work, work, &qtjob, &qinfo);
    int32_t tinfo = 0;
    dtrsl_(penmat, ldpen, nrng, work, &upper, &tinfo);
    if (tinfo != 0) {
      *info = 1;
      return;
    }
    blas::copy(*nprm, work, 1, x.ptr(i, 1), x.ld());
  }
}

extern "C" void dzdc_(double* xmat_raw, const int32_t* ldxmat, const int32_t* n,
                      const int32_t* nprm, const int32_t* nrng, const double* trtol,
                      double* nulaux, double* sv, int32_t* nsv, double* rsv_raw,
                      const int32_t* ldrsv, double* dropss, double* work_raw,
                      const int32_t* lwork, int32_t* iwork, const int32_t* liwork,
                      const int32_t* job, int32_t* info) noexcept {
  *info = 0;
  const double eps = machine_eps();
  const double tol = eps * *trtol;
  const int64_t r = *nrng;
  if (*lwork < r * r + r + *n) {
    *info = 1;
    return;
  }
  if (*trtol < 0.0) {
    *info = 2;
    return;
  }
  const int32_t nn = *nprm - *nrng;
  const int m = *n - nn;
  const int ncolsv = m < *nrng ? m : *nrng;
  // Nothing to decompose, or arrays too short for what follows: refused
  // before anything is written.
  if (*nrng < 1 || nn < 0 || m < 1 || *ldxmat < *n || *ldrsv < *nrng ||
      (*job != 0 && *liwork < ncolsv)) {
    *info = 8;
    return;
  }

  Mat x(xmat_raw, *ldxmat);
  Mat rsv(rsv_raw, *ldrsv);
  Vec work(work_raw);
  const int32_t nopivot = 0;
  const int32_t qtjob = 1000;
  if (nn > 0) {
    int32_t idummy = 0;
    double ddummy = 0.0;
    dqrdc_(x.ptr(1, *nrng + 1), ldxmat, n, &nn, nulaux, &idummy, &ddummy, &nopivot);
    // Q' on every penalized column: rows 1..nnsp become B, the rest M.
    for (int j = 1; j <= *nrng; ++j) {
      int32_t qinfo = 0;
      double* c = x.col(j);
      dqrsl_(x.ptr(1, *nrng + 1), ldxmat, n, &nn, nulaux, c, c, c, c, c, c, &qtjob, &qinfo);
    }
  }

  const int32_t svjob = 21;
  const int32_t mm = m;
  int32_t code = 0;
  if (*nrng <= m) {
    // Tall: M (m by nrng) is decomposed where it stands; U overwrites it.
    double* mat = x.ptr(nn + 1, 1);
    if (*job != 0) {
      dtsvdc_(mat, ldxmat, &mm, nrng, &tol, nsv, sv, mat, ldxmat, rsv_raw, ldrsv, dropss,
              work_raw, lwork, iwork, liwork, &svjob, &code);
      if (code != 0) {
        *nsv = code;
        *info = 6;
      }
    } else {
      dsvdc_(mat, ldxmat, &mm, nrng, sv, work.ptr(m + 1), mat, ldxmat, rsv_raw, ldrsv,
             work.ptr(1), &svjob, &code);
      if (code != 0) {
        *nsv = code;
        *info = 7;
        return;
      }
      *nsv = *nrng;
      *dropss = 0.0;
    }
    return;
  }

  // Wide: decompose M' (nrng by m), which needs nprm rows of storage.
  if (*nprm > *ldxmat) {
    *info = 3;
    return;
  }
  const int rr = *nrng;
  for (int j = 1; j <= m; ++j) blas::copy(rr, x.ptr(nn + j, 1), x.ld(), work.ptr((j - 1) * rr + 1), 1);
  for (int j = 1; j <= m; ++j) blas::copy(rr, work.ptr((j - 1) * rr + 1), x.ptr(nn + 1, j));
  double* mat = x.ptr(nn + 1, 1);
  if (*job != 0) {
    dtsvdc_(mat, ldxmat, nrng, &mm, &tol, nsv, sv, mat, ldxmat, rsv_raw, ldrsv, dropss, work_raw,
            lwork, iwork, liwork, &svjob, &code);
    if (code != 0) {
      *nsv = code;
      *info = 4;
      return;
    }
  } else {
    dsvdc_(mat, ldxmat, nrng, &mm, sv, work.ptr(rr + 1), mat, ldxmat, rsv_raw, ldrsv,
           work.ptr(1), &svjob, &code);
    if (code != 0) {
      *nsv = code;
      *info = 5;
      return;
    }
    *nsv = m;
    *dropss = 0.0;
  }
  // The left singular vectors of M' are the right ones of M and vice versa.
  for (int j = 1; j <= *nsv; ++j) blas::swap(rr, x.ptr(nn + 1, j), rsv.col(j));
}

extern "C" void ddcom_(double* xmat, const int32_t* ldxmat, double* penmat, const int32_t* ldpen,
                       const int32_t* n, const int32_t* nprm, int32_t* nnsp,
                       const double* trtol, int32_t* nsv, double* sv, int32_t* ipiv,
                       double* dcmp_raw, const int32_t* ncmp, double* dropss, double* work,
                       const int32_t* lwork, int32_t* iwork, const int32_t* liwork,
                       const int32_t* job, int32_t* info) noexcept {
  *info = 0;
  int32_t nrng = *nprm - *nnsp;
  // At least one observation beyond the unpenalized fit, and room for the
  // penalty in penmat.
  if (*n <= 0 || *nprm <= 0 || *nnsp < 0 || nrng <= 0 || *ldxmat < *n || *ldxmat < *nprm ||
      *trtol < 0.0 || *n <= *nnsp || *ldpen < *nprm) {
    *info = 1;
    return;
  }
  const int64_t r = nrng;
  if (*ncmp < r * r + 2 * static_cast<int64_t>(*nprm) - *nnsp) {
    *info = 2;
    return;
  }
  if (*lwork < r * (*n - *nnsp) + r + *n) {
    *info = 3;
    return;
  }
  if (*liwork < nrng) {
    *info = 4;
    return;
  }

  Vec dcmp(dcmp_raw);
  int32_t code = 0;
  dsgdc_(penmat, ldpen, nprm, nnsp, dcmp.ptr(1), ipiv, &code);
  if (code > 0) {
    *info = 10 + code;
    return;
  }
  const bool warned = code < 0;
  nrng = *nprm - *nnsp;
  // The rank test may leave no penalized coefficient (S numerically zero) or
  // no residual row: there is nothing to decompose.
  if (nrng <= 0 || *n <= *nnsp) {
    *info = 1;
    return;
  }

  dcrtz_(xmat, ldxmat, n, nprm, &nrng, penmat, ldpen, dcmp.ptr(1), ipiv, work, &code);
  if (code > 0) {
    *info = 20 + code;
    return;
  }

  dzdc_(xmat, ldxmat, n, nprm, &nrng, trtol, dcmp.ptr(nrng + 1), dcmp.ptr(*nprm + 1), nsv,
        dcmp.ptr(*nprm + nrng + 1), &nrng, dropss, work, lwork, iwork, liwork, job, &code);
  blas::copy(nrng, dcmp.ptr(*nprm + 1), sv);
  if (code > 0) {
    *info = 30 + code;
    return;
  }
  if (warned) *info = -3;
}
