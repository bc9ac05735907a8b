// Posterior standard errors of the fitted function at new points: at the
// design points they are the standard errors sqrt(sigma2 h_i) of the fit;
// anywhere they equal the dense computation
// sqrt(sigma2 phi(x)'(X'X + n lambda S)^-1 phi(x)) with the basis rows of
// dtpxb_ (covariates as unpenalized columns) and the penalty of dtpkn_ on
// the distinct points, solved by LAPACK; the covariance of the coefficients
// has the dense inverse's block of the monomials and covariates and gives
// back the standard errors as r(x)'V r(x) for the prediction rows r(x); the
// semi-norm fit's agree with its own dense computation; the low-rank fit
// with every distinct point a knot gives the full-rank figures; nominal
// 95 % intervals cover the true function about 95 % of the time; a fit that
// kept nothing for them is refused, naming the option to set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tessvar.h"
#include "tessvar.hpp"
#include "test_support.h"
#include "case_name.h"

namespace {

using tessvar::Matrix;

double surface(const std::vector<double>& x) {
  double s = 0.0;
  for (std::size_t j = 0; j < x.size(); ++j) s += std::sin(3.0 * x[j] + static_cast<double>(j));
  return s;
}

struct Data {
  Matrix x;
  std::vector<double> y, f;
  Matrix cov, extra;  // covariates (equal at replicates) and extra ones (not)
};

// n random points in the unit cube (every `rep`-th point repeated once, so
// that replicate groups are collapsed), a smooth function with noise.  On a
// line the points are spread one to each of n equal cells, as a design on a
// line usually is (uniform points there come as close as 1e-6, where GCV
// may choose to interpolate).
Data make_data(int n, int d, double noise, uint64_t seed, int rep = 0, int ncov = 0, int nextra = 0) {
  tt::Rng rng(seed);
  Data s{Matrix(n, d), std::vector<double>(n), std::vector<double>(n), Matrix(ncov > 0 ? n : 0, ncov),
         Matrix(nextra > 0 ? n : 0, nextra)};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < d; ++j)
      s.x(i, j) = rep > 0 && i % rep == 1 ? s.x(i - 1, j) : d == 1 ? (i + rng.uniform(0.1, 0.9)) / n : rng.uniform(0, 1);
    s.f[i] = surface(s.x.row(i));
    for (int j = 0; j < ncov; ++j) {
      s.cov(i, j) = std::cos(5.0 * s.x(i, 0) + j) + (j == 1 ? s.x(i, d - 1) * s.x(i, d - 1) : 0.0);
      s.f[i] += 0.5 * s.cov(i, j);
    }
    for (int j = 0; j < nextra; ++j) {
      s.extra(i, j) = rng.uniform(-1, 1);
      s.f[i] -= 0.3 * s.extra(i, j);
    }
    s.y[i] = s.f[i] + noise * rng.normal();
  }
  return s;
}

// Columns side by side (either may be empty).
Matrix beside(const Matrix& a, const Matrix& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  Matrix m(a.rows(), a.cols() + b.cols());
  for (int i = 0; i < a.rows(); ++i)
    for (int j = 0; j < m.cols(); ++j) m(i, j) = j < a.cols() ? a(i, j) : b(i, j - a.cols());
  return m;
}

double max_rel_diff(const std::vector<double>& a, const std::vector<double>& b) {
  EXPECT_EQ(a.size(), b.size());
  double worst = 0.0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::max(worst, std::fabs(a[i] - b[i]) / std::fabs(b[i]));
  return worst;
}

