// Thin plate smoothing spline driver (dtpss) against an independent dense
// computation.
//
// Oracle: at the returned rho = n*lambda the fit on the u unique points x_g
// (n_g observations, mean ybar_g) solves the bordered system
//   [ K + rho W^-2   T ] [c]   [ybar]
//   [ T'             0 ] [a] = [ 0  ],   W^2 = diag(n_g),
// by LAPACK's dgesv.  Solving with the unit vectors in place of ybar gives
// the map M from ybar to the fitted values at the unique points; the hat
// matrix of all n observations has diagonal M(g, g)/n_g, its trace is
// tr(M), and V = n RSS / (n - tr M)^2 with RSS = repss + sum n_g (ybar_g -
// f_g)^2.
//
// Error model: both computations are backward stable for their own
// formulations, so results agree to c (u + k) eps kappa relative to the
// size of the quantity, kappa the 2-norm condition number of the bordered
// matrix (computed by LAPACK's dgesvd); c = tt::kResidualRatio throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "model_forms.h"
#include "test_support.h"
#include "work_sizes.h"

namespace {

// The number of monomials of degree below m, independent of the library.
int monomials(int d, int m) { return tt::monomial_count(d, m); }

// ---------------------------------------------------------------------------
// A problem and one call of dtpss on it.

struct Problem {
  int n = 0, d = 0, m = 0, ncov = 0;
  tt::Matrix pts, cov;
  std::vector<double> y, ftrue;
};

double surface(const std::vector<double>& x) {
  double s = 0.0;
  for (size_t l = 0; l < x.size(); ++l) s += std::sin(2.0 + 3.0 * (l + 1) * x[l]);
  return s;
}

// n observations: `groups` distinct random points in [0, 1]^d, observation
// i at point i mod groups (so groups = n means no replicates), in an order
// that is not sorted.
Problem make_problem(int n, int d, int m, int ncov, int groups, uint64_t seed) {
  tt::Rng rng(seed);
  Problem p;
  p.n = n;
  p.d = d;
  p.m = m;
  p.ncov = ncov;
  tt::Matrix gx = rng.matrix(groups, d);
  for (int i = 1; i <= groups; ++i)
    for (int l = 1; l <= d; ++l) gx(i, l) = 0.5 * (gx(i, l) + 1.0);
  tt::Matrix gc = rng.matrix(groups, ncov);
  p.pts = tt::Matrix(n, d);
  p.cov = tt::Matrix(n, ncov);
  p.y.resize(n);
  p.ftrue.resize(n);
  for (int i = 1; i <= n; ++i) {
    const int g = (i * 7) % groups + 1;
    std::vector<double> x(d);
    for (int l = 1; l <= d; ++l) x[l - 1] = p.pts(i, l) = gx(g, l);
    double f = surface(x);
    for (int c = 1; c <= ncov; ++c) {
      p.cov(i, c) = gc(g, c);
      f += 0.7 * c * gc(g, c);
    }
    p.ftrue[i - 1] = f;
    p.y[i - 1] = f + 0.2 * rng.normal();
  }
  return p;
}

struct Result {
  int info = -999;
  int u = 0, k = 0;
  tt::Matrix pts, cov;
  std::vector<double> resp, hatd, lnlim, dres, coefs, sv, gtab, xtab;
  std::vector<int> ires;
  bool guards_intact = false;
};

constexpr int kUnset = -777;
constexpr double kUnsetD = -7.5e33;

// Runs dtpss with work arrays of exactly lwork and liwork entries (guarded);
// lwork (liwork) < 0 means the length the workspace query answers, which
// covers every number of distinct points.
Result run(const Problem& p, int job, int ngrid = 20,
           std::vector<double> lnlim = {0.0, 0.0}, int64_t lwork = -1, int64_t liwork = -1,
           const std::vector<double>* hatd_in = nullptr, int ldgtab_extra = 0) {
  Result r;
  const int k = monomials(p.d, p.m) + p.ncov;
  const int n = p.n;
  const tt::Query q = tt::query_dtpss(n, p.d, p.m, p.ncov);
  if (lwork < 0) lwork = q.info == 0 ? q.lwork : 1;
  if (liwork < 0) liwork = q.info == 0 ? q.liwork : 1;
  r.pts = p.pts;
  r.cov = p.cov;
  r.resp = p.y;
  r.hatd = hatd_in ? *hatd_in : std::vector<double>(n, kUnsetD);
  r.lnlim = lnlim;
  r.dres.assign(5, kUnsetD);
  r.ires.assign(4, kUnset);
  const int ncoef = std::max(k + n, 1);
  r.coefs.assign(ncoef, kUnsetD);
  r.sv.assign(std::max(n, 1), kUnsetD);
  const int ldgtab = std::max(ngrid, 1) + ldgtab_extra;
  r.gtab.assign(3 * ldgtab, kUnsetD);
  r.xtab.assign(9, kUnsetD);
  tt::Guarded<double> work(static_cast<int>(lwork));
  tt::Guarded<int> iwork(static_cast<int>(liwork));
  const int lw = static_cast<int>(lwork), liw = static_cast<int>(liwork);
  int ldpts = r.pts.ld, ldcov = r.cov.ld;
  dtpss_(r.pts.data(), &ldpts, &n, &p.d, &p.m, r.cov.data(), &ldcov, &p.ncov, r.resp.data(), &ngrid,
         r.hatd.data(), r.lnlim.data(), r.dres.data(), r.ires.data(), r.coefs.data(), r.sv.data(),
         r.gtab.data(), &ldgtab, r.xtab.data(), work.data(), &lw, iwork.data(), &liw, &job,
         &r.info);
  r.guards_intact = work.intact() && iwork.intact();
  r.k = k;
  r.u = r.ires[3];
  r.gtab.resize(3 * ldgtab);
  return r;
}

// ---------------------------------------------------------------------------
// The oracle.

struct Oracle {
  int u = 0, k = 0, n = 0;
  tt::Matrix x, cov;                 // unique points, in the library's order
  std::vector<double> count, ybar;   // n_g, ybar_g
  std::vector<int> group;            // observation -> unique point (1-based)
  double repss = 0.0;

