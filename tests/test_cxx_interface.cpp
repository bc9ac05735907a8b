// The C++ interface against the flat drivers: the same data through both
// must give bit-identical results, on the fast path (the default, work arrays
// of the optimal lengths) and on the minimal path (minimal_path, the minimal
// lengths); every error the interface can meet comes back as an exception
// with the sentence of the message table; inputs are rejected before any
// call.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "tessvar.hpp"
#include "test_support.h"
#include "case_name.h"

namespace {

using tessvar::Matrix;

// Scattered points in the unit square (rows), a smooth response with noise.
struct Data2 {
  Matrix x;
  std::vector<double> y, f;
};

double surface(double a, double b) { return std::sin(3.0 * a) * std::cos(2.0 * b) + a * b; }

Data2 make_data(int n, int replicated, uint64_t seed) {
  tt::Rng rng(seed);
  Data2 d{Matrix(n, 2), std::vector<double>(n), std::vector<double>(n)};
  const int distinct = n - replicated;
  for (int i = 0; i < distinct; ++i) d.x(i, 0) = rng.uniform(0, 1), d.x(i, 1) = rng.uniform(0, 1);
  // The last `replicated` observations repeat earlier points.
  for (int i = distinct; i < n; ++i) {
    const int src = (i - distinct) % 3;
    d.x(i, 0) = d.x(src, 0), d.x(i, 1) = d.x(src, 1);
  }
  for (int i = 0; i < n; ++i) {
    d.f[i] = surface(d.x(i, 0), d.x(i, 1));
    d.y[i] = d.f[i] + 0.1 * rng.normal();
  }
  return d;
}

void expect_same(const std::vector<double>& a, const double* b, int n, const char* what) {
  ASSERT_EQ(static_cast<int>(a.size()), n) << what;
  for (int i = 0; i < n; ++i) EXPECT_EQ(a[i], b[i]) << what << " entry " << i;
}

// The two ways of sizing a fit's work arrays: the option of the interface
// and the workspace query a host calling the flat driver asks with.
struct PathCase {
  const char* name;
  bool minimal_path;
  int32_t query;
};
const PathCase kPaths[] = {{"fast", false, TESSVAR_WORKSPACE_QUERY},
                           {"minimal", true, TESSVAR_WORKSPACE_QUERY_MINIMAL}};

// Test names "<case>_<path>" for a table of cases crossed with the paths.
template <class Case>
std::string case_and_path(const ::testing::TestParamInfo<std::tuple<Case, PathCase>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// The exact documented requirements of the thin plate driver for u unique
// points, to call it the way a careful host would.
struct TpsCase {
  const char* name;
  bool collapse, hat, interval, loss;
  int replicated;
  int ncov;
};

class CxxTpsAgainstDriver : public ::testing::TestWithParam<std::tuple<TpsCase, PathCase>> {};

TEST_P(CxxTpsAgainstDriver, IdenticalResults) {
  const TpsCase c = std::get<0>(GetParam());
  const PathCase path = std::get<1>(GetParam());
  const int n = 40;
  Data2 d = make_data(n, c.replicated, 11);
  Matrix cov(n, c.ncov);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < c.ncov; ++j) cov(i, j) = std::cos(5.0 * d.x(i, 0) + j) + d.x(i, 1) * d.x(i, 1);

  tessvar::TpsOptions o;
  o.order = 2;
  o.collapse_replicates = c.collapse;
  o.hat_diagonal = c.hat;
  o.grid = 9;
  if (c.interval) o.search_interval = std::array<double, 2>{{-6.0, 1.0}};
  if (c.loss) o.true_values = d.f;
  o.minimal_path = path.minimal_path;
  const tessvar::TpsFit fit = tessvar::fit_tps(d.x, d.y, cov, o);

  // The same fit by hand, with work arrays of exactly the lengths the
  // driver's workspace query of this path gives, guarded at both ends.
  const int32_t nn = n, dd = 2, m = 2, nc = c.ncov, ldpts = n, ldcov = n, ngrid = 9, ldgtab = 9;
  const int k = 3 + c.ncov, u = fit.nunique;
  const int32_t job = (c.collapse ? TESSVAR_TPSS_COLLAPSE : 0) + (c.hat ? TESSVAR_TPSS_HAT : 0) +
                      (c.interval ? TESSVAR_TPSS_LIMITS : 0) + (c.loss ? TESSVAR_TPSS_LOSS : 0);
  std::vector<double> pts(d.x.data(), d.x.data() + 2 * n), cv(std::max(1, n * c.ncov)), resp = d.y;
  std::copy(cov.data(), cov.data() + n * c.ncov, cv.begin());
  std::vector<double> hatd = c.loss ? d.f : std::vector<double>(n, 0.0);
  double lnlim[2] = {-6.0, 1.0};
  double dres[5], xtab[9];
  int32_t ires[4], info = -99;
  std::vector<double> coefs(k + n), sv(n), gtab(3 * ldgtab);
  double q = 0.0;
  int32_t iq = 0;
  const int32_t query = path.query;
  dtpss_(pts.data(), &ldpts, &nn, &dd, &m, cv.data(), &ldcov, &nc, resp.data(), &ngrid, hatd.data(), lnlim, dres,
         ires, coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab, &q, &query, &iq, &query, &job, &info);
  ASSERT_EQ(info, 0);
  const int32_t lwork = static_cast<int32_t>(q), liwork = iq;
  tt::Guarded<double> work(lwork);
  tt::Guarded<int32_t> iwork(liwork);
  dtpss_(pts.data(), &ldpts, &nn, &dd, &m, cv.data(), &ldcov, &nc, resp.data(), &ngrid, hatd.data(), lnlim, dres,
         ires, coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab, work.data(), &lwork, iwork.data(), &liwork, &job,
         &info);
  ASSERT_LE(info, 0);
  EXPECT_TRUE(work.intact());
  EXPECT_TRUE(iwork.intact());
  EXPECT_EQ(fit.warning.code, info);
  EXPECT_EQ(fit.nunique, ires[3]);
  EXPECT_EQ(fit.null_dim, ires[2]);
  EXPECT_EQ(static_cast<int>(fit.coefs.size()), ires[1]);
  EXPECT_EQ(static_cast<int>(fit.singular_values.size()), ires[0]);
  EXPECT_EQ(fit.lambda, dres[0]);
  EXPECT_EQ(fit.penalty, dres[1]);
  EXPECT_EQ(fit.rss, dres[2]);
  EXPECT_EQ(fit.tr_resid, dres[3]);
  EXPECT_EQ(fit.edf, n - dres[3]);
  EXPECT_EQ(fit.pure_error_ss, dres[4]);
  EXPECT_EQ(fit.log10_nlambda, xtab[0]);
  EXPECT_EQ(fit.gcv, xtab[3]);
  EXPECT_EQ(fit.search_interval[0], lnlim[0]);
  EXPECT_EQ(fit.search_interval[1], lnlim[1]);
  expect_same(fit.fitted, resp.data(), n, "fitted");
  if (c.hat) expect_same(fit.hat, hatd.data(), n, "hat");
  expect_same(fit.coefs, coefs.data(), ires[1], "coefs");
  expect_same(fit.singular_values, sv.data(), ires[0], "sv");
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(fit.grid[i].log10_nlambda, gtab[i]);
    EXPECT_EQ(fit.grid[i].gcv, gtab[i + ldgtab]);
    if (c.loss) { EXPECT_EQ(fit.grid[i].true_loss, gtab[i + 2 * ldgtab]); }
  }
  const tessvar::GridRow* rows[3] = {&fit.summary.chosen, &fit.summary.at_zero, &fit.summary.at_infinity};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i]->log10_nlambda, xtab[i]);
    EXPECT_EQ(rows[i]->gcv, xtab[i + 3]);
    if (c.loss) { EXPECT_EQ(rows[i]->true_loss, xtab[i + 6]); }
  }
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < u; ++i) EXPECT_EQ(fit.unique_points(i, j), pts[i + n * j]);

  // Prediction at the observations reproduces the fitted values: an error
  // of a few hundred rounding units of the largest kernel term.
  const std::vector<double> p = fit.predict(d.x, cov);
  double scale = 0.0;
  for (double v : fit.coefs) scale += std::fabs(v);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(p[i], fit.fitted[i], 1000 * tt::kEps * std::max(1.0, scale)) << i;
  if (c.hat) {
    double tr = 0.0;
    for (double h : fit.hat) tr += h;
    // Without replicates tr(A) = n - tr(I - A); collapsed groups keep that sum.
    EXPECT_NEAR(tr, fit.edf, 1e-8 * n);
  }
}

