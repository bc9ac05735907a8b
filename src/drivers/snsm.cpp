// General semi-norm smoothing model: beta minimizes
//   ||y - X beta||^2 + n lambda beta'S beta
// with lambda chosen by GCV (or, through dsnsmx_, ||W^(1/2)(y - X beta)||^2
// with lambda chosen by GCV, REML or ML: the same fit of the rows scaled by
// sqrt(w_i)).  The driver checks sizes, splits the work arrays and chains
// the decomposition (ddcom) and the criterion stage (dgcv); its own result
// is the truncation ratio n lambda / (n lambda + dropss).
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "decomp/decomp.h"
#include "drivers/drivers.h"
#include "frame/jobcode.h"
#include "frame/layout.h"
#include "frame/offsets.h"
#include "select/scale.h"
#include "select/select.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// The driver's checks: sizes (its code 1), and the grid and truncation
// tolerance (its code 4; a NaN tolerance is refused like a negative one).
bool dsnsm_sizes_ok(int n, int nprm, int nnsp) {
  return n > 0 && nprm > 0 && nnsp >= 0 && nprm - nnsp > 0;
}

bool dsnsm_search_ok(double trtol, int ngrid, int ldgtab) {
  return ngrid >= 0 && ngrid <= ldgtab && trtol >= 0.0;
}

// The rows given stand for at least as many observations, and the fixed
// residual sum of squares is a sum of squares.
bool dsnsm_compression_ok(int nrow, int ntot, double repss) {
  return ntot >= nrow && repss >= 0.0 && repss <= DBL_MAX;
}

// The workspace query of both semi-norm entry points: the checks of codes
// 1 and 4, then the lengths for n rows.
void answer_dsnsm_query(int n, int nprm, int nnsp, double trtol, int ngrid, int ldgtab,
                        int lwork, int liwork, Method method, double* work, int* iwork,
                        int& info) {
  info = 0;
  if (!dsnsm_sizes_ok(n, nprm, nnsp)) {
    info = 1;
    return;
  }
  if (!dsnsm_search_ok(trtol, ngrid, ldgtab)) {
    info = 4;
    return;
  }
  const SnsmLayout lay(n, nprm, nnsp, query_path(lwork, liwork), method);
  answer_query(work, lay.lwork, iwork, lay.liwork);
}

}  // namespace

SnsmLayout::SnsmLayout(int n, int nprm, int nnsp, Path path, Method method) {
  const bool fast = path == Path::fast;
  Layout w;
  dcmp = w.next(ddcom_ncmp(nprm, nnsp));
  // The decomposition's scratch covers the criterion stage's (n + r).
  scratch = w.next(max64(fast ? ddcom_fast_lwork(n, nprm, nnsp) : ddcom_lwork(n, nprm, nnsp),
                         dgcv_lwork(n, nprm, nnsp, method)));
  lwork = w.total();
  Layout iw;
  ipiv = iw.next(nprm);
  iscratch = iw.next(fast ? ddcom_fast_liwork(nprm, nnsp) : ddcom_liwork(nprm, nnsp));
  liwork = iw.total();
}


void dsnsm(Mat xmat, Vec resp, Mat penmat, int n, int nprm, int& nnsp, Vec hatd, double trtol,
           Vec lnlim, int ngrid, Vec dres, IVec ires, Vec coefs, Vec sv, Mat gtab, Mat xtab,
           IVec iwork, int liwork, Vec work, int lwork, int job, CriterionRecord& rec,
           int& info) {
  dsnsm_compressed(xmat, resp, penmat, n, n, 0.0, nprm, nnsp, hatd, trtol, lnlim, ngrid, dres,
                   ires, coefs, sv, gtab, xtab, iwork, liwork, work, lwork, job, rec, info,
                   CVec(nullptr), false, Method::gcv, 0);
}

