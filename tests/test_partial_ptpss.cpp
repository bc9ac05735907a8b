// Partial thin plate smoothing spline driver: the fit against an
// independent dense solve with LAPACK, against the thin plate driver, and
// through prediction; replicates, order 1, truncation, every status code and
// the exact work lengths.
#include <gtest/gtest.h>

#include <string>

#include "model_forms.h"
#include "test_support.h"
#include "work_sizes.h"

namespace {


// ---- independent model: monomials, semi-kernel, dense solve --------------

double distance(const tt::Matrix& a, int i, const tt::Matrix& b, int j) {
  double s = 0.0;
  for (int l = 1; l <= a.cols; ++l) s += (a(i, l) - b(j, l)) * (a(i, l) - b(j, l));
  return std::sqrt(s);
}

struct Problem {
  int m = 2, d = 2, ncov = 0, nextra = 0;
  tt::Matrix pts, cov;  // n by d, n by ncov + nextra
  std::vector<double> y;
  int n() const { return pts.rows; }
  int nt() const { return static_cast<int>(tt::monomial_row(m, d, &pts.a[0]).size()) + ncov; }
};

// First occurrence of every distinct design point (the tests use exact
// replicates only), in the order of the observations.
std::vector<int> first_members(const tt::Matrix& pts) {
  std::vector<int> first;
  for (int i = 1; i <= pts.rows; ++i) {
    bool seen = false;
    for (int g : first) seen = seen || distance(pts, i, pts, g) == 0.0;
    if (!seen) first.push_back(i);
  }
  return first;
}

// The partial spline at n*lambda by LAPACK: c = Qu2*omega with Qu2 from the
// SVD of Tu, the penalty omega'*B*omega factored as B = R'R from the
// eigenvalues of B (dsyev), and the stacked least-squares problem
//   [T V K*Qu2; 0 0 sqrt(n*lambda)*R] beta = [y; 0]
// solved by dgels; the hat diagonal from the same problem with unit
// right-hand sides.
struct DenseFit {
  std::vector<double> coefs, fitted, hat;
  double penalty = 0, rss = 0, trace = 0, cond = 0, eta = 0;
};

DenseFit dense_fit(const Problem& p, double nlambda) {
  const int n = p.n(), ne = p.nextra;
  const std::vector<int> first = first_members(p.pts);
  const int nu = static_cast<int>(first.size()), nt = p.nt(), nn = nt + ne, r = nu - nt;
  auto trow = [&](int i, std::vector<double>& row) {
    std::vector<double> x(p.d);
    for (int l = 1; l <= p.d; ++l) x[l - 1] = p.pts(i, l);
    row = tt::monomial_row(p.m, p.d, x.data());
    for (int j = 1; j <= p.ncov; ++j) row.push_back(p.cov(i, j));
  };
  tt::Matrix t(n, nt), tu(nu, nt), k(n, nu), ku(nu, nu);
  for (int i = 1; i <= n; ++i) {
    std::vector<double> row;
    trow(i, row);
    for (int j = 1; j <= nt; ++j) t(i, j) = row[j - 1];
    for (int g = 1; g <= nu; ++g) k(i, g) = tt::closed_form_kernel(p.m, p.d, distance(p.pts, i, p.pts, first[g - 1]));
  }
  for (int g = 1; g <= nu; ++g) {
    for (int j = 1; j <= nt; ++j) tu(g, j) = t(first[g - 1], j);
    for (int h = 1; h <= nu; ++h) ku(g, h) = k(first[g - 1], h);
  }

  // Orthonormal basis of the complement of the columns of Tu.
  tt::Matrix u(nu, nu), tcopy = tu;
  {
    std::vector<double> s(nt);
    int m_ = nu, n_ = nt, lda = tcopy.ld, ldu = u.ld, one = 1, info = 0, lw = -1;
    double q = 0, vt = 0;
    dgesvd_("A", "N", &m_, &n_, tcopy.data(), &lda, s.data(), u.data(), &ldu, &vt, &one, &q, &lw,
            &info, 1, 1);
    lw = static_cast<int>(q);
    std::vector<double> w(lw);
    dgesvd_("A", "N", &m_, &n_, tcopy.data(), &lda, s.data(), u.data(), &ldu, &vt, &one, w.data(),
            &lw, &info, 1, 1);
  }
  tt::Matrix q2 = tt::block(u, 1, nt + 1, nu, r);
  tt::Matrix b = tt::multiply(tt::transpose(q2), tt::multiply(ku, q2));
  // R = diag(sqrt(lambda_i)) V' from B = V diag(lambda) V'.
  tt::Matrix rfac(r, r);
  {
    tt::Matrix v = b;
    std::vector<double> ev(r);
    int n_ = r, lda = v.ld, info = 0, lw = -1;
    double q = 0;
    dsyev_("V", "U", &n_, v.data(), &lda, ev.data(), &q, &lw, &info, 1, 1);
    lw = static_cast<int>(q);
    std::vector<double> w(lw);
    dsyev_("V", "U", &n_, v.data(), &lda, ev.data(), w.data(), &lw, &info, 1, 1);
    for (int i = 1; i <= r; ++i)
      for (int j = 1; j <= r; ++j) rfac(i, j) = std::sqrt(std::max(ev[i - 1], 0.0)) * v(j, i);
  }
  tt::Matrix kq2 = tt::multiply(k, q2);
  const int np = nn + r, rows = n + r;
  tt::Matrix z(n, np);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= nt; ++j) z(i, j) = t(i, j);
    for (int j = 1; j <= ne; ++j) z(i, nt + j) = p.cov(i, p.ncov + j);
    for (int j = 1; j <= r; ++j) z(i, nn + j) = kq2(i, j);
  }
  tt::Matrix g(rows, np);
  for (int j = 1; j <= np; ++j)
    for (int i = 1; i <= n; ++i) g(i, j) = z(i, j);
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= r; ++j) g(n + i, nn + j) = std::sqrt(nlambda) * rfac(i, j);
  // Householder least squares is invariant to column scaling, so the
  // condition that governs its accuracy is that of the columns scaled to unit
  // norm.
  tt::Matrix gs = g;
  std::vector<double> colnorm(np);
  for (int j = 1; j <= np; ++j) {
    double s = 0.0;
    for (int i = 1; i <= rows; ++i) s += gs(i, j) * gs(i, j);
    colnorm[j - 1] = std::sqrt(s);
    for (int i = 1; i <= rows; ++i) gs(i, j) /= colnorm[j - 1];
  }
  const std::vector<double> sg = tt::lapack_singular_values(gs);

  // Right-hand sides: y, then the unit vectors for the hat diagonal.
  tt::Matrix rhs(rows, n + 1);
  for (int i = 1; i <= n; ++i) rhs(i, 1) = p.y[i - 1];
  for (int i = 1; i <= n; ++i) rhs(i, i + 1) = 1.0;
  {
    tt::Matrix gc = g;
    int m_ = rows, n_ = np, nrhs = n + 1, lda = gc.ld, ldb = rhs.ld, info = 0, lw = -1;
    double q = 0;
    dgels_("N", &m_, &n_, &nrhs, gc.data(), &lda, rhs.data(), &ldb, &q, &lw, &info, 1);
    lw = static_cast<int>(q);
    std::vector<double> w(lw);
    dgels_("N", &m_, &n_, &nrhs, gc.data(), &lda, rhs.data(), &ldb, w.data(), &lw, &info, 1);
  }
  DenseFit f;
  f.cond = sg.front() / sg.back();
  {  // eta = ||residual|| / (||G_s|| * ||scaled beta||); dgels leaves the
     // residual's coordinates in rows np+1..rows of the right-hand side.
    double rn = 0.0, bn = 0.0;
    for (int i = np + 1; i <= rows; ++i) rn += rhs(i, 1) * rhs(i, 1);
    for (int j = 1; j <= np; ++j) bn += std::pow(rhs(j, 1) * colnorm[j - 1], 2);
    f.eta = std::sqrt(rn) / (sg.front() * std::sqrt(bn));
  }
  std::vector<double> beta(np);
  for (int j = 1; j <= np; ++j) beta[j - 1] = rhs(j, 1);
  f.coefs.assign(beta.begin(), beta.begin() + nn);
  for (int gI = 1; gI <= nu; ++gI) {
    double c = 0.0;
    for (int j = 1; j <= r; ++j) c += q2(gI, j) * beta[nn + j - 1];
    f.coefs.push_back(c);
  }
  f.fitted.assign(n, 0.0);
  f.hat.assign(n, 0.0);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= np; ++j) {
      f.fitted[i - 1] += z(i, j) * beta[j - 1];
      f.hat[i - 1] += z(i, j) * rhs(j, i + 1);
    }
    f.rss += (p.y[i - 1] - f.fitted[i - 1]) * (p.y[i - 1] - f.fitted[i - 1]);
    f.trace += 1.0 - f.hat[i - 1];
  }
  for (int i = 1; i <= r; ++i) {
    double s = 0.0;
    for (int j = 1; j <= r; ++j) s += rfac(i, j) * beta[nn + j - 1];
    f.penalty += s * s;
  }
  return f;
}

