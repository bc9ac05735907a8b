// REML and ML as the criterion of a thin plate fit: the minimum the search
// finds against the likelihood formula evaluated here on a fine grid from
// a dense eigen-decomposition (LAPACK dsyev) of the projected, weighted
// kernel (for ML, of the responses' whole covariance); GCV through the new
// entry point is the old fit bit for bit.  The same for the semi-norm fit
// from dense normal equations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model_forms.h"
#include "tessvar.h"
#include "tessvar.hpp"
#include "test_support.h"
#include "case_name.h"

namespace {

using tessvar::Criterion;
using tessvar::Matrix;

// Eigenvalues (ascending) and vectors of a symmetric matrix.
void eigen(tt::Matrix& a, std::vector<double>& w) {
  const int n = a.rows, lda = a.ld;
  w.assign(n, 0.0);
  int info = 0, lwork = -1;
  double q = 0.0;
  dsyev_("V", "U", &n, a.data(), &lda, w.data(), &q, &lwork, &info, 1, 1);
  lwork = static_cast<int>(q);
  std::vector<double> work(lwork);
  dsyev_("V", "U", &n, a.data(), &lda, w.data(), work.data(), &lwork, &info, 1, 1);
  ASSERT_EQ(info, 0);
}

// The diagonal form of the weighted thin plate problem: the eigenvalues
// d_i of B = Q2'(W^1/2 K W^1/2)Q2, Q2 an orthonormal basis of the complement
// of W^1/2 T, and z = V'Q2'W^1/2 y.  For ML, the eigenvalues e_j of M'M
// with M = Z B^-1/2, Z = (I - P1) W^1/2 K W^1/2 Q2 the random part's design
// on the scaled rows with its weighted mean removed (P1 the projector onto
// W^1/2 1): the responses' covariance over sigma^2 is I + M M'/rho, whose
// log determinant is sum log(1 + e_j/rho).
struct Dense {
  std::vector<double> d, z, e;
  int n = 0, k = 0;
  double like(double lognl, Criterion c) const {
    const double rho = std::pow(10.0, lognl);
    double q = 0.0, logdet = 0.0;
    for (std::size_t i = 0; i < d.size(); ++i) {
      q += rho * z[i] * z[i] / (d[i] + rho);
      logdet += std::log(1.0 + (c == Criterion::reml ? d[i] : e[i]) / rho);
    }
    const double dof = c == Criterion::reml ? n - k : n;
    return (dof * std::log(q / dof) + logdet) / 2.0;
  }
  double edf(double lognl) const {
    const double rho = std::pow(10.0, lognl);
    double e = k;
    for (double di : d) e += di / (di + rho);
    return e;
  }
};

Dense dense_form(const Matrix& x, const std::vector<double>& y, const std::vector<double>& w, int m) {
  const int n = x.rows(), d = x.cols();
  std::vector<double> xi(d);
  tt::Matrix t(n, 0);
  std::vector<std::vector<double>> trows(n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < d; ++j) xi[j] = x(i, j);
    trows[i] = tt::monomial_row(m, d, xi.data());
  }
  const int k = static_cast<int>(trows[0].size());
  // The projector onto the complement of W^1/2 T, from the eigenvectors of
  // I - P_T with eigenvalue 1: P_T = Ts (Ts'Ts)^-1 Ts' formed by solves.
  tt::Matrix ts(n, k);
  for (int i = 1; i <= n; ++i)
    for (int l = 1; l <= k; ++l) ts(i, l) = std::sqrt(w[i - 1]) * trows[i - 1][l - 1];
  tt::Matrix g = tt::multiply(tt::transpose(ts), ts);
  tt::Matrix proj(n, n);
  for (int j = 1; j <= n; ++j) {
    std::vector<double> col(k);
    for (int l = 1; l <= k; ++l) col[l - 1] = ts(j, l);
    const std::vector<double> c = tt::lapack_solve(g, col);
    for (int i = 1; i <= n; ++i) {
      double s = 0.0;
      for (int l = 1; l <= k; ++l) s += ts(i, l) * c[l - 1];
      proj(i, j) = (i == j ? 1.0 : 0.0) - s;
    }
  }
  std::vector<double> pe;
  eigen(proj, pe);  // ascending: k zeros, then n - k ones
  tt::Matrix q2(n, n - k);
  for (int j = 1; j <= n - k; ++j)
    for (int i = 1; i <= n; ++i) q2(i, j) = proj(i, k + j);
  tt::Matrix ks(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double r2 = 0.0;
      for (int l = 0; l < d; ++l) r2 += (x(i - 1, l) - x(j - 1, l)) * (x(i - 1, l) - x(j - 1, l));
      ks(i, j) = std::sqrt(w[i - 1] * w[j - 1]) * tt::closed_form_kernel(m, d, std::sqrt(r2));
    }
  tt::Matrix b = tt::multiply(tt::transpose(q2), tt::multiply(ks, q2));
  Dense out;
  out.n = n;
  out.k = k;
  eigen(b, out.d);
  std::vector<double> qy(n - k, 0.0);
  for (int j = 1; j <= n - k; ++j)
    for (int i = 1; i <= n; ++i) qy[j - 1] += q2(i, j) * std::sqrt(w[i - 1]) * y[i - 1];
  out.z.assign(n - k, 0.0);
  for (int j = 1; j <= n - k; ++j)
    for (int i = 1; i <= n - k; ++i) out.z[j - 1] += b(i, j) * qy[i - 1];
  // M = (I - P1) ks q2 V diag(d)^-1/2 (b now holds V), then e from M'M.
  tt::Matrix zm = tt::multiply(ks, tt::multiply(q2, b));
  double sww = 0.0;
  for (int i = 0; i < n; ++i) sww += w[i];
  for (int j = 1; j <= n - k; ++j) {
    double mean = 0.0;
    for (int i = 1; i <= n; ++i) mean += std::sqrt(w[i - 1]) * zm(i, j);
    for (int i = 1; i <= n; ++i) zm(i, j) = (zm(i, j) - std::sqrt(w[i - 1]) * mean / sww) / std::sqrt(out.d[j - 1]);
  }
  tt::Matrix mm = tt::multiply(tt::transpose(zm), zm);
  eigen(mm, out.e);
  return out;
}

