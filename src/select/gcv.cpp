// The criterion stage of a fit: from a problem in diagonal form, transform
// the response, choose rho = N*lambda by GCV (or REML, ML), optionally compute the true
// loss, recover the coefficients, overwrite the response with the fitted
// values and optionally compute the hat diagonal.
//
// The order of the last stages matters: the loss needs z before the
// coefficient routine scales it in place, the fitted values need the scaled
// z and overwrite the response, and the loss reads the true values from
// hatd before the hat diagonal replaces them.
#include <cmath>
#include <cstdint>

#include "frame/layout.h"
#include "frame/machine_eps.h"
#include "select/scale.h"
#include "select/select.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

struct StageJob {
  bool loss;  // hundreds digit and above: true loss by dpmse
  int limit;  // tens digit: the caller's search interval
  bool hat;   // units digit: hat diagonal by ddiag
  Path path;  // the hat diagonal row by row, or summed over columns
  Method method;  // the criterion that chooses rho
};

StageJob decode(int job, Path path, Method method) {
  StageJob j;
  j.path = path;
  j.method = method;
  j.loss = job_at_least(job, 2);
  j.limit = job_on(job, 1) ? 1 : 0;
  j.hat = job_on(job, 0);
  return j;
}

// Number of usable singular values: the largest i in 1..len with s_i^2
// positive (zero and NaN do not count), 0 if none.
int usable_sv(CVec sv, int len) {
  for (int i = len; i >= 1; --i) {
    if (sv(i) * sv(i) > 0.0) return i;
  }
  return 0;
}

// Number of identified singular values of a design of nrow by len: those
// above max(nrow, len) eps s_1, the accuracy of an SVD of the reduced design.
// A smaller one is zero to rounding: its direction is not seen by the data
// (a design of lower rank than its columns), and counted as zero it gets
// the coefficient 0 that the penalty gives it, where its rounding-level
// value would set the search interval 30 decades below the data and let the
// penalty grow without bound.
int identified_sv(CVec sv, int len, int nrow) {
  const int q = usable_sv(sv, len);
  if (q == 0) return 0;
  const double tol = static_cast<double>(nrow > len ? nrow : len) * machine_eps() * sv(1);
  // Only positive values are dropped: a negative one is not a singular
  // value, and the search refuses it.
  int j = q;
  while (j >= 1 && sv(j) > 0.0 && sv(j) <= tol) --j;
  return j;
}

// The diagonal form both criterion stages hand to the diagnostics: the
// compact QR form of the null-space matrix (nrow rows, nnsp columns), U, and
// the q usable singular values.
struct DiagonalForm {
  Mat tq;
  int nrow;
  int nnsp;
  CVec qraux;
  CMat umat;
  CVec sv;
  int nsv;
};

// The search on the transformed response in resp (z in resp(k+1..k+q)),
// then the optional true loss, which needs z before the coefficient stage
// scales it.  Fills the tables, dres(1) and dres(3..4).  Returns false with
// the stage's error in info; otherwise rho and the search warning (0, -1, -2).
bool choose_lambda(const DiagonalForm& f, int ntot, double r0, double rinf, const StageJob& jb,
                   const NullCoupling* coupling, Vec resp, Vec hatd, Vec lnlim, int ngrid,
                   Mat gtab, Mat xtab, Vec dres, Vec work, CriterionRecord& rec, double& rho,
                   int& warning, int& info) {
  const CVec zt(resp.ptr(f.nnsp + 1));
  dvlop(zt, f.sv, ntot, f.nnsp, f.nsv, r0, rinf, lnlim, ngrid, rho, gtab, xtab,
        Vec(dres.ptr(3)), jb.limit, rec, info, jb.method, coupling);
  if (info > 0) {
    info += offset::kGcvSearch;
    return false;
  }
  dres(1) = rho / static_cast<double>(ntot);
  warning = info;
  if (jb.loss) {
    dpmse(f.tq, f.nrow, ntot, f.nnsp, f.qraux, f.sv, f.nsv, f.umat, resp, zt, ngrid, hatd, gtab,
          xtab, work);
  }
  return true;
}