double gcv_value(const Problem& p, double nlambda) {
  const DenseFit f = dense_fit(p, nlambda);
  return p.n() * f.rss / (f.trace * f.trace);
}

// ---- the library call ------------------------------------------------------

struct Sizes {
  int nt, nn, nuniq, r, np, ldx;
  long lwork;   // the driver's requirement, the semi-norm driver's included
  long liwork;  // the driver's check and the semi-norm driver's pivots
};

Sizes sizes(int n, int nt, int nextra, int nuniq) {
  Sizes s;
  s.nt = nt;
  s.nn = nt + nextra;
  s.nuniq = nuniq;
  s.r = nuniq - nt;
  s.np = nextra + nuniq;
  s.ldx = std::max(n, s.np);
  s.lwork = static_cast<long>(tt::dptpss_lwork(n, nuniq, nt, nextra));
  s.liwork = static_cast<long>(tt::dptpss_liwork(n, nuniq, nt, nextra));
  return s;
}

// The value dres and the hat diagonal hold before the call.
constexpr double kGuard = -3.0;

struct Fit {
  int info = -99;
  std::vector<double> dres = std::vector<double>(4, kGuard);
  std::vector<int> ires = std::vector<int>(4, -1);
  std::vector<double> coefs, sv, fitted, hat;
  tt::Matrix pts, cov;
  double lnlim[2] = {0.0, 0.0};
  tt::Matrix xtab = tt::Matrix(3, 3);
  bool work_intact = false, iwork_intact = false;
};

