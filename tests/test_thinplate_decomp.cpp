// Thin plate decomposition (dsgdc1): B = U diag(sv^2) U' by pivoted Cholesky
// and the singular value decomposition of the transposed factor.
//
// Error model: backward stable factorizations, so ||U S^2 U' - B|| and
// ||U'U - I|| are bounded by c p eps ||B|| and c p eps; the ratios below are
// checked against one threshold, 30.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_support.h"
#include "work_sizes.h"

namespace {

// ---------------------------------------------------------------------------
// dsgdc1

struct Decomp {
  int info = -99, p = 0;
  std::vector<double> sv;
  tt::Matrix u;
};

// Runs dsgdc1 on the symmetric b, placed at an interior element (2, 2) of a
// larger array whose first row and column must stay untouched.
Decomp run_dsgdc1(const tt::Matrix& b, int lwork_delta = 0) {
  const int p = b.rows, ld = p + 3;
  tt::Matrix a(p + 1, p + 1, ld, 9.5);
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= p; ++i) a(i + 1, j + 1) = (i <= j) ? b(i, j) : std::nan("");
  Decomp r;
  r.p = p;
  const int lwork = static_cast<int>(tt::dsgdc1_lwork(p)) + lwork_delta;
  tt::Guarded<double> work(lwork);
  tt::Guarded<double> sv(p, -1.0);
  tt::Guarded<int> jpvt(p);
  dsgdc1_(&a(2, 2), &ld, &r.p, sv.data(), jpvt.data(), work.data(), &lwork, &r.info);
  EXPECT_TRUE(work.intact() && sv.intact() && jpvt.intact());
  for (int i = 1; i <= p + 1; ++i) {
    EXPECT_EQ(a(i, 1), 9.5);
    EXPECT_EQ(a(1, i), 9.5);
  }
  r.sv.assign(sv.data(), sv.data() + p);
  r.u = tt::block(a, 2, 2, p, p);
  return r;
}

// U diag(sv^2) U' reproduces B and U is orthogonal: ratios against 30.
void expect_eigen_decomposition(const tt::Matrix& b, const Decomp& r) {
  const int p = b.rows;
  tt::Matrix us = r.u;
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= p; ++i) us(i, j) *= r.sv[j - 1] * r.sv[j - 1];
  tt::Matrix rec = tt::multiply(us, tt::transpose(r.u));
  EXPECT_LT(tt::norm_fro(tt::subtract(rec, b)) / (p * tt::kEps * tt::norm_fro(b)),
            tt::kResidualRatio);
  tt::Matrix utu = tt::multiply(tt::transpose(r.u), r.u);
  EXPECT_LT(tt::norm_fro(tt::subtract(utu, tt::identity(p))) / (p * tt::kEps), tt::kResidualRatio);
  for (int i = 1; i < p; ++i) EXPECT_GE(r.sv[i - 1], r.sv[i]);
  for (int i = 0; i < p; ++i) EXPECT_GT(r.sv[i], 0.0);
}

TEST(ThinplateDecomp, Identity) {
  for (int p : {1, 2, 5}) {
    const tt::Matrix b = tt::identity(p);
    Decomp r = run_dsgdc1(b);
    ASSERT_EQ(r.info, 0);
    for (double s : r.sv) EXPECT_NEAR(s, 1.0, 4 * tt::kEps);
    expect_eigen_decomposition(b, r);
  }
}

TEST(ThinplateDecomp, DiagonalGivesSignedPermutation) {
  const std::vector<double> diag = {2.0, 9.0, 0.5, 4.0, 1.0};
  const int p = 5;
  tt::Matrix b(p, p);
  for (int i = 1; i <= p; ++i) b(i, i) = diag[i - 1];
  Decomp r = run_dsgdc1(b);
  ASSERT_EQ(r.info, 0);
  const std::vector<int> row_of = {2, 4, 1, 5, 3};  // decreasing entries
  for (int j = 1; j <= p; ++j) {
    EXPECT_NEAR(r.sv[j - 1], std::sqrt(diag[row_of[j - 1] - 1]), 4 * tt::kEps * 3.0);
    for (int i = 1; i <= p; ++i)
      EXPECT_NEAR(std::fabs(r.u(i, j)), i == row_of[j - 1] ? 1.0 : 0.0, 4 * tt::kEps);
  }
}