// sqrt(sigma2 phi_i'A^-1 phi_i) for the rows phi_i of the np by p array phi
// (column-major) by LAPACK's dgesv, and A^-1 in inv.
std::vector<double> dense_forms(std::vector<double> a, int p, const std::vector<double>& phi, int np, double sigma2,
                                std::vector<double>& inv) {
  // [phi' | I] solved together: B = A^-1 phi', then phi_i . B_i.
  std::vector<double> b(static_cast<std::size_t>(p) * (np + p), 0.0);
  for (int i = 0; i < np; ++i)
    for (int j = 0; j < p; ++j) b[j + static_cast<std::size_t>(p) * i] = phi[i + static_cast<std::size_t>(np) * j];
  for (int j = 0; j < p; ++j) b[j + static_cast<std::size_t>(p) * (np + j)] = 1.0;
  const std::vector<double> bt = b;
  std::vector<int> ipiv(p);
  const int kk = p, nrhs = np + p;
  int linfo = 0;
  dgesv_(&kk, &nrhs, a.data(), &kk, ipiv.data(), b.data(), &kk, &linfo);
  EXPECT_EQ(linfo, 0);
  inv.assign(b.begin() + static_cast<std::ptrdiff_t>(p) * np, b.end());
  std::vector<double> se(np);
  for (int i = 0; i < np; ++i) {
    double q = 0.0;
    for (int j = 0; j < p; ++j) q += bt[j + static_cast<std::size_t>(p) * i] * b[j + static_cast<std::size_t>(p) * i];
    se[i] = std::sqrt(sigma2 * q);
  }
  return se;
}

// The dense oracle: the rows phi(x) = [T(x) | cov | E(x, z) Q2] of the points
// in the knot basis of z (dtpxb_, dtpkn_), the matrix X'WX + n lambda S of
// the observations (covariates obs_cov, weights w, empty for none) and
// sqrt(sigma2 phi'(X'X + n lambda S)^-1 phi) at the points at (covariates
// at_cov); the inverse itself in inv.
std::vector<double> dense_se(const Matrix& z, int order, const Matrix& obs, const Matrix& obs_cov,
                             const std::vector<double>& w, double nlambda, double sigma2, const Matrix& at,
                             const Matrix& at_cov, std::vector<double>& inv) {
  const int32_t K = z.rows(), d = z.cols(), m = order;
  const int32_t M = mkpoly_(&m, &d), nfree = K - M;
  std::vector<double> tq(K * M), qraux(M), pen(std::max(1, nfree * nfree));
  std::vector<int32_t> iwork(d);
  int32_t ldk = K, ldpen = std::max(1, nfree), info = 0, query = TESSVAR_WORKSPACE_QUERY;
  double w1 = 0.0;
  dtpkn_(z.data(), &ldk, &K, &d, &m, tq.data(), &ldk, qraux.data(), pen.data(), &ldpen, &w1, &query, iwork.data(),
         &info);
  EXPECT_EQ(info, 0);
  std::vector<double> work(static_cast<std::size_t>(w1));
  const int32_t lwork = static_cast<int32_t>(work.size());
  dtpkn_(z.data(), &ldk, &K, &d, &m, tq.data(), &ldk, qraux.data(), pen.data(), &ldpen, work.data(), &lwork,
         iwork.data(), &info);
  EXPECT_EQ(info, 0);
  const int32_t nc = obs_cov.cols();
  const int p = K + nc;
  const auto rows = [&](const Matrix& pts, const Matrix& cov) {
    const int32_t nb = pts.rows();
    std::vector<double> resp(nb, 0.0), xblk(static_cast<std::size_t>(nb) * (p + 1));
    const double nocov = 0.0;
    int32_t ld = nb, ldc = std::max(1, cov.rows()), rinfo = 0;
    dtpxb_(pts.data(), &ld, &nb, &d, nc > 0 ? cov.data() : &nocov, &ldc, &nc, resp.data(), z.data(), &ldk, &K, &m,
           tq.data(), &ldk, qraux.data(), xblk.data(), &ld, iwork.data(), &rinfo);
    EXPECT_EQ(rinfo, 0);
    return xblk;
  };
  const std::vector<double> x = rows(obs, obs_cov), phi = rows(at, at_cov);
  const int n = obs.rows(), np = at.rows(), lead = M + nc;
  std::vector<double> a(static_cast<std::size_t>(p) * p, 0.0);
  for (int j = 0; j < p; ++j)
    for (int l = 0; l < p; ++l) {
      double s = 0.0;
      for (int i = 0; i < n; ++i)
        s += (w.empty() ? 1.0 : w[i]) * x[i + static_cast<std::size_t>(n) * l] * x[i + static_cast<std::size_t>(n) * j];
      a[l + static_cast<std::size_t>(p) * j] = s;
    }
  for (int j = 0; j < nfree; ++j)
    for (int l = 0; l < nfree; ++l) a[(lead + l) + static_cast<std::size_t>(p) * (lead + j)] += nlambda * pen[l + nfree * j];
  return dense_forms(a, p, phi, np, sigma2, inv);
}

