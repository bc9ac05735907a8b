// The criterion stage of a fit: from a problem in diagonal form, transform
// the response, choose rho = N*lambda by GCV, optionally compute the true
// loss, recover the coefficients, overwrite the response with the fitted
// values and optionally compute the hat diagonal.
//
// The order of the last stages matters: the loss needs z before the
// coefficient routine scales it in place, the fitted values need the scaled
// z and overwrite the response, and the loss reads the true values from
// hatd before the hat diagonal replaces them.
#include <cmath>
#include <cstdint>

#include "frame/jobcode.h"
#include "frame/view.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

constexpr int32_t kSearchOffset = 10;
constexpr int32_t kCoefOffset = 20;

struct StageJob {
  bool loss;      // hundreds digit and above: true loss by dpmse
  int32_t limit;  // tens digit: the caller's search interval
  bool hat;       // units digit: hat diagonal by ddiag
};

StageJob decode(int32_t job) {
  StageJob j;
  j.loss = job_at_least(job, 2);
  j.limit = job_on(job, 1) ? 1 : 0;
  j.hat = job_on(job, 0);
  return j;
}

// Number of usable singular values: the largest i in 1..len with s_i^2
// positive (zero and NaN do not count), 0 if none.
int usable_sv(const double* sv, int len) {
  CVec s(sv);
  for (int i = len; i >= 1; --i) {
    if (s(i) * s(i) > 0.0) return i;
  }
  return 0;
}

// The diagonal form both criterion stages hand to the diagnostics: the
// compact QR form of the null-space matrix (nrow rows, nnsp columns), U with
// its leading dimension, and the q usable singular values.
struct DiagonalForm {
  double* tq;
  const int32_t* ldtq;
  const int32_t* nrow;
  const int32_t* nnsp;
  const double* qraux;
  const double* umat;
  const int32_t* ldu;
  const double* sv;
  int32_t nsv;
};

// The search on the transformed response in resp (z in resp(k+1..k+q)),
// then the optional true loss, which needs z before the coefficient stage
// scales it.  Fills the tables, dres(1) and dres(3..4).  Returns false with
// the stage's error in info; otherwise rho and the search warning (0, -1, -2).
bool choose_lambda(const DiagonalForm& f, const int32_t* ntot, double r0, double rinf,
                   const StageJob& jb, double* resp, double* hatd, double* lnlim,
                   const int32_t* ngrid, double* gtab, const int32_t* ldgtab, double* xtab,
                   double* dres, double* work, double* rho, int32_t* warning, int32_t* info) {
  Vec y(resp), dr(dres);
  const double* zt = y.ptr(*f.nnsp + 1);
  dvlop_(zt, f.sv, ntot, f.nnsp, &f.nsv, &r0, &rinf, lnlim, ngrid, rho, gtab, ldgtab, xtab,
         dr.ptr(3), &jb.limit, info);
  if (*info > 0) {
    *info += kSearchOffset;
    return false;
  }
  dr(1) = *rho / static_cast<double>(*ntot);
  *warning = *info;
  if (jb.loss) {
    dpmse_(f.tq, f.ldtq, f.nrow, ntot, f.nnsp, f.qraux, f.sv, &f.nsv, f.umat, f.ldu, resp, zt,
           ngrid, hatd, gtab, ldgtab, xtab, work);
  }
  return true;
}

// After the coefficient stage has scaled z: the fitted values over resp,
// then the optional hat diagonal, which replaces the true values in hatd.
void fitted_and_hat(const DiagonalForm& f, double rho, const StageJob& jb, double* resp,
                    double* hatd, double* work) {
  Vec y(resp);
  dpdcr_(f.tq, f.ldtq, f.nrow, f.nnsp, f.qraux, f.sv, &f.nsv, f.umat, f.ldu, &rho, resp,
         y.ptr(*f.nnsp + 1), resp, work);
  if (jb.hat) ddiag_(f.tq, f.ldtq, f.nrow, f.nnsp, f.qraux, f.sv, &f.nsv, f.umat, f.ldu, &rho, hatd, work);
}

}  // namespace
}  // namespace tessvar_impl

