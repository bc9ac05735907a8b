// General semi-norm smoothing model: beta minimizes
//   ||y - X beta||^2 + n lambda beta'S beta
// with lambda chosen by GCV.  The driver checks sizes, splits the work arrays
// and chains the decomposition (ddcom_) and the criterion stage (dgcv_); its
// own result is the truncation ratio n lambda / (n lambda + dropss).
#include <cstdint>

#include "frame/view.h"
#include "tessvar.h"

using namespace tessvar_impl;

extern "C" void dsnsm_(double* xmat, const int32_t* ldxmat, double* resp, double* penmat,
                       const int32_t* ldpen, const int32_t* n, const int32_t* nprm, int32_t* nnsp,
                       double* hatd, const double* trtol, double* lnlim, const int32_t* ngrid,
                       double* dres_raw, int32_t* ires_raw, double* coefs, double* sv,
                       double* gtab, const int32_t* ldgtab, double* xtab, int32_t* iwork,
                       const int32_t* liwork, double* work_raw, const int32_t* lwork,
                       const int32_t* job, int32_t* info) noexcept {
  *info = 0;
  IVec ires(ires_raw);
  Vec dres(dres_raw);
  ires(2) = *nprm;
  const int32_t nrng = *nprm - *nnsp;
  if (*n <= 0 || *nprm <= 0 || *nnsp < 0 || nrng <= 0) {
    *info = 1;
    return;
  }
  const int64_t r = nrng;
  // Segments: dcmp (ncmp), then the scratch of both stages.
  const int64_t ncmp64 = r * r + 2 * static_cast<int64_t>(*nprm) - *nnsp;
  if (*lwork < ncmp64 + (static_cast<int64_t>(*n) - *nnsp) * r + r + *n) {
    *info = 2;
    return;
  }
  if (*liwork < r + *nprm) {
    *info = 3;
    return;
  }
  if (*ngrid < 0 || *ngrid > *ldgtab || *trtol < 0.0) {
    *info = 4;
    return;
  }
  const int32_t ncmp = static_cast<int32_t>(ncmp64);
  const int32_t trunc = *job / 1000;
  const int32_t gjob = *job % 1000;
  Vec work(work_raw);
  IVec iw(iwork);  // ipiv in 1..nprm, then the pivots of the truncated SVD
  const int32_t lscratch = *lwork - ncmp;

  // The decomposition leaves dropss in dres(5) until the ratio is formed.
  int32_t nsv = 0;
  int32_t code = 0;
  ddcom_(xmat, ldxmat, penmat, ldpen, n, nprm, nnsp, trtol, &nsv, sv, iwork, work.ptr(1), &ncmp,
         dres.ptr(5), work.ptr(ncmp + 1), &lscratch, iw.ptr(*nprm + 1), &nrng, &trunc, &code);
  ires(1) = nsv;
  ires(3) = *nnsp;
  if (code > 0) {
    *info = 100 + code;
    return;
  }
  const bool rank_warning = code < 0;

  dgcv_(xmat, ldxmat, resp, penmat, ldpen, n, nprm, nnsp, iwork, work.ptr(1), &ncmp, hatd, lnlim,
        ngrid, dres_raw, coefs, gtab, ldgtab, xtab, work.ptr(ncmp + 1), &lscratch, &gjob, &code);
  if (code > 0) {
    *info = 200 + code;
    return;
  }
  // Formed in this order: dropss / n, then / lambda.
  dres(5) = 1.0 / (1.0 + (dres(5) / *n) / dres(1));
  *info = rank_warning ? -3 : code;
}
