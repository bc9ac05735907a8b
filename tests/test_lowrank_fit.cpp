// The compressed fits: dsnsmc_ on the triangle of [X | y] against dsnsm_ on
// all rows of X, and the low-rank thin plate driver dtplr_ against the
// full-rank dtpss_ when every design point is a knot.  The oracles build
// their problems independently: the basis from the closed forms, Q2 from the
// explicit orthogonal factor, the triangle by LAPACK's dgeqrf on all rows.
//
// Error model: both fits run the same search on criteria that agree to
// rounding (the triangle carries X'X, X'y and the residual to about
// n eps ||[X y]||^2), so lambda agrees to the accuracy of the minimizer and
// the coefficients, fitted values and hat diagonal at the same lambda to
// kappa eps; the 1e-9 relative is that with a wide margin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "model_forms.h"
#include "test_support.h"
#include "work_sizes.h"
#include "case_name.h"

namespace {

// Upper triangle of the QR of a (rows by cols), from LAPACK.
tt::Matrix lapack_triangle(tt::Matrix a) {
  // The matrix is taken by value because dgeqrf overwrites its argument with R above the diagonal
  // and the reflectors below it, so the caller's matrix survives.
  int m = a.rows, n = a.cols, lda = a.ld, info = 0;
  std::vector<double> tau(n);
  const int lwork = tt::lapack_lwork(
      [&](double* w, int* lw) { dgeqrf_(&m, &n, a.data(), &lda, tau.data(), w, lw, &info); });
  std::vector<double> work(lwork);
  int lw = lwork;
  dgeqrf_(&m, &n, a.data(), &lda, tau.data(), work.data(), &lw, &info);
  tt::Matrix r(n, n);
  // The bound min(j, m) keeps the copy inside a when it has fewer rows than columns. With 40 rows
  // of [X | y] and 41 columns, column 41 copies rows 1 to 40 and leaves r(41, 41) as constructed.
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= std::min(j, m); ++i) r(i, j) = a(i, j);
  return r;
}

// Largest absolute difference over the norm of b, so b must be the reference and swapping the
// arguments changes the scale. The floor of 1e-300 turns a zero reference into 0 for equal vectors
// instead of 0/0, and into a huge value for unequal ones.
double rel_diff(const std::vector<double>& a, const std::vector<double>& b) {
  return tt::max_abs_diff(a, b) / std::max(tt::norm2(b), 1e-300);
}

// ---------------------------------------------------------------------------
// The knot-based thin plate problem, built from the closed forms.

struct KnotProblem {
  // With no covariates p equals nknot: nmono unpenalized monomial columns plus nknot - nmono
  // kernel columns. For 25 knots in two dimensions and order 2 that is 3 + 22.
  int n = 0, d = 2, m = 2, nknot = 0, nmono = 0, p = 0;
  // The columns of x are the monomials first, then the kernel columns times Q2. pen is square of
  // order nknot - nmono and covers only the second group; rfac is the triangle of [x | y].
  tt::Matrix pts, knots, tq, pen, x, rfac;  // x: n by p, rfac: (p+1) by (p+1)
  // qraux belongs with tq: the two together are the compact QR form, and neither describes Q
  // without the other.
  std::vector<double> qraux, y;
};

// Builds the points, the noisy response, the knots, the penalty, the design and its triangle in
// that order. A fixed seed makes the problem repeatable; the draws are consumed in sequence, so
// moving one of them changes the data of the tests that follow from it.
KnotProblem knot_problem(int n, int nknot, uint64_t seed, bool knots_are_points = false) {
  tt::Rng rng(seed);
  KnotProblem pr;
  pr.n = n;
  pr.nknot = nknot;
  pr.nmono = tt::monomial_count(pr.d, pr.m);
  pr.p = nknot;
  pr.pts = rng.matrix(n, pr.d);
  for (int i = 1; i <= n; ++i) {
    const double f = std::sin(3 * pr.pts(i, 1)) * std::cos(2 * pr.pts(i, 2));
    pr.y.push_back(f + 0.2 * rng.normal());
  }
  pr.knots = tt::Matrix(nknot, pr.d);
  // When the knots are points, the first nknot points are taken in order, which needs nknot <= n.
  // With nknot == n every point is a knot, the case in which the full-rank fit is the reference.
  for (int j = 1; j <= pr.d; ++j)
    for (int i = 1; i <= nknot; ++i) pr.knots(i, j) = knots_are_points ? pr.pts(i, j) : rng.uniform();
  const int k = nknot, mm = pr.nmono;
  // T(z) in compact QR form (Householder, no pivoting), Q2 its last k - M columns.
  pr.tq = tt::Matrix(k, mm);
  // These rows come from the same monomial_row as the design rows below, so the column order of T
  // at the knots and of the monomials in x is the same.
  for (int i = 1; i <= k; ++i) {
    const double z[2] = {pr.knots(i, 1), pr.knots(i, 2)};
    const std::vector<double> row = tt::monomial_row(pr.m, pr.d, z);
    for (int j = 1; j <= mm; ++j) pr.tq(i, j) = row[j - 1];
  }
  pr.qraux.assign(mm, 0.0);
  {
    // A job of 0 turns pivoting off in dqrdc. A column exchange would break the match between the
    // columns of tq and the monomial columns of x.
    int32_t ld = k, nn = k, pp = mm, job = 0;
    std::vector<int32_t> jpvt(mm, 0);
    std::vector<double> w(mm);
    dqrdc_(pr.tq.data(), &ld, &nn, &pp, pr.qraux.data(), jpvt.data(), w.data(), &job);
  }
  // explicit_q works on a copy, so pr.tq stays in the compact form that run_dtplr hands to dtplr_.
  tt::Matrix factor = pr.tq;
  const tt::Matrix q = tt::explicit_q(factor, k, mm, pr.qraux);
  // The columns of Q2 are orthogonal to those of T, so kernel coefficients of the form Q2 c
  // satisfy the side condition T'(Q2 c) = 0 for every c. With 25 knots and 3 monomials the block
  // is 25 by 22.
  const tt::Matrix q2 = tt::block(q, 1, mm + 1, k, k - mm);
  // Kernel between row i of a and row j of b. It takes both matrices as arguments so that one
  // closed form gives the knot-to-knot and the point-to-knot values.
  auto kernel = [&](const tt::Matrix& a, int i, const tt::Matrix& b, int j) {
    double r2 = 0;
    for (int c = 1; c <= pr.d; ++c) r2 += std::pow(a(i, c) - b(j, c), 2);
    return tt::closed_form_kernel(pr.m, pr.d, std::sqrt(r2));
  };
  tt::Matrix ezz(k, k), exz(n, k);
  for (int j = 1; j <= k; ++j) {
    for (int i = 1; i <= k; ++i) ezz(i, j) = kernel(pr.knots, i, pr.knots, j);
    for (int i = 1; i <= n; ++i) exz(i, j) = kernel(pr.pts, i, pr.knots, j);
  }
  // The penalty c'(Q2' E Q2)c is the kernel's quadratic form at the knots, restricted to
  // coefficients that meet the side condition.
  pr.pen = tt::multiply(tt::transpose(q2), tt::multiply(ezz, q2));
  const tt::Matrix eq2 = tt::multiply(exz, q2);
  pr.x = tt::Matrix(n, pr.p);
  tt::Matrix xy(n, pr.p + 1);
  // Row i of the design is the monomials at point i followed by row i of eq2. The response goes
  // into column p + 1, so one factorization yields R, Q'y and the residual together.
  for (int i = 1; i <= n; ++i) {
    const double z[2] = {pr.pts(i, 1), pr.pts(i, 2)};
    const std::vector<double> row = tt::monomial_row(pr.m, pr.d, z);
    for (int j = 1; j <= mm; ++j) pr.x(i, j) = row[j - 1];
    for (int j = 1; j <= k - mm; ++j) pr.x(i, mm + j) = eq2(i, j);
    for (int j = 1; j <= pr.p; ++j) xy(i, j) = pr.x(i, j);
    xy(i, pr.p + 1) = pr.y[i - 1];
  }
  pr.rfac = lapack_triangle(xy);
  return pr;
}