INSTANTIATE_TEST_SUITE_P(Cxx, CxxTpsAgainstDriver,
                         ::testing::Combine(::testing::Values(TpsCase{"plain", false, false, false, false, 0, 0},
                                                              TpsCase{"collapse_hat", true, true, false, false, 6, 0},
                                                              TpsCase{"interval_cov", false, true, true, false, 0, 1},
                                                              TpsCase{"loss_collapse", true, false, false, true, 6, 0},
                                                              TpsCase{"loss_hat_cov", true, true, true, true, 5, 1}),
                                            ::testing::ValuesIn(kPaths)),
                         case_and_path<TpsCase>);

TEST(CxxPredict, MatchesFlatPrediction) {
  Data2 d = make_data(30, 0, 5);
  const tessvar::TpsFit fit = tessvar::fit_tps(d.x, d.y);
  tt::Rng rng(8);
  Matrix at(7, 2);
  for (int i = 0; i < 7; ++i) at(i, 0) = rng.uniform(0, 1), at(i, 1) = rng.uniform(0, 1);
  const std::vector<double> p = fit.predict(at);
  const int32_t npred = 7, dd = 2, m = 2, npts = fit.nunique, ld = npts, zero = 0, one = 1;
  const int32_t ncoef = static_cast<int32_t>(fit.coefs.size()), query = TESSVAR_WORKSPACE_QUERY;
  std::vector<double> pred(7);
  int32_t iwork[2], info = -1;
  double pcov = 0.0, answer = 0.0;
  dpred_(at.data(), &npred, &npred, &dd, &m, fit.unique_points.data(), &ld, &npts, &pcov, &one, &zero, &zero,
         fit.coefs.data(), &ncoef, pred.data(), &answer, &query, iwork, &info);
  ASSERT_EQ(info, 0);
  // A work array of exactly the queried length, guarded at both ends.
  const int32_t lwork = static_cast<int32_t>(answer);
  tt::Guarded<double> work(lwork);
  dpred_(at.data(), &npred, &npred, &dd, &m, fit.unique_points.data(), &ld, &npts, &pcov, &one, &zero, &zero,
         fit.coefs.data(), &ncoef, pred.data(), work.data(), &lwork, iwork, &info);
  ASSERT_EQ(info, 0);
  EXPECT_TRUE(work.intact());
  expect_same(p, pred.data(), 7, "prediction");
  EXPECT_TRUE(fit.predict(Matrix(0, 2)).empty());
}

// The penalized problem at the chosen lambda, without replicates, has the
// normal equations (K + n lambda I) c + T a = y and T'c = 0, so the residual
// is n lambda c: a check of lambda's scale and of the coefficient layout
// that does not go through the library's own formulas.
TEST(CxxPredict, ResidualIsNLambdaTimesKernelCoefficients) {
  const int n = 30;
  Data2 d = make_data(n, 0, 31);
  tessvar::TpsOptions o;
  o.collapse_replicates = false;  // kernel coefficients in the order of the observations
  const tessvar::TpsFit fit = tessvar::fit_tps(d.x, d.y, Matrix(), o);
  ASSERT_EQ(fit.nunique, n);
  double cmax = 0.0, t0 = 0.0, t1 = 0.0, t2 = 0.0;
  for (int i = 0; i < n; ++i) {
    const double c = fit.coefs[3 + i];
    cmax = std::max(cmax, std::fabs(c));
    EXPECT_NEAR(d.y[i] - fit.fitted[i], n * fit.lambda * c, 1e-8 * (1.0 + n * fit.lambda * cmax)) << i;
    t0 += c;
    t1 += c * fit.unique_points(i, 0);
    t2 += c * fit.unique_points(i, 1);
  }
  // T'c = 0 up to rounding in the size of the coefficients.
  EXPECT_NEAR(t0, 0.0, 1e3 * n * tt::kEps * cmax);
  EXPECT_NEAR(t1, 0.0, 1e3 * n * tt::kEps * cmax);
  EXPECT_NEAR(t2, 0.0, 1e3 * n * tt::kEps * cmax);
  EXPECT_NEAR(fit.log10_nlambda, std::log10(n * fit.lambda), 1e-12);
}

