// dsnsm_ against an independent dense solve of the penalized problem at the
// returned lambda, the GCV minimum over a fine grid, the truncation ratio,
// and the status codes with the state on return they promise.
//
// Error model: the dense oracle solves (X'X + n lambda S) beta = X'y with
// LAPACK's dgesv, forward error about kappa*eps*||beta|| with kappa the
// 2-norm condition of that matrix; the driver works with orthogonal
// transformations and is at least as accurate.  Every comparison allows
// tt::kResidualRatio * p * kappa * eps relative to the size of the compared quantity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "model_forms.h"
#include "test_support.h"
#include "work_sizes.h"
#include "case_name.h"

extern "C" {
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda,
             const double* tau, double* work, const int* lwork, int* info);
}

namespace {

struct Problem {
  tt::Matrix x, s;
  std::vector<double> y, f;
};

Problem make_problem(int n, int p, int rank, uint64_t seed, double noise = 0.3) {
  tt::Rng rng(seed);
  Problem pr{rng.matrix(n, p), tt::penalty_of_rank(p, rank, rng), {}, {}};
  const std::vector<double> beta = rng.vector(p);
  for (int i = 1; i <= n; ++i) {
    double t = 0;
    for (int j = 1; j <= p; ++j) t += pr.x(i, j) * beta[j - 1];
    pr.f.push_back(t);
    pr.y.push_back(t + noise * rng.normal());
  }
  return pr;
}

// The penalized fit at rho = n lambda, formed densely.
struct Dense {
  std::vector<double> beta, fit, hat;
  double rss = 0, pen = 0, tr = 0, v = 0, loss = 0, kappa = 0;
};

Dense dense_fit(const Problem& pr, double rho) {
  const int n = pr.x.rows, p = pr.x.cols;
  tt::Matrix a = tt::multiply(tt::transpose(pr.x), pr.x);
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= p; ++i) a(i, j) += rho * pr.s(i, j);
  std::vector<double> rhs(p, 0.0);
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= n; ++i) rhs[j - 1] += pr.x(i, j) * pr.y[i - 1];
  Dense d;
  d.beta = tt::lapack_solve(a, rhs);
  const std::vector<double> sa = tt::lapack_singular_values(a);
  d.kappa = sa.front() / sa.back();
  d.fit.assign(n, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= p; ++j) d.fit[i - 1] += pr.x(i, j) * d.beta[j - 1];
  for (int i = 1; i <= n; ++i) {
    d.rss += std::pow(pr.y[i - 1] - d.fit[i - 1], 2);
    d.loss += std::pow(d.fit[i - 1] - pr.f[i - 1], 2) / n;
  }
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= p; ++j) d.pen += d.beta[i - 1] * pr.s(i, j) * d.beta[j - 1];
  // Hat diagonal H_ii = x_i' A^-1 x_i.
  double trace = 0;
  for (int i = 1; i <= n; ++i) {
    std::vector<double> xi(p);
    for (int j = 1; j <= p; ++j) xi[j - 1] = pr.x(i, j);
    const std::vector<double> z = tt::lapack_solve(a, xi);
    double h = 0;
    for (int j = 0; j < p; ++j) h += xi[j] * z[j];
    d.hat.push_back(h);
    trace += h;
  }
  d.tr = n - trace;
  d.v = n * d.rss / (d.tr * d.tr);
  return d;
}

struct Fit {
  int info = -99, nnsp = 0;
  double dres[5] = {-1, -1, -1, -1, -1};
  int ires[3] = {-7, -7, -7};
  std::vector<double> coefs, fit, hatd, sv, gtab, xtab, lnlim;
  tt::Matrix x;
  bool guards = false;
};

struct Options {
  int job = TESSVAR_SNSM_HAT;
  double trtol = 0;
  int ngrid = 40, ldgtab = 40;
  double lo = 0, hi = 0;  // the caller's interval (tens digit)
  int ldx = 0;            // 0: max(n, nprm)
  // The work lengths: the fast path's (TESSVAR_WORKSPACE_QUERY) or the
  // minimum (TESSVAR_WORKSPACE_QUERY_MINIMAL).
  int32_t lengths = TESSVAR_WORKSPACE_QUERY;
};

