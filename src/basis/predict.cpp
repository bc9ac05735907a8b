// Evaluation of a fitted thin plate spline at new points:
//   f(x) = T(x) a + (covariates at x) b + sum_i c_i E(||x - x_i||).
#include <cstdint>

#include "basis/basis.h"
#include "frame/layout.h"
#include "tessvar.h"

namespace tessvar_impl {

void dpred(CMat ppts, int npred, int d, int order, CMat pts, int npts, CMat pcov, int ncov,
           int nextra, CVec coefs, Vec pred, Vec work, IVec iwork, int& info) {
  const int nmono = mkpoly(order, d);
  const int ncv = ncov + nextra;

  // work: T of the prediction points (npred by M), then K against the design
  // points (npred by npts), both with leading dimension npred.
  Layout layout;
  const Segment tseg = layout.next(static_cast<int64_t>(npred) * nmono);
  const Segment kseg = layout.next(static_cast<int64_t>(npred) * npts);
  const int ld = npred > 0 ? npred : 1;
  const Mat tmat(work.ptr(static_cast<int>(tseg.start)), ld);
  const Mat kmat(work.ptr(static_cast<int>(kseg.start)), ld);

  // The monomial columns only: no covariates, a dummy in their place.
  const double no_cov = 0.0;
  int m_out = 0;
  dmaket(order, npred, d, ppts, CMat(&no_cov, 1), 0, m_out, tmat, iwork, info);
  if (info != 0) {
    info = 4;
    return;
  }
  dmakek(order, npred, d, ppts, npts, pts, kmat);

  blas::gemv('N', npred, nmono, 1.0, tmat.data(), ld, coefs.ptr(1), 0.0, pred.ptr(1));
  if (ncv > 0)
    blas::gemv('N', npred, ncv, 1.0, pcov.data(), pcov.ld(), coefs.ptr(nmono + 1), 1.0,
               pred.ptr(1));
  blas::gemv('N', npred, npts, 1.0, kmat.data(), ld, coefs.ptr(nmono + ncv + 1), 1.0,
             pred.ptr(1));
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dpred_(const double* ppts, const int32_t* ldppts, const int32_t* npred,
                       const int32_t* d, const int32_t* order, const double* pts,
                       const int32_t* ldpts, const int32_t* npts, const double* pcov,
                       const int32_t* ldpcov, const int32_t* ncov, const int32_t* nextra,
                       const double* coefs, const int32_t* ncoef, double* pred, double* work,
                       const int32_t* lwork, int32_t* iwork, int32_t* info) noexcept {
  // Checks on the sizes, each of them code 1; nothing is written before they
  // all pass (info is not cleared on entry).
  const int np = *npred;
  const int64_t ncv = static_cast<int64_t>(*ncov) + *nextra;
  if (np < 0 || *d <= 0 || !valid_order(*order, *d) || *ldppts < (np > 1 ? np : 1) ||
      *ldpts < (*npts > 1 ? *npts : 1) || *npts <= 0 ||
      (ncv > 0 && *ldpcov < (np > 1 ? np : 1)) || *ncov < 0 || *nextra < 0) {
    *info = 1;
    return;
  }
  const int nmono = mkpoly(*order, *d);
  if (*ncoef != static_cast<int64_t>(*npts) + nmono + ncv) {
    *info = 2;
    return;
  }
  const int64_t need = dpred_lwork(np, *npts, nmono);
  if (is_query(*lwork)) {
    answer_query(work, need);
    *info = 0;
    return;
  }
  if (*lwork < need) {
    *info = 3;
    return;
  }
  // No prediction points: nothing to compute or write.
  if (np == 0) {
    *info = 0;
    return;
  }
  dpred(CMat(ppts, *ldppts), np, *d, *order, CMat(pts, *ldpts), *npts, CMat(pcov, *ldpcov),
        *ncov, *nextra, CVec(coefs), Vec(pred), Vec(work), IVec(iwork), *info);
}