  // Groups the observations of p by exact coordinates onto the points left
  // in rows 1..u of the returned pts.
  Oracle(const Problem& p, const Result& r) {
    u = r.u;
    k = r.k;
    n = p.n;
    x = tt::block(r.pts, 1, 1, u, p.d);
    cov = tt::block(r.cov, 1, 1, u, p.ncov);
    count.assign(u, 0.0);
    ybar.assign(u, 0.0);
    group.assign(n, 0);
    for (int i = 1; i <= n; ++i) {
      for (int g = 1; g <= u; ++g) {
        bool same = true;
        for (int l = 1; l <= p.d; ++l) same = same && x(g, l) == p.pts(i, l);
        if (same) {
          group[i - 1] = g;
          break;
        }
      }
      EXPECT_GT(group[i - 1], 0) << "observation " << i << " has no unique point";
      count[group[i - 1] - 1] += 1.0;
      ybar[group[i - 1] - 1] += p.y[i - 1];
    }
    for (int g = 0; g < u; ++g) ybar[g] /= count[g];
    for (int i = 0; i < n; ++i) repss += std::pow(p.y[i] - ybar[group[i] - 1], 2);
  }

  tt::Matrix tmat(int m) const {
    tt::Matrix t(u, k);
    for (int g = 1; g <= u; ++g) {
      std::vector<double> xg(x.cols);
      for (int l = 1; l <= x.cols; ++l) xg[l - 1] = x(g, l);
      auto row = tt::monomial_row(m, x.cols, xg.data());
      for (size_t j = 0; j < row.size(); ++j) t(g, static_cast<int>(j) + 1) = row[j];
      for (int c = 1; c <= cov.cols; ++c) t(g, static_cast<int>(row.size()) + c) = cov(g, c);
    }
    return t;
  }
  tt::Matrix kmat(int m) const {
    tt::Matrix kk(u, u);
    for (int g = 1; g <= u; ++g)
      for (int h = 1; h <= u; ++h) {
        double t = 0.0;
        for (int l = 1; l <= x.cols; ++l) t += std::pow(x(g, l) - x(h, l), 2);
        kk(g, h) = tt::closed_form_kernel(m, x.cols, std::sqrt(t));
      }
    return kk;
  }