// ---------------------------------------------------------------------------
// dtplr_ on a problem, with work of exactly the queried lengths.

struct LowRankRun {
  // The starting values are sentinels: a routine that returns without setting info or ires leaves
  // -99 or -7 behind, and DtplrCodes checks for that -7.
  int info = -99;
  double dres[5] = {-1, -1, -1, -1, -1};
  int ires[3] = {-7, -7, -7};
  std::vector<double> coefs, beta, lnlim;
  tt::Matrix gfac;
  bool guards = false;
};

// The defaults describe a valid search without limits. lo and hi are on the scale log10(n lambda)
// and count only when job carries TESSVAR_SNSM_LIMITS.
struct LowRankArgs {
  int job = 0, ngrid = 20, ldgtab = 20;
  double lo = 0, hi = 0;
  // Selects which of the two work lengths run_dtplr asks for before it allocates.
  int32_t query = TESSVAR_WORKSPACE_QUERY;
  int lwork_delta = 0, liwork_delta = 0;  // away from the queried lengths
  int nobs = -1;                          // -1: the problem's n
};

// Asks for the work lengths only: both length arguments carry the query value, the arrays are
// one-element dummies, and the answers come back in w[0] and iw[0]. It passes the problem's n even
// if a.nobs is set, so a changed count reaches only the real call.
tt::Query query_dtplr(const KnotProblem& pr, const LowRankArgs& a) {
  const int32_t ldr = pr.p + 1, nk = pr.nknot, ncov = 0, ldtq = pr.nknot,
                ldpen = pr.nknot - pr.nmono, ldg = pr.p, q = a.query;
  double w[1] = {0}, dummy[1] = {0};
  int32_t iw[1] = {0}, ires[3] = {0}, info = -999, nobs = pr.n;
  dtplr_(dummy, &ldr, &nobs, &nk, &pr.d, &pr.m, &ncov, dummy, &ldtq, dummy, dummy, &ldpen, dummy,
         &a.ngrid, dummy, ires, dummy, dummy, dummy, &a.ldgtab, dummy, dummy, &ldg, iw, &q, w, &q,
         &a.job, &info);
  tt::Query r;
  r.info = info;
  r.lwork = static_cast<int64_t>(w[0]);
  r.liwork = iw[0];
  return r;
}

// Queries, allocates exactly the lengths found plus the deltas, runs dtplr_ and copies the results
// out. The problem is const, so a test can run the same one several times with different
// arguments.
LowRankRun run_dtplr(const KnotProblem& pr, const LowRankArgs& a) {
  const tt::Query q = query_dtplr(pr, a);
  EXPECT_EQ(q.info, 0);
  // The shifted length is both what is allocated and what is reported to dtplr_, so a write beyond
  // the stated length lands in the guard zone.
  const int lwork = static_cast<int>(q.lwork) + a.lwork_delta;
  const int liwork = static_cast<int>(q.liwork) + a.liwork_delta;
  const int32_t ldr = pr.p + 1, nk = pr.nknot, ncov = 0, ldtq = pr.nknot,
                ldpen = pr.nknot - pr.nmono, ldg = pr.p;
  const int32_t nobs = a.nobs >= 0 ? a.nobs : pr.n;
  // The fill of -9.0 is what DtplrCodes looks for to show that a refused call wrote no
  // coefficients, so the two values must change together. The coefs array is longer than beta:
  // nknot + nmono entries against p.
  tt::Guarded<double> work(lwork, -9.0), coefs(pr.nknot + pr.nmono, -9.0), beta(pr.p, -9.0),
      gtab(a.ldgtab * 3, -9.0), xtab(9, -9.0), gfac(pr.p * pr.p, -9.0);
  tt::Guarded<int32_t> iwork(liwork, -9);
  LowRankRun r;
  double lnlim[2] = {a.lo, a.hi};
  dtplr_(pr.rfac.data(), &ldr, &nobs, &nk, &pr.d, &pr.m, &ncov, pr.tq.data(), &ldtq,
         pr.qraux.data(), pr.pen.data(), &ldpen, lnlim, &a.ngrid, r.dres, r.ires, coefs.data(),
         beta.data(), gtab.data(), &a.ldgtab, xtab.data(), gfac.data(), &ldg, iwork.data(),
         &liwork, work.data(), &lwork, &a.job, &r.info);
  r.guards = work.intact() && iwork.intact() && coefs.intact() && beta.intact() &&
             gtab.intact() && xtab.intact() && gfac.intact();
  // Guarded is read with one-based parentheses here, while gfac below is copied with zero-based
  // brackets, straight through in storage order.
  for (int i = 1; i <= pr.nknot + pr.nmono; ++i) r.coefs.push_back(coefs(i));
  for (int i = 1; i <= pr.p; ++i) r.beta.push_back(beta(i));
  r.gfac = tt::Matrix(pr.p, pr.p);
  for (int i = 0; i < pr.p * pr.p; ++i) r.gfac.a[i] = gfac[i];
  r.lnlim = {lnlim[0], lnlim[1]};
  return r;
}

