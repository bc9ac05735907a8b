// Thin plate setup (dsetup, dftkf).
//
// Error model: every entry of Q'KQ is a sum of O(u) products through 2k
// Householder reflections, so ||Q'KQ - computed|| <= c u eps ||K|| with a
// modest c; the ratios below divide by u eps ||.|| and are checked against
// one threshold, 30.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model_forms.h"
#include "test_support.h"

namespace {

// Monomials of total degree below m (graded, lexicographic), then covariates.
tt::Matrix null_space(const tt::Matrix& x, int m, const tt::Matrix& cov) {
  const int u = x.rows, d = x.cols;
  std::vector<double> xi(d);
  tt::Matrix t;
  for (int i = 1; i <= u; ++i) {
    for (int l = 1; l <= d; ++l) xi[l - 1] = x(i, l);
    const std::vector<double> row = tt::monomial_row(m, d, xi.data());
    const int nm = static_cast<int>(row.size());
    if (i == 1) t = tt::Matrix(u, nm + cov.cols);
    for (int c = 1; c <= nm; ++c) t(i, c) = row[c - 1];
    for (int c = 1; c <= cov.cols; ++c) t(i, nm + c) = cov(i, c);
  }
  return t;
}

tt::Matrix kernel_matrix(const tt::Matrix& x, int m) {
  const int u = x.rows, d = x.cols;
  tt::Matrix k(u, u);
  for (int i = 1; i <= u; ++i)
    for (int j = 1; j <= u; ++j) {
      double t = 0.0;
      for (int l = 1; l <= d; ++l) t += (x(i, l) - x(j, l)) * (x(i, l) - x(j, l));
      k(i, j) = tt::closed_form_kernel(m, d, std::sqrt(t));
    }
  return k;
}

struct SetupCase {
  int d, m, u, ncov;
  bool weighted;
};

class ThinplateSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(ThinplateSetup, QtKQAgainstExplicitQ) {
  const SetupCase c = GetParam();
  tt::Rng rng(100 + c.u * 7 + c.d);
  tt::Matrix x = rng.matrix(c.u, c.d);
  tt::Matrix cov = rng.matrix(c.u, c.ncov);
  std::vector<double> w(c.u, 0.0);
  if (c.weighted)
    for (int i = 0; i < c.u; ++i) w[i] = std::sqrt(1.0 + i % 3);

  const int ldx = c.u, ldc = c.u, ldt = c.u + 2, ldk = c.u + 1;
  const int m = c.m, d = c.d, ncov = c.ncov, u = c.u;
  const int kexp = static_cast<int>(null_space(x, m, cov).cols);
  tt::Matrix tq(u, kexp, ldt, std::nan("")), kq(u, u, ldk, std::nan(""));
  std::vector<double> qraux(kexp, std::nan(""));
  tt::Guarded<double> work(u);
  tt::Guarded<int> iwork(d);
  int k = -1, info = -1;
  dsetup_(x.data(), &ldx, cov.data(), &ldc, &d, &m, &ncov, &u, w.data(), tq.data(), &ldt, &k,
          qraux.data(), kq.data(), &ldk, work.data(), iwork.data(), &info);
  ASSERT_EQ(info, 0);
  ASSERT_EQ(k, kexp);
  EXPECT_TRUE(work.intact() && iwork.intact());
  // Padding rows of the leading dimensions are not written.
  for (int j = 1; j <= k; ++j) EXPECT_TRUE(std::isnan(tq(u + 1, j)) && std::isnan(tq(u + 2, j)));
  for (int j = 1; j <= u; ++j) EXPECT_TRUE(std::isnan(kq(u + 1, j)));

  // The weighted matrices W T and W K W, formed directly.
  tt::Matrix t = null_space(x, m, cov), kk = kernel_matrix(x, m);
  if (c.weighted)
    for (int i = 1; i <= u; ++i) {
      for (int j = 1; j <= k; ++j) t(i, j) *= w[i - 1];
      for (int j = 1; j <= u; ++j) kk(i, j) *= w[i - 1] * w[j - 1];
    }

  tt::Matrix tq_copy = tq;
  tt::Matrix q = tt::explicit_q(tq_copy, tq_copy.rows, k, qraux);
  tt::Matrix qtq = tt::multiply(tt::transpose(q), q);
  EXPECT_LT(tt::norm_fro(tt::subtract(qtq, tt::identity(u))) / (u * tt::kEps), tt::kResidualRatio);

  // T = Q1 R.
  tt::Matrix r(u, k);
  for (int j = 1; j <= k; ++j)
    for (int i = 1; i <= std::min(j, u); ++i) r(i, j) = tq(i, j);
  tt::Matrix qr = tt::multiply(q, r);
  EXPECT_LT(tt::norm_fro(tt::subtract(qr, t)) / (u * tt::kEps * tt::norm_fro(t)),
            tt::kResidualRatio);

  // kq = Q'KQ, all four blocks.
  tt::Matrix qkq = tt::multiply(tt::transpose(q), tt::multiply(kk, q));
  tt::Matrix got = tt::block(kq, 1, 1, u, u);
  if (tt::norm_fro(kk) == 0.0) {  // a single point: K = 0 exactly
    EXPECT_EQ(tt::norm_fro(got), 0.0);
    return;
  }
  EXPECT_LT(tt::norm_fro(tt::subtract(got, qkq)) / (u * tt::kEps * tt::norm_fro(kk)),
            tt::kResidualRatio);
  // Symmetric up to rounding.
  EXPECT_LT(tt::norm_fro(tt::subtract(got, tt::transpose(got))) / (u * tt::kEps * tt::norm_fro(kk)),
            tt::kResidualRatio);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThinplateSetup,
                         ::testing::Values(SetupCase{1, 2, 5, 0, false}, SetupCase{1, 3, 9, 0, true},
                                           SetupCase{2, 2, 12, 1, false},
                                           SetupCase{2, 2, 12, 1, true},
                                           SetupCase{2, 3, 10, 0, true},
                                           SetupCase{3, 2, 8, 2, false},
                                           SetupCase{2, 2, 3, 0, false},  // u = k
                                           SetupCase{2, 2, 1, 0, false}));  // u < k

// Weights all 1 give the same bits as no weighting (rwt(1) = 0).
TEST(ThinplateSetupWeights, UnitWeightsEqualNoWeights) {
  tt::Rng rng(5);
  const int u = 9, d = 2, m = 2, ncov = 0, ld = u;
  tt::Matrix x = rng.matrix(u, d), cov(1, 1);
  int k = 0, info = 0, ldc = 1;
  std::vector<double> results[2];
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<double> w(u, pass == 0 ? 0.0 : 1.0);
    if (pass == 0) w[1] = 123.0;  // only rwt(1) is read
    tt::Matrix tq(u, 3), kq(u, u);
    std::vector<double> qraux(3), work(u);
    std::vector<int> iwork(d);
    dsetup_(x.data(), &ld, cov.data(), &ldc, &d, &m, &ncov, &u, w.data(), tq.data(), &ld, &k,
            qraux.data(), kq.data(), &ld, work.data(), iwork.data(), &info);
    ASSERT_EQ(info, 0);
    results[pass] = tq.a;
    results[pass].insert(results[pass].end(), kq.a.begin(), kq.a.end());
    results[pass].insert(results[pass].end(), qraux.begin(), qraux.end());
  }
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
