// Partial thin plate smoothing spline: a thin plate spline of order m in d
// dimensions plus linear terms in covariates, fitted by GCV (dptpssx_: with
// weights, by GCV, REML or ML) through the semi-norm driver.
//
// Replicated design points share one kernel function but every observation
// stays a row of the fit, so the further covariates may differ within a
// replicate group.  T (monomials and the ncov key covariates) and K (semi-
// kernel between the observations and the unique points) are built at all n
// observations; the constraint Tu'*c = 0 is removed by c = Qu2*omega, which
// turns the problem into the semi-norm problem with design [T | V | K*Qu2]
// and penalty diag(0, Qu2'*Ku*Qu2).
#include <algorithm>
#include <cstdint>

#include "basis/basis.h"
#include "decomp/decomp.h"
#include "drivers/drivers.h"
#include "frame/blas.h"
#include "frame/jobcode.h"
#include "frame/layout.h"
#include "frame/offsets.h"
#include "linalg/linalg.h"
#include "select/select.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// Work of the driver once nuniq is known, for n observations, nt = M + ncov
// null-space columns and nextra further covariates; np = nextra + nuniq
// coefficients of the semi-norm problem, of which nn = nt + nextra are
// unpenalized, its design with ldx = max(n, np) rows:
//   work:  T, n nt | Tu, nuniq nt | X, ldx np | S, np np | tuaux, nt | scratch
//   iwork: perm, n | dup, n | iscratch
// The scratch holds the semi-norm driver's work (tall or wide) and the nuniq
// entries of the transform's row buffer and the back-transformation; without
// a penalized coefficient (nuniq <= nt) or with no more observations than
// unpenalized coefficients (n <= nn) the semi-norm driver refuses the problem
// before it uses any work, and only the latter are needed.  iscratch holds
// the d column pointers of the polynomial builder and then the semi-norm
// driver's integers, covered by 3n - nt (its documented figure) and the
// semi-norm driver's own need.
struct PtpssLayout {
  PtpssLayout(int n, int nuniq, int nt, int nextra, Path path, Method method) {
    const int64_t nu = nuniq, kt = nt;
    np = nextra + nu;
    nn = kt + nextra;
    r = nu - kt;
    ldx = max64(n, np);
    // The semi-norm driver runs only with a penalized coefficient and more
    // observations than unpenalized coefficients (and with a count of
    // coefficients its arguments can hold; beyond it the segments below
    // exceed any length a caller can give).
    runs_snsm = r > 0 && n > nn && np <= INT32_MAX;
    int64_t snsm_lwork = 0, snsm_liwork = 0;
    if (runs_snsm) {
      const SnsmLayout sn(n, static_cast<int>(np), static_cast<int>(nn), path, method);
      snsm_lwork = sn.lwork;
      snsm_liwork = sn.liwork;
    }
    Layout w;
    t = w.next(static_cast<int64_t>(n) * kt);
    tu = w.next(nu * kt);
    x = w.next(ldx * np);
    s = w.next(np * np);
    tuaux = w.next(kt);
    scratch = w.next(max64(snsm_lwork, nu));
    lwork = w.total();
    Layout iw;
    perm = iw.next(n);
    dup = iw.next(n);
    iscratch = iw.next(max64(static_cast<int64_t>(n) - kt, snsm_liwork));
    liwork = iw.total();
    own_liwork = 3 * static_cast<int64_t>(n) - kt;
  }
  Segment t, tu, x, s, tuaux, scratch, perm, dup, iscratch;
  int64_t np, nn, r, ldx, lwork, liwork, own_liwork;
  bool runs_snsm;
};

// The argument checks of code 1.
bool sizes_ok(int ldpts, int n, int d, int order, int ldcov, int ncov, int nextra, int ngrid,
              int ldgtab) {
  return n >= 1 && ldpts >= n && valid_order(order, d) && ncov >= 0 && nextra >= 0 &&
         (static_cast<int64_t>(ncov) + nextra == 0 || ldcov >= n) && ngrid >= 0 &&
         ngrid <= ldgtab;
}

}  // namespace