// Thin plate spline in one dimension, order 2: the prediction formula
// f(x) = a + b x + sum c_i |x - x_i|^3 / 12 checked on the fit's own
// coefficients.
TEST(CxxPredict, CubicSplineFormula) {
  const int n = 12;
  Matrix x(n, 1);
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) x(i, 0) = i / 11.0, y[i] = std::sin(4.0 * x(i, 0)) + 0.05 * ((i * 7) % 5 - 2);
  tessvar::TpsOptions o;
  o.order = 2;
  const tessvar::TpsFit fit = tessvar::fit_tps(x, y, Matrix(), o);
  const Matrix at = Matrix::column({0.05, 0.5, 0.93});
  const std::vector<double> p = fit.predict(at);
  for (int r = 0; r < 3; ++r) {
    double f = fit.coefs[0] + fit.coefs[1] * at(r, 0);
    for (int i = 0; i < n; ++i) f += fit.coefs[2 + i] * std::pow(std::fabs(at(r, 0) - fit.unique_points(i, 0)), 3) / 12;
    EXPECT_NEAR(p[r], f, 1e-12);
  }
}

// Semi-norm model: X with an unpenalized constant and linear column and a
// penalty on the rest.
struct SemiProblem {
  Matrix x, s;
  std::vector<double> y;
};

SemiProblem make_semi(int n, int p, uint64_t seed) {
  tt::Rng rng(seed);
  SemiProblem q{Matrix(n, p), Matrix(p, p), std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    const double t = (i + 0.5) / n;
    q.x(i, 0) = 1.0;
    q.x(i, 1) = t;
    for (int j = 2; j < p; ++j) q.x(i, j) = std::cos(3.14159 * (j - 1) * t);
    q.y[i] = std::exp(-3 * t) + std::sin(6 * t) + 0.05 * rng.normal();
  }
  for (int j = 2; j < p; ++j) q.s(j, j) = std::pow(j - 1.0, 4);
  return q;
}

struct SemiCase {
  const char* name;
  int n, p;
  bool truncate, hat, interval, loss;
};

class CxxSemiAgainstDriver : public ::testing::TestWithParam<std::tuple<SemiCase, PathCase>> {};