Fit run_dsnsm(const Problem& pr, int nnsp, const Options& o) {
  const int n = pr.x.rows, p = pr.x.cols, r = p - nnsp;
  Fit f;
  f.nnsp = nnsp;
  const int ldx = o.ldx > 0 ? o.ldx : std::max(n, p);
  f.x = tt::Matrix(n, p, ldx, 0.0);
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= n; ++i) f.x(i, j) = pr.x(i, j);
  tt::Matrix pen(p, p);
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= j; ++i) pen(i, j) = pr.s(i, j);
  // The queried lengths; for sizes the driver refuses, the formulas.
  const tt::Query q = tt::query_dsnsm(n, p, nnsp, 0, 0, 1, 0.0, 0, 0, o.lengths);
  const int lwork = static_cast<int>(q.info == 0 ? q.lwork : tt::dsnsm_lwork(n, p, nnsp));
  const int liwork = static_cast<int>(q.info == 0 ? q.liwork : tt::dsnsm_liwork(p, nnsp));
  tt::Guarded<double> work(std::max(lwork, 0), -9.0), sv(r, -9.0), coefs(p, -9.0),
      gtab(std::max(o.ldgtab, 1) * 3, -9.0), xtab(9, -9.0), resp(n, 0.0), hatd(n, 0.0);
  tt::Guarded<int> iwork(std::max(liwork, 0), -9);
  for (int i = 1; i <= n; ++i) {
    resp(i) = pr.y[i - 1];
    hatd(i) = pr.f[i - 1];
  }
  double lnlim[2] = {o.lo, o.hi};
  int ldp = p;
  dsnsm_(f.x.data(), &ldx, resp.data(), pen.data(), &ldp, &n, &p, &f.nnsp, hatd.data(), &o.trtol,
         lnlim, &o.ngrid, f.dres, f.ires, coefs.data(), sv.data(), gtab.data(), &o.ldgtab,
         xtab.data(), iwork.data(), &liwork, work.data(), &lwork, &o.job, &f.info);
  f.guards = work.intact() && sv.intact() && coefs.intact() && gtab.intact() && xtab.intact() &&
             resp.intact() && hatd.intact() && iwork.intact();
  for (int i = 1; i <= p; ++i) f.coefs.push_back(coefs(i));
  for (int i = 1; i <= n; ++i) f.fit.push_back(resp(i));
  for (int i = 1; i <= n; ++i) f.hatd.push_back(hatd(i));
  for (int i = 1; i <= r; ++i) f.sv.push_back(sv(i));
  for (int i = 1; i <= o.ldgtab * 3; ++i) f.gtab.push_back(gtab(i));
  for (int i = 1; i <= 9; ++i) f.xtab.push_back(xtab(i));
  f.lnlim = {lnlim[0], lnlim[1]};
  return f;
}