// ---------------------------------------------------------------------------
// dtpss_ and dpred_ on the same data.

struct FullRun {
  int info = -99;
  double dres[5] = {0};
  std::vector<double> coefs, fit, hatd;
  tt::Matrix pts;
};

// Runs the full-rank reference with the same grid size of 20 as the LowRankArgs default, so both
// searches start from equal settings. lo and hi matter only when job carries TESSVAR_TPSS_LIMITS.
FullRun run_dtpss(const KnotProblem& pr, int job, double lo = 0, double hi = 0) {
  const int32_t n = pr.n, ncov = 0, ngrid = 20, ldgtab = 20, ldpts = pr.n, ldcov = 1;
  const tt::Query q = tt::query_dtpss(n, pr.d, pr.m, 0, job, ngrid, ldgtab);
  const int32_t lw = static_cast<int32_t>(q.lwork), liw = static_cast<int32_t>(q.liwork);
  // resp enters as the data and is read back as the fitted values, so it has to be a copy of pr.y.
  std::vector<double> work(lw), resp = pr.y, hatd(n), coefs(n + pr.nmono), sv(n),
      gtab(3 * ldgtab), xtab(9), cov(1), lnlim = {lo, hi};
  std::vector<int32_t> iwork(liw), ires(4);
  FullRun r;
  // dtpss_ gets its own copy of the points, and that copy is returned with the coefficients. A
  // prediction from r.coefs has to use r.pts, not the caller's points.
  r.pts = pr.pts;
  dtpss_(r.pts.data(), &ldpts, &n, &pr.d, &pr.m, cov.data(), &ldcov, &ncov, resp.data(), &ngrid,
         hatd.data(), lnlim.data(), r.dres, ires.data(), coefs.data(), sv.data(), gtab.data(),
         &ldgtab, xtab.data(), work.data(), &lw, iwork.data(), &liw, &job, &r.info);
  r.coefs = coefs;
  r.fit = resp;
  r.hatd = hatd;
  return r;
}

// Evaluates a fit at the rows of at. pts must be the points or knots that the coefficients belong
// to, in the same order; no covariates are passed, so pcov is a dummy of length one.
std::vector<double> predict(const tt::Matrix& at, const tt::Matrix& pts, int npts, int m,
                            const std::vector<double>& coefs) {
  const int32_t np = at.rows, d = at.cols, ldp = at.ld, ldpts = pts.ld, ncov = 0, nextra = 0,
                ldpcov = 1, nc = static_cast<int32_t>(coefs.size()), k = npts;
  const tt::Query q = tt::query_dpred(np, d, m, npts);
  const int32_t lw = static_cast<int32_t>(q.lwork);
  std::vector<double> pred(np), work(lw), pcov(1);
  std::vector<int32_t> iwork(d);
  int32_t info = -1;
  dpred_(at.data(), &ldp, &np, &d, &m, pts.data(), &ldpts, &k, pcov.data(), &ldpcov, &ncov,
         &nextra, coefs.data(), &nc, pred.data(), work.data(), &lw, iwork.data(), &info);
  EXPECT_EQ(info, 0);
  return pred;
}

// x_i'(G'G)^(-1) x_i for the rows of x, by forward substitution with G'.
std::vector<double> hat_rows(const tt::Matrix& x, const tt::Matrix& g) {
  std::vector<double> h;
  for (int i = 1; i <= x.rows; ++i) {
    // Solves G'w = x_i and sums the squares of w, which avoids an explicit inverse. With G = [2 1;
    // 0 1] and x_i = (2, 3), w is 2/2 = 1, then (3 - 1*1)/1 = 2, and the result is 1 + 4 = 5.
    std::vector<double> w(x.cols);
    double s = 0;
    for (int j = 1; j <= x.cols; ++j) {
      // Only g(l, j) with l <= j is read, so whatever gfac holds below its diagonal has no effect.
      double t = x(i, j);
      for (int l = 1; l < j; ++l) t -= g(l, j) * w[l - 1];
      w[j - 1] = t / g(j, j);
      s += w[j - 1] * w[j - 1];
    }
    h.push_back(s);
  }
  return h;
}

// ---------------------------------------------------------------------------

