// Results that must hold of every completed fit, whatever the data: a
// residual sum of squares that is not negative, lambda-hat inside the
// interval the fit reports, hat values in [0, 1] that sum to the reported
// trace; and the degenerate limit of exact replicates with equal responses,
// where the criterion tends to 0 only at the interpolant.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

// The hat values of a low-rank fit's rows from its hat factor against the
// fit's own trace.
void expect_hat_pass_sound(const tessvar::LowRankFit& f, const Matrix& x, const Matrix& cov,
                           const std::string& what) {
  SCOPED_TRACE(what);
  const tessvar::RowFigures r = f.hat_pass(x, cov);
  const double tol = tt::kResidualRatio * f.n * tt::kEps;
  double sum = 0;
  for (double h : r.hat) {
    EXPECT_GE(h, -tol);
    EXPECT_LE(h, 1.0 + tol);
    sum += h;
  }
  EXPECT_NEAR(sum, f.n - f.tr_resid, 1e-10 * f.n);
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
    lo.hat_diagonal = true;
    const tessvar::LowRankFit l = tessvar::fit_tps_lowrank(d.x, d.y, Matrix(), lo);
    expect_sound(l, "lowrank" + path);
    expect_hat_pass_sound(l, d.x, Matrix(), "lowrank hat pass" + path);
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

// Designs of lower rank than their columns: two equal penalized columns, a
// penalized column equal to an unpenalized one, and a low-rank basis with
// every distinct point a knot plus a covariate that is a function of the
// point (K + 1 columns of rank K).  The penalized problem still has one
// solution for every lambda > 0, and the direction the data do not see gets
// the coefficient 0.  Both paths give the same sound fit, at a lambda of the
// data's scale (not 30 decades below), the dense solve at that lambda.
TEST(SoundResults, RankDeficientDesigns) {
  tt::Rng rng(23);
  const int n = 40, p = 8, k = 3;
  Matrix x(n, p), s(p, p);
  std::vector<double> y(n);
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < n; ++i) x(i, j) = rng.normal();
  for (int j = k; j < p; ++j) s(j, j) = 1.0;
  for (int i = 0; i < n; ++i) y[i] = x(i, 0) + x(i, 4) + 0.3 * rng.normal();
  for (int copy : {5, 0}) {
    Matrix xd = x;
    for (int i = 0; i < n; ++i) xd(i, 6) = x(i, copy);
    double lambda[2] = {0, 0};
    for (bool minimal : {false, true}) {
      tessvar::SemiNormOptions o;
      o.minimal_path = minimal;
      const tessvar::SemiNormFit f = tessvar::fit_seminorm(xd, y, s, k, o);
      expect_sound(f, "copy of column " + std::to_string(copy));
      EXPECT_GT(f.search_interval[0], -6.0);
      lambda[minimal] = f.lambda;
      // Against the dense solve of (X'X + n lambda S) beta = X'y.
      tt::Matrix a(p, p);
      std::vector<double> rhs(p, 0.0);
      for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j) {
          for (int r = 0; r < n; ++r) a(i + 1, j + 1) += xd(r, i) * xd(r, j);
          a(i + 1, j + 1) += n * f.lambda * s(i, j);
        }
      for (int j = 0; j < p; ++j)
        for (int r = 0; r < n; ++r) rhs[j] += xd(r, j) * y[r];
      const std::vector<double> beta = tt::lapack_solve(a, rhs);
      for (int j = 0; j < p; ++j) EXPECT_NEAR(f.coefs[j], beta[j], 1e-8 * tt::norm2(beta));
    }
    EXPECT_NEAR(lambda[0], lambda[1], 1e-8 * lambda[1]);
  }

  const int u = 40;
  Matrix pts(2 * u, 2), cov(2 * u, 1);
  std::vector<double> z(2 * u);
  for (int i = 0; i < 2 * u; ++i) {
    for (int j = 0; j < 2; ++j) pts(i, j) = i < u ? rng.uniform(0, 1) : pts(i - u, j);
    cov(i, 0) = i < u ? rng.normal() : cov(i - u, 0);
    z[i] = std::sin(3 * pts(i, 0)) + pts(i, 1) + cov(i, 0) + 0.3 * rng.normal();
  }
  for (bool minimal : {false, true}) {
    tessvar::LowRankOptions o;
    o.nknot = u;
    o.hat_diagonal = true;
    o.minimal_path = minimal;
    const tessvar::LowRankFit f = tessvar::fit_tps_lowrank(pts, z, cov, o);
    expect_sound(f, "low-rank, every point a knot, plus a covariate");
    EXPECT_GT(f.search_interval[0], -10.0);
    expect_hat_pass_sound(f, pts, cov, "low-rank hat pass");
  }
}