  // Solution at rho: coefficients (c, a) for ybar, fitted values, the map M,
  // and the condition number of the bordered matrix.
  struct Fit {
    std::vector<double> c, a, f;
    tt::Matrix map;
    double kappa = 0.0, rss = 0.0, tr = 0.0, v = 0.0;
  };
  Fit solve(int m, double rho) const {
    const tt::Matrix t = tmat(m), kk = kmat(m);
    const int nb = u + k;
    tt::Matrix g(nb, nb);
    for (int i = 1; i <= u; ++i) {
      for (int j = 1; j <= u; ++j) g(i, j) = kk(i, j);
      g(i, i) += rho / count[i - 1];
      for (int j = 1; j <= k; ++j) g(i, u + j) = g(u + j, i) = t(i, j);
    }
    Fit fit;
    const auto sv = tt::lapack_singular_values(g);
    fit.kappa = sv.front() / sv.back();
    // Right-hand sides: ybar, then the unit vectors e_1..e_u.
    const int nrhs = u + 1;
    tt::Matrix b(nb, nrhs);
    for (int i = 1; i <= u; ++i) {
      b(i, 1) = ybar[i - 1];
      b(i, i + 1) = 1.0;
    }
    std::vector<int> ipiv(nb);
    int info = 0, ld = nb, ldb = nb;
    tt::Matrix gg = g;
    dgesv_(&nb, &nrhs, gg.data(), &ld, ipiv.data(), b.data(), &ldb, &info);
    EXPECT_EQ(info, 0);
    // Fitted values K c + T a for every right-hand side.
    tt::Matrix kt(u, nb);
    for (int i = 1; i <= u; ++i) {
      for (int j = 1; j <= u; ++j) kt(i, j) = kk(i, j);
      for (int j = 1; j <= k; ++j) kt(i, u + j) = t(i, j);
    }
    tt::Matrix f = tt::multiply(kt, b);
    fit.c.resize(u);
    fit.a.resize(k);
    fit.f.resize(u);
    for (int i = 1; i <= u; ++i) fit.c[i - 1] = b(i, 1);
    for (int j = 1; j <= k; ++j) fit.a[j - 1] = b(u + j, 1);
    for (int i = 1; i <= u; ++i) fit.f[i - 1] = f(i, 1);
    fit.map = tt::Matrix(u, u);
    double trace = 0.0;
    for (int j = 1; j <= u; ++j)
      for (int i = 1; i <= u; ++i) fit.map(i, j) = f(i, j + 1);
    for (int i = 1; i <= u; ++i) trace += fit.map(i, i);
    fit.rss = repss;
    for (int g2 = 0; g2 < u; ++g2) fit.rss += count[g2] * std::pow(ybar[g2] - fit.f[g2], 2);
    fit.tr = n - trace;
    fit.v = n * fit.rss / (fit.tr * fit.tr);
    return fit;
  }
};

double tol(const Oracle& o, double kappa) {
  return tt::kResidualRatio * (o.u + o.k) * tt::kEps * kappa;
}

double norm_inf(const std::vector<double>& v) {
  double s = 0.0;
  for (double e : v) s = std::max(s, std::fabs(e));
  return s;
}

// Everything a successful fit must satisfy against the oracle: coefficients,
// fitted values (each observation the value of its group), hat diagonal,
// RSS, trace, penalty, pure-error sum of squares, minimality of V over a
// fine grid, and dpred at the observations reproducing the fitted values.
void check_fit(const Problem& p, const Result& r, bool hat) {
  ASSERT_TRUE(r.info == 0 || r.info == -1 || r.info == -2) << "info " << r.info;
  EXPECT_TRUE(r.guards_intact);
  const Oracle o(p, r);
  const int u = o.u, k = o.k, n = p.n;
  EXPECT_EQ(r.ires[0], u - k);
  EXPECT_EQ(r.ires[1], u + k);
  EXPECT_EQ(r.ires[2], k);
  const double lambda = r.dres[0], rho = n * lambda;
  ASSERT_GT(lambda, 0.0);
  EXPECT_NEAR(std::log10(rho), r.xtab[0], 1e-12 * std::max(1.0, std::fabs(r.xtab[0])));
  const Oracle::Fit fit = o.solve(p.m, rho);
  const double t = tol(o, fit.kappa);

  // Coefficients: kernel part c in the order of the returned points, then
  // the null-space part a.
  std::vector<double> xs(fit.c);
  xs.insert(xs.end(), fit.a.begin(), fit.a.end());
  const double xnorm = tt::norm2(xs);
  for (int j = 1; j <= k; ++j) EXPECT_NEAR(r.coefs[j - 1], fit.a[j - 1], t * xnorm) << "a" << j;
  for (int g = 1; g <= u; ++g) EXPECT_NEAR(r.coefs[k + g - 1], fit.c[g - 1], t * xnorm) << "c" << g;

  // Fitted values and hat diagonal in the caller's order.
  const double ynorm = norm_inf(p.y);
  for (int i = 1; i <= n; ++i) {
    const int g = o.group[i - 1];
    EXPECT_NEAR(r.resp[i - 1], fit.f[g - 1], t * ynorm) << "fit " << i;
    if (hat) {
      EXPECT_NEAR(r.hatd[i - 1], fit.map(g, g) / o.count[g - 1], t) << "hat " << i;
    }
  }
  // Members of one group share their fitted value exactly.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      if (o.group[i - 1] == o.group[j - 1]) {
        EXPECT_EQ(r.resp[i - 1], r.resp[j - 1]);
      }
  if (!hat) {
    EXPECT_EQ(r.hatd, std::vector<double>(n, kUnsetD));
  }