// Every output of a completed fit against the dense solve at the returned
// lambda, and the returned GCV value against a fine grid.
void expect_matches_dense(const Problem& pr, const Fit& f, const Options& o) {
  const int n = pr.x.rows, p = pr.x.cols;
  const double rho = n * f.dres[0];
  ASSERT_GT(rho, 0.0);
  const Dense d = dense_fit(pr, rho);
  ASSERT_EQ(int(d.beta.size()), p);
  const double tol = tt::kResidualRatio * p * d.kappa * tt::kEps;
  const double bnorm = tt::norm2(d.beta), ynorm = tt::norm2(pr.y);
  for (int j = 0; j < p; ++j) EXPECT_NEAR(f.coefs[j], d.beta[j], tol * bnorm) << "coef " << j;
  for (int i = 0; i < n; ++i) EXPECT_NEAR(f.fit[i], d.fit[i], tol * ynorm) << "fit " << i;
  EXPECT_NEAR(f.dres[1], d.pen, tol * std::max(d.pen, ynorm * ynorm));
  EXPECT_NEAR(f.dres[2], d.rss, tol * ynorm * ynorm);
  EXPECT_NEAR(f.dres[3], d.tr, tol * n);
  // V = n RSS / TR^2 inherits the relative errors of RSS and (twice) of TR;
  // the dense TR = n - sum H_ii carries an absolute error of tol * n, large
  // relative to TR when lambda is small and TR nearly 0.
  const double vrel = 2 * tol * n / d.tr + tol * ynorm * ynorm / d.rss;
  EXPECT_NEAR(f.xtab[3], d.v, vrel * d.v);  // xtab(1,2)
  if (tt::job_has(o.job, TESSVAR_SNSM_HAT)) {
    for (int i = 0; i < n; ++i) EXPECT_NEAR(f.hatd[i], d.hat[i], tol) << "hat " << i;
  }
  if (tt::job_has(o.job, TESSVAR_SNSM_LOSS)) {
    EXPECT_NEAR(f.xtab[6], d.loss, tol * (d.loss + ynorm * ynorm / n));
  }
  // The search ends in a bracket c2^50 (3e-11) grid steps wide around a
  // minimum of V; over a fine grid of the same interval no value lies below
  // the returned one by more than the rounding of V.
  double vmin = INFINITY;
  for (int g = 0; g <= 400; ++g) {
    const double lg = f.lnlim[0] + (f.lnlim[1] - f.lnlim[0]) * g / 400.0;
    vmin = std::min(vmin, dense_fit(pr, std::pow(10.0, lg)).v);
  }
  EXPECT_LE(f.xtab[3], vmin * (1 + vrel)) << "GCV above the grid minimum";
}

struct FitCase {
  const char* name;
  int n, p, rank, nnsp, job;
  double trtol;
  int info;
  // Without residual degrees of freedom outside the singular directions
  // (wide problems, nrng = m) GCV may be smallest at an end of the interval:
  // a search warning (-1, -2) then comes with complete outputs.
  bool edge_ok = false;
};

// The job digits by name, short for the table below.
constexpr int kHat = TESSVAR_SNSM_HAT, kLim = TESSVAR_SNSM_LIMITS, kLoss = TESSVAR_SNSM_LOSS,
              kTrunc = TESSVAR_SNSM_TRUNCATE;

class DsnsmAgainstDense : public ::testing::TestWithParam<FitCase> {};

TEST_P(DsnsmAgainstDense, OutputsMatchTheDenseSolve) {
  const FitCase c = GetParam();
  const Problem pr = make_problem(c.n, c.p, c.rank, 500 + c.n * 17 + c.p);
  Options o;
  o.job = c.job;
  o.trtol = c.trtol;
  if (tt::job_has(c.job, TESSVAR_SNSM_LIMITS)) {
    o.lo = -4;
    o.hi = 2;
  }
  const Fit f = run_dsnsm(pr, c.nnsp, o);
  if (c.edge_ok && (f.info == -1 || f.info == -2)) {
    SUCCEED();
  } else {
    ASSERT_EQ(f.info, c.info) << c.name;
  }
  EXPECT_TRUE(f.guards);
  const int k = c.p - c.rank, m = c.n - k;
  EXPECT_EQ(f.nnsp, k);
  EXPECT_EQ(f.ires[0], std::min(m, c.rank));
  EXPECT_EQ(f.ires[1], c.p);
  EXPECT_EQ(f.ires[2], k);
  EXPECT_EQ(f.dres[4], 1.0);  // nothing truncated: the ratio is exactly 1
  if (tt::job_has(c.job, TESSVAR_SNSM_LIMITS)) {
    EXPECT_EQ(f.lnlim[0], -4.0);
    EXPECT_EQ(f.lnlim[1], 2.0);
  } else {
    // The default interval: two decades beyond the extreme s^2.
    const int q = std::min(m, c.rank);
    EXPECT_NEAR(f.lnlim[1], 2 * std::log10(f.sv[0]) + 2, 1e-12);
    EXPECT_NEAR(f.lnlim[0], 2 * std::log10(f.sv[q - 1]) - 2, 1e-12);
  }
  if (!tt::job_has(c.job, TESSVAR_SNSM_HAT)) {
    // hatd is not overwritten by a hat diagonal: it still holds the true
    // values (no loss) or Q'f (loss requested).
    if (!tt::job_has(c.job, TESSVAR_SNSM_LOSS)) {
      for (int i = 0; i < c.n; ++i) EXPECT_EQ(f.hatd[i], pr.f[i]);
    }
  }
  expect_matches_dense(pr, f, o);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DsnsmAgainstDense,
    ::testing::Values(FitCase{"nnsp0", 12, 5, 5, 0, kHat, 0, 0},
                      FitCase{"tall", 15, 6, 4, 2, kHat, 0, 0},
                      FitCase{"rank_below", 14, 6, 3, 2, kHat, 0, -3},
                      FitCase{"wide", 8, 12, 10, 2, kHat, 0, 0, true},
                      FitCase{"wide_rank_below", 8, 12, 9, 2, kHat, 0, -3},
                      FitCase{"m_equals_nrng", 6, 6, 4, 2, kHat, 0, 0, true},
                      FitCase{"job0", 13, 5, 3, 2, 0, 0, 0},
                      FitCase{"trunc_trtol0", 13, 5, 3, 2, kTrunc + kHat, 0, 0},
                      FitCase{"trunc_wide", 8, 12, 10, 2, kTrunc + kHat, 0, 0, true},
                      FitCase{"job1011", 16, 7, 5, 2, kTrunc + kLim + kHat, 100, 0},
                      FitCase{"loss_and_hat", 16, 7, 5, 2, kLoss + kLim + kHat, 0, 0},
                      FitCase{"digits_above_one", 16, 7, 5, 2,
                              9 * kTrunc + kLoss + 9 * kLim + 9 * kHat, 0, 0}),
    tt::CaseName());