void dsnsm_compressed(Mat xmat, Vec resp, Mat penmat, int n, int ntot, double repss, int nprm,
                      int& nnsp, Vec hatd, double trtol, Vec lnlim, int ngrid, Vec dres,
                      IVec ires, Vec coefs, Vec sv, Mat gtab, Mat xtab, IVec iwork, int liwork,
                      Vec work, int lwork, int job, CriterionRecord& rec, int& info, CVec wt,
                      bool weighted, Method method, int center_col) {
  info = 0;
  ires(2) = nprm;
  if (!dsnsm_sizes_ok(n, nprm, nnsp)) {
    info = 1;
    return;
  }
  const SnsmLayout minimal(n, nprm, nnsp, Path::minimal, method);
  if (lwork < minimal.lwork) {
    info = 2;
    return;
  }
  if (liwork < minimal.liwork) {
    info = 3;
    return;
  }
  if (!dsnsm_search_ok(trtol, ngrid, gtab.ld())) {
    info = 4;
    return;
  }
  if (!dsnsm_compression_ok(n, ntot, repss)) {
    info = 5;
    return;
  }
  // Lengths that hold the fast path's workspace select it.
  const SnsmLayout fast_layout(n, nprm, nnsp, Path::fast, method);
  const Path path =
      lwork >= fast_layout.lwork && liwork >= fast_layout.liwork ? Path::fast : Path::minimal;
  const SnsmLayout& lay = path == Path::fast ? fast_layout : minimal;
  const int ncmp = static_cast<int>(lay.dcmp.len);
  const Vec dcmp = segment(work, lay.dcmp);
  const Vec scratch = segment(work, lay.scratch);
  const int lscratch = remaining(lwork, lay.scratch);
  const IVec ipiv = segment(iwork, lay.ipiv);
  const IVec iscratch = segment(iwork, lay.iscratch);
  const int liscratch = remaining(liwork, lay.iscratch);
  const int trunc = job / 1000;
  const int gjob = job % 1000;

  // Weights: the fit of sqrt(W) X, sqrt(W) y (and sqrt(W) times the true
  // values, so that the loss is weighted like the residuals).
  if (weighted) {
    const bool loss = job_on(gjob, 2);
    for (int i = 1; i <= n; ++i) {
      const double rw = std::sqrt(wt(i));
      for (int j = 1; j <= nprm; ++j) xmat(i, j) *= rw;
      resp(i) *= rw;
      if (loss) hatd(i) *= rw;
    }
  }

  // A design or penalty far from 1 is fitted on scales where the squares of
  // the decomposition and rho itself stay within the double range; the
  // caller's interval moves with rho, and every figure written goes back to
  // the caller's scale.
  const DesignScale scale = n > nnsp ? DesignScale::of(xmat, n, nprm, penmat) : DesignScale();
  const bool limits = job_on(gjob, 1);
  const double caller_lnlim[2] = {lnlim(1), lnlim(2)};
  if (scale.active()) {
    scale.down(xmat, n, nprm, penmat);
    if (limits) {
      lnlim(1) += scale.shift();
      lnlim(2) += scale.shift();
    }
  }
  auto restore = [&](bool decomposed, bool searched) {
    if (!scale.active()) return;
    if (limits) {
      lnlim(1) = caller_lnlim[0];
      lnlim(2) = caller_lnlim[1];
    }
    if (decomposed) scale.singular_values(sv, nprm - nnsp);
    if (!searched) return;
    if (!limits) {
      lnlim(1) -= scale.shift();
      lnlim(2) -= scale.shift();
    }
    // Moved back, L may round a few ulps past the interval it lies in.
    auto back = [&](double l) {
      return std::fmin(std::fmax(l - scale.shift(), lnlim(1)), lnlim(2));
    };
    for (int i = 1; i <= ngrid; ++i) gtab(i, 1) = back(gtab(i, 1));
    xtab(1, 1) = back(xtab(1, 1));
    dres(1) = scale.lambda(dres(1));
    dres(2) = scale.penalty(dres(2));
    scale.coefficients(coefs, nprm);
  };

  // The decomposition leaves dropss in dres(5) until the ratio is formed.
  int nsv = 0;
  int code = 0;
  ddcom(xmat, penmat, n, nprm, nnsp, trtol, nsv, sv, ipiv, dcmp, ncmp, dres(5), scratch,
        lscratch, iscratch, liscratch, trunc, code, path);
  ires(1) = nsv;
  ires(3) = nnsp;
  if (code > 0) {
    restore(code > offset::kDcomSvd, false);
    info = offset::kSnsmDecomp + code;
    return;
  }
  const bool rank_warning = code < 0;

  dgcv_compressed(xmat, resp, penmat, n, ntot, repss, nprm, nnsp, ipiv, dcmp, ncmp, hatd, lnlim,
                  ngrid, dres, coefs, gtab, xtab, scratch, lscratch, gjob, rec, code, path, method,
                  center_col);
  restore(true, code <= 0 || code > offset::kGcvCoefs);
  if (code > 0) {
    info = offset::kSnsmCriterion + code;
    return;
  }
  // Fitted values sqrt(w_i) x_i'beta of the scaled problem back to x_i'beta.
  if (weighted) {
    for (int i = 1; i <= n; ++i) resp(i) /= std::sqrt(wt(i));
  }
  // Formed in this order: dropss / N, then / lambda.  Nothing dropped gives
  // exactly 1 and a zero n lambda with something dropped exactly 0, also
  // where lambda or dropss / N has underflowed (0 / 0 otherwise).
  const double dropss = dres(5);
  if (dropss == 0.0) {
    dres(5) = 1.0;
  } else if (dres(1) == 0.0) {
    dres(5) = 0.0;
  } else {
    dres(5) = 1.0 / (1.0 + (dropss / ntot) / dres(1));
  }
  info = rank_warning ? -3 : code;
  if (!all_finite(coefs, nprm)) info = kCoefsBeyondRange;
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dsnsm_(double* xmat, const int32_t* ldxmat, double* resp, double* penmat,
                       const int32_t* ldpen, const int32_t* n, const int32_t* nprm, int32_t* nnsp,
                       double* hatd, const double* trtol, double* lnlim, const int32_t* ngrid,
                       double* dres, int32_t* ires, double* coefs, double* sv, double* gtab,
                       const int32_t* ldgtab, double* xtab, int32_t* iwork,
                       const int32_t* liwork, double* work, const int32_t* lwork,
                       const int32_t* job, int32_t* info) noexcept {
  if (is_query(*lwork, *liwork)) {
    answer_dsnsm_query(*n, *nprm, *nnsp, *trtol, *ngrid, *ldgtab, *lwork, *liwork, Method::gcv,
                       work, iwork, *info);
    return;
  }
  CriterionRecord rec;
  dsnsm(Mat(xmat, *ldxmat), Vec(resp), Mat(penmat, *ldpen), *n, *nprm, *nnsp, Vec(hatd), *trtol,
        Vec(lnlim), *ngrid, Vec(dres), IVec(ires), Vec(coefs), Vec(sv), Mat(gtab, *ldgtab),
        Mat(xtab, 3), IVec(iwork), *liwork, Vec(work), *lwork, *job, rec, *info);
  publish_gcvcom(rec);
}

extern "C" void dsnsmc_(double* xmat, const int32_t* ldxmat, double* resp, double* penmat,
                        const int32_t* ldpen, const int32_t* nrow, const int32_t* ntot,
                        const double* repss, const int32_t* nprm, int32_t* nnsp, double* hatd,
                        const double* trtol, double* lnlim, const int32_t* ngrid, double* dres,
                        int32_t* ires, double* coefs, double* sv, double* gtab,
                        const int32_t* ldgtab, double* xtab, int32_t* iwork,
                        const int32_t* liwork, double* work, const int32_t* lwork,
                        const int32_t* job, int32_t* info) noexcept {
  if (is_query(*lwork, *liwork)) {
    answer_dsnsm_query(*nrow, *nprm, *nnsp, *trtol, *ngrid, *ldgtab, *lwork, *liwork,
                       Method::gcv, work, iwork, *info);
    return;
  }
  CriterionRecord rec;
  dsnsm_compressed(Mat(xmat, *ldxmat), Vec(resp), Mat(penmat, *ldpen), *nrow, *ntot, *repss,
                   *nprm, *nnsp, Vec(hatd), *trtol, Vec(lnlim), *ngrid, Vec(dres), IVec(ires),
                   Vec(coefs), Vec(sv), Mat(gtab, *ldgtab), Mat(xtab, 3), IVec(iwork), *liwork,
                   Vec(work), *lwork, *job, rec, *info, CVec(nullptr), false, Method::gcv, 0);
  publish_gcvcom(rec);
}

extern "C" void dsnsmx_(double* xmat, const int32_t* ldxmat, double* resp, double* penmat,
                        const int32_t* ldpen, const int32_t* n, const int32_t* nprm, int32_t* nnsp,
                        double* hatd, const double* trtol, double* lnlim, const int32_t* ngrid,
                        double* dres, int32_t* ires, double* coefs, double* sv, double* gtab,
                        const int32_t* ldgtab, double* xtab, int32_t* iwork,
                        const int32_t* liwork, double* work, const int32_t* lwork,
                        const int32_t* job, const double* wt, const int32_t* crit,
                        int32_t* info) noexcept {
  // The criterion code and the weights are checked before anything else,
  // the workspace query included, and a refusal writes nothing.
  Method method;
  bool weighted;
  if (!accept_weights_and_criterion(wt, *crit, *n, method, weighted, *info)) return;
  if (is_query(*lwork, *liwork)) {
    answer_dsnsm_query(*n, *nprm, *nnsp, *trtol, *ngrid, *ldgtab, *lwork, *liwork, method, work,
                       iwork, *info);
    return;
  }
  CriterionRecord rec;
  dsnsm_compressed(Mat(xmat, *ldxmat), Vec(resp), Mat(penmat, *ldpen), *n, *n, 0.0, *nprm, *nnsp,
                   Vec(hatd), *trtol, Vec(lnlim), *ngrid, Vec(dres), IVec(ires), Vec(coefs),
                   Vec(sv), Mat(gtab, *ldgtab), Mat(xtab, 3), IVec(iwork), *liwork, Vec(work),
                   *lwork, *job, rec, *info, CVec(wt), weighted, method, 0);
  publish_gcvcom(rec);
}