// After the coefficient stage has scaled z: the fitted values over resp,
// then the optional hat diagonal, which replaces the true values in hatd.
void fitted_and_hat(const DiagonalForm& f, double rho, const StageJob& jb, Vec resp, Vec hatd,
                    Vec work) {
  dpdcr(f.tq, f.nrow, f.nnsp, f.qraux, f.sv, f.nsv, f.umat, resp, CVec(resp.ptr(f.nnsp + 1)),
        resp, work);
  if (!jb.hat) return;
  if (jb.path == Path::fast) {
    ddiag_columns(f.tq, f.nrow, f.nnsp, f.qraux, f.sv, f.nsv, f.umat, rho, hatd, work);
  } else {
    ddiag(f.tq, f.nrow, f.nnsp, f.qraux, f.sv, f.nsv, f.umat, rho, hatd, work);
  }
}

// A criterion stage after its checks, on scaled responses: resp becomes
// Q'y with z in resp(k+1..k+q), the fixed residual (the pure error of
// replicates, or what the rows of a compression cannot change) joins R0
// and Rinf, then the search, the coefficients (coef_step(rho, info), the
// thin plate or the semi-norm recovery), the fitted values and the hat
// diagonal.  ML's coupling (make_coupling(work), called once z is formed)
// lives at the start of work during the search only.
template <class MakeCoupling, class CoefStep>
void run_stage(const DiagonalForm& form, int ntot, double repss, const StageJob& jb, Vec resp,
               Vec hatd, Vec lnlim, int ngrid, Vec dres, Vec coefs, int ncoef, Mat gtab,
               Mat xtab, Vec work, CriterionRecord& rec, FitScale& scale,
               MakeCoupling make_coupling, CoefStep coef_step, int& info) {
  const int n = form.nrow, k = form.nnsp;
  double rinf = 0.0, r0 = 0.0;
  drsap(form.tq, n, k, form.qraux, form.umat, n - k, form.nsv, resp, rinf, r0, work);
  r0 = r0 + repss;
  rinf = rinf + repss;

  double rho = 0.0;
  int warning = 0;
  const bool ml = jb.method == Method::ml;
  const NullCoupling coupling = ml ? make_coupling(work) : NullCoupling::none();
  if (!choose_lambda(form, ntot, r0, rinf, jb, ml ? &coupling : nullptr,
                     resp, hatd, lnlim, ngrid, gtab, xtab, dres, work, rec, rho, warning,
                     info)) {
    return;
  }
  scale.searched(gtab, ngrid, xtab, dres);
  scale.coefficients(coefs, ncoef);
  coef_step(rho, info);
  if (info > 0) {
    info += offset::kGcvCoefs;
    return;
  }
  fitted_and_hat(form, rho, jb, resp, hatd, work);
  if (jb.hat) scale.hat_written();
  info = warning;
}

}  // namespace

// dgcv1: N + k (the check of the stage), and n + q for the fitted values and
// the hat diagonal, q at most m = n - k.  The other uses (the transformed
// response, the loss: q; the coefficients: max(m, k)) lie within these.
// ML's coupling (coupling_lwork) is there during the search only.
int64_t dgcv1_lwork(int nrow, int ntot, int nnsp, Method method) {
  const int64_t base =
      max64(static_cast<int64_t>(ntot) + nnsp, 2 * static_cast<int64_t>(nrow) - nnsp);
  return method == Method::ml ? max64(base, coupling_lwork(nnsp, nrow - nnsp, 0)) : base;
}

// dgcv: N + r, r = p - k, which covers N + q for the fitted values and the
// hat diagonal (q at most r) and k for the coefficients; ML's coupling as
// for dgcv1, q at most r.
int64_t dgcv_lwork(int ntot, int nprm, int nnsp, Method method) {
  const int64_t base = static_cast<int64_t>(ntot) + nprm - nnsp;
  return method == Method::ml ? max64(base, coupling_lwork(nnsp, nprm - nnsp, nprm)) : base;
}