TEST_P(CxxSemiAgainstDriver, IdenticalResults) {
  const SemiCase c = std::get<0>(GetParam());
  const PathCase path = std::get<1>(GetParam());
  SemiProblem q = make_semi(c.n, c.p, 3);
  std::vector<double> truth(c.n);
  for (int i = 0; i < c.n; ++i) truth[i] = q.y[i] * 0.9;
  tessvar::SemiNormOptions o;
  o.truncate = c.truncate;
  o.truncation_tol = 1e3;
  o.hat_diagonal = c.hat;
  o.grid = 7;
  if (c.interval) o.search_interval = std::array<double, 2>{{-8.0, 2.0}};
  if (c.loss) o.true_values = truth;
  o.minimal_path = path.minimal_path;
  const tessvar::SemiNormFit fit = tessvar::fit_seminorm(q.x, q.y, q.s, 2, o);

  const int n = c.n, p = c.p, k = 2, r = p - k, ldx = std::max(n, p);
  std::vector<double> xm(ldx * p, 0.0);
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < n; ++i) xm[i + ldx * j] = q.x(i, j);
  std::vector<double> s(q.s.data(), q.s.data() + p * p), resp = q.y;
  std::vector<double> hatd = c.loss ? truth : std::vector<double>(n, 0.0);
  const int32_t ldxm = ldx, ldp = p, nn = n, np = p, ngrid = 7, ldgtab = 7;
  const int32_t job = (c.hat ? TESSVAR_SNSM_HAT : 0) + (c.interval ? TESSVAR_SNSM_LIMITS : 0) +
                      (c.loss ? TESSVAR_SNSM_LOSS : 0) + (c.truncate ? TESSVAR_SNSM_TRUNCATE : 0);
  int32_t nnsp = k, ires[3], info = -99;
  const double trtol = 1e3;
  double lnlim[2] = {-8.0, 2.0}, dres[5], xtab[9];
  std::vector<double> coefs(p), sv(r), gtab(3 * ldgtab);
  // Work arrays of exactly the lengths queried for this path, guarded at
  // both ends.
  double wq = 0.0;
  int32_t iq = 0;
  const int32_t query = path.query;
  dsnsm_(xm.data(), &ldxm, resp.data(), s.data(), &ldp, &nn, &np, &nnsp, hatd.data(), &trtol, lnlim, &ngrid, dres,
         ires, coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab, &iq, &query, &wq, &query, &job, &info);
  ASSERT_EQ(info, 0);
  const int32_t lwork = static_cast<int32_t>(wq), liwork = iq;
  tt::Guarded<double> work(lwork);
  tt::Guarded<int32_t> iwork(liwork);
  dsnsm_(xm.data(), &ldxm, resp.data(), s.data(), &ldp, &nn, &np, &nnsp, hatd.data(), &trtol, lnlim, &ngrid, dres,
         ires, coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab, iwork.data(), &liwork, work.data(), &lwork, &job,
         &info);
  ASSERT_LE(info, 0);
  EXPECT_TRUE(work.intact());
  EXPECT_TRUE(iwork.intact());
  EXPECT_EQ(fit.warning.code, info);
  EXPECT_EQ(fit.lambda, dres[0]);
  EXPECT_EQ(fit.penalty, dres[1]);
  EXPECT_EQ(fit.rss, dres[2]);
  EXPECT_EQ(fit.tr_resid, dres[3]);
  EXPECT_EQ(fit.truncation_ratio, dres[4]);
  EXPECT_EQ(fit.nsv, ires[0]);
  EXPECT_EQ(fit.null_dim, ires[2]);
  EXPECT_EQ(fit.gcv, xtab[3]);
  expect_same(fit.coefs, coefs.data(), p, "coefs");
  expect_same(fit.fitted, resp.data(), n, "fitted");
  if (c.hat) expect_same(fit.hat, hatd.data(), n, "hat");
  expect_same(fit.singular_values, sv.data(), ires[0], "sv");
  for (int i = 0; i < 7; ++i) EXPECT_EQ(fit.grid[i].gcv, gtab[i + ldgtab]);
  if (c.loss) { EXPECT_EQ(fit.summary.at_zero.true_loss, xtab[7]); }
  if (!c.truncate) { EXPECT_EQ(fit.truncation_ratio, 1.0); }
  // The fitted values are X beta (the coefficients in the caller's order).
  for (int i = 0; i < n; ++i) {
    double f = 0.0;
    for (int j = 0; j < p; ++j) f += q.x(i, j) * fit.coefs[j];
    EXPECT_NEAR(f, fit.fitted[i], 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(Cxx, CxxSemiAgainstDriver,
                         ::testing::Combine(::testing::Values(SemiCase{"full", 30, 10, false, false, false, false},
                                                              SemiCase{"truncated_hat_loss", 30, 10, true, true, false,
                                                                       true},
                                                              SemiCase{"interval", 25, 8, false, true, true, false},
                                                              SemiCase{"wide", 8, 14, false, true, false, false}),
                                            ::testing::ValuesIn(kPaths)),
                         case_and_path<SemiCase>);

class CxxPartialAgainstDriver : public ::testing::TestWithParam<PathCase> {};

TEST_P(CxxPartialAgainstDriver, IdenticalResults) {
  const PathCase path = GetParam();
  const int n = 36;
  Data2 d = make_data(n, 6, 21);
  Matrix extra(n, 1);
  tt::Rng rng(4);
  for (int i = 0; i < n; ++i) {
    extra(i, 0) = rng.uniform(0, 1);  // differs among replicates
    d.y[i] += 0.7 * extra(i, 0);
  }
  tessvar::PartialOptions o;
  o.order = 2;
  o.hat_diagonal = true;
  o.grid = 6;
  o.minimal_path = path.minimal_path;
  const tessvar::TpsFit fit = tessvar::fit_partial_tps(d.x, d.y, Matrix(), extra, o);

  const int nt = 3, nextra = 1, nn = nt + nextra;
  std::vector<double> pts(d.x.data(), d.x.data() + 2 * n), cv(extra.data(), extra.data() + n), resp = d.y;
  std::vector<double> hatd(n, 0.0), coefs(nn + n), sv(n), gtab(18);
  const int32_t ldpts = n, nobs = n, dd = 2, m = 2, nc = 0, ne = 1, ldcov = n, ngrid = 6, ldgtab = 6;
  const int32_t job = TESSVAR_PTPSS_HAT;
  double lnlim[2], dres[5], xtab[9];
  int32_t ires[4], info = -99;
  // Work arrays of exactly the lengths queried for this path, guarded at
  // both ends.
  double wq = 0.0;
  int32_t iq = 0;
  const int32_t query = path.query;
  dptpss_(pts.data(), &ldpts, &nobs, &dd, &m, cv.data(), &ldcov, &nc, &ne, resp.data(), &ngrid, hatd.data(), lnlim,
          dres, ires, coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab, &wq, &query, &iq, &query, &job, &info);
  ASSERT_EQ(info, 0);
  const int32_t lwork = static_cast<int32_t>(wq), liwork = iq;
  tt::Guarded<double> work(lwork);
  tt::Guarded<int32_t> iwork(liwork);
  dptpss_(pts.data(), &ldpts, &nobs, &dd, &m, cv.data(), &ldcov, &nc, &ne, resp.data(), &ngrid, hatd.data(), lnlim,
          dres, ires, coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab, work.data(), &lwork, iwork.data(), &liwork,
          &job, &info);
  ASSERT_LE(info, 0);
  EXPECT_TRUE(work.intact());
  EXPECT_TRUE(iwork.intact());
  EXPECT_EQ(fit.nunique, n - 6);
  EXPECT_EQ(fit.lambda, dres[0]);
  EXPECT_EQ(fit.rss, dres[2]);
  EXPECT_EQ(fit.tr_resid, dres[3]);
  expect_same(fit.coefs, coefs.data(), ires[1], "coefs");
  expect_same(fit.fitted, resp.data(), n, "fitted");
  expect_same(fit.hat, hatd.data(), n, "hat");
  // Prediction with the extra covariate at the observations gives the fit.
  const std::vector<double> p = fit.predict(d.x, extra);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(p[i], fit.fitted[i], 1e-9) << i;
}

INSTANTIATE_TEST_SUITE_P(Cxx, CxxPartialAgainstDriver, ::testing::ValuesIn(kPaths),
                         tt::CaseName());

// The fast and the minimal path are two computations of one fit: they
// differ by rounding in the decomposition, which the criterion search may
// carry into lambda, but their fitted values agree to 1e-7 relative to the
// largest of them.
struct PathAgreementCase {
  const char* name;
  // The fitted values of the fit with minimal_path as given.
  std::vector<double> (*fitted)(bool minimal_path);
};

class CxxPathsAgree : public ::testing::TestWithParam<PathAgreementCase> {};

TEST_P(CxxPathsAgree, FittedValuesWithin1e7) {
  const PathAgreementCase c = GetParam();
  const std::vector<double> fast = c.fitted(false), minimal = c.fitted(true);
  ASSERT_EQ(fast.size(), minimal.size());
  double scale = 0.0;
  for (double v : minimal) scale = std::max(scale, std::fabs(v));
  ASSERT_GT(scale, 0.0);
  for (std::size_t i = 0; i < fast.size(); ++i) EXPECT_NEAR(fast[i], minimal[i], 1e-7 * scale) << i;
}

std::vector<double> tps_fitted(bool minimal_path) {
  const Data2 d = make_data(60, 6, 51);
  tessvar::TpsOptions o;
  o.minimal_path = minimal_path;
  return tessvar::fit_tps(d.x, d.y, Matrix(), o).fitted;
}

std::vector<double> partial_fitted(bool minimal_path) {
  Data2 d = make_data(50, 5, 53);
  Matrix extra(50, 1);
  for (int i = 0; i < 50; ++i) extra(i, 0) = std::cos(11.0 * i), d.y[i] += 0.5 * extra(i, 0);
  tessvar::PartialOptions o;
  o.minimal_path = minimal_path;
  return tessvar::fit_partial_tps(d.x, d.y, Matrix(), extra, o).fitted;
}

std::vector<double> seminorm_fitted(bool minimal_path) {
  const SemiProblem q = make_semi(45, 14, 55);
  tessvar::SemiNormOptions o;
  o.minimal_path = minimal_path;
  return tessvar::fit_seminorm(q.x, q.y, q.s, 2, o).fitted;
}

INSTANTIATE_TEST_SUITE_P(Cxx, CxxPathsAgree,
                         ::testing::Values(PathAgreementCase{"thin_plate", tps_fitted},
                                           PathAgreementCase{"partial", partial_fitted},
                                           PathAgreementCase{"seminorm", seminorm_fitted}),
                         tt::CaseName());

// Fits from several threads at once: nothing of one fit reaches another,
// so every thread gets the sequential result bit for bit.  Overlapping fits
// run OpenBLAS on one thread, which rounds differently from several: the
// sequential reference runs on one thread too.
TEST(CxxConcurrency, ParallelFitsMatchSequential) {
  using Threads = void (*)(int);
  using GetThreads = int (*)();
  const auto set = reinterpret_cast<Threads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  const auto get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
  const int saved = get != nullptr ? get() : 1;
  if (set != nullptr) set(1);
  // Small problems, many rounds: the criterion search is then a large part
  // of each fit, where fits that shared state would corrupt each other.
  Data2 d = make_data(12, 2, 41);
  SemiProblem q = make_semi(10, 5, 43);
  tessvar::TpsOptions o;
  o.collapse_replicates = true;
  o.grid = 7;
  const tessvar::TpsFit ref = tessvar::fit_tps(d.x, d.y, Matrix(), o);
  const tessvar::SemiNormFit sref = tessvar::fit_seminorm(q.x, q.y, q.s, 2);
  std::vector<int> bad(6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < 300; ++r) {
        if (t % 2 == 0) {
          const tessvar::TpsFit f = tessvar::fit_tps(d.x, d.y, Matrix(), o);
          bad[t] += f.lambda != ref.lambda || f.gcv != ref.gcv || f.fitted != ref.fitted || f.coefs != ref.coefs;
        } else {
          const tessvar::SemiNormFit f = tessvar::fit_seminorm(q.x, q.y, q.s, 2);
          bad[t] += f.lambda != sref.lambda || f.rss != sref.rss || f.coefs != sref.coefs;
        }
      }
    });
  for (auto& th : threads) th.join();
  if (set != nullptr) set(saved);
  for (int t = 0; t < 6; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

// ---------------------------------------------------------------------------
// The defaults every host shares

TEST(CxxDefaults, OneSetOfDefaults) {
  const tessvar::TpsOptions t;
  EXPECT_EQ(t.order, 0);
  EXPECT_TRUE(t.collapse_replicates);
  EXPECT_TRUE(t.hat_diagonal);
  EXPECT_EQ(t.grid, tessvar::kDefaultGrid);
  EXPECT_EQ(tessvar::kDefaultGrid, 20);
  EXPECT_FALSE(t.search_interval.has_value());
  EXPECT_FALSE(tessvar::SemiNormOptions().truncate);
  EXPECT_FALSE(tessvar::PartialOptions().truncate);
  // The fast path unless the caller asks for the minimal one.
  EXPECT_FALSE(tessvar::SearchOptions().minimal_path);
  EXPECT_TRUE(tessvar::PartialOptions().hat_diagonal);
  // max(2, floor(d/2) + 1): the lowest order with 2m > d, at least 2.
  const int expected[] = {0, 2, 2, 2, 3, 3, 4, 4};
  for (int d = 1; d <= 7; ++d) EXPECT_EQ(tessvar::default_order(d), expected[d]) << d;
}

// A default fit collapses a repeated design point (without it the kernel is
// singular), returns the hat diagonal, and takes the default order.
TEST(CxxDefaults, DefaultFitCollapsesAndReturnsTheHatDiagonal) {
  Data2 d = make_data(20, 3, 29);
  const tessvar::TpsFit fit = tessvar::fit_tps(d.x, d.y);
  EXPECT_EQ(fit.order, 2);
  EXPECT_EQ(fit.nunique, 17);
  ASSERT_EQ(fit.hat.size(), 20u);
  EXPECT_EQ(fit.grid.size(), 20u);
  // Observations at one point share its fitted value and hat diagonal.
  EXPECT_EQ(fit.fitted[17], fit.fitted[0]);
  EXPECT_EQ(fit.hat[17], fit.hat[0]);
  Matrix x3(12, 3);
  std::vector<double> y3(12);
  tt::Rng rng(2);
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 3; ++j) x3(i, j) = rng.uniform(0, 1);
    y3[i] = x3(i, 0) - x3(i, 2) + 0.1 * rng.normal();
  }
  EXPECT_EQ(tessvar::fit_tps(x3, y3).order, 2);
}