struct Options {
  int job = 0;
  double lo = 0.0, hi = 0.0;
  long lwork = -1, liwork = -1;  // -1: the length the workspace query answers
  int ngrid = 0, ldgtab = 1;
};

Fit run_ptpss(const Problem& p, const Options& o) {
  Fit out;
  out.pts = p.pts;
  out.cov = p.cov;
  const int n = p.n(), nuniq = static_cast<int>(first_members(p.pts).size());
  const Sizes s = sizes(n, p.nt(), p.nextra, nuniq);
  const tt::Query q = tt::query_dptpss(n, p.d, p.m, p.ncov, p.nextra);
  const int lwork = static_cast<int>(o.lwork >= 0 ? o.lwork : q.lwork);
  const int liwork = static_cast<int>(o.liwork >= 0 ? o.liwork : q.liwork);
  tt::Guarded<double> work(lwork, std::nan(""));
  tt::Guarded<int> iwork(liwork, -7);
  out.fitted = p.y;
  out.hat.assign(n, kGuard);
  out.coefs.assign(s.nn + nuniq, std::nan(""));
  out.sv.assign(std::max(s.r, 1), std::nan(""));
  std::vector<double> gtab(static_cast<size_t>(o.ldgtab) * 3, 0.0);
  out.lnlim[0] = o.lo;
  out.lnlim[1] = o.hi;
  int ldpts = out.pts.ld, ldcov = out.cov.ld, d = p.d, m = p.m, ncov = p.ncov,
      nextra = p.nextra, ngrid = o.ngrid, ldgtab = o.ldgtab, job = o.job;
  dptpss_(out.pts.data(), &ldpts, &n, &d, &m, out.cov.data(), &ldcov, &ncov, &nextra,
          out.fitted.data(), &ngrid, out.hat.data(), out.lnlim, out.dres.data(), out.ires.data(),
          out.coefs.data(), out.sv.data(), gtab.data(), &ldgtab, out.xtab.data(), work.data(),
          &lwork, iwork.data(), &liwork, &job, &out.info);
  out.work_intact = work.intact();
  out.iwork_intact = iwork.intact();
  return out;
}

// Scattered points in the unit square (or interval), with replicate groups:
// observation rep[k].second repeats the point of observation rep[k].first.
Problem make_problem(uint64_t seed, int m, int d, int n, int ncov, int nextra,
                     const std::vector<std::pair<int, int>>& reps) {
  tt::Rng rng(seed);
  Problem p;
  p.m = m;
  p.d = d;
  p.ncov = ncov;
  p.nextra = nextra;
  p.pts = tt::Matrix(n, d, n + 1);
  p.cov = tt::Matrix(n, std::max(ncov + nextra, 1), n + 2);
  for (int i = 1; i <= n; ++i) {
    for (int l = 1; l <= d; ++l) p.pts(i, l) = rng.uniform(0.0, 1.0);
    for (int j = 1; j <= ncov + nextra; ++j) p.cov(i, j) = rng.uniform();
  }
  for (const auto& rp : reps) {
    for (int l = 1; l <= d; ++l) p.pts(rp.second, l) = p.pts(rp.first, l);
    for (int j = 1; j <= ncov; ++j) p.cov(rp.second, j) = p.cov(rp.first, j);  // keys agree
  }
  p.y.resize(n);
  for (int i = 1; i <= n; ++i) {
    double f = std::sin(3.0 * p.pts(i, 1));
    if (d > 1) f += std::cos(2.0 * p.pts(i, 2));
    for (int j = 1; j <= ncov + nextra; ++j) f += 0.5 * j * p.cov(i, j);
    p.y[i - 1] = f + 0.1 * rng.normal();
  }
  return p;
}

double rel_diff(const std::vector<double>& a, const std::vector<double>& b) {
  return tt::max_abs_diff(a, b) / std::max(tt::norm2(b), 1e-300);
}

