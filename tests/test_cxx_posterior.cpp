// Posterior standard errors of the fitted function at new points: at the
// design points they are the standard errors sqrt(sigma2 h_i) of the fit;
// anywhere they equal the dense computation
// sqrt(sigma2 phi(x)'(X'X + n lambda S)^-1 phi(x)) with the basis rows of
// dtpxb_ and the penalty of dtpkn_ on the distinct points, solved by
// LAPACK; the low-rank fit with every distinct point a knot gives the
// full-rank figures; nominal 95 % intervals cover the true function about
// 95 % of the time; a fit that kept nothing for them is refused, naming the
// option to set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tessvar.h"
#include "tessvar.hpp"
#include "test_support.h"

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
};

// n random points in the unit cube (every `rep`-th point repeated once, so
// that replicate groups are collapsed), a smooth function with noise.  On a
// line the points are spread one to each of n equal cells, as a design on a
// line usually is (uniform points there come as close as 1e-6, where GCV
// may choose to interpolate).
Data make_data(int n, int d, double noise, uint64_t seed, int rep = 0) {
  tt::Rng rng(seed);
  Data s{Matrix(n, d), std::vector<double>(n), std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < d; ++j)
      s.x(i, j) = rep > 0 && i % rep == 1 ? s.x(i - 1, j) : d == 1 ? (i + rng.uniform(0.1, 0.9)) / n : rng.uniform(0, 1);
    s.f[i] = surface(s.x.row(i));
    s.y[i] = s.f[i] + noise * rng.normal();
  }
  return s;
}

double max_rel_diff(const std::vector<double>& a, const std::vector<double>& b) {
  EXPECT_EQ(a.size(), b.size());
  double worst = 0.0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::max(worst, std::fabs(a[i] - b[i]) / std::fabs(b[i]));
  return worst;
}

// The dense oracle: the rows phi(x) = [T(x) | E(x, z) Q2] of the points in
// the knot basis of z (dtpxb_, dtpkn_), the matrix X'X + n lambda S of the
// observations and sqrt(sigma2 phi'(X'X + n lambda S)^-1 phi) by LAPACK's
// dgesv.
std::vector<double> dense_se(const Matrix& z, int order, const Matrix& obs, double nlambda, double sigma2,
                             const Matrix& at) {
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
  const auto rows = [&](const Matrix& pts) {
    const int32_t nb = pts.rows(), nc = 0;
    std::vector<double> resp(nb, 0.0), xblk(static_cast<std::size_t>(nb) * (K + 1));
    const double nocov = 0.0;
    int32_t ld = nb, one = 1, rinfo = 0;
    dtpxb_(pts.data(), &ld, &nb, &d, &nocov, &one, &nc, resp.data(), z.data(), &ldk, &K, &m, tq.data(), &ldk,
           qraux.data(), xblk.data(), &ld, iwork.data(), &rinfo);
    EXPECT_EQ(rinfo, 0);
    return xblk;
  };
  const std::vector<double> x = rows(obs), phi = rows(at);
  const int n = obs.rows(), np = at.rows();
  std::vector<double> a(static_cast<std::size_t>(K) * K, 0.0);
  for (int j = 0; j < K; ++j)
    for (int l = 0; l < K; ++l) {
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += x[i + static_cast<std::size_t>(n) * l] * x[i + static_cast<std::size_t>(n) * j];
      a[l + static_cast<std::size_t>(K) * j] = s;
    }
  for (int j = 0; j < nfree; ++j)
    for (int l = 0; l < nfree; ++l) a[(M + l) + static_cast<std::size_t>(K) * (M + j)] += nlambda * pen[l + nfree * j];
  // B = (X'X + n lambda S)^-1 phi', then phi_i . B_i.
  std::vector<double> b(static_cast<std::size_t>(K) * np);
  for (int i = 0; i < np; ++i)
    for (int j = 0; j < K; ++j) b[j + static_cast<std::size_t>(K) * i] = phi[i + static_cast<std::size_t>(np) * j];
  const std::vector<double> bt = b;
  std::vector<int> ipiv(K);
  const int kk = K, nrhs = np;
  int linfo = 0;
  dgesv_(&kk, &nrhs, a.data(), &kk, ipiv.data(), b.data(), &kk, &linfo);
  EXPECT_EQ(linfo, 0);
  std::vector<double> se(np);
  for (int i = 0; i < np; ++i) {
    double q = 0.0;
    for (int j = 0; j < K; ++j) q += bt[j + static_cast<std::size_t>(K) * i] * b[j + static_cast<std::size_t>(K) * i];
    se[i] = std::sqrt(sigma2 * q);
  }
  return se;
}

