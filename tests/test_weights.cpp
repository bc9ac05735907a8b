// Observation weights in the thin plate, partial, semi-norm and low-rank fits: unit weights are the
// unweighted fit bit for bit, integer weights are the fit of the data with
// each row repeated, the weighted fit at its lambda solves the weighted
// penalized problem (a dense solve built here from the kernel's closed
// form), and weights that are not finite and positive are refused with
// nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model_forms.h"
#include "tessvar.h"
#include "tessvar.hpp"
#include "test_support.h"
#include "case_name.h"

namespace {

using tessvar::Matrix;

struct Data {
  Matrix x;
  std::vector<double> y;
};

Data sample(int n, int d, uint64_t seed) {
  tt::Rng rng(seed);
  Data s{Matrix(n, d), std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    double f = 0.0;
    for (int j = 0; j < d; ++j) {
      s.x(i, j) = rng.uniform(0.0, 1.0);
      f += std::sin(3.0 * s.x(i, j));
    }
    s.y[i] = f + 0.2 * rng.normal();
  }
  return s;
}

std::vector<double> integer_weights(int n, uint64_t seed) {
  tt::Rng rng(seed);
  std::vector<double> w(n);
  for (auto& v : w) v = std::floor(rng.uniform(1.0, 4.999));
  return w;
}

double rel(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

struct PathCase {
  std::string name;
  bool collapse;
  bool minimal;
};

class Weights : public ::testing::TestWithParam<PathCase> {};

TEST_P(Weights, UnitWeightsAreTheUnweightedFitBitForBit) {
  const PathCase& c = GetParam();
  Data s = sample(40, 2, 3);
  // Replicated points (with responses of their own) when collapsed.
  if (c.collapse)
    for (int i = 0; i < 4; ++i) s.x(36 + i, 0) = s.x(i, 0), s.x(36 + i, 1) = s.x(i, 1);
  tessvar::TpsOptions o;
  o.collapse_replicates = c.collapse;
  o.minimal_path = c.minimal;
  const tessvar::TpsFit plain = tessvar::fit_tps(s.x, s.y, Matrix(), o);
  o.weights = std::vector<double>(40, 1.0);
  const tessvar::TpsFit unit = tessvar::fit_tps(s.x, s.y, Matrix(), o);
  EXPECT_EQ(unit.lambda, plain.lambda);
  EXPECT_EQ(unit.gcv, plain.gcv);
  EXPECT_EQ(unit.rss, plain.rss);
  EXPECT_EQ(unit.fitted, plain.fitted);
  EXPECT_EQ(unit.hat, plain.hat);
  EXPECT_EQ(unit.coefs, plain.coefs);
}

// With integer weights w_i the weighted fit and the fit of the rows
// repeated w_i times (collapsed) minimize the same objective at the same
// n lambda, so at one fixed log10(n lambda) (a degenerate interval) they
// agree in the fitted values, RSS and tr(A).  Weights are precisions, not
// counts: tr(I - A) counts n observations against the repeated fit's
// sum w_i, which is all that separates the two GCV values.
TEST_P(Weights, IntegerWeightsAreRepeatedRows) {
  const PathCase& c = GetParam();
  const int n = 30;
  const Data s = sample(n, 2, 5);
  const std::vector<double> w = integer_weights(n, 6);
  Matrix xr(0, 0);
  std::vector<std::vector<double>> rows;
  std::vector<double> yr;
  for (int i = 0; i < n; ++i)
    for (int r = 0; r < static_cast<int>(w[i]); ++r) {
      rows.push_back({s.x(i, 0), s.x(i, 1)});
      yr.push_back(s.y[i] + 0.05 * r);  // replicates that differ: pure error
    }
  xr = Matrix::from_rows(rows);
  // The weighted data: each point at the mean of its repeated responses,
  // the pure error added back separately.
  std::vector<double> ybar(n);
  double pure = 0.0;
  for (int i = 0, at = 0; i < n; ++i) {
    double sum = 0.0;
    for (int r = 0; r < static_cast<int>(w[i]); ++r) sum += yr[at + r];
    ybar[i] = sum / w[i];
    for (int r = 0; r < static_cast<int>(w[i]); ++r) pure += (yr[at + r] - ybar[i]) * (yr[at + r] - ybar[i]);
    at += static_cast<int>(w[i]);
  }
  tessvar::TpsOptions o;
  o.minimal_path = c.minimal;
  o.collapse_replicates = true;
  o.search_interval = std::array<double, 2>{{-2.5, -2.5}};
  const tessvar::TpsFit rep = tessvar::fit_tps(xr, yr, Matrix(), o);
  o.collapse_replicates = c.collapse;
  o.weights = w;
  const tessvar::TpsFit wfit = tessvar::fit_tps(s.x, ybar, Matrix(), o);
  const double nrep = static_cast<double>(yr.size());
  EXPECT_LT(rel(wfit.rss + pure, rep.rss), 1e-10);
  EXPECT_LT(rel(n - wfit.tr_resid, nrep - rep.tr_resid), 1e-10);
  const double gcv_rep = nrep * (wfit.rss + pure) / std::pow(wfit.tr_resid + nrep - n, 2);
  EXPECT_LT(rel(gcv_rep, rep.gcv), 1e-10);
  for (int i = 0, at = 0; i < n; ++i) {
    for (int r = 0; r < static_cast<int>(w[i]); ++r)
      EXPECT_LT(std::fabs(wfit.fitted[i] - rep.fitted[at + r]), 1e-10) << i;
    // The hat diagonal of a repeated row is w_i-th of the group's.
    double group = 0.0;
    for (int r = 0; r < static_cast<int>(w[i]); ++r) group += rep.hat[at + r];
    EXPECT_LT(std::fabs(wfit.hat[i] - group), 1e-10) << i;
    at += static_cast<int>(w[i]);
  }
}

// The weighted penalized problem at the fit's own lambda, solved densely:
// with rho = n lambda and W = diag(w), the coefficients satisfy
//   (K + rho W^-1) c + T a = y,   T'c = 0.
TEST_P(Weights, WeightedFitSolvesTheWeightedProblem) {
  const PathCase& c = GetParam();
  const int n = 35, d = 2, m = 2, k = 3;
  const Data s = sample(n, d, 9);
  tt::Rng rng(10);
  std::vector<double> w(n);
  for (auto& v : w) v = std::exp(rng.uniform(-1.5, 1.5));
  tessvar::TpsOptions o;
  o.collapse_replicates = c.collapse;
  o.minimal_path = c.minimal;
  o.weights = w;
  const tessvar::TpsFit fit = tessvar::fit_tps(s.x, s.y, Matrix(), o);
  ASSERT_EQ(fit.warning.code, 0) << fit.warning.sentence;
  const double rho = n * fit.lambda;
  tt::Matrix a(n + k, n + k);
  for (int i = 1; i <= n; ++i) {
    const double xi[2] = {s.x(i - 1, 0), s.x(i - 1, 1)};
    const std::vector<double> t = tt::monomial_row(m, d, xi);
    for (int j = 1; j <= n; ++j) {
      const double r = std::hypot(s.x(i - 1, 0) - s.x(j - 1, 0), s.x(i - 1, 1) - s.x(j - 1, 1));
      a(i, j) = tt::closed_form_kernel(m, d, r);
    }
    a(i, i) += rho / w[i - 1];
    for (int l = 1; l <= k; ++l) {
      a(i, n + l) = t[l - 1];
      a(n + l, i) = t[l - 1];
    }
  }
  std::vector<double> b(n + k, 0.0);
  for (int i = 0; i < n; ++i) b[i] = s.y[i];
  const std::vector<double> sol = tt::lapack_solve(a, b);
  // The dense fitted values y - rho W^-1 c, against the fit's.
  double fmax = 0.0, diff = 0.0, rss = 0.0;
  for (int i = 0; i < n; ++i) {
    const double f = s.y[i] - rho / w[i] * sol[i];
    fmax = std::max(fmax, std::fabs(f));
    diff = std::max(diff, std::fabs(f - fit.fitted[i]));
    rss += w[i] * (s.y[i] - f) * (s.y[i] - f);
  }
  EXPECT_LT(diff, 1e-9 * fmax);
  EXPECT_LT(rel(fit.rss, rss), 1e-8);
  // Without collapsing the kernel coefficients are in the caller's order.
  if (!c.collapse) {
    for (int l = 0; l < k; ++l) EXPECT_NEAR(fit.coefs[l], sol[n + l], 1e-8 * (1.0 + std::fabs(sol[n + l])));
    for (int i = 0; i < n; ++i) EXPECT_NEAR(fit.coefs[k + i], sol[i], 1e-8 * (1.0 + std::fabs(sol[i])));
  }
  // And the prediction at the design points is the fitted values.
  const std::vector<double> p = fit.predict(s.x);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(p[i], fit.fitted[i], 1e-10 * fmax);
}

INSTANTIATE_TEST_SUITE_P(Paths, Weights,
                         ::testing::Values(PathCase{"collapsed_fast", true, false},
                                           PathCase{"collapsed_minimal", true, true},
                                           PathCase{"rows_fast", false, false},
                                           PathCase{"rows_minimal", false, true}),
                         tt::CaseName());

// Scaling every weight by c leaves the fitted values and the criterion's
// choice in place and scales lambda by c.
TEST(WeightsScale, PrecisionsScaleLambda) {
  const Data s = sample(30, 1, 12);
  tt::Rng rng(13);
  std::vector<double> w(30), w4(30);
  for (int i = 0; i < 30; ++i) {
    w[i] = std::exp(rng.uniform(-1.0, 1.0));
    w4[i] = 4.0 * w[i];
  }
  tessvar::TpsOptions o;
  o.weights = w;
  const tessvar::TpsFit a = tessvar::fit_tps(s.x, s.y, Matrix(), o);
  o.weights = w4;
  const tessvar::TpsFit b = tessvar::fit_tps(s.x, s.y, Matrix(), o);
  EXPECT_LT(rel(b.lambda, 4.0 * a.lambda), 1e-6);
  EXPECT_LT(tt::max_abs_diff(a.fitted, b.fitted), 1e-6);
  EXPECT_LT(rel(b.sigma2, 4.0 * a.sigma2), 1e-6);
}

struct BadWeight {
  std::string name;
  std::vector<double> w;
  std::string sentence;
};

class WeightsRefused : public ::testing::TestWithParam<BadWeight> {};

TEST_P(WeightsRefused, ByTheInterfaceNamingTheRow) {
  const Data s = sample(6, 1, 1);
  tessvar::TpsOptions o;
  o.weights = GetParam().w;
  try {
    tessvar::fit_tps(s.x, s.y, Matrix(), o);
    FAIL() << "accepted";
  } catch (const tessvar::InputError& e) {
    EXPECT_EQ(e.sentence(), GetParam().sentence);
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, WeightsRefused,
    ::testing::Values(BadWeight{"negative", {1, 1, 1, 1, -1, 1}, "weight row 5 is not positive (-1)."},
                      BadWeight{"zero_first", {0, 1, 1, 1, 1, 1}, "weight row 1 is not positive (0)."},
                      BadWeight{"nan", {1, 1, kNaN, 1, 1, 1}, "weight row 3 is not finite (nan)."},
                      BadWeight{"infinite", {1, 1, 1, 1, 1, INFINITY}, "weight row 6 is not finite (inf)."},
                      BadWeight{"short", {1, 1, 1}, "There are 6 observations but 3 weights."}),
    tt::CaseName());

// The library's own refusal: code 7 for a weight, 8 for a criterion code,
// before the workspace query, with every output untouched.
TEST(WeightsRefused, ByTheLibraryWithNothingWritten) {
  const int32_t n = 6, d = 1, m = 2, ncov = 0, ldcov = 1, ngrid = 0, ldgtab = 1, job = 11;
  struct Call {
    std::vector<double> wt;
    int32_t crit;
    int32_t lwork;
    int32_t code;
  };
  const double bad = kNaN;
  for (const Call& c : {Call{{1, 1, -2, 1, 1, 1}, 0, 500, 7}, Call{{1, 1, 1, 1, 1, 0}, 1, 500, 7},
                        Call{{1, 1, 1, bad, 1, 1}, 2, TESSVAR_WORKSPACE_QUERY, 7},
                        Call{{0.0}, 3, 500, 8}, Call{{1, 1, 1, 1, 1, 1}, -1, TESSVAR_WORKSPACE_QUERY, 8}}) {
    const double mark = 7.25;
    std::vector<double> pts(n, mark), resp(n, mark), hatd(n, mark), lnlim(2, mark), dres(5, mark),
        coefs(n + 2, mark), sv(n, mark), gtab(3, mark), xtab(9, mark), work(500, mark), cov(1, mark);
    std::vector<int32_t> ires(4, 99), iwork(100, 99);
    int32_t liwork = c.lwork == TESSVAR_WORKSPACE_QUERY ? c.lwork : 100, info = 0;
    dtpssx_(pts.data(), &n, &n, &d, &m, cov.data(), &ldcov, &ncov, resp.data(), &ngrid, hatd.data(),
            lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab.data(),
            work.data(), &c.lwork, iwork.data(), &liwork, &job, c.wt.data(), &c.crit, &info);
    EXPECT_EQ(info, c.code);
    for (const auto* v : {&pts, &resp, &hatd, &lnlim, &dres, &coefs, &sv, &gtab, &xtab, &work})
      for (double x : *v) EXPECT_EQ(x, mark);
    for (int32_t x : ires) EXPECT_EQ(x, 99);
    for (int32_t x : iwork) EXPECT_EQ(x, 99);
    EXPECT_FALSE(tessvar::message("dtpssx", c.code).empty());
  }
}

// ---------------------------------------------------------------------------
// The semi-norm fit with weights is, by its definition, the fit of the rows
// of X and y scaled by sqrt(w_i): the same bits at the same lambda (fixed,
// and chosen by the search), the fitted values of the scaled fit divided
// by sqrt(w_i), the hat diagonal that of the scaled problem.

struct SemiNormData {
  Matrix x, s;
  std::vector<double> y, w;
};

SemiNormData seminorm_sample(int n, int p, uint64_t seed) {
  tt::Rng rng(seed);
  SemiNormData d{Matrix(n, p), Matrix(p, p), std::vector<double>(n), std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    const double t = rng.uniform(0.0, 1.0);
    for (int j = 0; j < p; ++j) d.x(i, j) = std::max(0.0, 1.0 - std::fabs(t * (p - 1) - j));
    d.y[i] = std::cos(4.0 * t) + 0.2 * rng.normal();
    d.w[i] = std::exp(rng.uniform(-1.5, 1.5));
  }
  for (int l = 0; l + 2 < p; ++l) {
    const double dv[3] = {1.0, -2.0, 1.0};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) d.s(l + a, l + b) += dv[a] * dv[b];
  }
  return d;
}

struct SemiNormCase {
  std::string name;
  bool minimal;
  bool fixed_lambda;
  tessvar::Criterion criterion;
};

class WeightedSemiNorm : public ::testing::TestWithParam<SemiNormCase> {};

TEST_P(WeightedSemiNorm, IsTheFitOfTheScaledRows) {
  const SemiNormCase& c = GetParam();
  const int n = 50, p = 10;
  const SemiNormData d = seminorm_sample(n, p, 21);
  Matrix xs(n, p);
  std::vector<double> ys(n);
  for (int i = 0; i < n; ++i) {
    const double rw = std::sqrt(d.w[i]);
    for (int j = 0; j < p; ++j) xs(i, j) = d.x(i, j) * rw;
    ys[i] = d.y[i] * rw;
  }
  tessvar::SemiNormOptions o;
  o.minimal_path = c.minimal;
  o.criterion = c.criterion;
  if (c.fixed_lambda) o.search_interval = std::array<double, 2>{{-1.0, -1.0}};
  const tessvar::SemiNormFit scaled = tessvar::fit_seminorm(xs, ys, d.s, 2, o);
  o.weights = d.w;
  const tessvar::SemiNormFit wfit = tessvar::fit_seminorm(d.x, d.y, d.s, 2, o);
  ASSERT_EQ(wfit.warning.code, scaled.warning.code);
  EXPECT_EQ(wfit.lambda, scaled.lambda);
  EXPECT_EQ(wfit.gcv, scaled.gcv);
  EXPECT_EQ(wfit.rss, scaled.rss);
  EXPECT_EQ(wfit.tr_resid, scaled.tr_resid);
  EXPECT_EQ(wfit.coefs, scaled.coefs);
  EXPECT_EQ(wfit.hat, scaled.hat);
  for (int i = 0; i < n; ++i) EXPECT_EQ(wfit.fitted[i], scaled.fitted[i] / std::sqrt(d.w[i])) << i;
  // The fitted values are X beta of the caller's design.
  const std::vector<double> f = wfit.predict(d.x);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(wfit.fitted[i], f[i], 1e-12 * (1.0 + std::fabs(f[i])));
  // Standard errors as for the thin plate fit: sqrt(sigma2 hat_i / w_i).
  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(wfit.se[i], std::sqrt(wfit.sigma2 * wfit.hat[i] / d.w[i]), 1e-14 * (1.0 + wfit.se[i]));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WeightedSemiNorm,
    ::testing::Values(SemiNormCase{"fast_searched", false, false, tessvar::Criterion::gcv},
                      SemiNormCase{"minimal_searched", true, false, tessvar::Criterion::gcv},
                      SemiNormCase{"fast_fixed", false, true, tessvar::Criterion::gcv},
                      SemiNormCase{"minimal_reml", true, false, tessvar::Criterion::reml},
                      SemiNormCase{"fast_ml", false, false, tessvar::Criterion::ml}),
    tt::CaseName());

TEST(WeightedSemiNormUnit, UnitWeightsAreTheUnweightedFitBitForBit) {
  const SemiNormData d = seminorm_sample(40, 8, 22);
  tessvar::SemiNormOptions o;
  const tessvar::SemiNormFit plain = tessvar::fit_seminorm(d.x, d.y, d.s, 2, o);
  o.weights = std::vector<double>(40, 1.0);
  const tessvar::SemiNormFit unit = tessvar::fit_seminorm(d.x, d.y, d.s, 2, o);
  EXPECT_EQ(unit.lambda, plain.lambda);
  EXPECT_EQ(unit.gcv, plain.gcv);
  EXPECT_EQ(unit.fitted, plain.fitted);
  EXPECT_EQ(unit.hat, plain.hat);
  EXPECT_EQ(unit.coefs, plain.coefs);
}

// dsnsmx_ refuses a bad weight (7) and a bad criterion code (8) before the
// workspace query, with every output untouched.
TEST(WeightsRefused, BySemiNormWithNothingWritten) {
  const int32_t n = 6, p = 3, ldx = 6, ldpen = 3, ngrid = 0, ldgtab = 1, job = 11;
  const double trtol = 1.0;
  struct Call {
    std::vector<double> wt;
    int32_t crit;
    int32_t lwork;
    int32_t code;
  };
  for (const Call& c : {Call{{1, 1, 0, 1, 1, 1}, 0, 500, 7}, Call{{1, 1, 1, 1, INFINITY, 1}, 1, 500, 7},
                        Call{{1, 1, 1, 1, 1, -1}, 2, TESSVAR_WORKSPACE_QUERY, 7}, Call{{0.0}, 3, 500, 8},
                        Call{{1, 1, 1, 1, 1, 1}, -1, TESSVAR_WORKSPACE_QUERY, 8}}) {
    const double mark = 7.25;
    std::vector<double> xmat(ldx * p, mark), resp(n, mark), pen(ldpen * p, mark), hatd(n, mark),
        lnlim(2, mark), dres(5, mark), coefs(p, mark), sv(p, mark), gtab(3, mark), xtab(9, mark),
        work(500, mark);
    std::vector<int32_t> ires(3, 99), iwork(100, 99);
    int32_t nnsp = 1, info = 0;
    const int32_t liwork = c.lwork == TESSVAR_WORKSPACE_QUERY ? c.lwork : 100;
    dsnsmx_(xmat.data(), &ldx, resp.data(), pen.data(), &ldpen, &n, &p, &nnsp, hatd.data(), &trtol, lnlim.data(),
            &ngrid, dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab.data(),
            iwork.data(), &liwork, work.data(), &c.lwork, &job, c.wt.data(), &c.crit, &info);
    EXPECT_EQ(info, c.code);
    for (const auto* v : {&xmat, &resp, &pen, &hatd, &lnlim, &dres, &coefs, &sv, &gtab, &xtab, &work})
      for (double x : *v) EXPECT_EQ(x, mark);
    for (int32_t x : ires) EXPECT_EQ(x, 99);
    for (int32_t x : iwork) EXPECT_EQ(x, 99);
    EXPECT_EQ(nnsp, 1);
    EXPECT_FALSE(tessvar::message("dsnsmx", c.code).empty());
  }
}

// ---------------------------------------------------------------------------
// The low-rank fit with every distinct point a knot is the full-rank fit:
// with weights the rows of each block are scaled by sqrt(w_i) before the
// fold, and the hat values are w_i x_i'(G'G)^-1 x_i.

struct LowRankCase {
  std::string name;
  tessvar::Criterion criterion;
  bool minimal;
};

class WeightedLowRank : public ::testing::TestWithParam<LowRankCase> {};

TEST_P(WeightedLowRank, EveryPointAKnotIsTheFullRankFit) {
  const LowRankCase& c = GetParam();
  const int n = 45;
  Data s = sample(n, 2, 31);
  tt::Rng rng(32);
  std::vector<double> w(n);
  for (auto& v : w) v = std::exp(rng.uniform(-1.5, 1.5));
  // Noise enough for an interior minimum of every criterion.
  for (auto& v : s.y) v += 0.4 * rng.normal();
  tessvar::TpsOptions fo;
  fo.weights = w;
  fo.criterion = c.criterion;
  fo.minimal_path = c.minimal;
  tessvar::LowRankOptions lo;
  lo.weights = w;
  lo.criterion = c.criterion;
  lo.minimal_path = c.minimal;
  lo.hat_diagonal = true;
  lo.nknot = n;
  lo.block = 7;  // several blocks, the last one short
  const tessvar::TpsFit full = tessvar::fit_tps(s.x, s.y, Matrix(), fo);
  const tessvar::LowRankFit low = tessvar::fit_tps_lowrank(s.x, s.y, Matrix(), lo);
  ASSERT_EQ(full.warning.code, 0) << full.warning.sentence;
  ASSERT_EQ(low.warning.code, 0) << low.warning.sentence;
  ASSERT_EQ(low.nknot, n);
  EXPECT_EQ(low.criterion, c.criterion);
  // The two searches stop within their own tolerance of a flat minimum
  // (measured: 5e-8 for GCV, 1e-8 to 2e-8 for REML and ML).
  EXPECT_LE(std::fabs(low.log10_nlambda - full.log10_nlambda), 1e-7);
  EXPECT_LE(std::fabs(low.gcv - full.gcv), 1e-9 * (1.0 + std::fabs(full.gcv)));

  // At one lambda (a one-point interval) the two agree to rounding.
  fo.search_interval = lo.search_interval = std::array<double, 2>{{full.log10_nlambda, full.log10_nlambda}};
  const tessvar::TpsFit f1 = tessvar::fit_tps(s.x, s.y, Matrix(), fo);
  const tessvar::LowRankFit l1 = tessvar::fit_tps_lowrank(s.x, s.y, Matrix(), lo);
  EXPECT_EQ(l1.log10_nlambda, f1.log10_nlambda);
  double fmax = 0.0;
  for (double v : f1.fitted) fmax = std::max(fmax, std::fabs(v));
  EXPECT_LE(tt::max_abs_diff(l1.fitted, f1.fitted), 1e-8 * fmax);
  EXPECT_LE(tt::max_abs_diff(l1.hat, f1.hat), 1e-8);
  EXPECT_LE(tt::max_abs_diff(l1.se, f1.se), 1e-8 * (1.0 + f1.sigma2));
  EXPECT_LT(rel(l1.rss, f1.rss), 1e-8);
  EXPECT_LT(rel(l1.edf, f1.edf), 1e-8);
  EXPECT_LT(rel(l1.sigma2, f1.sigma2), 1e-8);
  EXPECT_LT(std::fabs(l1.r_squared - f1.r_squared), 1e-8);
  EXPECT_LE(std::fabs(l1.gcv - f1.gcv), 1e-8 * (1.0 + std::fabs(f1.gcv)));
}

INSTANTIATE_TEST_SUITE_P(Criteria, WeightedLowRank,
                         ::testing::Values(LowRankCase{"gcv", tessvar::Criterion::gcv, false},
                                           LowRankCase{"reml", tessvar::Criterion::reml, false},
                                           LowRankCase{"reml_minimal", tessvar::Criterion::reml, true},
                                           LowRankCase{"ml", tessvar::Criterion::ml, false}),
                         tt::CaseName());

// Rows folded in two weighted parts (one of them unit weights given as
// none) make the triangle of all the rows weighted at once, and the fit of
// the compression under a criterion is that of fit_tps_lowrank.
TEST(WeightedLowRankParts, CompressionsCombine) {
  const int n = 60;
  const Data s = sample(n, 2, 33);
  std::vector<double> w(n, 1.0);
  tt::Rng rng(34);
  for (int i = 0; i < 30; ++i) w[i] = std::exp(rng.uniform(-1.0, 1.0));
  tessvar::LowRankOptions lo;
  lo.weights = w;
  lo.criterion = tessvar::Criterion::reml;
  lo.nknot = 25;
  const tessvar::LowRankFit whole = tessvar::fit_tps_lowrank(s.x, s.y, Matrix(), lo);
  const tessvar::KnotBasis basis(whole.knots, whole.order);
  std::vector<std::vector<double>> r1, r2;
  std::vector<double> y1, y2, w1;
  for (int i = 0; i < n; ++i) {
    (i < 30 ? r1 : r2).push_back({s.x(i, 0), s.x(i, 1)});
    (i < 30 ? y1 : y2).push_back(s.y[i]);
    if (i < 30) w1.push_back(w[i]);
  }
  tessvar::Compression a(basis, 0), b(basis, 0);
  a.add(Matrix::from_rows(r1), Matrix(), y1, 8, w1);
  b.add(Matrix::from_rows(r2), Matrix(), y2);
  a.combine(b);
  tessvar::LowRankOptions co;
  co.criterion = tessvar::Criterion::reml;
  const tessvar::LowRankFit parts = tessvar::fit_compressed(basis, a, co);
  EXPECT_EQ(parts.criterion, tessvar::Criterion::reml);
  // The criterion is flat at its minimum: rounding moves L by about
  // sqrt(eps) times its curvature scale.
  EXPECT_LE(std::fabs(parts.log10_nlambda - whole.log10_nlambda), 5e-8);
  EXPECT_LT(rel(parts.gcv, whole.gcv), 1e-10);
  // The rest moves with lambda, which the search gives to about 1e-8.
  EXPECT_LT(rel(parts.rss, whole.rss), 1e-7);
  EXPECT_LT(std::fabs(parts.r_squared - whole.r_squared), 1e-7);
  double cmax = 0.0;
  for (double v : whole.coefs) cmax = std::max(cmax, std::fabs(v));
  EXPECT_LE(tt::max_abs_diff(parts.coefs, whole.coefs), 1e-7 * (1.0 + cmax));
}

TEST(WeightsRefused, ByTheLowRankInterface) {
  const Data s = sample(20, 2, 35);
  const tessvar::KnotBasis basis(s.x, 2);
  tessvar::Compression c(basis, 0);
  const std::vector<double> bad{1, 1, 1, -3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  try {
    c.add(s.x, Matrix(), s.y, 8, bad);
    FAIL() << "accepted";
  } catch (const tessvar::InputError& e) {
    EXPECT_EQ(e.sentence(), "weight row 4 is not positive (-3).");
  }
  EXPECT_EQ(c.nobs(), 0);
  c.add(s.x, Matrix(), s.y);
  tessvar::LowRankOptions o;
  o.weights = std::vector<double>(20, 2.0);
  try {
    tessvar::fit_compressed(basis, c, o);
    FAIL() << "accepted";
  } catch (const tessvar::InputError& e) {
    EXPECT_NE(e.sentence().find("Compression::add"), std::string::npos) << e.sentence();
  }
}

// dtplrx_ refuses a criterion code other than 0, 1, 2 (code 8) before the
// workspace query, with every output untouched.
TEST(WeightsRefused, ByTheLowRankFitWithNothingWritten) {
  const int32_t ldr = 8, nobs = 20, nknot = 6, d = 2, m = 2, ncov = 0, ldtq = 6, ldpen = 3, ngrid = 0,
                ldgtab = 1, ldg = 7, job = 0;
  for (const int32_t crit : {3, -1}) {
    for (const int32_t lwork : {500, static_cast<int32_t>(TESSVAR_WORKSPACE_QUERY)}) {
      const double mark = 7.25;
      const std::vector<double> rfac(ldr * 8, 1.0), tq(ldtq * 3, 1.0), qraux(3, 1.0), pen(ldpen * 3, 1.0);
      std::vector<double> lnlim(2, mark), dres(5, mark), coefs(9, mark), beta(6, mark), gtab(3, mark),
          xtab(9, mark), gfac(ldg * 6, mark), work(500, mark);
      std::vector<int32_t> ires(3, 99), iwork(100, 99);
      const int32_t liwork = lwork == TESSVAR_WORKSPACE_QUERY ? lwork : 100;
      int32_t info = 0;
      dtplrx_(rfac.data(), &ldr, &nobs, &nknot, &d, &m, &ncov, tq.data(), &ldtq, qraux.data(), pen.data(), &ldpen,
              lnlim.data(), &ngrid, dres.data(), ires.data(), coefs.data(), beta.data(), gtab.data(), &ldgtab,
              xtab.data(), gfac.data(), &ldg, iwork.data(), &liwork, work.data(), &lwork, &job, &crit, &info);
      EXPECT_EQ(info, 8);
      for (const auto* v : {&lnlim, &dres, &coefs, &beta, &gtab, &xtab, &gfac, &work})
        for (double x : *v) EXPECT_EQ(x, mark);
      for (int32_t x : ires) EXPECT_EQ(x, 99);
      for (int32_t x : iwork) EXPECT_EQ(x, 99);
    }
  }
  EXPECT_FALSE(tessvar::message("dtplrx", 8).empty());
}

// ---------------------------------------------------------------------------
// The partial fit keeps every observation a row, so integer weights w_i are
// the rows repeated w_i times: at one log10(n lambda) the same fitted
// values and weighted RSS, and the hat value of a weighted row is the sum
// over its copies.  Unit weights are the unweighted fit bit for bit.
TEST(WeightedPartial, IntegerWeightsAreRepeatedRows) {
  const int n = 30;
  const Data s = sample(n, 2, 41);
  const std::vector<double> w = integer_weights(n, 42);
  tt::Rng rng(43);
  Matrix z(n, 1);
  for (int i = 0; i < n; ++i) z(i, 0) = rng.uniform(-1.0, 1.0);
  std::vector<std::vector<double>> rows, zrows;
  std::vector<double> yr;
  for (int i = 0; i < n; ++i)
    for (int r = 0; r < static_cast<int>(w[i]); ++r) {
      rows.push_back({s.x(i, 0), s.x(i, 1)});
      zrows.push_back({z(i, 0)});
      yr.push_back(s.y[i] + 0.5 * z(i, 0));
    }
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) y[i] = s.y[i] + 0.5 * z(i, 0);
  tessvar::PartialOptions o;
  o.search_interval = std::array<double, 2>{{-2.0, -2.0}};
  const tessvar::TpsFit rep = tessvar::fit_partial_tps(Matrix::from_rows(rows), yr, Matrix(), Matrix::from_rows(zrows), o);
  o.weights = w;
  const tessvar::TpsFit wfit = tessvar::fit_partial_tps(s.x, y, Matrix(), z, o);
  // Warnings only (the one-point interval is at both ends; the repeated
  // rows, equal within each group, fix no part of the RSS).
  ASSERT_LE(wfit.warning.code, 0);
  ASSERT_LE(rep.warning.code, 0);
  EXPECT_EQ(wfit.log10_nlambda, rep.log10_nlambda);
  EXPECT_LT(rel(wfit.rss, rep.rss), 1e-10);
  EXPECT_LT(rel(n - wfit.tr_resid, rep.n - rep.tr_resid), 1e-10);
  for (int i = 0, at = 0; i < n; ++i) {
    double group = 0.0;
    for (int r = 0; r < static_cast<int>(w[i]); ++r) {
      EXPECT_LT(std::fabs(wfit.fitted[i] - rep.fitted[at + r]), 1e-10) << i;
      group += rep.hat[at + r];
    }
    EXPECT_LT(std::fabs(wfit.hat[i] - group), 1e-10) << i;
    at += static_cast<int>(w[i]);
  }
  EXPECT_LT(tt::max_abs_diff(wfit.coefs, rep.coefs), 1e-8);

  o.search_interval.reset();
  o.weights.reset();
  const tessvar::TpsFit plain = tessvar::fit_partial_tps(s.x, y, Matrix(), z, o);
  o.weights = std::vector<double>(n, 1.0);
  const tessvar::TpsFit unit = tessvar::fit_partial_tps(s.x, y, Matrix(), z, o);
  EXPECT_EQ(unit.lambda, plain.lambda);
  EXPECT_EQ(unit.fitted, plain.fitted);
  EXPECT_EQ(unit.hat, plain.hat);
  EXPECT_EQ(unit.coefs, plain.coefs);
}

// dptpssx_ refuses a bad weight (7) and a bad criterion code (8) before the
// workspace query, with every output untouched.
TEST(WeightsRefused, ByThePartialFitWithNothingWritten) {
  const int32_t n = 6, d = 1, m = 2, ncov = 0, nextra = 1, ldcov = 6, ngrid = 0, ldgtab = 1, job = 11;
  struct Call {
    std::vector<double> wt;
    int32_t crit;
    int32_t lwork;
    int32_t code;
  };
  for (const Call& c : {Call{{1, 1, 1, 0.5, -1, 1}, 0, 500, 7}, Call{{1, kNaN, 1, 1, 1, 1}, 1, TESSVAR_WORKSPACE_QUERY, 7},
                        Call{{0.0}, 5, 500, 8}, Call{{2, 2, 2, 2, 2, 2}, -2, TESSVAR_WORKSPACE_QUERY, 8}}) {
    const double mark = 7.25;
    std::vector<double> pts(n, mark), cov(n, mark), resp(n, mark), hatd(n, mark), lnlim(2, mark), dres(5, mark),
        coefs(n + 3, mark), sv(n, mark), gtab(3, mark), xtab(9, mark), work(500, mark);
    std::vector<int32_t> ires(4, 99), iwork(100, 99);
    const int32_t liwork = c.lwork == TESSVAR_WORKSPACE_QUERY ? c.lwork : 100;
    int32_t info = 0;
    dptpssx_(pts.data(), &n, &n, &d, &m, cov.data(), &ldcov, &ncov, &nextra, resp.data(), &ngrid, hatd.data(),
             lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab.data(),
             work.data(), &c.lwork, iwork.data(), &liwork, &job, c.wt.data(), &c.crit, &info);
    EXPECT_EQ(info, c.code);
    for (const auto* v : {&pts, &cov, &resp, &hatd, &lnlim, &dres, &coefs, &sv, &gtab, &xtab, &work})
      for (double x : *v) EXPECT_EQ(x, mark);
    for (int32_t x : ires) EXPECT_EQ(x, 99);
    for (int32_t x : iwork) EXPECT_EQ(x, 99);
    EXPECT_FALSE(tessvar::message("dptpssx", c.code).empty());
  }
}

}  // namespace