// With every design point a knot the low-rank model is the full-rank one:
// the same lambda under the search, and the same function at that lambda.
TEST(Dtplr, EveryPointAKnotIsTheFullRankFit) {
  const KnotProblem pr = knot_problem(40, 40, 11, true);
  const FullRun full = run_dtpss(pr, TESSVAR_TPSS_HAT);
  ASSERT_EQ(full.info, 0);
  LowRankArgs a;
  a.job = TESSVAR_SNSM_HAT;
  const LowRankRun low = run_dtplr(pr, a);
  ASSERT_EQ(low.info, 0);
  EXPECT_TRUE(low.guards);
  // The comparison is on the log scale of the search; 1e-6 in log10 is about 2.3e-6 relative in
  // lambda.
  EXPECT_NEAR(std::log10(pr.n * low.dres[0]), std::log10(pr.n * full.dres[0]), 1e-6);

  // At the same lambda (an interval of one point): fitted values,
  // predictions and hat diagonal.
  const double l = std::log10(pr.n * full.dres[0]);
  const FullRun fixed = run_dtpss(pr, TESSVAR_TPSS_HAT + TESSVAR_TPSS_LIMITS, l, l);
  a.job = TESSVAR_SNSM_HAT + TESSVAR_SNSM_LIMITS;
  a.lo = a.hi = l;
  const LowRankRun at = run_dtplr(pr, a);
  // A negative info is a warning with a completed fit, so the one-point interval may return one;
  // only positive codes stop the test.
  ASSERT_LE(at.info, 0);
  // Exact equality is intended: both routines receive the same l and n and have to turn them into
  // the same lambda.
  EXPECT_EQ(at.dres[0], fixed.dres[0]);
  tt::Rng rng(5);
  const tt::Matrix newpts = rng.matrix(15, 2);
  // At the design points the prediction from the knots must reproduce the fitted values. The next
  // check repeats this at new points, each fit with its own centres, so that agreement at the data
  // alone is not enough.
  EXPECT_LT(rel_diff(predict(pr.pts, pr.knots, pr.nknot, pr.m, at.coefs), fixed.fit), 1e-9);
  EXPECT_LT(rel_diff(predict(newpts, pr.knots, pr.nknot, pr.m, at.coefs),
                     predict(newpts, fixed.pts, pr.n, pr.m, fixed.coefs)),
            1e-9);
  EXPECT_LT(rel_diff(hat_rows(pr.x, at.gfac), fixed.hatd), 1e-9);
  for (int i = 3; i <= 4; ++i) EXPECT_NEAR(at.dres[i - 1], fixed.dres[i - 1], 1e-9 * fixed.dres[i - 1]);
}

// A fit on fewer knots against dsnsm_ on all rows of its design.
TEST(Dtplr, EqualsTheSemiNormFitOnAllRows) {
  // With 300 points and 25 knots, p is 25, the null space has 3 columns and the penalized part 22.
  const KnotProblem pr = knot_problem(300, 25, 3);
  const int n = pr.n, p = pr.p, nnsp = pr.nmono, r = p - nnsp;
  // dsnsm_ gets a copy of the design and a penalty for all p coefficients. The rows and columns of
  // the monomials must be zero in it, so only the trailing block is filled: pr.pen(1, 1) goes to
  // pen(4, 4).
  tt::Matrix x = pr.x, pen(p, p);
  for (int j = 1; j <= r; ++j)
    for (int i = 1; i <= r; ++i) pen(nnsp + i, nnsp + j) = pr.pen(i, j);
  const tt::Query q = tt::query_dsnsm(n, p, nnsp, TESSVAR_SNSM_HAT, 20, 20);
  int32_t lw = static_cast<int32_t>(q.lwork), liw = static_cast<int32_t>(q.liwork), k = nnsp,
          ldx = n, ldp = p, ngrid = 20, ldgtab = 20, job = TESSVAR_SNSM_HAT, info = -1;
  // resp starts as the response and holds the fitted values after dsnsm_; the last check of this
  // test reads it as such.
  std::vector<double> work(lw), resp = pr.y, hatd(n), coefs(p), sv(r), gtab(60), xtab(9),
      lnlim(2), dres(5);
  std::vector<int32_t> iwork(liw), ires(3);
  const double trtol = 0;
  dsnsm_(x.data(), &ldx, resp.data(), pen.data(), &ldp, &n, &p, &k, hatd.data(), &trtol,
         lnlim.data(), &ngrid, dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
         &ldgtab, xtab.data(), iwork.data(), &liw, work.data(), &lw, &job, &info);
  ASSERT_EQ(info, 0);

  LowRankArgs a;
  a.job = TESSVAR_SNSM_HAT;
  const LowRankRun searched = run_dtplr(pr, a);
  ASSERT_EQ(searched.info, 0);
  EXPECT_NEAR(std::log10(n * searched.dres[0]), std::log10(n * dres[0]), 1e-6);
  // The rest at the lambda of dsnsm_: the search resolves a flat minimum
  // only to some 1e-7 in log10, and rounding moves it by as much.
  a.job = TESSVAR_SNSM_HAT + TESSVAR_SNSM_LIMITS;
  a.lo = a.hi = std::log10(n * dres[0]);
  const LowRankRun low = run_dtplr(pr, a);
  ASSERT_LE(low.info, 0);
  // beta can be compared entry by entry because both fits use the columns of pr.x as coordinates.
  // low.coefs is in the prediction layout and has a different length.
  EXPECT_LT(rel_diff(low.beta, coefs), 1e-9);
  EXPECT_EQ(low.ires[0], ires[0]);
  EXPECT_EQ(low.ires[1], p);
  EXPECT_EQ(low.ires[2], nnsp);
  // The tolerance takes the absolute value of the reference, since a negative one would make the
  // bound negative and the check impossible to pass.
  for (int i = 2; i <= 4; ++i) EXPECT_NEAR(low.dres[i - 1], dres[i - 1], 1e-9 * std::abs(dres[i - 1]));
  EXPECT_EQ(low.dres[4], 1.0);
  EXPECT_LT(rel_diff(hat_rows(pr.x, low.gfac), hatd), 1e-9);
  // The prediction layout is the same function as the fit's own coordinates.
  EXPECT_LT(rel_diff(predict(pr.pts, pr.knots, pr.nknot, pr.m, low.coefs), resp), 1e-9);
}