// The rows r(x) of predict_tps's linear map coefs -> f(x) at the points,
// one unit coefficient at a time, and r(x)'V r(x).
std::vector<double> quadratic_in_coefs(const tessvar::TpsFit& fit, const Matrix& at, const Matrix& at_cov,
                                       const Matrix& v) {
  const int nc = static_cast<int>(fit.coefs.size());
  Matrix r(at.rows(), nc);
  std::vector<double> unit(nc, 0.0);
  for (int k = 0; k < nc; ++k) {
    unit[k] = 1.0;
    const std::vector<double> col =
        tessvar::predict_tps(at, at_cov, fit.order, fit.unique_points, fit.ncov, fit.nextra, unit);
    for (int i = 0; i < at.rows(); ++i) r(i, k) = col[i];
    unit[k] = 0.0;
  }
  std::vector<double> q(at.rows(), 0.0);
  for (int i = 0; i < at.rows(); ++i)
    for (int j = 0; j < nc; ++j)
      for (int k = 0; k < nc; ++k) q[i] += r(i, j) * v(j, k) * r(i, k);
  return q;
}

struct Case {
  const char* name;
  int n, d, order, rep;
  bool partial;
  int ncov = 0, nextra = 0;
  bool weighted = false;
};

// Weights that vary by a factor e^2, for the weighted cases.
std::vector<double> case_weights(int n, bool weighted) {
  if (!weighted) return {};
  std::vector<double> w(n);
  for (int i = 0; i < n; ++i) w[i] = std::exp(std::sin(1.7 * i));
  return w;
}

class PosteriorCases : public ::testing::TestWithParam<Case> {};