// Error model for comparing two backward-stable solutions of the same
// penalized least-squares problem (the stacked problem of dense_fit), whose
// accuracy does not depend on the scaling of its columns: relative errors of
// the coefficients are at most c*rows*eps*kappa*(1 + kappa*eta) (kappa the
// condition of the column-scaled stacked matrix, eta its relative residual;
// the perturbation bound of least squares), those of the fitted values and
// the hat diagonal, which are projections, c*rows*eps*kappa relative to ||y||;
// c = 30.
double coef_tol(const DenseFit& f, int rows) {
  return tt::kResidualRatio * rows * tt::kEps * f.cond * (1.0 + f.cond * f.eta);
}
double fit_tol(const DenseFit& f, int rows) {
  return tt::kResidualRatio * rows * tt::kEps * f.cond;
}

}  // namespace

// ---- the fit -------------------------------------------------------------

// Replicates whose further covariates differ within the group, a key
// covariate constant on each group, lambda by GCV: the coefficients, fitted
// values, hat diagonal and the results of dres agree with the dense solve at
// the returned lambda, and that lambda is a local minimum of the dense GCV.
TEST(Dptpss, MatchesDenseSolveWithReplicatesAndExtraCovariates) {
  const Problem p = make_problem(21, 2, 2, 16, 1, 2, {{1, 9}, {1, 14}, {4, 12}, {6, 16}});
  const int n = p.n();
  // Hat diagonal, default interval.
  const Fit run = run_ptpss(p, {TESSVAR_PTPSS_HAT, 0, 0, -1, -1, 0, 1});
  ASSERT_EQ(run.info, 0);
  const int nt = p.nt(), nuniq = n - 4;
  EXPECT_EQ(run.ires[1], nt + 2 + nuniq);
  EXPECT_EQ(run.ires[2], nt + 2);
  EXPECT_EQ(run.ires[3], nuniq);
  EXPECT_TRUE(run.work_intact);
  EXPECT_TRUE(run.iwork_intact);

  // pts: the unique points in the order of first occurrence; cov unchanged.
  const std::vector<int> first = first_members(p.pts);
  for (int g = 1; g <= nuniq; ++g)
    for (int l = 1; l <= p.d; ++l) EXPECT_EQ(run.pts(g, l), p.pts(first[g - 1], l));
  for (int j = 1; j <= p.ncov + p.nextra; ++j)
    for (int i = 1; i <= n; ++i) EXPECT_EQ(run.cov(i, j), p.cov(i, j));

  const double nlambda = n * run.dres[0];
  const DenseFit f = dense_fit(p, nlambda);
  const int rows = n + nuniq - nt;
  EXPECT_LE(rel_diff(run.coefs, f.coefs), coef_tol(f, rows));
  EXPECT_LE(tt::max_abs_diff(run.fitted, f.fitted) / tt::norm2(p.y), fit_tol(f, rows));
  EXPECT_LE(tt::max_abs_diff(run.hat, f.hat), fit_tol(f, rows));
  EXPECT_LE(std::fabs(run.dres[1] - f.penalty) / f.penalty, coef_tol(f, rows));
  EXPECT_LE(std::fabs(run.dres[2] - f.rss) / f.rss, fit_tol(f, rows));
  EXPECT_LE(std::fabs(run.dres[3] - f.trace) / f.trace, fit_tol(f, rows));

  // GCV at the chosen lambda lies below its values a twentieth of a decade
  // to either side (the search returned no end-point warning).
  const double v0 = gcv_value(p, nlambda);
  EXPECT_LT(v0, gcv_value(p, nlambda * std::pow(10.0, 0.05)));
  EXPECT_LT(v0, gcv_value(p, nlambda * std::pow(10.0, -0.05)));
}