// The driver; wt holds the n observation weights when weighted (checked by
// the entry point), and method chooses the criterion.  Every observation is
// a row of the semi-norm problem, so the weights scale its rows there.
void dptpss(Mat p, int n, int d, int order, Mat c, int ncov, int nextra, Vec resp, int ngrid,
            Vec hatd, Vec lnlim, Vec dres, IVec ires, Vec coefs, Vec sv, Mat gtab, Mat xtab,
            Vec work, int lwork, IVec iwork, int liwork, int job, CriterionRecord& rec,
            int& info, CVec wt, bool weighted, Method method) {
  info = 0;
  // nn = M + ncov + nextra is reported first of all.
  int nn = 0;
  if (reportable_null_columns(order, d, ncov, nn) &&
      static_cast<int64_t>(nn) + nextra <= INT32_MAX && static_cast<int64_t>(nn) + nextra >= INT32_MIN) {
    nn += nextra;
    ires(3) = nn;
  }
  if (!sizes_ok(p.ld(), n, d, order, c.ld(), ncov, nextra, ngrid, gtab.ld())) {
    info = 1;
    return;
  }
  const int nmono = mkpoly(order, d);
  const int nt = nmono + ncov;
  nn = nt + nextra;  // raised by the semi-norm driver's rank test
  const int nobs = n;

  // The replicate stage writes its permutation and flags into iwork(1..2n)
  // before the number of unique points, and with it the full requirement, is
  // known.
  if (static_cast<int64_t>(liwork) < 2 * static_cast<int64_t>(nobs)) {
    info = 4;
    return;
  }
  const IVec perm(iwork.ptr(1));
  const IVec dup(iwork.ptr(nobs + 1));

  int nuniq = 0;
  int status = 0;
  {
    double no_weights = 0.0;
    dreps(p, nobs, d, c, ncov, nextra, Vec(&no_weights), perm, nuniq, dup, 0, status);
  }
  ires(2) = nn + nuniq;
  ires(4) = nuniq;
  if (status != 0) {
    info = 2;
    return;
  }

  // Back to the caller's row order: the fit keeps every observation as a row,
  // so responses, covariates and hat diagonal never need reordering.  A flag
  // of 0 then marks the first member of a group in the sorted order.
  for (int j = 1; j <= d; ++j) dprmut(Vec(p.col(j)), nobs, perm, job::kBackward);
  for (int j = 1; j <= ncov + nextra; ++j) dprmut(Vec(c.col(j)), nobs, perm, job::kBackward);
  prmut(dup, nobs, perm, job::kBackward);

  const PtpssLayout lay(nobs, nuniq, nt, nextra, Path::minimal, method);
  if (lwork < lay.lwork) {
    info = 3;
    return;
  }
  if (liwork < lay.own_liwork) {
    info = 4;
    return;
  }
  // The semi-norm driver's own first checks, made here because the problem
  // is built in the work arrays before it is called: with nuniq <= nt there
  // is no penalized coefficient, and its pivots need r + np integers.
  if (lay.r <= 0) {
    info = offset::kPtpssSeminorm + 1;
    return;
  }
  if (liwork < lay.liwork) {
    info = offset::kPtpssSeminorm + 3;
    return;
  }
  if (!lay.runs_snsm) {
    // No residual row beyond the unpenalized fit: the decomposition's size
    // check.
    info = offset::kPtpssSeminorm + offset::kSnsmDecomp + 1;
    return;
  }

  int np = static_cast<int>(lay.np);
  const int ldx = static_cast<int>(lay.ldx);
  const int ne = nextra;
  const int nu = nuniq;
  const Mat t = segment(work, lay.t, nobs);
  const Mat tu = segment(work, lay.tu, nu);
  const Mat x = segment(work, lay.x, ldx);
  const Mat s = segment(work, lay.s, np);
  const Vec tuaux = segment(work, lay.tuaux);
  const Vec scratch = segment(work, lay.scratch);
  const IVec iscr = segment(iwork, lay.iscratch);
  // The semi-norm stages take their fast path only when both lengths hold
  // what the fast workspace query answers (the figures for nuniq = n),
  // whatever nuniq the replicate stage found: shorter lengths, the minimal
  // query's among them, run the minimal path.  The lengths handed on are
  // capped for that at the minimal figures of the problem built.
  int lscr = remaining(lwork, lay.scratch);
  int liscr = remaining(liwork, lay.iscratch);
  const PtpssLayout queried(nobs, nobs, nt, nextra, Path::fast, method);
  if (lwork < queried.lwork || liwork < max64(queried.liwork, queried.own_liwork)) {
    const SnsmLayout least(nobs, np, static_cast<int>(lay.nn), Path::minimal, method);
    lscr = static_cast<int>(std::min<int64_t>(lscr, max64(least.lwork, nu)));
    liscr = static_cast<int>(std::min<int64_t>(liscr, max64(least.liwork, lay.iscratch.len)));
  }

  // T at all observations, and K between the observations and the unique
  // points.
  if (order >= 2) {
    int nm = 0;
    dmaket(order, nobs, d, p, c, ncov, nm, t, iscr, status);
    if (status != 0) {
      info = 5;
      return;
    }
    // Columns 2..d+1 of T are the coordinates themselves, so pts can be
    // compacted to the unique points before K is built.
    duni(p, nobs, d, dup, p);
    dmakek(order, nobs, d, t.sub(1, 2), nuniq, p, x);
  } else {
    // Order 1 (d = 1): the unique points are held in the first nuniq entries
    // of the T segment while K still reads the observations from pts.
    const Mat upts(t.data(), nuniq);
    duni(p, nobs, 1, dup, upts);
    dmakek(order, nobs, d, p, nuniq, upts, x);
    blas::copy(nu, upts.data(), p.col(1));
    // The T of the polynomial builder for order 1: ones, then the covariates.
    for (int i = 1; i <= nobs; ++i) t(i, 1) = 1.0;
    for (int j = 1; j <= ncov; ++j) blas::copy(nobs, c.col(j), t.col(1 + j));
  }

  // Ku and Tu are the rows of K and T at the first member of each group.
  duni(x, nobs, nuniq, dup, s.sub(ne + 1, ne + 1));
  duni(t, nobs, nt, dup, tu);

  const CMat covx = ne > 0 ? CMat(c.sub(1, ncov + 1)) : CMat(c);
  dctsx(t, nt, covx, nextra, nobs, tu, nuniq, s, x, np, tuaux, scratch);

  // The truncation tolerance is one machine epsilon.
  const double trtol = 1.0;
  double snres[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  int snires[3] = {0, 0, 0};
  dsnsm_compressed(x, resp, s, nobs, nobs, 0.0, np, nn, hatd, trtol, lnlim, ngrid, Vec(snres),
                   IVec(snires), coefs, sv, gtab, xtab, iscr, liscr, scratch, lscr, job, rec,
                   status, wt, weighted, method, 1);
  for (int i = 1; i <= 4; ++i) dres(i) = snres[i - 1];
  ires(3) = nn;
  ires(1) = snires[0];
  // A kernel penalty of lower rank than nuniq - nt leaves part of the kernel
  // space unpenalized: no thin plate fit.  The rank test reports it as -3;
  // when the null space it raises leaves no residual row (or no penalized
  // coefficient) the decomposition stops with its size code instead, which
  // is the same fault found after the problem was built, not the 1101
  // reported above before anything is written.
  if (status == -3 || (status == offset::kSnsmDecomp + 1 && nn > nt + ne)) {
    info = 6;
    return;
  }
  if (status > 0) {
    info = status == kCoefsBeyondRange ? status : offset::kPtpssSeminorm + status;
    return;
  }
  const int warning = status;

  // Kernel coefficients c = Qu2*omega = Qu*(0, omega); the unpenalized
  // coefficients in coefs(1..nn) stay as the semi-norm driver left them.
  const int nn0 = nt + ne;  // before any rank raise
  for (int i = 1; i <= nt; ++i) scratch(i) = 0.0;
  blas::copy(nu - nt, coefs.ptr(nn0 + 1), scratch.ptr(nt + 1));
  {
    int qstatus = 0;
    dqrsl(tu, nuniq, nt, tuaux, scratch, Vec(coefs.ptr(nn0 + 1)), Vec(nullptr), Vec(nullptr),
          Vec(nullptr), Vec(nullptr), job::kQrslQy, qstatus);
  }
  info = warning;
  if (!all_finite(coefs, nn0 + nuniq)) info = kCoefsBeyondRange;
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

namespace {

// The entry points' common body: the workspace query, or the fit with the
// given weights (none unless weighted) and criterion.
void run_dptpss(double* pts, const int32_t* ldpts, const int32_t* n, const int32_t* d,
                const int32_t* order, double* cov, const int32_t* ldcov, const int32_t* ncov,
                const int32_t* nextra, double* resp, const int32_t* ngrid, double* hatd,
                double* lnlim, double* dres, int32_t* ires, double* coefs, double* sv,
                double* gtab, const int32_t* ldgtab, double* xtab, double* work,
                const int32_t* lwork, int32_t* iwork, const int32_t* liwork, const int32_t* job,
                CVec wt, bool weighted, Method method, int32_t* info) noexcept {
  if (is_query(*lwork, *liwork)) {
    // The lengths at nuniq = n cover every replicate pattern.
    *info = 0;
    if (!sizes_ok(*ldpts, *n, *d, *order, *ldcov, *ncov, *nextra, *ngrid, *ldgtab)) {
      *info = 1;
      return;
    }
    const PtpssLayout lay(*n, *n, mkpoly(*order, *d) + *ncov, *nextra,
                          query_path(*lwork, *liwork), method);
    answer_query(work, lay.lwork, iwork, max64(lay.liwork, lay.own_liwork));
    return;
  }
  CriterionRecord rec;
  dptpss(Mat(pts, *ldpts), *n, *d, *order, Mat(cov, *ldcov), *ncov, *nextra, Vec(resp), *ngrid,
         Vec(hatd), Vec(lnlim), Vec(dres), IVec(ires), Vec(coefs), Vec(sv), Mat(gtab, *ldgtab),
         Mat(xtab, 3), Vec(work), *lwork, IVec(iwork), *liwork, *job, rec, *info, wt, weighted,
         method);
  publish_gcvcom(rec);
}

}  // namespace

extern "C" void dptpss_(double* pts, const int32_t* ldpts, const int32_t* n, const int32_t* d,
                        const int32_t* order, double* cov, const int32_t* ldcov,
                        const int32_t* ncov, const int32_t* nextra, double* resp,
                        const int32_t* ngrid, double* hatd, double* lnlim, double* dres,
                        int32_t* ires, double* coefs, double* sv, double* gtab,
                        const int32_t* ldgtab, double* xtab, double* work,
                        const int32_t* lwork, int32_t* iwork, const int32_t* liwork,
                        const int32_t* job, int32_t* info) noexcept {
  run_dptpss(pts, ldpts, n, d, order, cov, ldcov, ncov, nextra, resp, ngrid, hatd, lnlim, dres,
             ires, coefs, sv, gtab, ldgtab, xtab, work, lwork, iwork, liwork, job, CVec(nullptr),
             false, Method::gcv, info);
}

extern "C" void dptpssx_(double* pts, const int32_t* ldpts, const int32_t* n, const int32_t* d,
                         const int32_t* order, double* cov, const int32_t* ldcov,
                         const int32_t* ncov, const int32_t* nextra, double* resp,
                         const int32_t* ngrid, double* hatd, double* lnlim, double* dres,
                         int32_t* ires, double* coefs, double* sv, double* gtab,
                         const int32_t* ldgtab, double* xtab, double* work,
                         const int32_t* lwork, int32_t* iwork, const int32_t* liwork,
                         const int32_t* job, const double* wt, const int32_t* crit,
                         int32_t* info) noexcept {
  // The criterion code and the weights are checked before anything else,
  // the workspace query included, and a refusal writes nothing.
  Method method;
  bool weighted;
  if (!accept_weights_and_criterion(wt, *crit, *n, method, weighted, *info)) return;
  run_dptpss(pts, ldpts, n, d, order, cov, ldcov, ncov, nextra, resp, ngrid, hatd, lnlim, dres,
             ires, coefs, sv, gtab, ldgtab, xtab, work, lwork, iwork, liwork, job, CVec(wt),
             weighted, method, info);
}