// The full-rank fits, on a line and in the plane, with replicates and of
// order 3, thin plate and partial, with and without observation weights
// (the posterior covariance sigma2 (X'WX + n lambda S)^-1).
TEST_P(PosteriorCases, DesignPointsAndDenseOracle) {
  const Case c = GetParam();
  const Data s = make_data(c.n, c.d, 0.2, 1000 + c.n + c.d, c.rep, c.ncov, c.nextra);
  const std::vector<double> w = case_weights(c.n, c.weighted);
  tessvar::TpsFit fit;
  if (c.partial) {
    tessvar::PartialOptions o;
    o.order = c.order;
    o.posterior = true;
    if (c.weighted) o.weights = w;
    fit = tessvar::fit_partial_tps(s.x, s.y, s.cov, s.extra, o);
  } else {
    tessvar::TpsOptions o;
    o.order = c.order;
    o.posterior = true;
    if (c.weighted) o.weights = w;
    fit = tessvar::fit_tps(s.x, s.y, s.cov, o);
  }
  const int nlin = c.ncov + c.nextra;
  ASSERT_EQ(fit.posterior_factor.rows(), fit.nunique + nlin);
  const Matrix linear = beside(s.cov, s.extra);
  // At the design points: the fit's own se = sqrt(sigma2 hat).
  EXPECT_LE(max_rel_diff(fit.predict_se(s.x, linear), fit.se), 1e-8) << c.name;
  // At new points, within and beyond the points' range: the dense oracle.
  const Data fresh = make_data(40, c.d, 0.0, 77, 0, c.ncov, c.nextra);
  Matrix at(fresh.x.rows(), c.d);
  for (int i = 0; i < at.rows(); ++i)
    for (int j = 0; j < c.d; ++j) at(i, j) = 1.4 * fresh.x(i, j) - 0.2;
  const Matrix at_lin = beside(fresh.cov, fresh.extra);
  const std::vector<double> ours = fit.predict_se(at, at_lin);
  std::vector<double> inv;
  const std::vector<double> dense =
      dense_se(fit.unique_points, fit.order, s.x, linear, w, fit.n * fit.lambda, fit.sigma2, at, at_lin, inv);
  EXPECT_LE(max_rel_diff(ours, dense), 1e-8) << c.name;
  // The covariance of the coefficients: the monomial and covariate block
  // is the dense inverse's; the whole matrix gives back se(x)^2.
  const Matrix v = fit.coef_covariance();
  ASSERT_EQ(v.rows(), static_cast<int>(fit.coefs.size()));
  const int lead = tessvar::monomial_count(fit.order, c.d) + nlin, p = fit.nunique + nlin;
  double worst = 0.0;
  for (int j = 0; j < lead; ++j)
    for (int i = 0; i < lead; ++i)
      worst = std::max(worst, std::fabs(v(i, j) - fit.sigma2 * inv[i + static_cast<std::size_t>(p) * j]) /
                                  std::sqrt(v(i, i) * v(j, j)));
  EXPECT_LE(worst, 1e-8) << c.name;
  const Matrix vk = fit.coef_covariance(true);
  ASSERT_EQ(vk.rows(), lead);
  worst = 0.0;
  for (int j = 0; j < lead; ++j)
    for (int i = 0; i < lead; ++i) worst = std::max(worst, std::fabs(vk(i, j) - v(i, j)) / std::sqrt(v(i, i) * v(j, j)));
  EXPECT_LE(worst, 1e-10) << c.name;
  std::vector<double> se2(ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) se2[i] = ours[i] * ours[i];
  EXPECT_LE(max_rel_diff(quadratic_in_coefs(fit, at, at_lin, v), se2), 2e-6) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Fits, PosteriorCases,
    ::testing::Values(Case{"line", 40, 1, 2, 0, false}, Case{"line_replicates", 45, 1, 2, 3, false},
                      Case{"plane", 60, 2, 2, 0, false}, Case{"plane_order3", 50, 2, 3, 0, false},
                      Case{"plane_partial", 60, 2, 2, 0, true}, Case{"line_covariate", 40, 1, 2, 0, false, 1},
                      Case{"plane_replicates_covariates", 61, 2, 2, 4, false, 2},
                      Case{"plane_partial_extra", 60, 2, 2, 3, true, 1, 2},
                      Case{"line_weighted", 41, 1, 2, 0, false, 0, 0, true},
                      Case{"plane_replicates_covariates_weighted", 61, 2, 2, 4, false, 2, 0, true},
                      Case{"plane_partial_extra_weighted", 60, 2, 2, 3, true, 1, 2, true}),
    tt::CaseName());

// The compressed fit held at the full fit's lambda reproduces that fit; the
// low-rank fit with every distinct point a knot, its lambda its own, gives
// the same standard errors at new points.
TEST(Posterior, LowRankOnAllPointsIsTheFullRankFit) {
  const Data s = make_data(80, 2, 0.2, 5);
  tessvar::TpsOptions o;
  o.posterior = true;
  const tessvar::TpsFit full = tessvar::fit_tps(s.x, s.y, Matrix(), o);
  tessvar::LowRankOptions lo;
  lo.knots = full.unique_points;
  lo.hat_diagonal = true;
  const tessvar::LowRankFit low = tessvar::fit_tps_lowrank(s.x, s.y, Matrix(), lo);
  EXPECT_LE(std::fabs(low.log10_nlambda - full.log10_nlambda), 1e-6);
  const Data fresh = make_data(30, 2, 0.0, 6);
  EXPECT_LE(max_rel_diff(low.predict_se(fresh.x), full.predict_se(fresh.x)), 1e-6);
  // At the full fit's own lambda: the same fitted values and triangle.
  lo.search_interval = std::array<double, 2>{{full.log10_nlambda, full.log10_nlambda}};
  lo.grid = 0;
  const tessvar::LowRankFit held = tessvar::fit_tps_lowrank(s.x, s.y, Matrix(), lo);
  EXPECT_EQ(held.lambda, full.lambda);
  double worst = 0.0, scale = 0.0;
  for (int i = 0; i < s.x.rows(); ++i) {
    worst = std::max(worst, std::fabs(held.fitted[i] - full.fitted[i]));
    scale = std::max(scale, std::fabs(full.fitted[i]));
  }
  EXPECT_LE(worst, 1e-10 * scale);
  EXPECT_LE(max_rel_diff(held.predict_se(fresh.x), full.predict_se(fresh.x)), 1e-8);
  // And the same covariance of the coefficients (the knots are the distinct
  // points in the same order).
  const Matrix vh = held.coef_covariance(), vf = full.coef_covariance();
  ASSERT_EQ(vh.rows(), vf.rows());
  worst = 0.0;
  for (int j = 0; j < vf.rows(); ++j)
    for (int i = 0; i < vf.rows(); ++i)
      worst = std::max(worst, std::fabs(vh(i, j) - vf(i, j)) / std::sqrt(vf(i, i) * vf(j, j)));
  EXPECT_LE(worst, 1e-8);
}

