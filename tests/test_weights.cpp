// Observation weights in the thin plate fit: unit weights are the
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
                         [](const ::testing::TestParamInfo<PathCase>& i) { return i.param.name; });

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
    [](const ::testing::TestParamInfo<BadWeight>& i) { return i.param.name; });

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

}  // namespace