// ---------------------------------------------------------------------------
// Errors and warnings through the interface

template <class F>
tessvar::Error expect_error(F f) {
  try {
    f();
  } catch (const tessvar::Error& e) {
    return e;
  }
  ADD_FAILURE() << "no tessvar::Error thrown";
  return tessvar::Error("", -999, "");
}

void expect_code(const tessvar::Error& e, const char* routine, int code) {
  EXPECT_EQ(e.routine(), routine);
  EXPECT_EQ(e.code(), code);
  EXPECT_EQ(e.sentence(), tessvar::message(routine, code));
  EXPECT_EQ(e.sentence().find("has no description"), std::string::npos) << routine << " " << code;
  EXPECT_NE(std::string(e.what()).find(std::to_string(code)), std::string::npos);
}

// ---------------------------------------------------------------------------
// Distinct design points by the replicate rule of the fits

// Four points in the unit square, the last one `gap` above the third along
// x2, so the two are neighbours in sorted order; the bounding box has
// squared diagonal 2.
Matrix square_with_gap(double gap) {
  return Matrix::from_rows({{0.0, 0.0}, {1.0, 1.0}, {0.5, 0.5}, {0.5, 0.5 + gap}});
}

// 29 points in the unit square and one at x1 = 2e154: the squared diagonal
// of the box overflows unless formed with care, and relative to it the 29
// lie within sqrt(100 eps) of each other.
Matrix unit_square_and_far_point() {
  tt::Rng rng(31);
  Matrix x(30, 2);
  for (int i = 0; i < 29; ++i) x(i, 0) = rng.uniform(0, 1), x(i, 1) = rng.uniform(0, 1);
  x(29, 0) = 2e154, x(29, 1) = 0.5;
  return x;
}

