// Evaluation of a fitted thin plate spline at new points:
//   f(x) = T(x) a + (covariates at x) b + sum_i c_i E(||x - x_i||).
#include <cstdint>

#include "frame/blas.h"
#include "frame/view.h"
#include "tessvar.h"

using namespace tessvar_impl;

extern "C" void dpred_(const double* ppts, const int32_t* ldppts, const int32_t* npred,
                       const int32_t* d, const int32_t* order, const double* pts,
                       const int32_t* ldpts, const int32_t* npts, const double* pcov,
                       const int32_t* ldpcov, const int32_t* ncov, const int32_t* nextra,
                       const double* coefs_raw, const int32_t* ncoef, double* pred,
                       double* work_raw, const int32_t* lwork, int32_t* iwork,
                       int32_t* info) noexcept {
  const int32_t nmono = mkpoly_(order, d);
  if (*npts <= 0 || nmono <= 0 || *order <= 0 || *d <= 0 || 2 * *order - *d <= 0) {
    *info = 1;
    return;
  }
  const int ncv = *ncov + *nextra;
  if (*ncoef != *npts + nmono + ncv) {
    *info = 2;
    return;
  }
  const int np = *npred;
  if (static_cast<int64_t>(*lwork) < (static_cast<int64_t>(*npts) + nmono) * np) {
    *info = 3;
    return;
  }

  // work: T of the prediction points (npred by M), then K against the design
  // points (npred by npts), both with leading dimension npred.
  const int ld = np > 0 ? np : 1;
  Vec work(work_raw);
  double* tmat = work.ptr(1);
  double* kmat = work.ptr(np * nmono + 1);
  CVec coefs(coefs_raw);

  const double dummy_cov = 0.0;
  const int32_t ld_dummy = 1;
  const int32_t no_cov = 0;
  int32_t m_out = 0;
  dmaket_(order, npred, d, ppts, ldppts, &dummy_cov, &ld_dummy, &no_cov, &m_out, tmat, &ld, iwork,
          info);
  if (*info != 0) {
    *info = 4;
    return;
  }
  dmakek_(order, npred, d, ppts, ldppts, npts, pts, ldpts, kmat, &ld);

  blas::gemv('N', np, nmono, 1.0, tmat, ld, coefs.ptr(1), 0.0, pred);
  if (ncv > 0) blas::gemv('N', np, ncv, 1.0, pcov, *ldpcov, coefs.ptr(nmono + 1), 1.0, pred);
  blas::gemv('N', np, *npts, 1.0, kmat, ld, coefs.ptr(nmono + ncv + 1), 1.0, pred);
}