struct Case {
  const char* name;
  int n, d, order, rep;
  bool partial;
};

class PosteriorCases : public ::testing::TestWithParam<Case> {};

// The full-rank fits, on a line and in the plane, with replicates and of
// order 3, thin plate and partial.
TEST_P(PosteriorCases, DesignPointsAndDenseOracle) {
  const Case c = GetParam();
  const Data s = make_data(c.n, c.d, 0.2, 1000 + c.n + c.d, c.rep);
  tessvar::TpsFit fit;
  if (c.partial) {
    tessvar::PartialOptions o;
    o.order = c.order;
    o.posterior = true;
    fit = tessvar::fit_partial_tps(s.x, s.y, Matrix(), Matrix(), o);
  } else {
    tessvar::TpsOptions o;
    o.order = c.order;
    o.posterior = true;
    fit = tessvar::fit_tps(s.x, s.y, Matrix(), o);
  }
  ASSERT_EQ(fit.posterior_factor.rows(), fit.nunique);
  // At the design points: the fit's own se = sqrt(sigma2 hat).
  EXPECT_LE(max_rel_diff(fit.predict_se(s.x), fit.se), 1e-8) << c.name;
  // At new points, within and beyond the points' range: the dense oracle.
  const Data fresh = make_data(40, c.d, 0.0, 77);
  Matrix at(fresh.x.rows(), c.d);
  for (int i = 0; i < at.rows(); ++i)
    for (int j = 0; j < c.d; ++j) at(i, j) = 1.4 * fresh.x(i, j) - 0.2;
  const std::vector<double> ours = fit.predict_se(at);
  const std::vector<double> dense =
      dense_se(fit.unique_points, fit.order, s.x, fit.n * fit.lambda, fit.sigma2, at);
  EXPECT_LE(max_rel_diff(ours, dense), 1e-8) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Fits, PosteriorCases,
    ::testing::Values(Case{"line", 40, 1, 2, 0, false}, Case{"line_replicates", 45, 1, 2, 3, false},
                      Case{"plane", 60, 2, 2, 0, false}, Case{"plane_order3", 50, 2, 3, 0, false},
                      Case{"plane_partial", 60, 2, 2, 0, true}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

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
  Matrix cov(30, 1, 1.0);
  for (int i = 0; i < 30; ++i) cov(i, 0) = s.x(i, 0) * s.x(i, 1);
  tessvar::TpsOptions o;
  o.posterior = true;
  EXPECT_NE(message_of([&] { tessvar::fit_tps(s.x, s.y, cov, o); }).find("posterior"), std::string::npos);
  tessvar::PartialOptions po;
  po.posterior = true;
  EXPECT_NE(message_of([&] { tessvar::fit_partial_tps(s.x, s.y, Matrix(), cov, po); }).find("posterior"),
            std::string::npos);
  const tessvar::LowRankFit low = tessvar::fit_tps_lowrank(s.x, s.y);
  EXPECT_NE(message_of([&] { low.predict_se(s.x); }).find("hat_diagonal"), std::string::npos);
  // Points of the wrong dimension.
  const tessvar::TpsFit fit = tessvar::fit_tps(s.x, s.y, Matrix(), o);
  EXPECT_NE(message_of([&] { fit.predict_se(Matrix(3, 1)); }).find("coordinates"), std::string::npos);
}

}  // namespace