void dgcv1(CMat kdec, Vec resp, int nrow, int ntot, Mat tq, int nnsp, CVec qraux, CVec sv,
           Vec hatd, Vec lnlim, double repss, int ngrid, Vec dres, Vec coefs, Mat gtab,
           Mat xtab, Vec work, int lwork, int job, CriterionRecord& rec, int& info, Path path,
           Method method) {
  info = 0;
  const StageJob jb = decode(job, path, method);
  const int n = nrow;
  const int k = nnsp;
  if (n <= 0 || k <= 0 || n - k <= 0) {
    info = 1;
    return;
  }
  const int m = n - k;
  if (ngrid < 0 || ngrid > gtab.ld()) {
    info = 2;
    return;
  }
  if (is_query(lwork)) {
    answer_query(work.ptr(1), dgcv1_lwork(nrow, ntot, nnsp, method));
    return;
  }
  // Scratch: N + k entries, and the n + q that the fitted values and the hat
  // diagonal use (the larger when replicates are few and q exceeds k), and
  // ML's coupling.
  const int q = usable_sv(sv, m);
  const int64_t lw = lwork;
  if (lw < static_cast<int64_t>(ntot) + k || lw < static_cast<int64_t>(n) + q ||
      (method == Method::ml && lw < coupling_lwork(k, q, 0))) {
    info = 3;
    return;
  }
  if (jb.limit != 0 && lnlim(1) > lnlim(2)) {
    info = 4;
    return;
  }

  const CMat umat = kdec.sub(k + 1, k + 1);
  const CMat bmat = kdec.sub(1, k + 1);
  const DiagonalForm form{tq, n, k, qraux, umat, sv, q};
  FitScale scale(resp, n, repss, hatd, jb.loss);
  scale.likelihood(likelihood_dof(method, ntot, k));
  run_stage(form, ntot, repss, jb, resp, hatd, lnlim, ngrid, dres, coefs, n + k, gtab, xtab,
            work, rec, scale,
            [&](Vec w) { return thin_plate_coupling(bmat, umat, tq, k, m, sv, q, w); },
            [&](double rho, int& code) {
              dcfcr1(tq, k, qraux, umat, bmat, n, sv, q, rho, resp, Vec(resp.ptr(k + 1)), coefs,
                     dres(2), work, code);
            },
            info);
  scale.restore(rec);
}

void dgcv(Mat xdec, Vec resp, Mat sdec, int ntot, int nprm, int nnsp, IVec ipiv, CVec dcmp,
          int ncmp, Vec hatd, Vec lnlim, int ngrid, Vec dres, Vec coefs, Mat gtab, Mat xtab,
          Vec work, int lwork, int job, CriterionRecord& rec, int& info, Path path) {
  dgcv_compressed(xdec, resp, sdec, ntot, ntot, 0.0, nprm, nnsp, ipiv, dcmp, ncmp, hatd, lnlim,
                  ngrid, dres, coefs, gtab, xtab, work, lwork, job, rec, info, path,
                  Method::gcv, 0);
}