  // RSS over all n observations, trace, penalty c'Kc, pure-error SS.
  double rss = 0.0;
  for (int i = 0; i < n; ++i) rss += std::pow(p.y[i] - r.resp[i], 2);
  const double ysq = std::inner_product(p.y.begin(), p.y.end(), p.y.begin(), 0.0);
  EXPECT_NEAR(r.dres[2], fit.rss, t * ysq);
  EXPECT_NEAR(r.dres[2], rss, t * ysq);
  EXPECT_NEAR(r.dres[3], fit.tr, t * n);
  const tt::Matrix kk = o.kmat(p.m);
  double pen = 0.0;
  for (int g = 1; g <= u; ++g)
    for (int h = 1; h <= u; ++h) pen += fit.c[g - 1] * kk(g, h) * fit.c[h - 1];
  // c carries a relative error t, so c'Kc one of 2 t ||c||^2 ||K||.
  EXPECT_NEAR(r.dres[1], pen, 2.0 * t * std::pow(tt::norm2(fit.c), 2) * tt::norm_fro(kk));
  EXPECT_NEAR(r.dres[4], o.repss, tt::kResidualRatio * n * tt::kEps * ysq);

  // GCV: the returned value is V at the returned rho, and no point of a fine
  // grid over the search interval does better.  The golden-section bracket
  // ends c2^50 ~ 3.6e-11 of the interval wide, so at the grid's resolution
  // the returned value is the minimum up to the evaluation errors.  The
  // diagonal form forms the lambda-independent part of RSS as a difference
  // of sums of squares of the transformed response, with an absolute error
  // c n eps ||y||^2; V = n RSS / TR^2 carries it as n c n eps ||y||^2 / TR^2
  // on top of the relative error t.
  auto vtol = [&](const Oracle::Fit& f) {
    return tol(o, f.kappa) * f.v + n * tt::kResidualRatio * n * tt::kEps * ysq / (f.tr * f.tr);
  };
  EXPECT_NEAR(r.xtab[3], fit.v, vtol(fit));
  const int nfine = 120;
  for (int i = 0; i <= nfine; ++i) {
    const double l = r.lnlim[0] + (r.lnlim[1] - r.lnlim[0]) * i / nfine;
    const Oracle::Fit gi = o.solve(p.m, std::pow(10.0, l));
    EXPECT_GE(gi.v, r.xtab[3] - vtol(fit) - vtol(gi)) << "grid point L=" << l;
  }

  // dpred at the observations (their own covariates) against the fits.
  const int ldp = n, ldd = r.pts.ld, ldc = std::max(n, 1), zero = 0, ncoef = r.ires[1];
  const int lwork = static_cast<int>(tt::query_dpred(n, p.d, p.m, u, p.ncov).lwork);
  std::vector<double> pred(n), work(lwork);
  std::vector<int> iwork(p.d);
  int info = -1;
  tt::Matrix pc = p.cov;
  tt::Matrix pp = p.pts;
  dpred_(pp.data(), &ldp, &n, &p.d, &p.m, r.pts.data(), &ldd, &u, pc.data(), &ldc, &p.ncov, &zero,
         r.coefs.data(), &ncoef, pred.data(), work.data(), &lwork, iwork.data(), &info);
  ASSERT_EQ(info, 0);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(pred[i], r.resp[i], t * ynorm) << "dpred " << i + 1;
}