// A fit of c y is c times the fit of y, at the same lambda, for c from
// 1e-300 to 1e300: the squares of such responses would overflow or
// underflow, and the fit scales them internally.  The reference is the fit
// of y itself; c y carries one rounding per entry, which moves the minimum
// of the criterion by up to about sqrt(eps) relative (the resolution of a
// minimum of a smooth function), so lambda, the EDF, the fitted values and
// the hat values agree to 1e-6.
template <class FitFn>
void expect_scale_invariant(const std::vector<double>& y, FitFn fit, const std::string& what) {
  const auto ref = fit(y);
  ASSERT_EQ(ref.warning.code, 0) << what;
  for (double c : {1e-300, 1e-200, 1e-160, 1e160, 1e200, 1e300}) {
    char tag[64];
    std::snprintf(tag, sizeof tag, " c = %g", c);
    SCOPED_TRACE(what + tag);
    std::vector<double> cy(y);
    for (double& v : cy) v *= c;
    const auto f = fit(cy);
    EXPECT_EQ(f.warning.code, ref.warning.code);
    EXPECT_NEAR(f.log10_nlambda, ref.log10_nlambda, 1e-6);
    EXPECT_NEAR(f.edf, ref.edf, 1e-6 * ref.edf);
    double scale = 0;
    for (double v : ref.fitted) scale = std::max(scale, std::fabs(v));
    for (std::size_t i = 0; i < y.size(); ++i)
      EXPECT_NEAR(f.fitted[i] / c, ref.fitted[i], 1e-6 * scale) << "row " << i;
    for (std::size_t i = 0; i < ref.hat.size(); ++i) EXPECT_NEAR(f.hat[i], ref.hat[i], 1e-6);
  }
}

TEST(SoundResults, ScaleInvariantResponses) {
  const Data d = surface(60, 0, 29);
  Data r = surface(60, 5, 31);
  for (int i = 55; i < 60; ++i) r.y[i] += 0.1 * (i - 57);  // replicates that differ
  expect_scale_invariant(d.y, [&](const std::vector<double>& y) {
    return tessvar::fit_tps(d.x, y);
  }, "tps");
  expect_scale_invariant(r.y, [&](const std::vector<double>& y) {
    return tessvar::fit_tps(r.x, y);
  }, "tps with replicates");
  Matrix x(60, 6), s(6, 6);
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 6; ++j) x(i, j) = std::cos(j * std::acos(2 * d.x(i, 0) - 1));
  for (int j = 2; j < 6; ++j) s(j, j) = std::pow(1.0 + j, 4);
  expect_scale_invariant(d.y, [&](const std::vector<double>& y) {
    return tessvar::fit_seminorm(x, y, s, 2);
  }, "seminorm");
  Matrix extra(60, 1);
  for (int i = 0; i < 60; ++i) extra(i, 0) = std::sin(7.0 * i);
  expect_scale_invariant(d.y, [&](const std::vector<double>& y) {
    return tessvar::fit_partial_tps(d.x, y, Matrix(), extra);
  }, "partial");
  expect_scale_invariant(d.y, [&](const std::vector<double>& y) {
    tessvar::LowRankOptions o;
    o.nknot = 25;
    return tessvar::fit_tps_lowrank(d.x, y, Matrix(), o);
  }, "lowrank");
}