// Nominal 95 % intervals f_hat(x) -/+ 1.96 se(x) at new points cover the
// true function, averaged over the points and 200 seeded data sets, close to
// 95 % (the across-the-function coverage of the Bayesian intervals).
TEST(Posterior, CoverageOfNominalIntervals) {
  const int nsim = 200, n = 100;
  Matrix at(50, 1);
  std::vector<double> truth(50);
  for (int i = 0; i < 50; ++i) {
    at(i, 0) = (i + 0.5) / 50.0;
    truth[i] = surface({at(i, 0)});
  }
  long covered = 0, total = 0;
  for (int k = 0; k < nsim; ++k) {
    const Data s = make_data(n, 1, 0.3, 9000 + k);
    tessvar::TpsOptions o;
    o.posterior = true;
    o.hat_diagonal = false;
    const tessvar::TpsFit fit = tessvar::fit_tps(s.x, s.y, Matrix(), o);
    const std::vector<double> f = fit.predict(at), se = fit.predict_se(at);
    for (int i = 0; i < 50; ++i, ++total) covered += std::fabs(f[i] - truth[i]) <= 1.959963984540054 * se[i];
  }
  const double coverage = static_cast<double>(covered) / total;
  EXPECT_GE(coverage, 0.92);
  EXPECT_LE(coverage, 0.98);
  std::printf("coverage of nominal 95%% intervals: %.4f\n", coverage);
}

// A semi-norm fit: se of x'beta at the fit's rows is se, at new rows and
// the covariance of beta the dense sigma2 (X'X + n lambda S)^-1.  X holds
// a cubic in t and bumps, S penalizes the bumps' coefficients (a
// second-difference form, so null_dim = 4 + 1).
class SemiNormPosterior : public ::testing::TestWithParam<bool> {};

// The semi-norm posterior against sigma2 (X'WX + n lambda S)^-1 by LAPACK,
// without weights and with them (GetParam()).
TEST_P(SemiNormPosterior, AgainstDense) {
  const bool weighted = GetParam();
  const int n = 50, nb = 8, p = 4 + nb;
  const std::vector<double> w = case_weights(n, weighted);
  tt::Rng rng(21);
  const auto row = [&](double t, Matrix& x, int i) {
    for (int j = 0; j < 4; ++j) x(i, j) = std::pow(t, j);
    for (int k = 0; k < nb; ++k) x(i, 4 + k) = std::exp(-40.0 * (t - (k + 0.5) / nb) * (t - (k + 0.5) / nb));
  };
  Matrix x(n, p), at(25, p);
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) {
    const double t = (i + rng.uniform(0.1, 0.9)) / n;
    row(t, x, i);
    y[i] = std::sin(6.0 * t) + 0.1 * rng.normal();
  }
  for (int i = 0; i < at.rows(); ++i) row(rng.uniform(-0.1, 1.1), at, i);
  Matrix pen(p, p);
  for (int k = 0; k + 2 < nb; ++k) {  // D'D, D the second differences of the bump coefficients
    const double dk[3] = {1.0, -2.0, 1.0};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) pen(4 + k + a, 4 + k + b) += dk[a] * dk[b];
  }
  tessvar::SemiNormOptions o;
  o.posterior = true;
  if (weighted) o.weights = w;
  const tessvar::SemiNormFit fit = tessvar::fit_seminorm(x, y, pen, 6, o);
  ASSERT_FALSE(fit.warning) << fit.warning.sentence;
  EXPECT_LE(max_rel_diff(fit.predict_se(x), fit.se), 1e-8);
  std::vector<double> a(static_cast<std::size_t>(p) * p), phi(static_cast<std::size_t>(at.rows()) * p), inv;
  for (int j = 0; j < p; ++j)
    for (int l = 0; l < p; ++l) {
      double t = 0.0;
      for (int i = 0; i < n; ++i) t += (weighted ? w[i] : 1.0) * x(i, l) * x(i, j);
      a[l + static_cast<std::size_t>(p) * j] = t + fit.n * fit.lambda * pen(l, j);
    }
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < at.rows(); ++i) phi[i + static_cast<std::size_t>(at.rows()) * j] = at(i, j);
  const std::vector<double> dense = dense_forms(a, p, phi, at.rows(), fit.sigma2, inv);
  EXPECT_LE(max_rel_diff(fit.predict_se(at), dense), 1e-8);
  const Matrix v = fit.coef_covariance();
  double worst = 0.0;
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < p; ++i)
      worst = std::max(worst, std::fabs(v(i, j) - fit.sigma2 * inv[i + static_cast<std::size_t>(p) * j]) /
                                  std::sqrt(v(i, i) * v(j, j)));
  EXPECT_LE(worst, 1e-8);
}