// With no further covariates and no replicates the model is the thin plate
// spline of dtpss.  At one fixed lambda (a degenerate caller's interval,
// which both drivers report as warning -1) the two fits agree within the
// dense error model; with the default search both choose the same lambda.
TEST(Dptpss, AgreesWithThinPlateDriver) {
  for (int ncov : {0, 1}) {
    SCOPED_TRACE("ncov=" + std::to_string(ncov));
    const Problem p = make_problem(33 + ncov, 2, 2, 12, ncov, 0, {});
    const int n = p.n(), nt = p.nt(), k = nt;
    auto thin_plate = [&](int job, double lo, double hi, std::vector<double>& coefs,
                          std::vector<double>& fitted, double& lambda) {
      tt::Matrix pts = p.pts, cov = p.cov;
      fitted = p.y;
      coefs.assign(k + n, 0.0);
      std::vector<double> hat(n), sv(n), gtab(3), dres(5);
      std::vector<int> ires(4);
      tt::Matrix xtab(3, 3);
      double lnlim[2] = {lo, hi};
      const tt::Query q = tt::query_dtpss(n, p.d, p.m, ncov);
      int lwork = static_cast<int>(q.lwork), liwork = static_cast<int>(q.liwork), ldpts = pts.ld,
          ldcov = cov.ld, d = p.d, m = p.m, ngrid = 0, ldgtab = 1, info = 0;
      std::vector<double> work(lwork);
      std::vector<int> iwork(liwork);
      dtpss_(pts.data(), &ldpts, &n, &d, &m, cov.data(), &ldcov, &ncov, fitted.data(), &ngrid,
             hat.data(), lnlim, dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
             &ldgtab, xtab.data(), work.data(), &lwork, iwork.data(), &liwork, &job, &info);
      lambda = dres[0];
      return info;
    };

    const DenseFit f = dense_fit(p, 1e-3);
    const int rows = 2 * n - nt;
    std::vector<double> tc, tf;
    double tl = 0;
    const double l0 = std::log10(1e-3);
    ASSERT_EQ(thin_plate(TESSVAR_TPSS_LIMITS, l0, l0, tc, tf, tl), -1);
    const Fit fixed = run_ptpss(p, {TESSVAR_PTPSS_LIMITS, l0, l0});
    ASSERT_EQ(fixed.info, -1);
    EXPECT_EQ(fixed.dres[0], tl);
    EXPECT_LE(rel_diff(fixed.coefs, tc), coef_tol(f, rows));
    EXPECT_LE(rel_diff(fixed.coefs, f.coefs), coef_tol(f, rows));
    EXPECT_LE(tt::max_abs_diff(fixed.fitted, tf) / tt::norm2(p.y), fit_tol(f, rows));

    // GCV search: the minimizers agree to the resolution of a minimum of a
    // smooth function in double precision, sqrt(eps) relative in V, that is
    // about 1e-8 decades times the curvature scale; 1e-5 decades is used,
    // and the fits then agree to that change of lambda.
    // Without a grid the golden section may end at the lower end of the
    // interval (warning -1); both drivers then say so.
    const int status = thin_plate(0, 0, 0, tc, tf, tl);
    ASSERT_LE(status, 0);
    const Fit gcv = run_ptpss(p, {});
    ASSERT_EQ(gcv.info, status);
    EXPECT_LE(std::fabs(std::log10(gcv.dres[0] / tl)), 1e-5);
    EXPECT_LE(tt::max_abs_diff(gcv.fitted, tf) / tt::norm2(p.y), 1e-5);
    EXPECT_LE(rel_diff(gcv.coefs, tc), 1e-5);
  }
}

// dpred with the returned coefficients, the unique points left in pts and
// the covariates at the observations reproduces the fitted values.
TEST(Dptpss, PredictionReproducesFittedValues) {
  const Problem p = make_problem(44, 2, 2, 15, 1, 2, {{2, 7}, {2, 11}, {5, 15}});
  const Fit run = run_ptpss(p, {});
  ASSERT_EQ(run.info, 0);
  int n = p.n(), d = p.d, m = p.m, npts = run.ires[3], ncov = p.ncov, nextra = p.nextra,
      ncoef = run.ires[1], ldppts = p.pts.ld, ldpts = run.pts.ld, ldpcov = run.cov.ld, info = -9;
  int lwork = static_cast<int>(tt::query_dpred(n, d, m, npts, ncov, nextra).lwork);
  std::vector<double> pred(n), work(lwork);
  std::vector<int> iwork(d);
  dpred_(p.pts.data(), &ldppts, &n, &d, &m, run.pts.data(), &ldpts, &npts, run.cov.data(),
         &ldpcov, &ncov, &nextra, run.coefs.data(), &ncoef, pred.data(), work.data(), &lwork,
         iwork.data(), &info);
  ASSERT_EQ(info, 0);
  const DenseFit f = dense_fit(p, n * run.dres[0]);
  EXPECT_LE(tt::max_abs_diff(pred, run.fitted) / tt::norm2(p.y), fit_tol(f, n + npts));
}

// Order 1 in one dimension (T the constant and the key covariates) and
// order 2 in one dimension, with replicates, against the dense solve.
TEST(Dptpss, OneDimensionalOrdersOneAndTwo) {
  for (int m : {1, 2}) {
    SCOPED_TRACE("m=" + std::to_string(m));
    const Problem p = make_problem(55 + m, m, 1, 11, 1, 1, {{3, 8}, {3, 10}, {1, 5}});
    const Fit run = run_ptpss(p, {});
    ASSERT_GE(run.info, -2);
    ASSERT_LE(run.info, 0);
    EXPECT_TRUE(run.work_intact);
    EXPECT_TRUE(run.iwork_intact);
    const std::vector<int> first = first_members(p.pts);
    const int nuniq = static_cast<int>(first.size());
    ASSERT_EQ(run.ires[3], nuniq);
    for (int g = 1; g <= nuniq; ++g) EXPECT_EQ(run.pts(g, 1), p.pts(first[g - 1], 1));
    const DenseFit f = dense_fit(p, p.n() * run.dres[0]);
    const int rows = p.n() + nuniq - p.nt();
    EXPECT_LE(rel_diff(run.coefs, f.coefs), coef_tol(f, rows));
    EXPECT_LE(tt::max_abs_diff(run.fitted, f.fitted) / tt::norm2(p.y), fit_tol(f, rows));
  }
}