extern "C" void dgcv1_(const double* kdec, const int32_t* ldkdec, double* resp,
                       const int32_t* nrow, const int32_t* ntot, double* tq, const int32_t* ldtq,
                       const int32_t* nnsp, const double* qraux, const double* sv, double* hatd,
                       double* lnlim, const double* repss, const int32_t* ngrid, double* dres,
                       double* coefs, double* gtab, const int32_t* ldgtab, double* xtab,
                       double* work, const int32_t* lwork, const int32_t* job,
                       int32_t* info) noexcept {
  using namespace tessvar_impl;
  *info = 0;
  const StageJob jb = decode(*job);
  const int n = *nrow;
  const int bign = *ntot;
  const int k = *nnsp;
  if (n <= 0 || k <= 0 || n - k <= 0) {
    *info = 1;
    return;
  }
  const int m = n - k;
  if (*ngrid < 0 || *ngrid > *ldgtab) {
    *info = 2;
    return;
  }
  // Scratch: N + k entries, and the n + q that the fitted values and the hat
  // diagonal use (the larger when replicates are few and q exceeds k).
  const int q = usable_sv(sv, m);
  const int64_t lw = *lwork;
  if (lw < static_cast<int64_t>(bign) + k || lw < static_cast<int64_t>(n) + q) {
    *info = 3;
    return;
  }
  Vec lim(lnlim);
  if (jb.limit != 0 && lim(1) > lim(2)) {
    *info = 4;
    return;
  }

  CMat kd(kdec, *ldkdec);
  const double* umat = kd.ptr(k + 1, k + 1);
  const double* bmat = kd.ptr(1, k + 1);
  const int32_t m32 = m;
  const DiagonalForm form{tq, ldtq, nrow, nnsp, qraux, umat, ldkdec, sv, q};
  Vec y(resp), dr(dres);

  // resp becomes Q'y, with z in resp(k+1..k+q).
  double rinf = 0.0, r0 = 0.0;
  drsap_(tq, ldtq, nrow, nnsp, qraux, umat, ldkdec, &m32, &form.nsv, resp, &rinf, &r0, work);
  // Replicated points add their pure-error sum of squares to both.
  r0 = r0 + *repss;
  rinf = rinf + *repss;

  double rho = 0.0;
  int32_t warning = 0;
  if (!choose_lambda(form, ntot, r0, rinf, jb, resp, hatd, lnlim, ngrid, gtab, ldgtab, xtab, dres,
                     work, &rho, &warning, info)) {
    return;
  }
  dcfcr1_(tq, ldtq, nnsp, qraux, umat, ldkdec, bmat, ldkdec, nrow, sv, &form.nsv, &rho, resp,
          y.ptr(k + 1), coefs, dr.ptr(2), work, info);
  if (*info > 0) {
    *info += kCoefOffset;
    return;
  }
  fitted_and_hat(form, rho, jb, resp, hatd, work);
  *info = warning;
}

extern "C" void dgcv_(double* xdec, const int32_t* ldxdec, double* resp, double* sdec,
                      const int32_t* ldsdec, const int32_t* ntot, const int32_t* nprm,
                      const int32_t* nnsp, int32_t* ipiv, const double* dcmp,
                      const int32_t* ncmp, double* hatd, double* lnlim, const int32_t* ngrid,
                      double* dres, double* coefs, double* gtab, const int32_t* ldgtab,
                      double* xtab, double* work, const int32_t* lwork, const int32_t* job,
                      int32_t* info) noexcept {
  using namespace tessvar_impl;
  *info = 0;
  const StageJob jb = decode(*job);
  const int bign = *ntot;
  const int p = *nprm;
  const int k = *nnsp;
  if (bign <= 0 || p <= 0 || k < 0 || p - k <= 0) {
    *info = 1;
    return;
  }
  const int r = p - k;
  if (*ngrid < 0 || *ngrid > *ldgtab) {
    *info = 2;
    return;
  }
  if (*ncmp < static_cast<int64_t>(r) * r + 2 * static_cast<int64_t>(p) - k) {
    *info = 3;
    return;
  }
  if (*lwork < static_cast<int64_t>(bign) + r) {
    *info = 4;
    return;
  }
  Vec lim(lnlim);
  if (jb.limit != 0 && lim(1) > lim(2)) {
    *info = 5;
    return;
  }

  // Layout of the decomposition: xdec columns 1..r hold B (rows 1..k) over
  // U (rows k+1..N), columns r+1..p the QR form of the null-space part;
  // dcmp holds the two auxiliary vectors, the singular values and W.
  Mat xd(xdec, *ldxdec);
  CVec dc(dcmp);
  double* tq = xd.ptr(1, r + 1);
  const double* umat = xd.ptr(k + 1, 1);
  const double* bmat = xd.ptr(1, 1);
  const double* sqraux = dc.ptr(1);
  const double* qraux = dc.ptr(r + 1);
  const double* sv = dc.ptr(p + 1);
  const double* wmat = dc.ptr(p + r + 1);
  const int nres = bign - k;
  const int q = usable_sv(sv, nres < r ? nres : r);
  const int32_t r32 = r;
  const int32_t nres32 = nres;
  const DiagonalForm form{tq, ldxdec, ntot, nnsp, qraux, umat, ldxdec, sv, q};
  Vec y(resp), dr(dres);

  double rinf = 0.0, r0 = 0.0;
  drsap_(tq, ldxdec, ntot, nnsp, qraux, umat, ldxdec, &nres32, &form.nsv, resp, &rinf, &r0, work);

  // There is no replicate term in the semi-norm model.
  double rho = 0.0;
  int32_t warning = 0;
  if (!choose_lambda(form, ntot, r0, rinf, jb, resp, hatd, lnlim, ngrid, gtab, ldgtab, xtab, dres,
                     work, &rho, &warning, info)) {
    return;
  }
  dcfcr_(tq, ldxdec, nnsp, sdec, ldsdec, nprm, &r32, sqraux, ipiv, bmat, ldxdec, sv, &form.nsv,
         wmat, &r32, &rho, resp, y.ptr(k + 1), coefs, dr.ptr(2), work, info);
  if (*info > 0) {
    *info += kCoefOffset;
    return;
  }
  fitted_and_hat(form, rho, jb, resp, hatd, work);
  *info = warning;
}