// A semi-norm design scaled by c, X -> c X with S kept, is the same fit
// with log10(n lambda) moved by -2 log10(c) and the coefficients divided by
// c, for c from 1e-300 to 1e300: rho and the squared singular values would
// leave the double range, and the fit scales the design internally.  With
// S -> c^2 S too, lambda itself stays.  Tolerances as for the responses.
TEST(SoundResults, ScaleInvariantDesigns) {
  const Data d = surface(60, 0, 37);
  const int p = 6;
  Matrix x(60, p), s(p, p);
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < p; ++j) x(i, j) = std::cos(j * std::acos(2 * d.x(i, 0) - 1));
  for (int j = 2; j < p; ++j) s(j, j) = std::pow(1.0 + j, 4);
  for (bool minimal : {false, true}) {
    tessvar::SemiNormOptions o;
    o.minimal_path = minimal;
    const tessvar::SemiNormFit ref = tessvar::fit_seminorm(x, d.y, s, 2, o);
    ASSERT_EQ(ref.warning.code, 0);
    for (double c : {1e-300, 1e-160, 1e-100, 1e100, 1e160, 1e300}) {
      for (bool with_penalty : {false, true}) {
        if (with_penalty && (c < 1e-150 || c > 1e150)) continue;  // c^2 S not finite
        char tag[64];
        std::snprintf(tag, sizeof tag, "c = %g, S scaled %d, minimal %d", c, with_penalty, minimal);
        SCOPED_TRACE(tag);
        Matrix xc = x, sc = s;
        for (int i = 0; i < 60; ++i)
          for (int j = 0; j < p; ++j) xc(i, j) *= c;
        if (with_penalty)
          for (int i = 0; i < p; ++i)
            for (int j = 0; j < p; ++j) sc(i, j) *= c * c;
        const tessvar::SemiNormFit f = tessvar::fit_seminorm(xc, d.y, sc, 2, o);
        EXPECT_EQ(f.warning.code, 0);
        const double shift = with_penalty ? 0.0 : 2 * std::log10(c);
        EXPECT_NEAR(f.log10_nlambda, ref.log10_nlambda + shift, 1e-6);
        EXPECT_NEAR(f.search_interval[0], ref.search_interval[0] + shift, 1e-9);
        EXPECT_NEAR(f.search_interval[1], ref.search_interval[1] + shift, 1e-9);
        EXPECT_NEAR(f.edf, ref.edf, 1e-6 * ref.edf);
        EXPECT_NEAR(f.rss, ref.rss, 1e-6 * ref.rss);
        for (int i = 0; i < 60; ++i) {
          EXPECT_NEAR(f.fitted[i], ref.fitted[i], 1e-6) << "row " << i;
          EXPECT_NEAR(f.hat[i], ref.hat[i], 1e-6) << "row " << i;
        }
        for (int j = 0; j < p; ++j)
          EXPECT_NEAR(f.coefs[j] * c, ref.coefs[j], 1e-6 * tt::norm2(ref.coefs)) << "coef " << j;
      }
    }
  }
}

// Coefficients that no double can hold (responses near 1e300 over a
// design near 1e-100) are refused with code 9, not returned as infinities
// with status 0; knots packed within 1e-9 of each other leave a hat factor
// that is numerically singular, refused with 301 where its hat values
// would be rounding.
TEST(SoundResults, UnrepresentableResultsAreRefused) {
  const Data d = surface(40, 0, 41);
  Matrix x(40, 4), s(4, 4);
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 4; ++j) x(i, j) = 1e-100 * std::pow(d.x(i, 0), j);
  for (int j = 2; j < 4; ++j) s(j, j) = 1.0;
  std::vector<double> y(d.y);
  for (double& v : y) v *= 1e300;
  try {
    tessvar::fit_seminorm(x, y, s, 2);
    ADD_FAILURE() << "no error";
  } catch (const tessvar::Error& e) {
    EXPECT_EQ(e.code(), 9) << e.what();
  }
  // Seven points in pairs 1e-7 apart on a line, five of them the caller's
  // knots chosen from all seven: the hat factor's condition estimate is below 100 eps
  // (its hat values were up to 1.00007, their sum 0.0125 off the trace).
  // Pairs 1e-5 apart keep a sound factor.  (Chosen knots would not pair up:
  // the knot count stops at the distinct points, near replicates joined.)
  for (double gap : {1e-7, 1e-5}) {
    const int n = 7;
    Matrix pts(n, 1);
    std::vector<double> z(n);
    for (int i = 0; i < n; ++i) {
      pts(i, 0) = (i / 2) + gap * (i % 2);
      z[i] = std::sin(pts(i, 0)) + 0.1 * std::cos(7.0 * i);
    }
    tessvar::LowRankOptions o;
    o.knots = tessvar::choose_knots(pts, 5);
    o.hat_diagonal = true;
    if (gap < 1e-6) {
      try {
        tessvar::fit_tps_lowrank(pts, z, Matrix(), o);
        ADD_FAILURE() << "no error";
      } catch (const tessvar::Error& e) {
        EXPECT_EQ(e.code(), 301) << e.what();
      }
    } else {
      const tessvar::LowRankFit f = tessvar::fit_tps_lowrank(pts, z, Matrix(), o);
      const tessvar::RowFigures r = f.hat_pass(pts);
      double sum = 0;
      for (double h : r.hat) {
        EXPECT_LE(h, 1.0 + 1e-6);
        sum += h;
      }
      // The second pass solves with G; its error grows with G's condition
      // (about 1e9 here), so the sum holds to 1e-6 rather than to rounding.
      EXPECT_NEAR(sum, f.n - f.tr_resid, 1e-6 * f.n);
    }
  }
}

}  // namespace