// A thousands digit selects the truncated decomposition with a threshold of
// one machine epsilon: the fit is still the dense solution at its lambda,
// and digits 2..9 act like 1.
TEST(Dptpss, TruncatedDecomposition) {
  const Problem p = make_problem(66, 2, 2, 14, 0, 1, {{2, 13}});
  const Fit run = run_ptpss(p, {TESSVAR_PTPSS_TRUNCATE});
  ASSERT_LE(run.info, 0);  // no grid: the search may end at an end (-1, -2)
  const DenseFit f = dense_fit(p, p.n() * run.dres[0]);
  const int rows = p.n() + run.ires[3] - p.nt();
  EXPECT_LE(rel_diff(run.coefs, f.coefs), coef_tol(f, rows));
  EXPECT_LE(tt::max_abs_diff(run.fitted, f.fitted) / tt::norm2(p.y), fit_tol(f, rows));
  const Fit run7 = run_ptpss(p, {7 * TESSVAR_PTPSS_TRUNCATE});
  ASSERT_EQ(run7.info, run.info);
  EXPECT_EQ(run7.coefs, run.coefs);
  EXPECT_EQ(run7.fitted, run.fitted);
}

// ---- status codes ----------------------------------------------------------

TEST(Dptpss, ArgumentChecksWriteOnlyTheNullSpaceCount) {
  struct Case {
    const char* what;
    int n, d, m, ncov, nextra, ngrid, ldgtab, ldpts_short, ldcov_short;
  };
  const std::vector<Case> cases = {
      {"n = 0", 0, 2, 2, 0, 0, 0, 1, 0, 0},
      {"order = 0", 6, 2, 0, 0, 0, 0, 1, 0, 0},
      {"d = 0", 6, 0, 2, 0, 0, 0, 1, 0, 0},
      {"2m = d", 6, 4, 2, 0, 0, 0, 1, 0, 0},
      {"ngrid < 0", 6, 2, 2, 0, 0, -1, 1, 0, 0},
      {"ngrid > ldgtab", 6, 2, 2, 0, 0, 3, 2, 0, 0},
      {"ncov < 0", 6, 2, 2, -1, 0, 0, 1, 0, 0},
      {"nextra < 0", 6, 2, 2, 0, -1, 0, 1, 0, 0},
      {"ldpts < n", 6, 2, 2, 0, 0, 0, 1, 1, 0},
      {"ldcov < n", 6, 2, 2, 1, 1, 0, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tt::Matrix pts(8, 4, 8, 0.25), cov(8, 2, 8, 0.5);
    std::vector<double> resp(8, 1.0), hat(8), coefs(32), sv(16), gtab(9), dres(4, -3.0),
        work(400), xtab(9);
    std::vector<int> ires(4, -5), iwork(100);
    double lnlim[2] = {0, 0};
    int ldpts = c.n - c.ldpts_short, ldcov = c.n - c.ldcov_short, lwork = 400, liwork = 100,
        job = 0, info = -9;
    const std::vector<double> pts0 = pts.a;
    dptpss_(pts.data(), &ldpts, &c.n, &c.d, &c.m, cov.data(), &ldcov, &c.ncov, &c.nextra,
            resp.data(), &c.ngrid, hat.data(), lnlim, dres.data(), ires.data(), coefs.data(),
            sv.data(), gtab.data(), &c.ldgtab, xtab.data(), work.data(), &lwork, iwork.data(),
            &liwork, &job, &info);
    EXPECT_EQ(info, 1);
    int m = c.m, d = c.d;
    EXPECT_EQ(ires[2], mkpoly_(&m, &d) + c.ncov + c.nextra);
    EXPECT_EQ(ires[0], -5);
    EXPECT_EQ(ires[1], -5);
    EXPECT_EQ(pts.a, pts0);
    EXPECT_EQ(dres[0], -3.0);
  }
}

// Observations at one design point that differ in a key covariate: status
// 2, with pts and cov (key and further columns alike) left in sorted order.
TEST(Dptpss, DifferentKeyCovariatesAtOnePointLeaveDataSorted) {
  Problem p = make_problem(77, 2, 2, 8, 1, 1, {{2, 6}});
  p.cov(6, 1) = p.cov(2, 1) + 0.5;
  const Fit run = run_ptpss(p, {});
  EXPECT_EQ(run.info, 2);
  EXPECT_EQ(run.ires[3], 7);  // the equal pair is still merged as a near replicate
  std::vector<int> order(8);
  for (int i = 0; i < 8; ++i) order[i] = i + 1;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    for (int l = 1; l <= 2; ++l)
      if (p.pts(a, l) != p.pts(b, l)) return p.pts(a, l) < p.pts(b, l);
    return p.cov(a, 1) < p.cov(b, 1);
  });
  for (int i = 1; i <= 8; ++i) {
    const int src = order[i - 1];
    for (int l = 1; l <= 2; ++l) EXPECT_EQ(run.pts(i, l), p.pts(src, l));
    for (int j = 1; j <= 2; ++j) EXPECT_EQ(run.cov(i, j), p.cov(src, j));
  }
  EXPECT_EQ(run.fitted, p.y);
}