struct LikeCase {
  std::string name;
  int n, d;
  Criterion criterion;
  bool weighted;
  bool minimal;
};

class CriterionLikelihood : public ::testing::TestWithParam<LikeCase> {};

TEST_P(CriterionLikelihood, MinimumOfTheDenseFormula) {
  const LikeCase& c = GetParam();
  tt::Rng rng(71 + c.n + c.d);
  Matrix x(c.n, c.d);
  std::vector<double> y(c.n), w(c.n, 1.0);
  for (int i = 0; i < c.n; ++i) {
    double f = 0.0;
    for (int j = 0; j < c.d; ++j) {
      x(i, j) = rng.uniform(0.0, 1.0);
      f += std::cos(4.0 * x(i, j));
    }
    y[i] = f + 0.3 * rng.normal();
    if (c.weighted) w[i] = std::exp(rng.uniform(-1.0, 1.0));
  }
  tessvar::TpsOptions o;
  o.criterion = c.criterion;
  o.minimal_path = c.minimal;
  if (c.weighted) o.weights = w;
  const tessvar::TpsFit fit = tessvar::fit_tps(x, y, Matrix(), o);
  ASSERT_EQ(fit.warning.code, 0) << fit.warning.sentence;
  EXPECT_EQ(fit.criterion, c.criterion);
  const Dense dense = dense_form(x, y, w, fit.order);
  // The criterion at the chosen lambda, and the same formula's minimum
  // over a fine grid of the search interval.
  EXPECT_NEAR(fit.gcv, dense.like(fit.log10_nlambda, c.criterion), 1e-8 * (1.0 + std::fabs(fit.gcv)));
  const double lo = fit.search_interval[0], hi = fit.search_interval[1];
  const int npts = 20001;
  double best = INFINITY, lbest = lo;
  for (int i = 0; i < npts; ++i) {
    const double l = lo + (hi - lo) * i / (npts - 1);
    const double v = dense.like(l, c.criterion);
    if (v < best) {
      best = v;
      lbest = l;
    }
  }
  EXPECT_LE(fit.gcv, best + 1e-10 * (1.0 + std::fabs(best)));
  EXPECT_NEAR(fit.log10_nlambda, lbest, 2.0 * (hi - lo) / (npts - 1) + 1e-4);
  EXPECT_NEAR(fit.edf, dense.edf(fit.log10_nlambda), 1e-8 * fit.edf);
  // The grid's second column is the same criterion, where the small
  // eigenvalues, accurate only to about n eps d_max in either computation,
  // do not move log(1 + d_i/rho): rho above 1e-6 d_max.
  const double dmax = dense.d.back();
  for (const tessvar::GridRow& r : fit.grid) {
    if (std::pow(10.0, r.log10_nlambda) > 1e-6 * dmax) {
      EXPECT_NEAR(r.gcv, dense.like(r.log10_nlambda, c.criterion), 1e-8 * (1.0 + std::fabs(r.gcv)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CriterionLikelihood,
    ::testing::Values(LikeCase{"reml_1d", 40, 1, Criterion::reml, false, false},
                      LikeCase{"reml_2d_weighted", 45, 2, Criterion::reml, true, false},
                      LikeCase{"reml_2d_minimal", 45, 2, Criterion::reml, false, true},
                      LikeCase{"ml_1d_weighted", 40, 1, Criterion::ml, true, true},
                      LikeCase{"ml_2d", 45, 2, Criterion::ml, false, false}),
    tt::CaseName());

// dtpssx_ with no weights and GCV is dtpss_ bit for bit.
TEST(CriterionGcv, EntryPointIsTheOldFitBitForBit) {
  tt::Rng rng(5);
  const int32_t n = 30, d = 2, m = 2, ncov = 0, ldcov = 1, ngrid = 12, ldgtab = 12, job = 11;
  std::vector<double> pts0(2 * n), y0(n);
  for (auto& v : pts0) v = rng.uniform();
  for (auto& v : y0) v = rng.normal();
  struct Out {
    std::vector<double> pts, resp, hatd, lnlim, dres, coefs, sv, gtab, xtab;
    std::vector<int32_t> ires;
    int32_t info = 0;
  };
  auto run = [&](bool x) {
    Out o{pts0, y0, std::vector<double>(n), std::vector<double>(2), std::vector<double>(5),
          std::vector<double>(n + 3), std::vector<double>(n), std::vector<double>(3 * ldgtab),
          std::vector<double>(9), std::vector<int32_t>(4)};
    std::vector<double> work(40000), cov(1), wt(1, 0.0);
    std::vector<int32_t> iwork(4000);
    const int32_t lwork = 40000, liwork = 4000, crit = 0;
    if (x)
      dtpssx_(o.pts.data(), &n, &n, &d, &m, cov.data(), &ldcov, &ncov, o.resp.data(), &ngrid, o.hatd.data(),
              o.lnlim.data(), o.dres.data(), o.ires.data(), o.coefs.data(), o.sv.data(), o.gtab.data(), &ldgtab,
              o.xtab.data(), work.data(), &lwork, iwork.data(), &liwork, &job, wt.data(), &crit, &o.info);
    else
      dtpss_(o.pts.data(), &n, &n, &d, &m, cov.data(), &ldcov, &ncov, o.resp.data(), &ngrid, o.hatd.data(),
             o.lnlim.data(), o.dres.data(), o.ires.data(), o.coefs.data(), o.sv.data(), o.gtab.data(), &ldgtab,
             o.xtab.data(), work.data(), &lwork, iwork.data(), &liwork, &job, &o.info);
    return o;
  };
  const Out a = run(false), b = run(true);
  EXPECT_EQ(a.info, b.info);
  EXPECT_EQ(a.resp, b.resp);
  EXPECT_EQ(a.hatd, b.hatd);
  EXPECT_EQ(a.dres, b.dres);
  EXPECT_EQ(a.coefs, b.coefs);
  EXPECT_EQ(a.gtab, b.gtab);
  EXPECT_EQ(a.xtab, b.xtab);
  EXPECT_EQ(a.ires, b.ires);
}

// The semi-norm model y = X beta + e, e ~ N(0, sigma^2 W^-1), with the
// prior rho beta'S beta / sigma^2: with sigma^2 profiled out,
//   REML(rho) = ((n - k) log(Q/(n - k)) + log det(X'WX + rho S) - r log rho)/2
// up to a constant in rho, where Q = ||W^1/2 (y - X beta)||^2 + rho beta'S
// beta at the penalized beta, r the rank of S; ML, with the coefficients in
// the null space of S at their maximum, has n for n - k and the log
// determinant of the covariance I + W^1/2 X S^+ X'W^1/2 / rho, which is
// log det(I + L'X'WX L/rho), L = U_+ diag(lambda_+)^-1/2 from the
// eigenvectors of S with positive eigenvalues.  Here from dense normal
// equations: the penalized solve and the log determinants from
// eigenvalues, no diagonal form.
struct DenseSemiNorm {
  tt::Matrix xwx, s;
  std::vector<double> xwy;
  double ywy = 0.0;
  int n = 0, k = 0, r = 0;
  // The eigenvalues of L'X'WX L, for ML.
  std::vector<double> e;
  void prepare_ml() {
    const int p = xwx.rows;
    tt::Matrix u = s;
    std::vector<double> lam;
    eigen(u, lam);  // ascending: k zeros, then the r positive eigenvalues
    tt::Matrix l(p, r);
    for (int j = 1; j <= r; ++j)
      for (int i = 1; i <= p; ++i) l(i, j) = u(i, k + j) / std::sqrt(lam[k + j - 1]);
    tt::Matrix g = tt::multiply(tt::transpose(l), tt::multiply(xwx, l));
    eigen(g, e);
  }
  double like(double lognl, Criterion c) const {
    const double rho = std::pow(10.0, lognl);
    const int p = xwx.rows;
    tt::Matrix a(p, p);
    for (int j = 1; j <= p; ++j)
      for (int i = 1; i <= p; ++i) a(i, j) = xwx(i, j) + rho * s(i, j);
    const std::vector<double> beta = tt::lapack_solve(a, xwy);
    // Q = y'Wy - 2 beta'X'Wy + beta'(X'WX + rho S) beta = y'Wy - beta'X'Wy.
    double q = ywy;
    for (int i = 0; i < p; ++i) q -= beta[i] * xwy[i];
    if (c == Criterion::ml) {
      double logdet = 0.0;
      for (double ej : e) logdet += std::log(1.0 + ej / rho);
      return (n * std::log(q / n) + logdet) / 2.0;
    }
    std::vector<double> ev;
    eigen(a, ev);
    double logdet = 0.0;
    for (double e : ev) logdet += std::log(e);
    const double dof = c == Criterion::reml ? n - k : n;
    return (dof * std::log(q / dof) + logdet - r * std::log(rho)) / 2.0;
  }
};

struct SemiNormLikeCase {
  std::string name;
  Criterion criterion;
  bool weighted;
  bool minimal;
  int n;  // observations; 8 makes the design wide (more penalized coefficients than residual rows)
};

class SemiNormLikelihood : public ::testing::TestWithParam<SemiNormLikeCase> {};

// A design of 12 hat functions in t with a second-difference penalty (null
// space: the 2 linear sequences of coefficients).  The criterion values
// against the dense formula differ by a constant in rho; the minimum lies
// where the dense formula's does, and EDF is the trace.
TEST_P(SemiNormLikelihood, MinimumOfTheDenseFormula) {
  const SemiNormLikeCase& c = GetParam();
  const int n = c.n, p = 12, k = 2;
  tt::Rng rng(303);
  Matrix x(n, p);
  std::vector<double> y(n), w(n, 1.0);
  for (int i = 0; i < n; ++i) {
    const double t = rng.uniform(0.0, 1.0);
    // Hat functions on p equally spaced centres.
    for (int j = 0; j < p; ++j) x(i, j) = std::max(0.0, 1.0 - std::fabs(t * (p - 1) - j));
    y[i] = std::sin(5.0 * t) + 0.3 * rng.normal();
    if (c.weighted) w[i] = std::exp(rng.uniform(-1.0, 1.0));
  }
  Matrix sm(p, p);
  for (int l = 0; l + 2 < p; ++l) {
    const double dv[3] = {1.0, -2.0, 1.0};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) sm(l + a, l + b) += dv[a] * dv[b];
  }
  tessvar::SemiNormOptions o;
  o.criterion = c.criterion;
  o.minimal_path = c.minimal;
  if (c.weighted) o.weights = w;
  const tessvar::SemiNormFit fit = tessvar::fit_seminorm(x, y, sm, k, o);
  ASSERT_EQ(fit.warning.code, 0) << fit.warning.sentence;
  EXPECT_EQ(fit.criterion, c.criterion);
  ASSERT_GE(fit.grid.size(), 3u);

  DenseSemiNorm dense;
  dense.n = n;
  dense.k = k;
  dense.r = p - k;
  dense.xwx = tt::Matrix(p, p);
  dense.s = tt::Matrix(p, p);
  dense.xwy.assign(p, 0.0);
  for (int i = 0; i < n; ++i) {
    dense.ywy += w[i] * y[i] * y[i];
    for (int a = 0; a < p; ++a) {
      dense.xwy[a] += w[i] * x(i, a) * y[i];
      for (int b = 0; b < p; ++b) dense.xwx(a + 1, b + 1) += w[i] * x(i, a) * x(i, b);
    }
  }
  for (int a = 0; a < p; ++a)
    for (int b = 0; b < p; ++b) dense.s(a + 1, b + 1) = sm(a, b);
  dense.prepare_ml();

  // One constant between the two on every grid row and at lambda-hat.
  const double offset = fit.gcv - dense.like(fit.log10_nlambda, c.criterion);
  for (const tessvar::GridRow& g : fit.grid)
    EXPECT_NEAR(g.gcv - dense.like(g.log10_nlambda, c.criterion), offset, 1e-8 * (1.0 + std::fabs(g.gcv)))
        << g.log10_nlambda;
  const double lo = fit.search_interval[0], hi = fit.search_interval[1];
  const int npts = 20001;
  double best = INFINITY, lbest = lo;
  for (int i = 0; i < npts; ++i) {
    const double l = lo + (hi - lo) * i / (npts - 1);
    const double v = dense.like(l, c.criterion);
    if (v < best) {
      best = v;
      lbest = l;
    }
  }
  EXPECT_LE(fit.gcv - offset, best + 1e-10 * (1.0 + std::fabs(best)));
  EXPECT_NEAR(fit.log10_nlambda, lbest, 2.0 * (hi - lo) / (npts - 1) + 1e-4);
  // EDF = tr((X'WX + rho S)^-1 X'WX) = sum of the weighted hat diagonal.
  double trace = 0.0;
  for (double h : fit.hat) trace += h;
  EXPECT_NEAR(fit.edf, trace, 1e-9 * fit.edf);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SemiNormLikelihood,
    ::testing::Values(SemiNormLikeCase{"reml", Criterion::reml, false, false, 60},
                      SemiNormLikeCase{"reml_weighted", Criterion::reml, true, false, 60},
                      SemiNormLikeCase{"reml_weighted_minimal", Criterion::reml, true, true, 60},
                      SemiNormLikeCase{"ml_weighted", Criterion::ml, true, false, 60},
                      SemiNormLikeCase{"ml_minimal", Criterion::ml, false, true, 60},
                      SemiNormLikeCase{"ml_wide", Criterion::ml, true, false, 8}),
    tt::CaseName());

}  // namespace

namespace {

struct PathCase {
  std::string name;
  Criterion criterion;
  bool weighted;
  bool covariate;
};

class LikelihoodPaths : public ::testing::TestWithParam<PathCase> {};

// One model through the three drivers that reach it: the thin plate fit,
// the partial fit (the semi-norm stage) and the low-rank fit with every
// distinct point a knot (the compressed semi-norm stage).  Their criteria
// are the same function of lambda, ML's centring of the random part
// included, so the three choose the same lambda.  Every point is observed
// twice, so that the knots are fewer than the observations.  With a
// covariate the partial and low-rank fits take it as a further column
// beside the smooth, whose kernel coefficients are orthogonal to the
// polynomials only, while the thin plate fit puts it into the null space
// that they are orthogonal to: the same fit and REML, but a different
// random part, so a different ML.
TEST_P(LikelihoodPaths, ThinPlatePartialAndLowRankAgree) {
  const PathCase& c = GetParam();
  const int u = 30, n = 2 * u;
  tt::Rng rng(919);
  Matrix x(n, 2), h(n, c.covariate ? 1 : 0), knots(u, 2);
  std::vector<double> y(n), w(n, 1.0);
  for (int g = 0; g < u; ++g) {
    knots(g, 0) = rng.uniform(0.0, 1.0);
    knots(g, 1) = rng.uniform(0.0, 1.0);
    const double hg = rng.uniform(-1.0, 1.0);
    for (int i : {g, g + u}) {
      x(i, 0) = knots(g, 0);
      x(i, 1) = knots(g, 1);
      if (c.covariate) h(i, 0) = hg;
      y[i] = std::sin(3.0 * x(i, 0)) * x(i, 1) + 0.5 * hg + 0.2 * rng.normal();
      if (c.weighted) w[i] = std::exp(rng.uniform(-1.0, 1.0));
    }
  }
  tessvar::TpsOptions to;
  to.criterion = c.criterion;
  if (c.weighted) to.weights = w;
  const tessvar::TpsFit full = tessvar::fit_tps(x, y, h, to);
  tessvar::PartialOptions po;
  po.criterion = c.criterion;
  if (c.weighted) po.weights = w;
  const tessvar::TpsFit partial = tessvar::fit_partial_tps(x, y, Matrix(), h, po);
  tessvar::LowRankOptions lo;
  lo.criterion = c.criterion;
  lo.knots = knots;
  if (c.weighted) lo.weights = w;
  const tessvar::LowRankFit low = tessvar::fit_tps_lowrank(x, y, h, lo);
  ASSERT_EQ(full.warning.code, 0) << full.warning.sentence;
  ASSERT_EQ(partial.warning.code, 0) << partial.warning.sentence;
  ASSERT_EQ(low.warning.code, 0) << low.warning.sentence;
  EXPECT_NEAR(low.log10_nlambda, partial.log10_nlambda, 1e-6);
  EXPECT_NEAR(low.edf, partial.edf, 1e-7 * partial.edf);
  EXPECT_NEAR(low.gcv, partial.gcv, 1e-8 * (1.0 + std::fabs(partial.gcv)));
  if (c.covariate && c.criterion == Criterion::ml) {
    EXPECT_GT(std::fabs(full.gcv - partial.gcv), 1e-3);
    return;
  }
  EXPECT_NEAR(partial.log10_nlambda, full.log10_nlambda, 1e-6);
  EXPECT_NEAR(partial.edf, full.edf, 1e-7 * full.edf);
  EXPECT_NEAR(partial.gcv, full.gcv, 1e-8 * (1.0 + std::fabs(full.gcv)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LikelihoodPaths,
    ::testing::Values(PathCase{"reml", Criterion::reml, false, false}, PathCase{"ml", Criterion::ml, false, false},
                      PathCase{"ml_weighted", Criterion::ml, true, false},
                      PathCase{"reml_weighted_covariate", Criterion::reml, true, true},
                      PathCase{"ml_covariate", Criterion::ml, false, true},
                      PathCase{"ml_weighted_covariate", Criterion::ml, true, true}),
    tt::CaseName());

}  // namespace

namespace {

// ML's coupling lies in the work the query answers: at exactly the minimal
// lengths (inside guard zones) the ML fit runs, one entry fewer is refused
// with the length code; in the plane with order 2 the coupling (k q + 2k^2)
// exceeds what GCV needs, so the lengths differ.
TEST(CriterionMl, RunsInExactlyTheQueriedMinimalWork) {
  const int32_t n = 30, d = 2, m = 2, ncov = 0, ldcov = 1, ngrid = 5, ldgtab = 5, job = 0;
  tt::Rng rng(5);
  std::vector<double> pts0(2 * n), resp0(n);
  for (int i = 0; i < n; ++i) {
    pts0[i] = rng.uniform(0.0, 1.0);
    pts0[n + i] = rng.uniform(0.0, 1.0);
    resp0[i] = pts0[i] * pts0[n + i] + 0.1 * rng.normal();
  }
  const std::vector<double> wt{0.0};
  auto run = [&](int32_t crit, int32_t lwork, int32_t liwork, int32_t& info) {
    std::vector<double> pts = pts0, resp = resp0, hatd(n), lnlim(2), dres(5), coefs(n + 3), sv(n), gtab(10),
                        xtab(9), cov(1);
    std::vector<int32_t> ires(4);
    tt::Guarded<double> work(lwork);
    tt::Guarded<int32_t> iwork(liwork);
    dtpssx_(pts.data(), &n, &n, &d, &m, cov.data(), &ldcov, &ncov, resp.data(), &ngrid, hatd.data(), lnlim.data(),
            dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab.data(), work.data(), &lwork,
            iwork.data(), &liwork, &job, wt.data(), &crit, &info);
    EXPECT_TRUE(work.intact());
    EXPECT_TRUE(iwork.intact());
  };
  auto query = [&](int32_t crit, int32_t& lw, int32_t& liw) {
    std::vector<double> pts = pts0, resp = resp0, hatd(n), lnlim(2), dres(5), coefs(n + 3), sv(n), gtab(10),
                        xtab(9), cov(1), work(1);
    std::vector<int32_t> ires(4), iwork(1);
    int32_t q = TESSVAR_WORKSPACE_QUERY_MINIMAL, iq = TESSVAR_WORKSPACE_QUERY_MINIMAL, info = 0;
    dtpssx_(pts.data(), &n, &n, &d, &m, cov.data(), &ldcov, &ncov, resp.data(), &ngrid, hatd.data(), lnlim.data(),
            dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab.data(), work.data(), &q,
            iwork.data(), &iq, &job, wt.data(), &crit, &info);
    ASSERT_EQ(info, 0);
    lw = static_cast<int32_t>(work[0]);
    liw = iwork[0];
  };
  int32_t lw_gcv = 0, liw_gcv = 0, lw = 0, liw = 0, info = 0;
  query(0, lw_gcv, liw_gcv);
  query(2, lw, liw);
  EXPECT_GT(lw, lw_gcv);
  run(2, lw, liw, info);
  EXPECT_LE(info, 0);
  run(2, lw - 1, liw, info);
  EXPECT_EQ(info, 3);
}

}  // namespace
