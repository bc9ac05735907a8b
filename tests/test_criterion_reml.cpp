// REML and ML as the criterion of a thin plate fit: the minimum the search
// finds against the likelihood formula evaluated here on a fine grid from
// a dense eigen-decomposition (LAPACK dsyev) of the projected, weighted
// kernel; GCV through the new entry point is the old fit bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model_forms.h"
#include "tessvar.h"
#include "tessvar.hpp"
#include "test_support.h"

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
// d_i of Q2'(W^1/2 K W^1/2)Q2, Q2 an orthonormal basis of the complement
// of W^1/2 T, and z = V'Q2'W^1/2 y.
struct Dense {
  std::vector<double> d, z;
  int n = 0, k = 0;
  double like(double lognl, Criterion c) const {
    const double rho = std::pow(10.0, lognl);
    double q = 0.0, logdet = 0.0;
    for (std::size_t i = 0; i < d.size(); ++i) {
      q += rho * z[i] * z[i] / (d[i] + rho);
      logdet += std::log(1.0 + d[i] / rho);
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
    [](const ::testing::TestParamInfo<LikeCase>& i) { return i.param.name; });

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
// and ML the same with n for n - k, up to a constant in rho, where
// Q = ||W^1/2 (y - X beta)||^2 + rho beta'S beta at the penalized beta, r
// the rank of S.  Here from dense normal equations: the penalized solve and
// log det from the eigenvalues of X'WX + rho S, no diagonal form.
struct DenseSemiNorm {
  tt::Matrix xwx, s;
  std::vector<double> xwy;
  double ywy = 0.0;
  int n = 0, k = 0, r = 0;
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
};

class SemiNormLikelihood : public ::testing::TestWithParam<SemiNormLikeCase> {};

// A design of 12 hat functions in t with a second-difference penalty (null
// space: the 2 linear sequences of coefficients).  The criterion values
// against the dense formula differ by a constant in rho; the minimum lies
// where the dense formula's does, and EDF is the trace.
TEST_P(SemiNormLikelihood, MinimumOfTheDenseFormula) {
  const SemiNormLikeCase& c = GetParam();
  const int n = 60, p = 12, k = 2;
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
    ::testing::Values(SemiNormLikeCase{"reml", Criterion::reml, false, false},
                      SemiNormLikeCase{"reml_weighted", Criterion::reml, true, false},
                      SemiNormLikeCase{"reml_weighted_minimal", Criterion::reml, true, true},
                      SemiNormLikeCase{"ml_weighted", Criterion::ml, true, false},
                      SemiNormLikeCase{"ml_minimal", Criterion::ml, false, true}),
    [](const ::testing::TestParamInfo<SemiNormLikeCase>& i) { return i.param.name; });

}  // namespace