// A cluster of four design points 3e-7 apart (relative to the spread, just
// above the near-replicate threshold) makes the kernel penalty numerically
// rank deficient: the semi-norm driver raises the null space (its -3), which
// is an error here.  Coordinates of order 1e4 put the kernel columns far
// above T, so the raised null-space block stays well conditioned and the
// coefficient stage does not fail first.
Problem clustered_line(int nextra) {
  Problem p;
  p.m = 2;
  p.d = 1;
  p.nextra = nextra;
  const int n = 14;
  tt::Rng rng(7);
  p.pts = tt::Matrix(n, 1);
  p.cov = tt::Matrix(n, std::max(nextra, 1));
  const double scale = 1e4;
  for (int i = 1; i <= 10; ++i) p.pts(i, 1) = scale * rng.uniform(0.0, 1.0);
  for (int k = 0; k < 4; ++k) p.pts(11 + k, 1) = scale * (0.5 + k * 3e-7);
  p.y.resize(n);
  for (int i = 1; i <= n; ++i) p.y[i - 1] = std::sin(3.0 * p.pts(i, 1) / scale) + 0.1 * rng.normal();
  for (int j = 1; j <= nextra; ++j)
    for (int i = 1; i <= n; ++i) p.cov(i, j) = rng.uniform();
  return p;
}

TEST(Dptpss, RankDeficientKernelPenalty) {
  const Problem p = clustered_line(0);
  const int n = p.n();
  const Fit run = run_ptpss(p, {});
  EXPECT_EQ(run.info, 6);
  EXPECT_EQ(run.ires[3], n);
  EXPECT_GT(run.ires[2], 2);  // the null space as raised by the rank test
  EXPECT_EQ(run.ires[0], n - run.ires[2]);
  EXPECT_TRUE(run.work_intact);
  EXPECT_TRUE(run.iwork_intact);
}

// The same cluster with 11 further covariates: 13 unpenalized columns for 14
// observations pass the check n > nn made before the problem is built, but
// the rank test raises the null space to n or beyond, so the decomposition
// stops.  That is the rank-deficient kernel penalty of code 6, after the
// problem was built, not the 1101 that promises nothing written.
TEST(Dptpss, RankTestRaisingTheNullSpaceToNIsCodeSix) {
  const Problem p = clustered_line(11);
  const int n = p.n();
  ASSERT_LT(p.nt() + p.nextra, n);
  const Fit run = run_ptpss(p, {TESSVAR_PTPSS_HAT});
  EXPECT_EQ(run.info, 6);
  EXPECT_EQ(run.ires[3], n);
  EXPECT_GE(run.ires[2], n);  // the null space as raised by the rank test
  EXPECT_TRUE(run.work_intact);
  EXPECT_TRUE(run.iwork_intact);
}

// Not more unique points than null-space columns: 1001, before anything is
// built, even when the work array is only as long as the driver's formula
// (which no longer covers T and V when nuniq < nt).
TEST(Dptpss, TooFewUniquePoints) {
  for (int nuniq : {3, 2}) {
    SCOPED_TRACE("nuniq=" + std::to_string(nuniq));
    std::vector<std::pair<int, int>> reps;
    for (int i = nuniq + 1; i <= 6; ++i) reps.push_back({1 + (i - 1) % nuniq, i});
    const Problem p = make_problem(88, 2, 2, 6, 0, 1, reps);
    const Sizes s = sizes(6, 3, 1, nuniq);
    const Fit run = run_ptpss(p, {0, 0, 0, s.lwork, s.liwork});
    EXPECT_EQ(run.info, 1001);
    EXPECT_EQ(run.pts.a, p.pts.a);  // back in the input order, not compacted
    EXPECT_EQ(run.ires[1], 4 + nuniq);
    EXPECT_EQ(run.ires[2], 4);
    EXPECT_EQ(run.ires[3], nuniq);
    EXPECT_TRUE(run.work_intact);
    EXPECT_TRUE(run.iwork_intact);
  }
}

// Work lengths of exactly the requirement between guards, and one element
// less, tall and wide, with the driver's or the semi-norm driver's integer
// figure binding: contract tests, in test_contract_drivers.cpp.