// Digits 2..9 act like 1: job 9199 and job 1111 give bit-identical fits.
TEST(Dsnsm, JobDigitsAboveOneActLikeOne) {
  const Problem pr = make_problem(16, 7, 5, 9);
  Options a, b;
  a.job = TESSVAR_SNSM_TRUNCATE + TESSVAR_SNSM_LOSS + TESSVAR_SNSM_LIMITS + TESSVAR_SNSM_HAT;
  b.job = 9 * TESSVAR_SNSM_TRUNCATE + TESSVAR_SNSM_LOSS + 9 * TESSVAR_SNSM_LIMITS +
          9 * TESSVAR_SNSM_HAT;
  a.lo = b.lo = -4;
  a.hi = b.hi = 2;
  const Fit fa = run_dsnsm(pr, 2, a), fb = run_dsnsm(pr, 2, b);
  ASSERT_EQ(fa.info, 0);
  ASSERT_EQ(fb.info, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fa.dres[i], fb.dres[i]);
  EXPECT_EQ(fa.coefs, fb.coefs);
  EXPECT_EQ(fa.hatd, fb.hatd);
  EXPECT_EQ(fa.xtab, fb.xtab);
}

// 14 rows, 7 columns graded from 1 down to 1e-5, the penalty the identity
// on the last five: a truncation at a threshold of about 2e-6 ||M||^2 drops
// a real tail.
constexpr int kTailN = 14, kTailP = 7, kTailK = 2;
Problem graded_tail_problem() {
  tt::Rng rng(31);
  const int n = kTailN, p = kTailP, k = kTailK;
  Problem pr{rng.matrix(n, p), tt::Matrix(p, p), {}, {}};
  for (int i = k + 1; i <= p; ++i) pr.s(i, i) = 1.0;
  const double grade[] = {1, 1, 1, 0.5, 1e-4, 3e-5, 1e-5};
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= n; ++i) pr.x(i, j) *= grade[j - 1];
  for (int i = 1; i <= n; ++i) {
    pr.f.push_back(pr.x(i, 1) + pr.x(i, 3) - pr.x(i, 4));
    pr.y.push_back(pr.f.back() + 0.1 * rng.normal());
  }
  return pr;
}