void dgcv_compressed(Mat xdec, Vec resp, Mat sdec, int nrow, int ntot, double repss, int nprm,
                     int nnsp, IVec ipiv, CVec dcmp, int ncmp, Vec hatd, Vec lnlim, int ngrid,
                     Vec dres, Vec coefs, Mat gtab, Mat xtab, Vec work, int lwork, int job,
                     CriterionRecord& rec, int& info, Path path, Method method,
                     int center_col) {
  info = 0;
  const StageJob jb = decode(job, path, method);
  const int bign = nrow;
  const int p = nprm;
  const int k = nnsp;
  if (bign <= 0 || p <= 0 || k < 0 || p - k <= 0) {
    info = 1;
    return;
  }
  const int r = p - k;
  if (ngrid < 0 || ngrid > gtab.ld()) {
    info = 2;
    return;
  }
  if (ncmp < static_cast<int64_t>(r) * r + 2 * static_cast<int64_t>(p) - k) {
    info = 3;
    return;
  }
  if (is_query(lwork)) {
    answer_query(work.ptr(1), dgcv_lwork(nrow, nprm, nnsp, method));
    return;
  }
  if (lwork < dgcv_lwork(nrow, nprm, nnsp, method)) {
    info = 4;
    return;
  }
  if (jb.limit != 0 && lnlim(1) > lnlim(2)) {
    info = 5;
    return;
  }

  // Layout of the decomposition: xdec columns 1..r hold B (rows 1..k) over
  // U (rows k+1..N), columns r+1..p the QR form of the null-space part;
  // dcmp holds the two auxiliary vectors, the singular values and W.
  const Mat tq = xdec.sub(1, r + 1);
  const CMat umat = xdec.sub(k + 1, 1);
  const CMat bmat = xdec;
  const CVec sqraux(dcmp.ptr(1));
  const CVec qraux(dcmp.ptr(r + 1));
  const CVec sv(dcmp.ptr(p + 1));
  const CMat wmat(dcmp.ptr(p + r + 1), r);
  const int nres = bign - k;
  const int q = identified_sv(sv, nres < r ? nres : r, nres);
  const DiagonalForm form{tq, bign, k, qraux, umat, sv, q};
  FitScale scale(resp, bign, repss, hatd, jb.loss);
  scale.likelihood(likelihood_dof(method, ntot, k));
  run_stage(form, ntot, repss, jb, resp, hatd, lnlim, ngrid, dres, coefs, p, gtab, xtab, work,
            rec, scale,
            [&](Vec w) {
              const SeminormForm sf{tq, k, r, p, bmat, wmat, sdec, sqraux, ipiv};
              return seminorm_coupling(sf, sv, q, center_col, w);
            },
            [&](double rho, int& code) {
              dcfcr(tq, k, sdec, p, r, sqraux, ipiv, bmat, sv, q, wmat, rho, resp,
                    Vec(resp.ptr(k + 1)), coefs, dres(2), work, code);
            },
            info);
  scale.restore(rec);
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dgcv1_(const double* kdec, const int32_t* ldkdec, double* resp,
                       const int32_t* nrow, const int32_t* ntot, double* tq, const int32_t* ldtq,
                       const int32_t* nnsp, const double* qraux, const double* sv, double* hatd,
                       double* lnlim, const double* repss, const int32_t* ngrid, double* dres,
                       double* coefs, double* gtab, const int32_t* ldgtab, double* xtab,
                       double* work, const int32_t* lwork, const int32_t* job,
                       int32_t* info) noexcept {
  CriterionRecord rec;
  dgcv1(CMat(kdec, *ldkdec), Vec(resp), *nrow, *ntot, Mat(tq, *ldtq), *nnsp, CVec(qraux),
        CVec(sv), Vec(hatd), Vec(lnlim), *repss, *ngrid, Vec(dres), Vec(coefs),
        Mat(gtab, *ldgtab), Mat(xtab, 3), Vec(work), *lwork, *job, rec, *info);
  publish_gcvcom(rec);
}

extern "C" void dgcv_(double* xdec, const int32_t* ldxdec, double* resp, double* sdec,
                      const int32_t* ldsdec, const int32_t* ntot, const int32_t* nprm,
                      const int32_t* nnsp, int32_t* ipiv, const double* dcmp,
                      const int32_t* ncmp, double* hatd, double* lnlim, const int32_t* ngrid,
                      double* dres, double* coefs, double* gtab, const int32_t* ldgtab,
                      double* xtab, double* work, const int32_t* lwork, const int32_t* job,
                      int32_t* info) noexcept {
  CriterionRecord rec;
  dgcv(Mat(xdec, *ldxdec), Vec(resp), Mat(sdec, *ldsdec), *ntot, *nprm, *nnsp, IVec(ipiv),
       CVec(dcmp), *ncmp, Vec(hatd), Vec(lnlim), *ngrid, Vec(dres), Vec(coefs),
       Mat(gtab, *ldgtab), Mat(xtab, 3), Vec(work), *lwork, *job, rec, *info);
  publish_gcvcom(rec);
}