// More unpenalized coefficients than observations with many further
// covariates: the semi-norm driver cannot run (n <= nn), so the scratch
// needs only the nuniq entries of the transform and the back-transformation;
// one less is refused, and with exactly that the problem is refused as the
// semi-norm decomposition's size error, before anything is built.
TEST(Dptpss, ScratchCoversTheDriversOwnUseWhenNIsBelowNn) {
  const Problem p = make_problem(14, 2, 2, 6, 0, 40, {});
  const Sizes s = sizes(6, 3, 40, 6);
  const long fixed = (6 + 6 + 1) * 3L + static_cast<long>(s.ldx + s.np) * s.np;
  ASSERT_EQ(s.lwork, fixed + 6);
  const Fit short_run = run_ptpss(p, {0, 0, 0, s.lwork - 1, s.liwork});
  EXPECT_EQ(short_run.info, 3);
  EXPECT_TRUE(short_run.work_intact);
  const Fit run = run_ptpss(p, {TESSVAR_PTPSS_HAT, 0, 0, s.lwork, s.liwork});
  EXPECT_EQ(run.info, 1101);  // the semi-norm driver's decomposition refuses n <= nn
  EXPECT_TRUE(run.work_intact);
  EXPECT_TRUE(run.iwork_intact);
  EXPECT_EQ(run.pts.a, p.pts.a);
  // Nothing else written either: the results, coefficients, singular
  // values, fitted values and hat diagonal keep their guard values.
  EXPECT_EQ(run.dres, std::vector<double>(4, kGuard));
  EXPECT_EQ(run.ires[0], -1);
  for (double v : run.coefs) EXPECT_TRUE(std::isnan(v));
  for (double v : run.sv) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(run.fitted, p.y);
  EXPECT_EQ(run.hat, std::vector<double>(p.n(), kGuard));
}

// Integer lengths that pass the driver's own check 3n - nt but are shorter
// than the d column pointers of the polynomial builder (n = 4, d = 2:
// 3n - nt = 9 < 2n + d = 10), or shorter than the 2n entries of the
// replicate stage (n < nt): reported, nothing written outside the array.
TEST(Dptpss, ShortIntegerWorkIsReportedBeforeAnyOverrun) {
  {
    const Problem p = make_problem(12, 2, 2, 4, 0, 0, {});
    const Fit run = run_ptpss(p, {0, 0, 0, -1, tt::dptpss_liwork_own(p.n(), p.nt())});
    EXPECT_EQ(run.info, 1003);
    EXPECT_TRUE(run.iwork_intact);
    EXPECT_EQ(run.pts.a, p.pts.a);
  }
  {
    const Problem p = make_problem(13, 2, 2, 2, 0, 0, {});
    // The driver's own integers, here fewer than the replicate stage's.
    ASSERT_LT(tt::dptpss_liwork_own(p.n(), p.nt()), tt::replicate_stage_liwork(p.n()));
    const Fit run = run_ptpss(p, {0, 0, 0, 1000, tt::dptpss_liwork_own(p.n(), p.nt())});
    EXPECT_EQ(run.info, 4);
    EXPECT_TRUE(run.iwork_intact);
    EXPECT_EQ(run.pts.a, p.pts.a);
  }
}

// With many replicates the semi-norm problem built (nuniq distinct points)
// is much smaller than the one the queries size (nuniq = n): lengths below
// the fast query's still run the minimal path, bit for bit as with the
// minimal query's, and the fast query's lengths run the fast path (which
// differs from it in the last bits only).
TEST(Dptpss, ShorterThanTheFastQueryRunsTheMinimalPath) {
  std::vector<std::pair<int, int>> reps;
  for (int i = 13; i <= 60; ++i) reps.push_back({1 + (i - 1) % 12, i});
  const Problem p = make_problem(66, 2, 2, 60, 0, 1, reps);
  const tt::Query fast = tt::query_dptpss(p.n(), p.d, p.m, p.ncov, p.nextra, TESSVAR_PTPSS_HAT);
  const tt::Query least = tt::query_dptpss(p.n(), p.d, p.m, p.ncov, p.nextra, TESSVAR_PTPSS_HAT, 0,
                                           1, TESSVAR_WORKSPACE_QUERY_MINIMAL);
  ASSERT_EQ(fast.info, 0);
  ASSERT_EQ(least.info, 0);
  auto run = [&](int64_t lwork, int64_t liwork) {
    Options o;
    o.job = TESSVAR_PTPSS_HAT;
    o.lwork = static_cast<long>(lwork);
    o.liwork = static_cast<long>(liwork);
    return run_ptpss(p, o);
  };
  const Fit minimal = run(least.lwork, least.liwork);
  ASSERT_LE(minimal.info, 0);
  for (const Fit& f : {run(fast.lwork, least.liwork), run(least.lwork, fast.liwork),
                       run(fast.lwork - 1, fast.liwork), run(fast.lwork, fast.liwork - 1)}) {
    EXPECT_EQ(f.info, minimal.info);
    EXPECT_EQ(f.fitted, minimal.fitted);
    EXPECT_EQ(f.coefs, minimal.coefs);
    EXPECT_EQ(f.hat, minimal.hat);
  }
  const Fit quick = run(fast.lwork, fast.liwork);
  EXPECT_EQ(quick.info, minimal.info);
  EXPECT_NE(quick.fitted, minimal.fitted);
  EXPECT_LE(tt::max_abs_diff(quick.fitted, minimal.fitted), 1e-7 * tt::norm2(minimal.fitted));
}