// The fast and the minimal lengths give the same fit; work of exactly either
// queried length is respected.
TEST(Dtplr, BothQueriedLengths) {
  const KnotProblem pr = knot_problem(120, 20, 8);
  LowRankArgs a;
  a.job = TESSVAR_SNSM_HAT;
  const LowRankRun fast = run_dtplr(pr, a);
  a.query = TESSVAR_WORKSPACE_QUERY_MINIMAL;
  const LowRankRun minimal = run_dtplr(pr, a);
  ASSERT_EQ(fast.info, 0);
  ASSERT_EQ(minimal.info, 0);
  EXPECT_TRUE(fast.guards);
  EXPECT_TRUE(minimal.guards);
  // Both runs searched, so only the resolution of the search can be asked of lambda here; the
  // tight bound waits for the fixed lambda below.
  EXPECT_NEAR(std::log10(fast.dres[0]), std::log10(minimal.dres[0]), 1e-6);
  // At one lambda the two paths' coefficients agree to rounding.
  a.job = TESSVAR_SNSM_LIMITS;
  a.lo = a.hi = std::log10(pr.n * fast.dres[0]);
  // a.query still asks for the minimal length at this point, so the minimal run has to come before
  // the query is set back.
  const LowRankRun fixed_minimal = run_dtplr(pr, a);
  a.query = TESSVAR_WORKSPACE_QUERY;
  const LowRankRun fixed_fast = run_dtplr(pr, a);
  EXPECT_LT(rel_diff(fixed_fast.beta, fixed_minimal.beta), 1e-9);
  // The second argument is the default set with only the query changed, built in place by a
  // lambda.
  EXPECT_GE(query_dtplr(pr, LowRankArgs{}).lwork,
            query_dtplr(pr, [] { LowRankArgs m; m.query = TESSVAR_WORKSPACE_QUERY_MINIMAL; return m; }()).lwork);
}

// The status codes, each with nothing written to the results.
struct DtplrCase {
  // A case is a name, the expected code and a function that damages the valid problem or its
  // arguments. A plain function pointer suffices because the lambdas capture nothing.
  const char* name;
  int code;
  void (*spoil)(KnotProblem&, LowRankArgs&);
};

class DtplrCodes : public ::testing::TestWithParam<DtplrCase> {};

