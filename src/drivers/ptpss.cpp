// Partial thin plate smoothing spline: a thin plate spline of order m in d
// dimensions plus linear terms in covariates, fitted by GCV through the
// semi-norm driver.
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

#include "frame/blas.h"
#include "frame/view.h"
#include "tessvar.h"

extern "C" void dptpss_(double* pts, const int32_t* ldpts, const int32_t* n, const int32_t* d,
                        const int32_t* order, double* cov, const int32_t* ldcov,
                        const int32_t* ncov, const int32_t* nextra, double* resp,
                        const int32_t* ngrid, double* hatd, double* lnlim, double* dres,
                        int32_t* ires, double* coefs, double* sv, double* gtab,
                        const int32_t* ldgtab, double* xtab, double* work,
                        const int32_t* lwork, int32_t* iwork, const int32_t* liwork,
                        const int32_t* job, int32_t* info) noexcept {
  using tessvar_impl::Mat;
  using tessvar_impl::Vec;
  using tessvar_impl::IVec;
  namespace blas = tessvar_impl::blas;

  *info = 0;
  const int32_t nmono = mkpoly_(order, d);
  const int32_t nt = nmono + *ncov;
  int32_t nn = nt + *nextra;  // raised by the semi-norm driver's rank test
  ires[2] = nn;

  const int nobs = *n;
  if (nobs <= 0 || *order <= 0 || *d <= 0 || *ngrid < 0 || *ngrid > *ldgtab ||
      2 * *order - *d <= 0 || *ncov < 0 || *nextra < 0 || *ldpts < nobs ||
      (*ncov + *nextra > 0 && *ldcov < nobs)) {
    *info = 1;
    return;
  }
  // The replicate stage writes its permutation and flags into iwork(1..2n)
  // before the number of unique points, and with it the full requirement, is
  // known.
  const int64_t n64 = nobs;
  if (*liwork < 2 * n64) {
    *info = 4;
    return;
  }

  // Integer segments: iwork(1), n: sort permutation; iwork(n + 1), n: flags;
  // iwork(2n + 1), liwork - 2n: column pointers of the polynomial builder,
  // then the pivots of the semi-norm driver.
  IVec iw(iwork);
  int32_t* const perm = iw.ptr(1);
  int32_t* const dup = iw.ptr(nobs + 1);
  int32_t* const iscr = iw.ptr(2 * nobs + 1);
  const int32_t liscr = *liwork - 2 * nobs;

  int32_t nuniq = 0;
  int32_t status = 0;
  {
    double no_weights = 0.0;
    const int32_t no_weights_job = 0;
    dreps_(pts, ldpts, n, d, cov, ldcov, ncov, nextra, &no_weights, perm, &nuniq, dup,
           &no_weights_job, &status);
  }
  ires[1] = nn + nuniq;
  ires[3] = nuniq;
  if (status != 0) {
    *info = 2;
    return;
  }

  // Back to the caller's row order: the fit keeps every observation as a row,
  // so responses, covariates and hat diagonal never need reordering.  A flag
  // of 0 then marks the first member of a group in the sorted order.
  Mat p(pts, *ldpts);
  Mat c(cov, *ldcov);
  const int32_t backward = 1;
  for (int j = 1; j <= *d; ++j) dprmut_(p.col(j), n, perm, &backward);
  for (int j = 1; j <= *ncov + *nextra; ++j) dprmut_(c.col(j), n, perm, &backward);
  prmut_(dup, n, perm, &backward);

  // Sizes in 64 bits, so that no requirement wraps around before it is
  // compared with the 32-bit lengths.
  const int64_t nu64 = nuniq;
  const int64_t nt64 = nt;
  const int64_t nn64 = nn;
  const int64_t r = nu64 - nt64;  // penalized coefficients
  const int64_t np64 = *nextra + nu64;
  const int64_t ldx64 = std::max(n64, np64);
  const int64_t fixed = (nu64 + n64 + 1) * nt64 + (ldx64 + np64) * np64;
  // Scratch: the semi-norm driver's requirement, and nuniq for the row
  // buffer of the transform and the back-transformation vector (more than
  // the driver's figure only when n < nn).
  const int64_t ls = r * r + 2 * np64 - nn64 + (n64 - nn64) * r + r + n64;
  if (*lwork < fixed + std::max(ls, nu64)) {
    *info = 3;
    return;
  }
  if (*liwork < 3 * n64 - nt64) {
    *info = 4;
    return;
  }
  // The semi-norm driver's own first checks, made here because the problem
  // is built in the work arrays before it is called: with nuniq <= nt the
  // segments no longer hold T and V, and its pivots need r + np integers.
  // Those also cover the d column pointers of the polynomial builder at
  // iwork(2n + 1): for order >= 2, np >= nuniq > nt >= d + 1.
  if (r <= 0) {
    *info = 1000 + 1;
    return;
  }
  if (liscr < r + np64) {
    *info = 1000 + 3;
    return;
  }

  int32_t np = static_cast<int32_t>(np64);
  const int32_t ldx = static_cast<int32_t>(ldx64);
  const int ne = *nextra;

  // Work segments (start, length):
  //   T       1,                                 n*nt      leading dimension n
  //   Tu      n*nt + 1,                          nuniq*nt  leading dimension nuniq
  //   X       (n + nuniq)*nt + 1,                ldx*np    leading dimension ldx
  //   S       (n + nuniq)*nt + ldx*np + 1,       np*np     leading dimension np
  //   tuaux   (n + nuniq)*nt + ldx*np + np*np + 1, nt
  //   scratch (n + nuniq + 1)*nt + (ldx + np)*np + 1, lwork - that + 1
  Vec w(work);
  const int nu = nuniq;
  Mat t(w.ptr(1), nobs);
  Mat tu(w.ptr(nobs * nt + 1), nu);
  Mat x(w.ptr((nobs + nu) * nt + 1), ldx);
  Mat s(w.ptr((nobs + nu) * nt + ldx * np + 1), np);
  double* const tuaux = w.ptr((nobs + nu) * nt + ldx * np + np * np + 1);
  const int scr0 = (nobs + nu + 1) * nt + (ldx + np) * np;
  double* const scratch = w.ptr(scr0 + 1);
  const int32_t lscr = *lwork - scr0;

  // T at all observations, and K between the observations and the unique
  // points.
  if (*order >= 2) {
    int32_t nm = 0;
    dmaket_(order, n, d, pts, ldpts, cov, ldcov, ncov, &nm, t.ptr(1, 1), n, iscr, &status);
    if (status != 0) {
      *info = 5;
      return;
    }
    // Columns 2..d+1 of T are the coordinates themselves, so pts can be
    // compacted to the unique points before K is built.
    duni_(pts, ldpts, n, d, dup, pts, ldpts);
    dmakek_(order, n, d, t.ptr(1, 2), n, &nuniq, pts, ldpts, x.ptr(1, 1), &ldx);
  } else {
    // Order 1 (d = 1): the unique points are held in the first nuniq entries
    // of the T segment while K still reads the observations from pts.
    const int32_t one = 1;
    double* const upts = t.ptr(1, 1);
    duni_(pts, ldpts, n, &one, dup, upts, &nuniq);
    dmakek_(order, n, d, pts, ldpts, &nuniq, upts, &nuniq, x.ptr(1, 1), &ldx);
    blas::copy(nu, upts, p.col(1));
    // The T of the polynomial builder for order 1: ones, then the covariates.
    for (int i = 1; i <= nobs; ++i) t(i, 1) = 1.0;
    for (int j = 1; j <= *ncov; ++j) blas::copy(nobs, c.col(j), t.col(1 + j));
  }

  // Ku and Tu are the rows of K and T at the first member of each group.
  duni_(x.ptr(1, 1), &ldx, n, &nuniq, dup, s.ptr(ne + 1, ne + 1), &np);
  duni_(t.ptr(1, 1), n, n, &nt, dup, tu.ptr(1, 1), &nuniq);

  const double* covx = ne > 0 ? c.ptr(1, *ncov + 1) : cov;
  dctsx_(t.ptr(1, 1), n, &nt, covx, ldcov, nextra, n, tu.ptr(1, 1), &nuniq, &nuniq,
         s.ptr(1, 1), &np, x.ptr(1, 1), &ldx, &np, tuaux, scratch);

  // The truncation tolerance is one machine epsilon.
  const double trtol = 1.0;
  double snres[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  int32_t snires[3] = {0, 0, 0};
  dsnsm_(x.ptr(1, 1), &ldx, resp, s.ptr(1, 1), &np, n, &np, &nn, hatd, &trtol, lnlim, ngrid,
         snres, snires, coefs, sv, gtab, ldgtab, xtab, iscr, &liscr, scratch, &lscr, job,
         &status);
  for (int i = 0; i < 4; ++i) dres[i] = snres[i];
  ires[2] = nn;
  ires[0] = snires[0];
  if (status == -3) {
    // A kernel penalty of lower rank than nuniq - nt leaves part of the
    // kernel space unpenalized: no thin plate fit.
    *info = 6;
    return;
  }
  if (status > 0) {
    *info = 1000 + status;
    return;
  }
  const int32_t warning = status;

  // Kernel coefficients c = Qu2*omega = Qu*(0, omega); the unpenalized
  // coefficients in coefs(1..nn) stay as the semi-norm driver left them.
  Vec cf(coefs);
  Vec sc(scratch);
  const int nn0 = nt + ne;  // before any rank raise
  for (int i = 1; i <= nt; ++i) sc(i) = 0.0;
  blas::copy(nu - nt, cf.ptr(nn0 + 1), sc.ptr(nt + 1));
  {
    const int32_t q_only = 10000;
    double unused = 0.0;
    int32_t qstatus = 0;
    dqrsl_(tu.ptr(1, 1), &nuniq, &nuniq, &nt, tuaux, scratch, cf.ptr(nn0 + 1), &unused,
           &unused, &unused, &unused, &q_only, &qstatus);
  }
  *info = warning;
}