// A truncation that drops a real tail: dres(5) = 1/(1 + (dropss/n)/lambda)
// with the dropss of the decomposition, strictly below 1.
TEST(Dsnsm, TruncationRatioFromTheDroppedTail) {
  const int n = kTailN, p = kTailP, k = kTailK;
  const Problem pr = graded_tail_problem();
  Options o;
  o.job = TESSVAR_SNSM_TRUNCATE;
  o.trtol = 1e10;  // thr = 1e10 * eps * ||M||_F^2, about 2e-6 ||M||^2
  const Fit f = run_dsnsm(pr, k, o);
  ASSERT_EQ(f.info, 0);
  EXPECT_TRUE(f.guards);
  EXPECT_LT(f.ires[0], p - k);

  // The same decomposition on its own gives dropss.
  tt::Matrix x = pr.x, pen = pr.s;
  int nn = k, nsv = 0, info = 0, job = TESSVAR_DCOM_TRUNCATE, ldx = n, ldp = p;
  const int r = p - k, ncmp = static_cast<int>(tt::ddcom_ncmp(p, k));
  const int lwork = static_cast<int>(tt::ddcom_lwork(n, p, k));
  const int liwork = static_cast<int>(tt::ddcom_liwork(p, k));
  double dropss = -1;
  std::vector<double> dcmp(ncmp), work(lwork), sv(r);
  std::vector<int> ipiv(p), iwork(liwork);
  ddcom_(x.data(), &ldx, pen.data(), &ldp, &n, &p, &nn, &o.trtol, &nsv, sv.data(), ipiv.data(),
         dcmp.data(), &ncmp, &dropss, work.data(), &lwork, iwork.data(), &liwork, &job, &info);
  ASSERT_EQ(info, 0);
  EXPECT_EQ(nsv, f.ires[0]);
  EXPECT_GT(dropss, 0.0);
  EXPECT_EQ(f.dres[4], 1.0 / (1.0 + (dropss / n) / f.dres[0]));
  EXPECT_LT(f.dres[4], 1.0);
}