const double kEps = std::numeric_limits<double>::epsilon();

struct DistinctCase {
  const char* name;
  std::function<Matrix()> points;
  int distinct;
};

class CxxDistinctPoints : public ::testing::TestWithParam<DistinctCase> {};

TEST_P(CxxDistinctPoints, Count) {
  EXPECT_EQ(tessvar::count_distinct_points(GetParam().points()), GetParam().distinct);
}

INSTANTIATE_TEST_SUITE_P(
    Cxx, CxxDistinctPoints,
    ::testing::Values(
        DistinctCase{"AllDifferent", [] { return square_with_gap(0.25); }, 4},
        DistinctCase{"ExactReplicates", [] { return make_data(20, 3, 29).x; }, 17},
        // gap^2 / 2 = 50 eps: merged; 200 eps: apart.
        DistinctCase{"NearAt50Eps", [] { return square_with_gap(std::sqrt(100 * kEps)); }, 3},
        DistinctCase{"ApartAt200Eps", [] { return square_with_gap(std::sqrt(400 * kEps)); }, 4},
        DistinctCase{"AllAtOnePoint", [] { return Matrix(5, 3, 0.25); }, 1},
        DistinctCase{"WideRange", unit_square_and_far_point, 2},
        DistinctCase{"NoPoints", [] { return Matrix(0, 2); }, 0}),
    tt::CaseName());

TEST(CxxDistinctPoints, RatioIsTheSquareRootOf100Eps) {
  EXPECT_EQ(tessvar::near_replicate_ratio(), std::sqrt(100 * kEps));
  EXPECT_EQ(tessvar::kMaxOrder, TESSVAR_MAX_ORDER);
}

// The count is the u the fits work with.
TEST(CxxDistinctPoints, SameAsTheFits) {
  Data2 d = make_data(24, 3, 37);
  d.x(23, 1) += 0.5 * std::sqrt(100 * kEps);  // a near replicate of point 3
  const int u = tessvar::count_distinct_points(d.x);
  EXPECT_EQ(u, 21);
  EXPECT_EQ(tessvar::fit_tps(d.x, d.y).nunique, u);
  Matrix extra(24, 1);
  for (int i = 0; i < 24; ++i) extra(i, 0) = std::cos(3.0 * i);
  EXPECT_EQ(tessvar::fit_partial_tps(d.x, d.y, Matrix(), extra).nunique, u);
  // Covariates are keys too; equal at the replicates, they change nothing.
  Matrix cov(24, 1);
  for (int i = 0; i < 24; ++i) cov(i, 0) = d.x(i, 0) * d.x(i, 0);
  EXPECT_EQ(tessvar::count_distinct_points(d.x, cov), u);
  EXPECT_EQ(tessvar::fit_tps(d.x, d.y, cov).nunique, u);
  // The wide-range data leave too few distinct points for the fit.
  const Matrix far = unit_square_and_far_point();
  expect_code(expect_error([&] { tessvar::fit_tps(far, std::vector<double>(30, 1.0)); }), "dtpss", 201);
}

TEST(CxxDistinctPoints, InputsChecked) {
  const Matrix x = square_with_gap(0.25);
  Matrix xnan = x;
  xnan(2, 1) = NAN;
  const std::vector<std::pair<std::function<void()>, const char*>> cases = {
      {[] { tessvar::count_distinct_points(Matrix(3, 0)); }, "at least one coordinate"},
      {[&] { tessvar::count_distinct_points(x, Matrix(3, 1)); }, "covariates have 3 rows for 4 observations"},
      {[&] { tessvar::count_distinct_points(xnan); }, "design point row 3, column 2 is not finite"},
  };
  for (const auto& c : cases) {
    try {
      c.first();
      ADD_FAILURE() << c.second << ": nothing thrown";
    } catch (const tessvar::InputError& e) {
      EXPECT_EQ(e.routine(), "count_distinct_points");
      EXPECT_NE(e.sentence().find(c.second), std::string::npos) << e.sentence();
    }
  }
}

TEST(CxxErrors, ThinPlate) {
  Data2 d = make_data(20, 3, 9);
  // Equal points with different covariates, replicates collapsed: 2.
  Matrix cov(20, 1);
  for (int i = 0; i < 20; ++i) cov(i, 0) = i;
  tessvar::TpsOptions o;
  o.collapse_replicates = true;
  expect_code(expect_error([&] { tessvar::fit_tps(d.x, d.y, cov, o); }), "dtpss", 2);
  // Replicated points without collapsing: the kernel is singular, 102.
  o.collapse_replicates = false;
  expect_code(expect_error([&] { tessvar::fit_tps(d.x, d.y, Matrix(), o); }), "dtpss", 102);
  // Three distinct points for order 2 in the plane: 201.
  Matrix three = Matrix::from_rows({{0, 0}, {1, 0}, {0, 1}});
  expect_code(expect_error([&] { tessvar::fit_tps(three, std::vector<double>{1, 2, 3}); }), "dtpss", 201);
  // A reversed search interval: 204.
  o.search_interval = std::array<double, 2>{{1.0, -1.0}};
  Data2 e = make_data(20, 0, 9);
  expect_code(expect_error([&] { tessvar::fit_tps(e.x, e.y, Matrix(), o); }), "dtpss", 204);
  // Points on a line in the plane: the linear polynomial is not determined.
  Matrix line(8, 2);
  std::vector<double> yl(8);
  for (int i = 0; i < 8; ++i) line(i, 0) = i, line(i, 1) = 2.0 * i + 1.0, yl[i] = std::sin(i);
  expect_code(expect_error([&] { tessvar::fit_tps(line, yl); }), "dtpss", 221);
}