// ---------------------------------------------------------------------------
// Fits against the oracle.

struct FitCase {
  int n, d, m, ncov, groups, job;
};

class ThinplateDtpss : public ::testing::TestWithParam<FitCase> {};

TEST_P(ThinplateDtpss, MatchesDenseSolve) {
  const FitCase c = GetParam();
  const Problem p = make_problem(c.n, c.d, c.m, c.ncov, c.groups, 1000 + c.n + 10 * c.d + c.m);
  const bool reps = tt::job_has(c.job, TESSVAR_TPSS_COLLAPSE);
  const Result r = run(p, c.job);
  check_fit(p, r, tt::job_has(c.job, TESSVAR_TPSS_HAT));
  if (!reps) {
    // Without replicate handling the points stay where they were.
    EXPECT_EQ(r.pts.a, p.pts.a);
    EXPECT_EQ(r.dres[4], 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThinplateDtpss,
    ::testing::Values(
        FitCase{30, 1, 2, 0, 30, TESSVAR_TPSS_HAT},  // natural cubic smoothing spline
        FitCase{25, 1, 3, 0, 25, TESSVAR_TPSS_HAT},  // quintic
        FitCase{40, 2, 2, 0, 40, TESSVAR_TPSS_HAT},  // thin plate, r^2 log r
        FitCase{40, 2, 3, 0, 40, TESSVAR_TPSS_HAT},
        FitCase{40, 3, 2, 0, 40, TESSVAR_TPSS_HAT},
        FitCase{40, 2, 2, 2, 40, TESSVAR_TPSS_HAT},  // covariates in the null space
        FitCase{40, 2, 2, 0, 40, 0},                 // no hat diagonal
        FitCase{48, 2, 2, 0, 20, TESSVAR_TPSS_COLLAPSE + TESSVAR_TPSS_HAT},  // replicates collapsed
        FitCase{48, 2, 2, 1, 20, TESSVAR_TPSS_COLLAPSE},  // replicates, covariates
        FitCase{45, 1, 2, 0, 15, TESSVAR_TPSS_COLLAPSE + TESSVAR_TPSS_HAT},
        FitCase{36, 3, 2, 0, 18, TESSVAR_TPSS_COLLAPSE + TESSVAR_TPSS_HAT}));

// Job 1 on data without replicates is the job 0 fit, with the points and the
// kernel coefficients in sorted order and everything else in the caller's.
// Sorting changes the order of the arithmetic, so V differs by rounding t:
// near its minimum that moves the minimizer, and the fit, by O(sqrt(t)).
TEST(ThinplateDtpssReplicates, Job1WithoutReplicatesEqualsJob0) {
  const Problem p = make_problem(30, 2, 2, 1, 30, 77);
  const Result r0 = run(p, TESSVAR_TPSS_HAT);
  const Result r1 = run(p, TESSVAR_TPSS_COLLAPSE + TESSVAR_TPSS_HAT);
  ASSERT_EQ(r0.info, 0);
  ASSERT_EQ(r1.info, 0);
  check_fit(p, r0, true);
  check_fit(p, r1, true);
  const Oracle o(p, r1);
  const double s = std::sqrt(tol(o, o.solve(p.m, p.n * r0.dres[0]).kappa));
  EXPECT_NEAR(r1.xtab[0], r0.xtab[0], s);
  for (int i = 0; i < p.n; ++i) {
    EXPECT_NEAR(r1.resp[i], r0.resp[i], s * norm_inf(p.y));
    EXPECT_NEAR(r1.hatd[i], r0.hatd[i], s);
  }
  // Row g of the returned points is observation o.group^-1(g); its kernel
  // coefficient is that observation's coefficient of the job 0 fit.
  for (int g = 2; g <= p.n; ++g) EXPECT_LE(r1.pts(g - 1, 1), r1.pts(g, 1));
  const double cnorm = tt::norm2(r0.coefs);
  for (int i = 1; i <= p.n; ++i) {
    const int g = o.group[i - 1];
    EXPECT_NEAR(r1.coefs[o.k + g - 1], r0.coefs[o.k + i - 1], s * cnorm);
    EXPECT_EQ(r1.cov(g, 1), p.cov(i, 1));
  }
  for (int j = 0; j < o.k; ++j) EXPECT_NEAR(r1.coefs[j], r0.coefs[j], s * cnorm);
}

// Three observations at one point: equal fitted values, hat diagonal
// A_red(g, g)/3, u = n - 2, dres(5) the squared deviations from their mean.
TEST(ThinplateDtpssReplicates, ThreeObservationsAtOnePoint) {
  Problem p = make_problem(20, 2, 2, 0, 20, 5);
  for (int l = 1; l <= 2; ++l) p.pts(9, l) = p.pts(15, l) = p.pts(3, l);
  p.y[8] = p.y[2] + 0.5;
  p.y[14] = p.y[2] - 0.25;
  const Result r = run(p, TESSVAR_TPSS_COLLAPSE + TESSVAR_TPSS_HAT);
  EXPECT_EQ(r.u, 18);
  check_fit(p, r, true);
  EXPECT_EQ(r.resp[2], r.resp[8]);
  EXPECT_EQ(r.resp[2], r.resp[14]);
  EXPECT_EQ(r.hatd[2], r.hatd[14]);
  const double mean = (3.0 * p.y[2] + 0.25) / 3.0;
  const double ss = std::pow(p.y[2] - mean, 2) + std::pow(p.y[8] - mean, 2) +
                    std::pow(p.y[14] - mean, 2);
  EXPECT_NEAR(r.dres[4], ss, tt::kResidualRatio * 3 * tt::kEps * 2.0);
}

// Digits 2..9 act like 1.
TEST(ThinplateDtpssJob, AnyNonzeroDigitIsOn) {
  const Problem p = make_problem(30, 2, 2, 0, 15, 9);
  const Result a = run(p, TESSVAR_TPSS_COLLAPSE + TESSVAR_TPSS_HAT);
  const Result b = run(p, 9 * TESSVAR_TPSS_HAT + 7 * TESSVAR_TPSS_COLLAPSE);
  ASSERT_EQ(a.info, 0);
  EXPECT_EQ(a.resp, b.resp);
  EXPECT_EQ(a.hatd, b.hatd);
  EXPECT_EQ(a.coefs, b.coefs);
  EXPECT_EQ(a.dres, b.dres);
}

// Hundreds digit off: the default interval (2 log10 s_q - 2, 2 log10 s_1 + 2)
// is written into lnlim.  On: the caller's interval is used and kept.
TEST(ThinplateDtpssJob, SearchInterval) {
  const Problem p = make_problem(30, 2, 2, 0, 30, 21);
  const Result r = run(p, 0, 10, {123.0, -5.0});
  ASSERT_EQ(r.info, 0);
  const int q = r.ires[0];
  EXPECT_DOUBLE_EQ(r.lnlim[0], 2.0 * std::log10(r.sv[q - 1]) - 2.0);
  EXPECT_DOUBLE_EQ(r.lnlim[1], 2.0 * std::log10(r.sv[0]) + 2.0);
  for (int i = 1; i < q; ++i) EXPECT_GE(r.sv[i - 1], r.sv[i]);

  // A caller interval around the minimum gives the same fit up to the
  // search's resolution.
  const double lhat = r.xtab[0];
  const Result c = run(p, TESSVAR_TPSS_LIMITS, 10, {lhat - 1.0, lhat + 1.5});
  ASSERT_EQ(c.info, 0);
  EXPECT_EQ(c.lnlim, (std::vector<double>{lhat - 1.0, lhat + 1.5}));
  EXPECT_NEAR(c.xtab[0], lhat, 1e-6);
  check_fit(p, c, false);

  // Entirely above the minimum (ngrid > 1): the search ends at the lower
  // end, inside the interval, warns -1, and the fit is complete there.
  const double w = 1e-9;  // more than the final bracket, 2 c2^50 grid steps
  const Result hi = run(p, TESSVAR_TPSS_LIMITS + TESSVAR_TPSS_HAT, 10, {lhat + 2.0, lhat + 4.0});
  EXPECT_EQ(hi.info, -1);
  EXPECT_GE(hi.xtab[0], lhat + 2.0);
  EXPECT_LE(hi.xtab[0], lhat + 2.0 + w);
  check_fit(p, hi, true);
  const Result lo = run(p, TESSVAR_TPSS_LIMITS + TESSVAR_TPSS_HAT, 10, {lhat - 4.0, lhat - 2.0});
  EXPECT_EQ(lo.info, -2);
  EXPECT_LE(lo.xtab[0], lhat - 2.0);
  EXPECT_GE(lo.xtab[0], lhat - 2.0 - w);
  check_fit(p, lo, true);
}

// Thousands digit: true loss (1/n) sum (f_hat(x_i) - f(x_i))^2 in column 3
// of xtab at lambda-hat.  With replicates the true values are reduced like
// the responses, with or without the hat diagonal.
TEST(ThinplateDtpssJob, TrueLoss) {
  const Problem distinct = make_problem(40, 2, 2, 0, 40, 31);
  const Problem replicated = make_problem(48, 2, 2, 0, 20, 31);
  for (int job : {TESSVAR_TPSS_LOSS, TESSVAR_TPSS_LOSS + TESSVAR_TPSS_HAT,
                  TESSVAR_TPSS_LOSS + TESSVAR_TPSS_COLLAPSE,
                  TESSVAR_TPSS_LOSS + TESSVAR_TPSS_HAT + TESSVAR_TPSS_COLLAPSE}) {
    const bool reps = tt::job_has(job, TESSVAR_TPSS_COLLAPSE), hat = tt::job_has(job, TESSVAR_TPSS_HAT);
    const Problem& p = reps ? replicated : distinct;
    const Result r = run(p, job, 12, {0, 0}, -1, -1, &p.ftrue);
    ASSERT_EQ(r.info, 0) << job;
    double loss = 0.0;
    for (int i = 0; i < p.n; ++i) loss += std::pow(r.resp[i] - p.ftrue[i], 2);
    loss /= p.n;
    const Oracle o(p, r);
    const double t = tol(o, o.solve(p.m, p.n * r.dres[0]).kappa);
    // Each fitted value carries an error t ||y||, the mean square one of
    // t ||y|| (2 sqrt(loss) + t ||y||).
    const double ty = t * norm_inf(p.y);
    EXPECT_NEAR(r.xtab[6], loss, ty * (2.0 * std::sqrt(loss) + ty)) << "job " << job;
    // Loss column of the grid table filled, and the limits too.
    for (int i = 0; i < 12; ++i) EXPECT_NE(r.gtab[24 + i], kUnsetD);
    EXPECT_NE(r.xtab[7], kUnsetD);
    EXPECT_NE(r.xtab[8], kUnsetD);
    if (hat) check_fit(p, r, true);
  }
  // Without the digit the loss column is not written.
  const Result r = run(replicated, TESSVAR_TPSS_COLLAPSE, 12);
  EXPECT_EQ(r.xtab[6], kUnsetD);
}

// ---------------------------------------------------------------------------
// Status codes and the state on return.

TEST(ThinplateDtpssStatus, BadSizesWriteOnlyK) {
  const Problem p = make_problem(10, 2, 2, 1, 10, 3);
  struct Bad {
    int n, d, m, ngrid;
  };
  for (const Bad b : {Bad{0, 2, 2, 5}, Bad{10, 0, 2, 5}, Bad{10, 2, 0, 5}, Bad{10, 2, 2, -1},
                      Bad{10, 4, 2, 5}, Bad{10, 2, 1, 5}}) {
    Problem q = p;
    q.n = b.n;
    q.d = b.d;
    q.m = b.m;
    const Result r = run(q, TESSVAR_TPSS_COLLAPSE + TESSVAR_TPSS_HAT, b.ngrid, {0, 0}, 500, 100);
    EXPECT_EQ(r.info, 1);
    EXPECT_EQ(r.ires[2], monomials(b.d, b.m) + 1);
    EXPECT_EQ(r.ires[0], kUnset);
    EXPECT_EQ(r.ires[1], kUnset);
    EXPECT_EQ(r.ires[3], kUnset);
    EXPECT_EQ(r.pts.a, p.pts.a);
    EXPECT_EQ(r.resp, p.y);
  }
  // ngrid above ldgtab: ldgtab = ngrid - 1.
  Problem q = p;
  const Result r = run(q, 0, 5, {0, 0}, -1, -1, nullptr, -1);
  EXPECT_EQ(r.info, 1);
}

TEST(ThinplateDtpssStatus, EqualPointsWithDifferentCovariates) {
  Problem p = make_problem(10, 2, 2, 1, 10, 4);
  for (int l = 1; l <= 2; ++l) p.pts(7, l) = p.pts(2, l);
  p.cov(7, 1) = p.cov(2, 1) + 1.0;
  const Result r = run(p, TESSVAR_TPSS_COLLAPSE);
  EXPECT_EQ(r.info, 2);
  EXPECT_EQ(r.ires[2], 4);
  EXPECT_EQ(r.ires[3], kUnset);
  // Sorted, not compacted: all ten rows still present, in ascending order.
  for (int i = 2; i <= 10; ++i) EXPECT_LE(r.pts(i - 1, 1), r.pts(i, 1));
  std::vector<double> a(p.pts.a), b(r.pts.a);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
}

// The work lengths (exactly the documented figures between guards, one less
// refused with nothing touched, the lengths before the replicate stage, the
// criterion stage's scratch and the basis pointers) are contract tests, in
// test_contract_drivers.cpp.

// Exact duplicates without replicate handling make K singular on the
// complement of T: 102, with ires(1) = p.
TEST(ThinplateDtpssStatus, ProjectedKernelNotPositiveDefinite) {
  Problem p = make_problem(12, 2, 2, 0, 12, 11);
  for (int l = 1; l <= 2; ++l) p.pts(5, l) = p.pts(1, l);
  const Result r = run(p, 0);
  EXPECT_EQ(r.info, 102);
  EXPECT_EQ(r.ires[0], 9);
  EXPECT_TRUE(r.guards_intact);
  EXPECT_EQ(r.resp, p.y);
}

// u <= k: three unique points for d = 2, m = 2 (k = 3).  Reported by the
// criterion stage after the responses were sorted and reduced.
TEST(ThinplateDtpssStatus, TooFewUniquePoints) {
  const Problem p = make_problem(7, 2, 2, 0, 3, 12);
  const Result r = run(p, TESSVAR_TPSS_COLLAPSE + TESSVAR_TPSS_HAT);
  EXPECT_EQ(r.info, 201);
  EXPECT_EQ(r.ires[3], 3);
  EXPECT_EQ(r.ires[0], 0);
  EXPECT_TRUE(r.guards_intact);
  const Oracle o(p, r);
  EXPECT_NEAR(r.dres[4], o.repss, tt::kResidualRatio * 7 * tt::kEps * 10.0);
  for (int g = 1; g <= 3; ++g)
    EXPECT_NEAR(r.resp[g - 1], std::sqrt(o.count[g - 1]) * o.ybar[g - 1],
                tt::kResidualRatio * 3 * tt::kEps * 3 * norm_inf(p.y));
  // Fewer observations than null-space columns (n = 2 < k = 3): with room
  // for the setup's row buffer the criterion stage refuses the size; with
  // only (u + k + 2)u + n doubles the driver refuses the length instead of
  // letting the setup write past the end.
  const Problem q = make_problem(2, 2, 2, 0, 2, 13);
  const Result s = run(q, 0);
  EXPECT_EQ(s.info, 201);
  EXPECT_TRUE(s.guards_intact);
  const int64_t segments = tt::dtpss_segments_lwork(2, 2, 3);
  ASSERT_LT(segments, tt::dtpss_lwork(2, 2, 3));
  const Result s3 = run(q, 0, 20, {0, 0}, segments, -1);
  EXPECT_EQ(s3.info, 3);
  EXPECT_TRUE(s3.guards_intact);
}

TEST(ThinplateDtpssStatus, CallerIntervalReversed) {
  const Problem p = make_problem(20, 2, 2, 0, 20, 14);
  const Result r = run(p, TESSVAR_TPSS_LIMITS, 5, {1.0, -1.0});
  EXPECT_EQ(r.info, 204);
  EXPECT_EQ(r.lnlim, (std::vector<double>{1.0, -1.0}));
  EXPECT_GT(r.ires[0], 0);
}

// A covariate column of zeros leaves R1 singular: 221, with the tables and
// dres(1..4) written but the fitted values not.
TEST(ThinplateDtpssStatus, NullSpaceTriangleSingular) {
  Problem p = make_problem(20, 2, 2, 1, 20, 15);
  for (int i = 1; i <= 20; ++i) p.cov(i, 1) = 0.0;
  const Result r = run(p, TESSVAR_TPSS_HAT);
  EXPECT_EQ(r.info, 221);
  EXPECT_TRUE(r.guards_intact);
  EXPECT_NE(r.dres[0], kUnsetD);
  EXPECT_NE(r.xtab[0], kUnsetD);
  EXPECT_EQ(r.hatd, std::vector<double>(20, kUnsetD));
}

}  // namespace