TEST_P(DtplrCodes, ReportsTheCode) {
  KnotProblem pr = knot_problem(60, 12, 4);
  LowRankArgs a;
  // The damage is done before run_dtplr, which queries and allocates from the same arguments, so
  // the deltas apply to the kind of length the case selects.
  GetParam().spoil(pr, a);
  const LowRankRun r = run_dtplr(pr, a);
  // Code 0 stands for a completed fit, search warnings included.
  if (GetParam().code == 0) {
    EXPECT_LE(r.info, 0);
  } else {
    EXPECT_EQ(r.info, GetParam().code);
  }
  // This holds for refused calls as well: with work one short, the guard starts right after the
  // shortened length.
  EXPECT_TRUE(r.guards);
  // Only codes 1 to 99 are held to leaving the results untouched. Code 205 of the reversed
  // interval is outside that range and is checked for its value and the guards alone.
  if (r.info > 0 && r.info < 100) {
    for (double c : r.coefs) EXPECT_EQ(c, -9.0);
    EXPECT_EQ(r.ires[0], -7);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, DtplrCodes,
    ::testing::Values(
        DtplrCase{"LworkOneShort", 2, [](KnotProblem&, LowRankArgs& a) {
                    // One less than the fast length could still be enough for the slower path; one
                    // less than the minimal length has to be refused.
                    a.query = TESSVAR_WORKSPACE_QUERY_MINIMAL;
                    a.lwork_delta = -1;
                  }},
        DtplrCase{"LiworkOneShort", 3, [](KnotProblem&, LowRankArgs& a) {
                    a.query = TESSVAR_WORKSPACE_QUERY_MINIMAL;
                    a.liwork_delta = -1;
                  }},
        DtplrCase{"FewerObservationsThanCoefficients", 5,
                  [](KnotProblem& pr, LowRankArgs& a) { a.nobs = pr.p - 1; }},
        DtplrCase{"AsManyObservationsAsCoefficients", 0,
                  [](KnotProblem& pr, LowRankArgs& a) { a.nobs = pr.p; }},
        DtplrCase{"CallersIntervalReversed", 205, [](KnotProblem&, LowRankArgs& a) {
                    // Without this job flag the interval would not be used, and its reversed ends
                    // would go unnoticed.
                    a.job = TESSVAR_SNSM_LIMITS;
                    a.lo = 1;
                    a.hi = -1;
                  }}),
    tt::CaseName());

// Codes of the scalar checks, which the query answers too.
TEST(Dtplr, ScalarChecks) {
  const KnotProblem pr = knot_problem(30, 8, 2);
  struct Case {
    int nknot, order, ncov, ldr, job, ngrid, code;
  };
  // The first row is the accepted base and the others change one value of it. Three knots only
  // match the 3 monomials and leave no penalized column, order 1 in two dimensions fails 2m > d,
  // p1 - 1 is too small for the triangle, and a grid of 21 exceeds the table's 20 rows.
  const int p1 = pr.p + 1;
  for (const Case c : {Case{8, 2, 0, p1, 0, 20, 0}, Case{3, 2, 0, p1, 0, 20, 1},
                       Case{8, 0, 0, p1, 0, 20, 1}, Case{8, 1, 0, p1, 0, 20, 1},
                       Case{8, 2, -1, p1, 0, 20, 1}, Case{8, 2, 0, p1 - 1, 0, 20, 1},
                       Case{8, 2, 0, p1, 100, 20, 4}, Case{8, 2, 0, p1, 2, 20, 4},
                       Case{8, 2, 0, p1, 0, 21, 4}}) {
    // The remaining dimensions stay large enough for every row, and max keeps ldg at 8 when ncov
    // is -1, so the code comes from the changed value and not from a side effect.
    const int32_t nk = c.nknot, ord = c.order, ncov = c.ncov, ldr = c.ldr, ldtq = 8, ldpen = 8,
                  ldg = 8 + std::max(c.ncov, 0), ldgtab = 20, q = TESSVAR_WORKSPACE_QUERY,
                  nobs = 30;
    double w[1] = {0}, dummy[1] = {0};
    // The start value -999 is none of the expected codes, so a call that leaves info alone fails
    // the check.
    int32_t iw[1] = {0}, ires[3] = {0}, info = -999;
    dtplr_(dummy, &ldr, &nobs, &nk, &pr.d, &ord, &ncov, dummy, &ldtq, dummy, dummy, &ldpen,
           dummy, &c.ngrid, dummy, ires, dummy, dummy, dummy, &ldgtab, dummy, dummy, &ldg, iw, &q,
           w, &q, &c.job, &info);
    EXPECT_EQ(info, c.code) << c.nknot << " " << c.order << " " << c.ncov << " " << c.ldr << " "
                            << c.job << " " << c.ngrid;
    if (c.code == 0) {
      EXPECT_GT(w[0], 0.0);
    }
  }
}

// ---------------------------------------------------------------------------
// The whole streamed pipeline through the library: knot basis, blocks of
// rows folded into the factor, the fit, and the second pass for the fitted
// values and the hat diagonal.

struct Streamed {
  // fit and hatd stay empty when the fit fails or job does not ask for the hat diagonal.
  int info = -99;
  double dres[5] = {0};
  std::vector<double> coefs, beta, fit, hatd;
};

// Only the triangle rfac and the row count pass from one block to the next, so the full design is
// never held. The stages depend on each other: tq and qraux from dtpkn_ are needed for every
// block, and the fit has to wait until all rows are folded in.
Streamed stream_fit(const tt::Matrix& pts, const std::vector<double>& y, const tt::Matrix& knots,
                    int m, int block, int job, double lo = 0, double hi = 0) {
  const int32_t n = pts.rows, d = pts.cols, k = knots.rows, ldk = knots.ld, ncov = 0, ldcov = 1;
  const int32_t nmono = tt::monomial_count(d, m), p = k, p1 = p + 1, r = k - nmono;
  Streamed s;
  // Knot basis.
  tt::Matrix tq(k, nmono), pen(r, r);
  std::vector<double> qraux(nmono);
  std::vector<int32_t> iwd(d);
  int32_t info = -1, ldtq = k, ldpen = r;
  const tt::Query qk = tt::query_dtpkn(k, d, m);
  int32_t lwk = static_cast<int32_t>(qk.lwork);
  std::vector<double> wk(lwk);
  dtpkn_(knots.data(), &ldk, &k, &d, &m, tq.data(), &ldtq, qraux.data(), pen.data(), &ldpen,
         wk.data(), &lwk, iwd.data(), &info);
  EXPECT_EQ(info, 0);
  // Fold the rows, block by block.
  tt::Matrix rfac(p1, p1);
  // Zero tells dqrfd_ that no rows have been folded yet. It updates the count with each block, and
  // dtplr_ later takes it as the number of observations.
  int32_t nobs = 0;
  int32_t lwf = static_cast<int32_t>(tt::query_dqrfd(p1).lwork);
  std::vector<double> wf(lwf), cov(1);
  // Builds rows first to first + nb - 1 of [X | y]. The fold and the second pass both call it, so
  // the two see the same rows.
  auto block_of = [&](int first, int nb, tt::Matrix& xb) {
    tt::Matrix bp(nb, d);
    std::vector<double> by(nb);
    // pts is one-based and y zero-based, hence the offsets of 1 and 2: with first = 8 and i = 1
    // the point is row 8 and the response y[7].
    for (int i = 1; i <= nb; ++i) {
      for (int c = 1; c <= d; ++c) bp(i, c) = pts(first + i - 1, c);
      by[i - 1] = y[first + i - 2];
    }
    xb = tt::Matrix(nb, p1);
    int32_t nbb = nb, ldb = bp.ld, ldx = xb.ld, inf = -1;
    dtpxb_(bp.data(), &ldb, &nbb, &d, cov.data(), &ldcov, &ncov, by.data(), knots.data(), &ldk,
           &k, &m, tq.data(), &ldtq, qraux.data(), xb.data(), &ldx, iwd.data(), &inf);
    EXPECT_EQ(inf, 0);
  };
  for (int first = 1; first <= n; first += block) {
    // The last block may be shorter. With n = 60 and blocks of 7, the ninth starts at row 57 and
    // has min(7, 4) = 4 rows; a block size of 4096 gives a single block of 60.
    const int32_t nb = std::min(block, n - first + 1);
    tt::Matrix xb;
    block_of(first, nb, xb);
    int32_t ldx = xb.ld, ldr = p1;
    dqrfd_(xb.data(), &ldx, &nb, &p1, rfac.data(), &ldr, &nobs, wf.data(), &lwf, &info);
    EXPECT_EQ(info, 0);
  }
  // Checked before the fit because the criteria depend on this count: a block lost or folded twice
  // would shift lambda without an error.
  EXPECT_EQ(nobs, n);
  // The fit.
  const int32_t ngrid = 20, ldgtab = 20, ldg = p, q = TESSVAR_WORKSPACE_QUERY, ldr = p1;
  // The first dtplr_ call is the query and fills only these one-element arrays; the second repeats
  // the arguments with work of the lengths returned.
  double wq[1] = {0};
  int32_t iq[1] = {0}, ires[3] = {0};
  std::vector<double> lnlim = {lo, hi}, gtab(60), xtab(9), gfac(static_cast<size_t>(p) * p);
  s.coefs.assign(k + nmono, 0.0);
  s.beta.assign(p, 0.0);
  dtplr_(rfac.data(), &ldr, &nobs, &k, &d, &m, &ncov, tq.data(), &ldtq, qraux.data(), pen.data(),
         &ldpen, lnlim.data(), &ngrid, s.dres, ires, s.coefs.data(), s.beta.data(), gtab.data(),
         &ldgtab, xtab.data(), gfac.data(), &ldg, iq, &q, wq, &q, &job, &info);
  int32_t lw = static_cast<int32_t>(wq[0]), liw = iq[0];
  std::vector<double> w(lw);
  std::vector<int32_t> iw(liw);
  dtplr_(rfac.data(), &ldr, &nobs, &k, &d, &m, &ncov, tq.data(), &ldtq, qraux.data(), pen.data(),
         &ldpen, lnlim.data(), &ngrid, s.dres, ires, s.coefs.data(), s.beta.data(), gtab.data(),
         &ldgtab, xtab.data(), gfac.data(), &ldg, iw.data(), &liw, w.data(), &lw, &job, &s.info);
  // After a positive code beta and gfac are not to be used, so there is no second pass. Warnings
  // are negative and go on.
  if (s.info > 0 || !tt::job_has(job, TESSVAR_SNSM_HAT)) return s;
  // Second pass.
  for (int first = 1; first <= n; first += block) {
    const int32_t nb = std::min(block, n - first + 1);
    tt::Matrix xb;
    block_of(first, nb, xb);
    std::vector<double> f(nb), h(nb);
    int32_t ldx = xb.ld, inf = -1;
    // p is passed and not p1, so the response in the last column of xb takes no part in the fitted
    // values or the hat diagonal.
    dlrhd_(xb.data(), &ldx, &nb, &p, s.beta.data(), gfac.data(), &ldg, f.data(), h.data(), &inf);
    EXPECT_EQ(inf, 0);
    // Blocks are visited in row order and appended, so entry i - 1 belongs to row i whatever the
    // block size.
    s.fit.insert(s.fit.end(), f.begin(), f.end());
    s.hatd.insert(s.hatd.end(), h.begin(), h.end());
  }
  return s;
}

// Every design point a knot, the rows streamed in blocks of any size: the
// full-rank fit of dtpss_; and the block size changes nothing beyond
// rounding.  Under the search lambda agrees to the resolution of the
// minimizer (rounding moves the golden section's comparisons); at one
// lambda everything agrees to rounding.
TEST(LowRankPipeline, StreamedRowsGiveTheFullRankFit) {
  const KnotProblem pr = knot_problem(60, 60, 17, true);
  const FullRun full = run_dtpss(pr, TESSVAR_TPSS_HAT);
  ASSERT_EQ(full.info, 0);
  const Streamed searched = stream_fit(pr.pts, pr.y, pr.knots, pr.m, 7, TESSVAR_SNSM_HAT);
  ASSERT_EQ(searched.info, 0);
  EXPECT_NEAR(std::log10(pr.n * searched.dres[0]), std::log10(pr.n * full.dres[0]), 1e-6);

  const double l = std::log10(pr.n * full.dres[0]);
  const FullRun fixed = run_dtpss(pr, TESSVAR_TPSS_HAT + TESSVAR_TPSS_LIMITS, l, l);
  const int job = TESSVAR_SNSM_HAT + TESSVAR_SNSM_LIMITS;
  // One block of all n rows is the reference for the other block sizes.
  const Streamed all = stream_fit(pr.pts, pr.y, pr.knots, pr.m, pr.n, job, l, l);
  ASSERT_LE(all.info, 0);
  EXPECT_EQ(all.dres[0], fixed.dres[0]);
  EXPECT_LT(rel_diff(all.fit, fixed.fit), 1e-9);
  EXPECT_LT(rel_diff(all.hatd, fixed.hatd), 1e-9);
  // These sizes cover single rows, a size that does not divide 60, and one larger than n.
  for (const int block : {1, 7, 4096}) {
    const Streamed b = stream_fit(pr.pts, pr.y, pr.knots, pr.m, block, job, l, l);
    ASSERT_EQ(b.info, all.info) << block;
    // The bound is tighter than the 1e-9 used against dtpss_, because these runs share one
    // algorithm and differ only in how the rows are grouped.
    EXPECT_LT(rel_diff(b.beta, all.beta), 1e-12) << block;
    EXPECT_LT(rel_diff(b.fit, all.fit), 1e-12) << block;
    EXPECT_LT(rel_diff(b.hatd, all.hatd), 1e-12) << block;
    EXPECT_NEAR(b.dres[2], all.dres[2], 1e-12 * all.dres[2]) << block;
  }
}

// ---------------------------------------------------------------------------
// dsnsmc_ on the triangle of [X | y] against dsnsm_ on the rows.

struct Seminorm {
  // nnsp is passed to the routines by address from here, so the struct keeps whatever value they
  // leave in it.
  int info = -99, nnsp = 0;
  std::vector<double> dres, coefs, gtab, resp, sv;
  std::vector<int32_t> ires;
};

// Runs either routine with otherwise equal arguments. x and y are taken by value since the
// routines get them writable; ntot and repss reach only dsnsmc_.
Seminorm run_seminorm(tt::Matrix x, std::vector<double> y, const tt::Matrix& s, int nnsp,
                      int ntot, double repss, bool compressed, int job) {
  const int32_t n = x.rows, p = x.cols, r = p - nnsp, ldx = x.ld, ldp = p, ngrid = 30,
                ldgtab = 30;
  // The lengths are those queried for dsnsm_ at the row count of x, and dsnsmc_ is given the same
  // ones.
  const tt::Query q = tt::query_dsnsm(n, p, nnsp, job, ngrid, ldgtab, 0.0, ldx);
  const int32_t lw = static_cast<int32_t>(q.lwork), liw = static_cast<int32_t>(q.liwork);
  tt::Matrix pen = s;
  Seminorm f;
  f.nnsp = nnsp;
  f.dres.assign(5, 0.0);
  f.ires.assign(3, 0);
  f.coefs.assign(p, 0.0);
  f.sv.assign(r, 0.0);
  f.gtab.assign(3 * ldgtab, 0.0);
  std::vector<double> work(lw), hatd(n), xtab(9), lnlim(2);
  std::vector<int32_t> iwork(liw);
  const double trtol = 0;
  const int32_t nt = ntot;
  if (compressed) {
    dsnsmc_(x.data(), &ldx, y.data(), pen.data(), &ldp, &n, &nt, &repss, &p, &f.nnsp,
            hatd.data(), &trtol, lnlim.data(), &ngrid, f.dres.data(), f.ires.data(),
            f.coefs.data(), f.sv.data(), f.gtab.data(), &ldgtab, xtab.data(), iwork.data(), &liw,
            work.data(), &lw, &job, &f.info);
  } else {
    dsnsm_(x.data(), &ldx, y.data(), pen.data(), &ldp, &n, &p, &f.nnsp, hatd.data(), &trtol,
           lnlim.data(), &ngrid, f.dres.data(), f.ires.data(), f.coefs.data(), f.sv.data(),
           f.gtab.data(), &ldgtab, xtab.data(), iwork.data(), &liw, work.data(), &lw, &job,
           &f.info);
  }
  // y is read after the call, so resp is what the routine left in it and not the input.
  f.resp = y;
  return f;
}

TEST(Dsnsmc, TriangleOfTheRowsGivesTheFitOfTheRows) {
  tt::Rng rng(21);
  const int n = 200, p = 12, nnsp = 3;
  const tt::Matrix x = rng.matrix(n, p), s = tt::penalty_of_rank(p, p - nnsp, rng);
  std::vector<double> y(n);
  for (int i = 1; i <= n; ++i) y[i - 1] = x(i, 1) - 2 * x(i, 2) + 0.4 * rng.normal();
  tt::Matrix xy(n, p + 1);
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= n; ++i) xy(i, j) = x(i, j);
  for (int i = 1; i <= n; ++i) xy(i, p + 1) = y[i - 1];
  const tt::Matrix t = lapack_triangle(xy);
  // The triangle of 13 columns is split into R (12 by 12), the first 12 entries of the last column
  // as Q'y, and the corner.
  tt::Matrix r(p, p);
  std::vector<double> qty(p);
  for (int j = 1; j <= p; ++j) {
    for (int i = 1; i <= j; ++i) r(i, j) = t(i, j);
    qty[j - 1] = t(j, p + 1);
  }
  // For any b, ||y - Xb||^2 = ||Q'y - Rb||^2 + repss, so this is the part of the residual that the
  // 12 rows cannot show. The diagonal of a QR factor may be negative; squaring removes the sign,
  // so a corner of -3 gives 9.
  const double repss = t(p + 1, p + 1) * t(p + 1, p + 1);
  for (const int job : {0, TESSVAR_SNSM_HAT}) {
    const Seminorm full = run_seminorm(x, y, s, nnsp, n, 0.0, false, job);
    // x has only 12 rows here, so n = 200 has to be given separately for the criteria to count the
    // original observations.
    const Seminorm comp = run_seminorm(r, qty, s, nnsp, n, repss, true, job);
    ASSERT_EQ(full.info, 0);
    ASSERT_EQ(comp.info, 0);
    EXPECT_NEAR(std::log10(comp.dres[0]), std::log10(full.dres[0]), 1e-8);
    for (int i = 2; i <= 4; ++i)
      EXPECT_NEAR(comp.dres[i - 1], full.dres[i - 1], 1e-9 * std::abs(full.dres[i - 1]));
    EXPECT_EQ(comp.dres[4], 1.0);
    EXPECT_LT(rel_diff(comp.coefs, full.coefs), 1e-9);
    EXPECT_LT(rel_diff(comp.sv, full.sv), 1e-9);
    // The criterion grid of the n observations (columns 1 and 2).
    std::vector<double> g1(comp.gtab.begin(), comp.gtab.begin() + 60),
        g2(full.gtab.begin(), full.gtab.begin() + 60);
    EXPECT_LT(rel_diff(g1, g2), 1e-9);
  }
}

