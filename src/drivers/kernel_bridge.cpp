// TEMPORARY: forwarders from the kernel signatures of the frame, basis,
// dense decompositions and criterion stages to their exported routines,
// until those folders provide their own kernels.  Removed when they land.
#include <cstdint>

#include "basis/basis.h"
#include "linalg/linalg.h"
#include "select/select.h"
#include "tessvar.h"

namespace tessvar_impl {

#ifndef TESSVAR_HAVE_SELECT_KERNELS
void publish_gcvcom(const CriterionRecord&) {}
int64_t dgcv1_lwork(int nrow, int ntot, int nnsp) {
  const int64_t a = static_cast<int64_t>(ntot) + nnsp;
  const int64_t b = 2 * static_cast<int64_t>(nrow) - nnsp;
  return a > b ? a : b;
}
int64_t dgcv_lwork(int ntot, int nprm, int nnsp) {
  return static_cast<int64_t>(ntot) + nprm - nnsp;
}
void dgcv1(CMat kdec, Vec resp, int nrow, int ntot, Mat tq, int nnsp, CVec qraux, CVec sv,
           Vec hatd, Vec lnlim, double repss, int ngrid, Vec dres, Vec coefs, Mat gtab,
           Mat xtab, Vec work, int lwork, int job, CriterionRecord&, int& info) {
  int ldk = kdec.ld(), ldt = tq.ld(), ldg = gtab.ld();
  dgcv1_(kdec.data(), &ldk, resp.ptr(1), &nrow, &ntot, tq.data(), &ldt, &nnsp, qraux.ptr(1),
         sv.ptr(1), hatd.ptr(1), lnlim.ptr(1), &repss, &ngrid, dres.ptr(1), coefs.ptr(1),
         gtab.data(), &ldg, xtab.data(), work.ptr(1), &lwork, &job, &info);
}
void dgcv(Mat xdec, Vec resp, Mat sdec, int ntot, int nprm, int nnsp, IVec ipiv, CVec dcmp,
          int ncmp, Vec hatd, Vec lnlim, int ngrid, Vec dres, Vec coefs, Mat gtab, Mat xtab,
          Vec work, int lwork, int job, CriterionRecord&, int& info) {
  int ldx = xdec.ld(), lds = sdec.ld(), ldg = gtab.ld();
  dgcv_(xdec.data(), &ldx, resp.ptr(1), sdec.data(), &lds, &ntot, &nprm, &nnsp, ipiv.ptr(1),
        dcmp.ptr(1), &ncmp, hatd.ptr(1), lnlim.ptr(1), &ngrid, dres.ptr(1), coefs.ptr(1),
        gtab.data(), &ldg, xtab.data(), work.ptr(1), &lwork, &job, &info);
}
#endif

}  // namespace tessvar_impl
