// Results that must hold of every completed fit, whatever the data: a
// residual sum of squares that is not negative, lambda-hat inside the
// interval the fit reports, hat values in [0, 1] that sum to the reported
// trace; and the degenerate limit of exact replicates with equal responses,
// where the criterion tends to 0 only at the interpolant.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tessvar.hpp"
#include "test_support.h"

namespace {

using tessvar::Matrix;

// The statistics every completed fit must satisfy.  Hat values carry the
// rounding of n transformations (c n eps); their sum is the trace, which the
// criterion forms from the singular values, to the same order relative to n.
void expect_sound(const tessvar::FitStats& f, const std::string& what) {
  SCOPED_TRACE(what);
  const double tol = tt::kResidualRatio * f.n * tt::kEps;
  EXPECT_GE(f.rss, 0.0);
  EXPECT_GE(f.gcv, 0.0);
  EXPECT_GE(f.log10_nlambda, f.search_interval[0]);
  EXPECT_LE(f.log10_nlambda, f.search_interval[1]);
  for (const tessvar::GridRow& g : f.grid) EXPECT_GE(g.gcv, 0.0);
  if (f.hat.empty()) return;
  double sum = 0;
  for (double h : f.hat) {
    EXPECT_GE(h, -tol);
    EXPECT_LE(h, 1.0 + tol);
    sum += h;
  }
  EXPECT_NEAR(sum, f.n - f.tr_resid, tol * f.n);
}

// Scattered points in the unit square with a smooth surface plus noise;
// the last `reps` observations repeat the first ones exactly, responses
// included.
struct Data {
  Matrix x;
  std::vector<double> y;
};
Data surface(int n, int reps, uint64_t seed) {
  tt::Rng rng(seed);
  Data d{Matrix(n, 2), std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    const int src = i - (n - reps);
    for (int j = 0; j < 2; ++j) d.x(i, j) = src >= 0 ? d.x(src, j) : rng.uniform(0, 1);
    d.y[i] = src >= 0 ? d.y[src]
                      : std::sin(3 * d.x(i, 0)) + d.x(i, 1) * d.x(i, 1) + 0.2 * rng.normal();
  }
  return d;
}

TEST(SoundResults, EveryDriver) {
  const Data d = surface(80, 6, 11);
  for (bool minimal : {false, true}) {
    const std::string path = minimal ? " minimal" : " fast";
    tessvar::TpsOptions t;
    t.minimal_path = minimal;
    expect_sound(tessvar::fit_tps(d.x, d.y, Matrix(), t), "tps" + path);
    tessvar::PartialOptions po;
    po.minimal_path = minimal;
    Matrix extra(80, 1);
    tt::Rng rng(3);
    for (int i = 0; i < 80; ++i) extra(i, 0) = rng.normal();
    expect_sound(tessvar::fit_partial_tps(d.x, d.y, Matrix(), extra, po), "partial" + path);
    tessvar::LowRankOptions lo;
    lo.minimal_path = minimal;
    lo.nknot = 30;
    expect_sound(tessvar::fit_tps_lowrank(d.x, d.y, Matrix(), lo), "lowrank" + path);
    // A semi-norm model: a cubic polynomial basis with a ridge on the
    // higher terms, tall and wide.
    for (int p : {8, 100}) {
      Matrix x(80, p), s(p, p);
      for (int i = 0; i < 80; ++i)
        for (int j = 0; j < p; ++j) x(i, j) = std::cos(j * std::acos(2 * d.x(i, 0) - 1));
      for (int j = 2; j < p; ++j) s(j, j) = std::pow(1.0 + j, 4);
      tessvar::SemiNormOptions so;
      so.minimal_path = minimal;
      expect_sound(tessvar::fit_seminorm(x, d.y, s, 2, so), "seminorm p=" + std::to_string(p) + path);
    }
  }
}

// One exact replicate pair with equal responses leaves a pure-error sum of
// squares of 0: GCV tends to 0 as lambda -> 0.  The fit is the interior
// minimum, the one a caller's interval that excludes the interpolant gives,
// with warning -4, not the interpolant.
TEST(SoundResults, ExactReplicateDoesNotInterpolate) {
  const Data d = surface(300, 1, 17);
  for (bool minimal : {false, true}) {
    tessvar::TpsOptions o;
    o.minimal_path = minimal;
    const tessvar::TpsFit f = tessvar::fit_tps(d.x, d.y, Matrix(), o);
    expect_sound(f, "tps");
    EXPECT_EQ(f.warning.code, -4) << f.warning.sentence;
    EXPECT_LT(f.edf, 100.0);  // the interpolant has 299
    o.search_interval = std::array<double, 2>{f.search_interval[0] + 3, f.search_interval[1]};
    const tessvar::TpsFit g = tessvar::fit_tps(d.x, d.y, Matrix(), o);
    EXPECT_EQ(g.warning.code, -4);  // the limit is still degenerate
    EXPECT_NEAR(f.log10_nlambda, g.log10_nlambda, 1e-6);
    EXPECT_NEAR(f.edf, g.edf, 1e-4);
  }
  // The same data through the low-rank fit with every distinct point a
  // knot: the fold's residual is the pure error, 0 here.
  tessvar::LowRankOptions lo;
  lo.nknot = 299;
  const tessvar::LowRankFit l = tessvar::fit_tps_lowrank(d.x, d.y, Matrix(), lo);
  expect_sound(l, "lowrank");
  EXPECT_EQ(l.warning.code, -4) << l.warning.sentence;
  EXPECT_LT(l.edf, 100.0);
}

}  // namespace