TEST(CxxErrors, ThinPlateWarnings) {
  Data2 d = make_data(25, 0, 13);
  const tessvar::TpsFit best = tessvar::fit_tps(d.x, d.y);
  EXPECT_FALSE(best.warning);
  EXPECT_TRUE(best.warning.sentence.empty());
  // Intervals wholly above (more smoothing) and wholly below the GCV
  // minimum: the search ends at the near end and warns.
  tessvar::TpsOptions o;
  o.grid = 5;
  o.search_interval = std::array<double, 2>{{best.log10_nlambda + 2.0, best.log10_nlambda + 4.0}};
  const tessvar::TpsFit hi = tessvar::fit_tps(d.x, d.y, Matrix(), o);
  EXPECT_EQ(hi.warning.code, -1);
  EXPECT_EQ(hi.warning.sentence, tessvar::message("dtpss", -1));
  o.search_interval = std::array<double, 2>{{best.log10_nlambda - 4.0, best.log10_nlambda - 2.0}};
  const tessvar::TpsFit lo = tessvar::fit_tps(d.x, d.y, Matrix(), o);
  EXPECT_EQ(lo.warning.code, -2);
  EXPECT_EQ(lo.warning.sentence, tessvar::message("dtpss", -2));
  EXPECT_EQ(lo.fitted.size(), 25u);
}

TEST(CxxErrors, SemiNorm) {
  SemiProblem q = make_semi(20, 8, 17);
  // One more zero row and column in S than the stated null space: -3.
  Matrix s = q.s;
  s(7, 7) = 0.0;
  tessvar::SemiNormFit w = tessvar::fit_seminorm(q.x, q.y, s, 2);
  EXPECT_EQ(w.warning.code, -3);
  EXPECT_EQ(w.warning.sentence, tessvar::message("dsnsm", -3));
  EXPECT_EQ(w.null_dim_given, 2);
  EXPECT_EQ(w.null_dim, 3);
  // A stated null space larger than S's: 111.
  expect_code(expect_error([&] { tessvar::fit_seminorm(q.x, q.y, q.s, 3); }), "dsnsm", 111);
  // Reversed interval: 205, after the decomposition.
  tessvar::SemiNormOptions o;
  o.search_interval = std::array<double, 2>{{2.0, 1.0}};
  expect_code(expect_error([&] { tessvar::fit_seminorm(q.x, q.y, q.s, 2, o); }), "dsnsm", 205);
  // The design does not see the penalized coefficients: every singular
  // value is zero, 211.
  Matrix x0 = q.x;
  for (int i = 0; i < 20; ++i)
    for (int j = 2; j < 8; ++j) x0(i, j) = 0.0;
  expect_code(expect_error([&] { tessvar::fit_seminorm(x0, q.y, q.s, 2); }), "dsnsm", 211);
  // Dependent unpenalized columns: 221.
  Matrix xd = q.x;
  for (int i = 0; i < 20; ++i) xd(i, 1) = 3.0 * xd(i, 0);
  expect_code(expect_error([&] { tessvar::fit_seminorm(xd, q.y, q.s, 2); }), "dsnsm", 221);
}

TEST(CxxErrors, PartialThinPlate) {
  Data2 d = make_data(20, 3, 19);
  Matrix cov(20, 1), extra(20, 1);
  for (int i = 0; i < 20; ++i) cov(i, 0) = i, extra(i, 0) = 0.5 * i;
  expect_code(expect_error([&] { tessvar::fit_partial_tps(d.x, d.y, cov, extra); }), "dptpss", 2);
  Matrix three = Matrix::from_rows({{0, 0}, {1, 0}, {0, 1}, {1, 0}});
  Matrix e4 = Matrix::column({1, 2, 3, 4});
  expect_code(expect_error([&] { tessvar::fit_partial_tps(three, std::vector<double>{1, 2, 3, 4}, Matrix(), e4); }), "dptpss", 1001);
  tessvar::PartialOptions o;
  o.search_interval = std::array<double, 2>{{1.0, 0.0}};
  expect_code(expect_error([&] { tessvar::fit_partial_tps(d.x, d.y, Matrix(), extra, o); }), "dptpss", 1205);
  // An extra covariate that is a combination of the polynomial columns.
  Matrix dep(20, 1);
  for (int i = 0; i < 20; ++i) dep(i, 0) = 1.0 + 2.0 * d.x(i, 0);
  expect_code(expect_error([&] { tessvar::fit_partial_tps(d.x, d.y, Matrix(), dep); }), "dptpss", 1221);
}

// What depends on the interface's own types (lengths, shapes, finite
// values) is refused before any library call, with code 0.
TEST(CxxErrors, InputsCheckedBeforeAnyCall) {
  Data2 d = make_data(10, 0, 23);
  struct Case {
    const char* what;
    std::function<void()> f;
    const char* needle;
  };
  std::vector<double> bad = d.y;
  bad[3] = std::nan("");
  Matrix xinf = d.x;
  xinf(4, 1) = INFINITY;
  tessvar::TpsOptions tv;
  tv.true_values = std::vector<double>(9, 0.0);
  tessvar::TpsOptions iv;
  iv.search_interval = std::array<double, 2>{{-1.0, NAN}};
  tessvar::SemiNormOptions tol;
  tol.truncation_tol = NAN;
  SemiProblem q = make_semi(10, 5, 1);
  const std::vector<Case> cases = {
      {"length", [&] { tessvar::fit_tps(d.x, std::vector<double>(9, 1.0)); }, "10 observations but 9 responses"},
      {"nan response", [&] { tessvar::fit_tps(d.x, bad); }, "response entry 4 is not finite"},
      {"inf point", [&] { tessvar::fit_tps(xinf, d.y); }, "design point row 5, column 2 is not finite"},
      {"true values", [&] { tessvar::fit_tps(d.x, d.y, Matrix(), tv); }, "9 true values"},
      {"interval", [&] { tessvar::fit_tps(d.x, d.y, Matrix(), iv); }, "finite ends"},
      {"cov rows", [&] { tessvar::fit_tps(d.x, d.y, Matrix(9, 1)); }, "covariates have 9 rows"},
      {"penalty shape", [&] { tessvar::fit_seminorm(q.x, q.y, Matrix(4, 4), 2); }, "must be 5 by 5"},
      {"nan tolerance", [&] { tessvar::fit_seminorm(q.x, q.y, q.s, 2, tol); }, "tolerance must be finite"},
      {"predict dims", [&] { tessvar::fit_tps(d.x, d.y).predict(Matrix(2, 3)); }, "3 coordinates"},
      {"predict covs", [&] { tessvar::fit_tps(d.x, d.y).predict(Matrix(2, 2), Matrix(2, 1)); }, "no covariates"},
  };
  for (const auto& c : cases) {
    try {
      c.f();
      ADD_FAILURE() << c.what << ": nothing thrown";
    } catch (const tessvar::InputError& e) {
      EXPECT_EQ(e.code(), 0) << c.what;
      EXPECT_NE(e.sentence().find(c.needle), std::string::npos) << c.what << ": " << e.sentence();
    }
  }
}