TEST(ThinplateDecomp, RandomPositiveDefiniteAgainstLapack) {
  tt::Rng rng(17);
  for (int p : {3, 10, 30}) {
    tt::Matrix g = rng.matrix(p, p);
    tt::Matrix b = tt::multiply(tt::transpose(g), g);
    for (int i = 1; i <= p; ++i) b(i, i) += 0.1;
    Decomp r = run_dsgdc1(b);
    ASSERT_EQ(r.info, 0);
    expect_eigen_decomposition(b, r);
    // Eigenvalues by LAPACK's dsyev: |s_i^2 - lambda_i| <= c p eps ||B||.
    tt::Matrix bb = b;
    std::vector<double> ev(p);
    int n = p, lda = p, info = 0;
    auto decompose = [&](double* w, int* lwork) {
      dsyev_("N", "U", &n, bb.data(), &lda, ev.data(), w, lwork, &info, 1, 1);
    };
    int lw = tt::lapack_lwork(decompose);
    std::vector<double> wk(lw);
    decompose(wk.data(), &lw);
    ASSERT_EQ(info, 0);
    for (int i = 0; i < p; ++i)
      EXPECT_LT(std::fabs(r.sv[i] * r.sv[i] - ev[p - 1 - i]) / (p * tt::kEps * tt::norm_fro(b)),
                tt::kResidualRatio);
  }
}

TEST(ThinplateDecomp, ZeroAndSemidefiniteAreRejected) {
  Decomp z = run_dsgdc1(tt::Matrix(4, 4));
  EXPECT_EQ(z.info, 2);
  for (double s : z.sv) EXPECT_EQ(s, 0.0);
  // Rank 2 of order 3.
  tt::Matrix g(2, 3);
  g(1, 1) = 1; g(1, 2) = 2; g(1, 3) = 3; g(2, 1) = -1; g(2, 2) = 0.5; g(2, 3) = 2;
  Decomp s = run_dsgdc1(tt::multiply(tt::transpose(g), g));
  EXPECT_EQ(s.info, 2);
  EXPECT_EQ(s.p, 3);
}

// The rank rule compares the squared pivot ratio (R(j, j)/R(1, 1))^2 with
// eps: a positive definite diag(1, delta) passes for delta = 1e-15 > eps
// and is rejected for delta = 1e-17 < eps, although its pivot ratio
// sqrt(delta) is far above eps.
TEST(ThinplateDecomp, RankRuleOnSquaredPivots) {
  tt::Matrix b = tt::identity(2);
  b(2, 2) = 1e-15;
  Decomp pass = run_dsgdc1(b);
  EXPECT_EQ(pass.info, 0);
  EXPECT_NEAR(pass.sv[1], std::sqrt(1e-15), 4 * tt::kEps * std::sqrt(1e-15));
  b(2, 2) = 1e-17;
  EXPECT_EQ(run_dsgdc1(b).info, 2);
}

TEST(ThinplateDecomp, OrderOne) {
  tt::Matrix b(1, 1);
  b(1, 1) = 6.25;
  Decomp r = run_dsgdc1(b);
  ASSERT_EQ(r.info, 0);
  EXPECT_EQ(r.sv[0], 2.5);
  EXPECT_EQ(std::fabs(r.u(1, 1)), 1.0);
  for (double v : {0.0, -1.0}) {
    b(1, 1) = v;
    EXPECT_EQ(run_dsgdc1(b).info, 2);
  }
}

TEST(ThinplateDecomp, ShortWorkChangesNothing) {
  const tt::Matrix b = tt::identity(3);
  Decomp r = run_dsgdc1(b, -1);
  EXPECT_EQ(r.info, 1);
  for (double s : r.sv) EXPECT_EQ(s, -1.0);
  for (int i = 1; i <= 3; ++i)
    for (int j = i; j <= 3; ++j) EXPECT_EQ(r.u(i, j), b(i, j));
}

TEST(ThinplateDecomp, EmptyOrder) {
  int p = 0, info = -1, lwork = 0;
  dsgdc1_(nullptr, &lwork, &p, nullptr, nullptr, nullptr, &lwork, &info);
  EXPECT_EQ(info, 0);
  p = -2;
  dsgdc1_(nullptr, &lwork, &p, nullptr, nullptr, nullptr, &lwork, &info);
  EXPECT_EQ(info, 0);
}

}  // namespace