// With the caller's interval at log10(n lambda) = -400 .. -399, n lambda is
// 0 in double: the ratio is exactly 1 when nothing was dropped (with the
// full and with the truncated decomposition; 0 / 0 once) and exactly 0 when
// a tail was dropped.
TEST(Dsnsm, TruncationRatioAtAZeroLambda) {
  const int p = kTailP, k = kTailK;
  const Problem pr = graded_tail_problem();
  struct Case {
    const char* what;
    int job;
    double trtol;
    bool drops;
    double ratio;
  };
  const int limits = TESSVAR_SNSM_LIMITS + TESSVAR_SNSM_HAT, trunc = TESSVAR_SNSM_TRUNCATE;
  const Case cases[] = {{"full decomposition", limits, 0.0, false, 1.0},
                        {"truncated, nothing dropped", trunc + limits, 0.0, false, 1.0},
                        {"truncated, a tail dropped", trunc + limits, 1e10, true, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Options o;
    o.job = c.job;
    o.trtol = c.trtol;
    o.lo = -400;
    o.hi = -399;
    const Fit f = run_dsnsm(pr, k, o);
    ASSERT_LE(f.info, 0);
    EXPECT_TRUE(f.guards);
    EXPECT_EQ(f.dres[0], 0.0);
    EXPECT_EQ(f.ires[0] < p - k, c.drops);
    EXPECT_EQ(f.dres[4], c.ratio);
  }
}

// A reduced design whose singular values span 16 decades (X = U D V' with
// random orthogonal U, V and the penalty the identity on the penalized
// columns): the full decomposition of the minimal path converges (it once
// gave 137), agrees with the fast path's divide and conquer SVD, and the fit
// with the dense solve.
TEST(Dsnsm, GradedSpectrumOnBothPaths) {
  const int n = 80, p = 62, k = 2;
  tt::Rng rng(40);
  // Random orthogonal: LAPACK's Q of a matrix of standard normal entries.
  auto orthogonal = [&rng](int q) {
    tt::Matrix f(q, q);
    for (int j = 1; j <= q; ++j)
      for (int i = 1; i <= q; ++i) f(i, j) = rng.normal();
    std::vector<double> tau(q);
    int ld = f.ld, info = 0;
    const int lw = 64 * q;
    std::vector<double> w(lw);
    dgeqrf_(&q, &q, f.data(), &ld, tau.data(), w.data(), &lw, &info);
    dorgqr_(&q, &q, &q, f.data(), &ld, tau.data(), w.data(), &lw, &info);
    return f;
  };
  const tt::Matrix u = orthogonal(n), v = orthogonal(p);
  tt::Matrix ud(n, p);
  for (int l = 1; l <= p; ++l)
    for (int i = 1; i <= n; ++i) ud(i, l) = u(i, l) * std::pow(10.0, -16.0 * (l - 1) / (p - 1));
  Problem pr{tt::multiply(ud, tt::transpose(v)), tt::Matrix(p, p), {}, {}};
  for (int i = k + 1; i <= p; ++i) pr.s(i, i) = 1.0;
  for (int i = 1; i <= n; ++i) {
    pr.f.push_back(pr.x(i, 1) + pr.x(i, 2) + pr.x(i, 3));
    pr.y.push_back(pr.f.back() + 1e-3 * rng.normal());
  }
  Options minimal, fast;
  minimal.lengths = TESSVAR_WORKSPACE_QUERY_MINIMAL;
  const Fit a = run_dsnsm(pr, k, minimal), b = run_dsnsm(pr, k, fast);
  ASSERT_LE(a.info, 0);
  ASSERT_EQ(a.info, b.info);
  EXPECT_TRUE(a.guards);
  const int r = p - k;
  ASSERT_EQ(a.ires[0], r);
  EXPECT_GT(a.sv[0] / a.sv[r - 1], 1e14);
  for (int i = 0; i < r; ++i) {
    EXPECT_GE(a.sv[i], 0.0);
    if (i > 0) {
      EXPECT_LE(a.sv[i], a.sv[i - 1]);
    }
    EXPECT_LT(std::fabs(a.sv[i] - b.sv[i]) / (n * tt::kEps * a.sv[0]), tt::kResidualRatio) << i;
  }
  // lambda-hat lies in a flat minimum of V and moves with the rounding of
  // either path; the minimum value itself agrees to rounding.
  EXPECT_LT(std::fabs(a.xtab[3] - b.xtab[3]) / (n * tt::kEps * b.xtab[3]), tt::kResidualRatio);
  expect_matches_dense(pr, a, minimal);
}

// The wide case's work length is a contract test (test_contract_drivers.cpp);
// its leading dimension must cover nprm.
TEST(Dsnsm, WideCaseLeadingDimension) {
  const Problem pr = make_problem(8, 12, 10, 77);
  Options o;
  o.ldx = 8;  // ldxmat = n < nprm
  const Fit f = run_dsnsm(pr, 2, o);
  EXPECT_EQ(f.info, 101);
  EXPECT_EQ(f.ires[1], 12);
}

// The checks of the driver leave every output but ires(2) as it was.  One
// bad value per argument, the work lengths among them, is the contract
// table of test_contract_drivers.cpp; here the values just past the edges.
TEST(Dsnsm, ArgumentChecks) {
  const Problem pr = make_problem(10, 5, 3, 4);
  struct Case {
    int nnsp, ngrid, ldgtab, job;
    double trtol;
    int code;
  };
  const int hat = TESSVAR_SNSM_HAT, trunc = TESSVAR_SNSM_TRUNCATE;
  const Case cases[] = {
      {6, 10, 10, hat, 0, 1},                // nnsp above nprm
      {2, 10, 10, trunc + hat, -1e-300, 4},  // the least negative trtol
      {2, 10, 10, hat, 0, 0},                // ngrid = ldgtab is accepted
  };
  for (const Case& c : cases) {
    Options o;
    o.job = c.job;
    o.trtol = c.trtol;
    o.ngrid = c.ngrid;
    o.ldgtab = c.ldgtab;
    const Fit f = run_dsnsm(pr, c.nnsp, o);
    EXPECT_EQ(f.info, c.code) << c.nnsp << " " << c.ngrid;
    EXPECT_TRUE(f.guards);
    EXPECT_EQ(f.ires[1], 5);
    if (c.code > 0) {
      EXPECT_EQ(f.ires[0], -7);
      EXPECT_EQ(f.ires[2], -7);
      EXPECT_EQ(f.nnsp, c.nnsp);
      for (double v : f.dres) EXPECT_EQ(v, -1.0);
      for (double v : f.coefs) EXPECT_EQ(v, -9.0);
      EXPECT_EQ(tt::norm_fro(tt::subtract(f.x, pr.x)), 0.0);
    }
  }
  // n = 0 and nprm = 0.
  int n = 0, p = 5, nnsp = 0, ld = 10, ngrid = 0, ldg = 1, liw = 100, lw = 1000, job = 0,
      info = 0;
  int ires[3] = {-7, -7, -7};
  double trtol = 0, dres[5], lnlim[2], x[100], pen[100], resp[10], hatd[10], coefs[10], sv[10],
      gtab[3], xtab[9], work[1000];
  int iwork[100];
  dsnsm_(x, &ld, resp, pen, &ld, &n, &p, &nnsp, hatd, &trtol, lnlim, &ngrid, dres, ires, coefs,
         sv, gtab, &ldg, xtab, iwork, &liw, work, &lw, &job, &info);
  EXPECT_EQ(info, 1);
  EXPECT_EQ(ires[1], 5);
  n = 5;
  p = 0;
  dsnsm_(x, &ld, resp, pen, &ld, &n, &p, &nnsp, hatd, &trtol, lnlim, &ngrid, dres, ires, coefs,
         sv, gtab, &ldg, xtab, iwork, &liw, work, &lw, &job, &info);
  EXPECT_EQ(info, 1);
  EXPECT_EQ(ires[1], 0);
}

// Failures of the stages, with the state on return they promise.
TEST(Dsnsm, StageFailures) {
  // 111: S of full rank while nnsp = 2.
  {
    const Problem pr = make_problem(10, 5, 5, 6);
    const Fit f = run_dsnsm(pr, 2, Options{});
    EXPECT_EQ(f.info, 111);
    EXPECT_EQ(f.ires[2], 2);
  }
  // 101: the rank test raises nnsp to n or above (nnsp 3 -> 4, n = 4).
  {
    const Problem pr = make_problem(4, 6, 2, 6);
    Options o;
    const Fit f = run_dsnsm(pr, 3, o);
    EXPECT_EQ(f.info, 101);
    EXPECT_EQ(f.ires[2], 4);
  }
  // 101: S = 0.
  {
    Problem pr = make_problem(10, 4, 4, 6);
    pr.s = tt::Matrix(4, 4);
    const Fit f = run_dsnsm(pr, 1, Options{});
    EXPECT_EQ(f.info, 101);
    EXPECT_EQ(f.ires[2], 4);
  }
  // 205: the caller's interval reversed, found after the decomposition.
  {
    const Problem pr = make_problem(10, 5, 3, 6);
    Options o;
    o.job = TESSVAR_SNSM_LIMITS + TESSVAR_SNSM_HAT;
    o.lo = 1;
    o.hi = -1;
    const Fit f = run_dsnsm(pr, 2, o);
    EXPECT_EQ(f.info, 205);
    EXPECT_EQ(f.ires[0], 3);
    EXPECT_EQ(f.ires[2], 2);
    EXPECT_EQ(f.dres[4], 0.0);  // dropss of the full decomposition, not yet the ratio
    EXPECT_GT(tt::norm_fro(tt::subtract(f.x, pr.x)), 0.0);
  }
  // 211: the penalized columns lie exactly in the span of the unpenalized
  // ones, so M = 0 and every singular value is 0.
  {
    Problem pr{tt::Matrix(4, 3), tt::Matrix(3, 3), {1, 2, 3, 4}, {0, 0, 0, 0}};
    pr.x(1, 1) = 1;
    pr.x(2, 2) = 1;
    pr.x(1, 3) = 1;
    pr.s(3, 3) = 1;
    Options o;
    o.job = 0;
    const Fit f = run_dsnsm(pr, 2, o);
    EXPECT_EQ(f.info, 211);
    EXPECT_EQ(f.sv[0], 0.0);
  }
  // 221: the unpenalized columns are collinear (R1 singular).
  {
    Problem pr = make_problem(10, 4, 2, 8);
    for (int i = 1; i <= 10; ++i) pr.x(i, 4) = 2 * pr.x(i, 2);  // null columns 2 and 4
    const Fit f = run_dsnsm(pr, 2, Options{});
    EXPECT_EQ(f.info, 221);
  }
}

}  // namespace
