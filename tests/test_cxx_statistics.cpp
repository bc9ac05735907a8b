// The statistics every fit of the C++ interface reports beside the
// library's figures: sigma^2 = RSS / tr(I - A), R^2 and the standard errors
// sqrt(sigma^2 A_ii) at the design points, checked against sums formed here
// from the fitted values, and the coverage of the Bayesian intervals they
// give in a simulation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "tessvar.hpp"
#include "test_support.h"
#include "case_name.h"

namespace {

using tessvar::Matrix;

struct StatsCase {
  std::string name;
  int n, d;
  bool collapse;  // replicated points in the data, collapsed by the fit
};

class CxxStatistics : public ::testing::TestWithParam<StatsCase> {};

TEST_P(CxxStatistics, FromTheFitsOwnFigures) {
  const StatsCase& c = GetParam();
  tt::Rng rng(41 + c.n);
  Matrix x(c.n, c.d);
  std::vector<double> y(c.n);
  const int distinct = c.collapse ? c.n - 6 : c.n;
  for (int i = 0; i < c.n; ++i) {
    const int src = i < distinct ? i : i - distinct;
    for (int j = 0; j < c.d; ++j) x(i, j) = i < distinct ? rng.uniform(0, 1) : x(src, j);
    double f = 0;
    for (int j = 0; j < c.d; ++j) f += std::sin(3.0 * (j + 1) * x(i, j));
    y[i] = f + 0.1 * rng.normal();
  }
  const tessvar::TpsFit fit = tessvar::fit_tps(x, y);
  // sigma^2 is the quotient of the fit's own figures, to the last bit.
  EXPECT_EQ(fit.sigma2, fit.rss / fit.tr_resid);
  double mean = 0, tss = 0, rss = 0;
  for (double v : y) mean += v;
  mean /= c.n;
  for (int i = 0; i < c.n; ++i) {
    tss += (y[i] - mean) * (y[i] - mean);
    rss += (y[i] - fit.fitted[i]) * (y[i] - fit.fitted[i]);
  }
  // The library's RSS is that of the fitted values over all n observations.
  EXPECT_NEAR(fit.rss, rss, 1e-10 * tss);
  EXPECT_NEAR(fit.r_squared, 1.0 - rss / tss, 1e-12);
  ASSERT_EQ(fit.se.size(), static_cast<std::size_t>(c.n));
  for (int i = 0; i < c.n; ++i) EXPECT_EQ(fit.se[i], std::sqrt(fit.sigma2 * fit.hat[i])) << "row " << i;
  // Without the hat diagonal there are no standard errors; sigma^2 stays.
  tessvar::TpsOptions o;
  o.hat_diagonal = false;
  const tessvar::TpsFit nohat = tessvar::fit_tps(x, y, Matrix(), o);
  EXPECT_TRUE(nohat.se.empty());
  EXPECT_EQ(nohat.sigma2, fit.sigma2);
}

INSTANTIATE_TEST_SUITE_P(Cxx, CxxStatistics,
                         ::testing::Values(StatsCase{"Curve", 50, 1, false}, StatsCase{"Surface", 60, 2, false},
                                           StatsCase{"SurfaceWithReplicates", 60, 2, true}),
                         tt::CaseName());

// The semi-norm fit reports the same statistics; a constant response has
// no R^2 (NaN).
TEST(CxxStatistics, SemiNormAndDegenerateCases) {
  tt::Rng rng(7);
  const int n = 30, p = 6;
  Matrix x(n, p), s(p, p);
  std::vector<double> y(n, 2.5);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < p; ++j) x(i, j) = rng.uniform(-1, 1);
  for (int j = 1; j < p; ++j) s(j, j) = 1.0 + j;
  const tessvar::SemiNormFit constant = tessvar::fit_seminorm(x, y, s, 1);
  EXPECT_TRUE(std::isnan(constant.r_squared));
  for (int i = 0; i < n; ++i) y[i] = x(i, 0) - 2 * x(i, 3) + 0.1 * rng.normal();
  const tessvar::SemiNormFit fit = tessvar::fit_seminorm(x, y, s, 1);
  EXPECT_EQ(fit.sigma2, fit.rss / fit.tr_resid);
  ASSERT_EQ(fit.se.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) EXPECT_EQ(fit.se[i], std::sqrt(fit.sigma2 * fit.hat[i]));
}

// The Bayesian intervals fitted_i +- 1.96 se_i cover the true function at
// the design points in about 95 % of the cases on average over the points
// (their coverage is an average one, not pointwise): 200 replications of a
// cubic smoothing spline fit to a smooth curve with noise.
TEST(CxxStatistics, AverageCoverageNear95Percent) {
  tt::Rng rng(2024);
  const int n = 100, reps = 200;
  Matrix x(n, 1);
  std::vector<double> f(n), y(n);
  for (int i = 0; i < n; ++i) {
    x(i, 0) = (i + 0.5) / n;
    f[i] = std::sin(2 * M_PI * x(i, 0)) + 0.5 * x(i, 0);
  }
  long covered = 0;
  for (int r = 0; r < reps; ++r) {
    for (int i = 0; i < n; ++i) y[i] = f[i] + 0.3 * rng.normal();
    const tessvar::TpsFit fit = tessvar::fit_tps(x, y);
    for (int i = 0; i < n; ++i) covered += std::fabs(fit.fitted[i] - f[i]) <= 1.96 * fit.se[i];
  }
  const double coverage = static_cast<double>(covered) / (static_cast<double>(n) * reps);
  RecordProperty("average_coverage", std::to_string(coverage));
  std::printf("average coverage of the nominal 95%% intervals: %.4f\n", coverage);
  EXPECT_GT(coverage, 0.92);
  EXPECT_LT(coverage, 0.98);
}

}  // namespace