// Sizes, orders, the grid and the null-space dimension are the drivers' to
// check: the interface passes them on and reports the driver's code with its
// sentence (answered already by the workspace query).
struct DriverCheck {
  const char* name;
  const char* routine;
  int code;
  std::function<void()> fit;
};

class CxxDriverChecks : public ::testing::TestWithParam<DriverCheck> {};

TEST_P(CxxDriverChecks, TheDriversCodeAndSentence) {
  const DriverCheck c = GetParam();
  const tessvar::Error e = expect_error(c.fit);
  expect_code(e, c.routine, c.code);  // a driver's code, not the interface's 0
}

tessvar::TpsOptions tps_with(int order, int grid) {
  tessvar::TpsOptions o;
  o.order = order;
  o.grid = grid;
  return o;
}

tessvar::SemiNormOptions semi_with(int grid, double tol) {
  tessvar::SemiNormOptions o;
  o.grid = grid;
  o.truncation_tol = tol;
  return o;
}

tessvar::PartialOptions partial_order(int order) {
  tessvar::PartialOptions o;
  o.order = order;
  return o;
}

const Data2 kTen = make_data(10, 0, 23);
const SemiProblem kSemi = make_semi(10, 5, 1);
const Matrix kExtra = Matrix::column({1, 3, 2, 5, 4, 7, 6, 9, 8, 0});

INSTANTIATE_TEST_SUITE_P(
    Cxx, CxxDriverChecks,
    ::testing::Values(
        DriverCheck{"tps_order_too_low", "dtpss", 1, [] { tessvar::fit_tps(kTen.x, kTen.y, Matrix(), tps_with(1, 5)); }},
        DriverCheck{"tps_order_14", "dtpss", 1, [] { tessvar::fit_tps(kTen.x, kTen.y, Matrix(), tps_with(14, 5)); }},
        DriverCheck{"tps_negative_grid", "dtpss", 1, [] { tessvar::fit_tps(kTen.x, kTen.y, Matrix(), tps_with(2, -1)); }},
        DriverCheck{"tps_no_observations", "dtpss", 1, [] { tessvar::fit_tps(Matrix(0, 2), {}); }},
        DriverCheck{"tps_no_coordinates", "dtpss", 1, [] { tessvar::fit_tps(Matrix(10, 0), kTen.y); }},
        DriverCheck{"partial_order_14", "dptpss", 1,
                    [] { tessvar::fit_partial_tps(kTen.x, kTen.y, Matrix(), kExtra, partial_order(14)); }},
        DriverCheck{"semi_null_dim_too_large", "dsnsm", 1, [] { tessvar::fit_seminorm(kSemi.x, kSemi.y, kSemi.s, 5); }},
        DriverCheck{"semi_null_dim_negative", "dsnsm", 1,
                    [] { tessvar::fit_seminorm(kSemi.x, kSemi.y, kSemi.s, -1); }},
        DriverCheck{"semi_no_columns", "dsnsm", 1, [] { tessvar::fit_seminorm(Matrix(10, 0), kSemi.y, Matrix(), 0); }},
        DriverCheck{"semi_negative_grid", "dsnsm", 4,
                    [] { tessvar::fit_seminorm(kSemi.x, kSemi.y, kSemi.s, 2, semi_with(-1, 1.0)); }},
        DriverCheck{"semi_negative_tolerance", "dsnsm", 4,
                    [] { tessvar::fit_seminorm(kSemi.x, kSemi.y, kSemi.s, 2, semi_with(5, -1.0)); }}),
    tt::CaseName());

// The periodic example problem through the interface is the generators'
// output, bit for bit; their codes come back with their sentences.
TEST(CxxPeriodic, SameAsTheGenerators) {
  const int32_t nfour = 32, nx = 40, imu = 3, nbas = 15, order = 2;
  const double kwid = 0.07;
  std::vector<double> t(nx);
  for (int i = 0; i < nx; ++i) t[i] = (i + 0.25) / nx;
  const tessvar::PeriodicProblem p = tessvar::periodic_problem(t, nfour, imu, kwid, nbas, order);

  std::vector<double> ftab(4 * (nfour / 2 + 1)), fval(nx), kval(nx), x(nx * nbas), ytrue(nx), pen(nbas * nbas);
  std::vector<double> fser(nx), kser(nx);
  int32_t info = -1;
  mktpar_(&nfour, &nx, &imu, &kwid, ftab.data(), t.data(), fval.data(), kval.data(), &info);
  ASSERT_EQ(info, 0);
  const int32_t ldx = nx, ldp = nbas;
  mkxys_(&nfour, &nx, &nbas, &order, t.data(), ftab.data(), x.data(), &ldx, ytrue.data(), pen.data(), &ldp,
         fser.data(), kser.data(), &info);
  ASSERT_EQ(info, 0);
  ASSERT_EQ(p.design.rows(), nx);
  ASSERT_EQ(p.design.cols(), nbas);
  expect_same(std::vector<double>(p.design.data(), p.design.data() + nx * nbas), x.data(), nx * nbas, "design");
  expect_same(std::vector<double>(p.penalty.data(), p.penalty.data() + nbas * nbas), pen.data(), nbas * nbas,
              "penalty");
  expect_same(p.truth, ytrue.data(), nx, "truth");
  expect_same(p.density, fval.data(), nx, "density");
  expect_same(p.kernel, kval.data(), nx, "kernel");
}

TEST(CxxPeriodic, GeneratorCodes) {
  const std::vector<double> t = {0.1, 0.4, 0.7};
  expect_code(expect_error([&] { tessvar::periodic_problem(t, 32, 5, 0.05, 15); }), "mktpar", 1);
  expect_code(expect_error([&] { tessvar::periodic_problem(t, 31, 2, 0.05, 15); }), "mktpar", 3);
  expect_code(expect_error([&] { tessvar::periodic_problem(t, 32, 2, 0.05, 14); }), "mkxys", 3);
}

}  // namespace