INSTANTIATE_TEST_SUITE_P(Weights, SemiNormPosterior, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "weighted" : "unweighted"; });

TEST(Posterior, RefusedWithoutWhatItNeeds) {
  const Data s = make_data(30, 2, 0.2, 11);
  const auto message_of = [](auto call) {
    try {
      call();
    } catch (const tessvar::InputError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const tessvar::TpsFit plain = tessvar::fit_tps(s.x, s.y);
  EXPECT_NE(message_of([&] { plain.predict_se(s.x); }).find("posterior"), std::string::npos);
  EXPECT_NE(message_of([&] { plain.coef_covariance(); }).find("posterior"), std::string::npos);
  tessvar::TpsOptions o;
  o.posterior = true;
  // A fit with covariates wants their values at the new points.
  Matrix cov(30, 1, 1.0);
  for (int i = 0; i < 30; ++i) cov(i, 0) = s.x(i, 0) * s.x(i, 1);
  const tessvar::TpsFit with_cov = tessvar::fit_tps(s.x, s.y, cov, o);
  EXPECT_NE(message_of([&] { with_cov.predict_se(s.x); }).find("covariates"), std::string::npos);
  Matrix pen(2, 2);
  pen(1, 1) = 1.0;
  const tessvar::SemiNormFit sn = tessvar::fit_seminorm(s.x, s.y, pen, 1);
  EXPECT_NE(message_of([&] { sn.predict_se(s.x); }).find("posterior"), std::string::npos);
  EXPECT_NE(message_of([&] { sn.coef_covariance(); }).find("posterior"), std::string::npos);
  tessvar::PartialOptions po;
  po.posterior = true;
  po.truncate = true;
  EXPECT_NE(message_of([&] { tessvar::fit_partial_tps(s.x, s.y, cov, Matrix(), po); }).find("posterior"),
            std::string::npos);
  tessvar::SemiNormOptions so;
  so.posterior = true;
  so.truncate = true;
  EXPECT_NE(message_of([&] { tessvar::fit_seminorm(s.x, s.y, pen, 1, so); }).find("posterior"),
            std::string::npos);
  const tessvar::LowRankFit low = tessvar::fit_tps_lowrank(s.x, s.y);
  EXPECT_NE(message_of([&] { low.predict_se(s.x); }).find("hat_diagonal"), std::string::npos);
  EXPECT_NE(message_of([&] { low.coef_covariance(); }).find("hat_diagonal"), std::string::npos);
  // Points of the wrong dimension.
  const tessvar::TpsFit fit = tessvar::fit_tps(s.x, s.y, Matrix(), o);
  EXPECT_NE(message_of([&] { fit.predict_se(Matrix(3, 1)); }).find("coordinates"), std::string::npos);
}

}  // namespace