// Rows that stand only for themselves: the semi-norm fit, bit for bit.
TEST(Dsnsmc, UncompressedRowsAreDsnsmBitForBit) {
  tt::Rng rng(9);
  const int n = 50, p = 8, nnsp = 2;
  const tt::Matrix x = rng.matrix(n, p), s = tt::penalty_of_rank(p, p - nnsp, rng);
  const std::vector<double> y = rng.vector(n);
  const int job = TESSVAR_SNSM_HAT;
  const Seminorm a = run_seminorm(x, y, s, nnsp, n, 0.0, false, job);
  // Here ntot equals the number of rows and repss is zero, so the compression adds nothing to the
  // problem.
  const Seminorm b = run_seminorm(x, y, s, nnsp, n, 0.0, true, job);
  ASSERT_LE(a.info, 0);
  EXPECT_EQ(b.info, a.info);
  // The vectors are compared with ==, without a tolerance, so a reordered sum in one of the two
  // routines is enough to fail the test.
  EXPECT_EQ(b.dres, a.dres);
  EXPECT_EQ(b.coefs, a.coefs);
  EXPECT_EQ(b.resp, a.resp);
  EXPECT_EQ(b.gtab, a.gtab);
}

TEST(Dsnsmc, RefusesAnInconsistentCompression) {
  tt::Rng rng(2);
  const int n = 20, p = 5, nnsp = 1;
  const tt::Matrix x = rng.matrix(n, p), s = tt::penalty_of_rank(p, p - nnsp, rng);
  const std::vector<double> y = rng.vector(n);
  struct Case {
    int ntot;
    double repss;
    int code;
  };
  // Fewer observations than rows, and a residual that is negative, infinite or NaN, must give code
  // 5. The tiny -1e-300 rules out a tolerance around zero, and NaN needs care because repss < 0 is
  // false for it. The last case, 120 observations for 20 rows, is consistent and must fit.
  for (const Case c : {Case{n - 1, 0.0, 5}, Case{n, -1e-300, 5}, Case{n, INFINITY, 5},
                       Case{n, NAN, 5}, Case{n + 100, 2.5, 0}}) {
    const Seminorm f = run_seminorm(x, y, s, nnsp, c.ntot, c.repss, true, 0);
    EXPECT_EQ(f.info, c.code) << c.ntot << " " << c.repss;
    if (c.code != 0) {
      // run_seminorm starts the coefficients at zero, so they must still be zero after a refused
      // call.
      EXPECT_EQ(f.coefs, std::vector<double>(p, 0.0));
    }
  }
}

}  // namespace
