// Triangular solve (dtrsl) and condition estimate (dtrco).
//
// Error model: substitution is backward stable, (T + dT) x = b with
// |dT| <= n*eps*|T|, so ||T x - b|| <= n*eps*||T||*||x|| up to a small
// constant; the ratio below is checked against kRatio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "test_support.h"

namespace {

constexpr double kRatio = 30.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Random triangular matrix with a dominant diagonal; the other triangle (and
// the padding rows) hold NaN, so any read of them shows in the result.
tt::Matrix make_triangle(int n, int ld, bool upper, uint64_t seed) {
  tt::Rng rng(seed);
  tt::Matrix t(n, n, ld, kNaN);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      if ((upper && i < j) || (!upper && i > j)) t(i, j) = rng.uniform();
      if (i == j) t(i, j) = (rng.uniform() < 0 ? -1.0 : 1.0) * (1.0 + rng.uniform(0.0, 1.0));
    }
  return t;
}

// The stored triangle as a dense matrix (zeros elsewhere).
tt::Matrix dense(const tt::Matrix& t, bool upper) {
  tt::Matrix d(t.rows, t.cols);
  for (int j = 1; j <= t.cols; ++j)
    for (int i = 1; i <= t.rows; ++i)
      if ((upper && i <= j) || (!upper && i >= j)) d(i, j) = t(i, j);
  return d;
}

struct SolveCase {
  int n, ldpad;
};

class TriangularSolve : public ::testing::TestWithParam<SolveCase> {};

TEST_P(TriangularSolve, AllFourVariants) {
  const int n = GetParam().n, ld = n + GetParam().ldpad;
  for (int job : {0, 1, 10, 11, 2, 37}) {
    const bool upper = job % 10 != 0, trans = (job % 100) / 10 != 0;
    tt::Matrix t = make_triangle(n, ld, upper, 100 + n + job);
    tt::Matrix a = dense(t, upper);
    if (trans) a = tt::transpose(a);
    tt::Rng rng(7 + job);
    std::vector<double> b = rng.vector(n), x = b;
    int info = -1, nn = n, ldt = ld;
    dtrsl_(t.data(), &ldt, &nn, x.data(), &job, &info);
    EXPECT_EQ(info, 0);
    tt::Matrix xm(n, 1);
    for (int i = 1; i <= n; ++i) xm(i, 1) = x[i - 1];
    tt::Matrix r = tt::multiply(a, xm);
    double rn = 0.0;
    for (int i = 1; i <= n; ++i) rn = std::max(rn, std::fabs(r(i, 1) - b[i - 1]));
    double xn = 0.0;
    for (double v : x) xn = std::max(xn, std::fabs(v));
    const double ratio = rn / (n * tt::kEps * tt::norm_one(a) * xn);
    EXPECT_LT(ratio, kRatio) << "job " << job;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TriangularSolve,
                         ::testing::Values(SolveCase{1, 0}, SolveCase{2, 1}, SolveCase{3, 0},
                                           SolveCase{5, 2}, SolveCase{10, 0}, SolveCase{50, 3},
                                           SolveCase{120, 0}));

TEST(Triangular, ZeroDiagonalReportsFirstAndLeavesB) {
  const int n = 6;
  for (int job : {0, 1, 10, 11}) {
    tt::Matrix t = make_triangle(n, n, job % 10 != 0, 3);
    t(2, 2) = 0.0;
    t(5, 5) = 0.0;
    std::vector<double> b = {1, 2, 3, 4, 5, 6}, b0 = b;
    int info = -1, nn = n, ld = n;
    dtrsl_(t.data(), &ld, &nn, b.data(), &job, &info);
    EXPECT_EQ(info, 2) << job;
    EXPECT_EQ(b, b0) << job;
  }
}

TEST(Triangular, OneByOne) {
  int n = 1, ld = 1, job = 1, info = -1;
  double t = 4.0, b = 3.0, rcond = -1, z = 0;
  dtrsl_(&t, &ld, &n, &b, &job, &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(b, 0.75);
  dtrco_(&t, &ld, &n, &rcond, &z, &job);
  EXPECT_EQ(rcond, 1.0);
  t = 0.0;
  dtrco_(&t, &ld, &n, &rcond, &z, &job);
  EXPECT_EQ(rcond, 0.0);
}

TEST(Triangular, ConditionOfDiagonalMatrices) {
  // Identity: rcond = 1.  diag(1, delta): the estimator returns
  // delta(1+delta)/(1+delta^2) in either triangle, for any nonzero job
  // meaning upper; the zero matrix gives 0.
  for (int job : {0, 1, 11}) {
    tt::Matrix id = tt::identity(4);
    int n = 4, ld = 4;
    double rcond = -1;
    tt::Guarded<double> z(n);
    dtrco_(id.data(), &ld, &n, &rcond, z.data(), &job);
    EXPECT_NEAR(rcond, 1.0, 4 * tt::kEps);
    EXPECT_TRUE(z.intact());
    for (double delta : {0.5, 1e-3, 1e-12}) {
      tt::Matrix d(2, 2, 3, kNaN);
      d(1, 1) = 1.0;
      d(2, 2) = delta;
      if (job == 0) d(2, 1) = 0.0; else d(1, 2) = 0.0;
      int two = 2, ld3 = 3;
      tt::Guarded<double> z2(2);
      dtrco_(d.data(), &ld3, &two, &rcond, z2.data(), &job);
      const double expect = delta * (1 + delta) / (1 + delta * delta);
      EXPECT_NEAR(rcond / expect, 1.0, 8 * tt::kEps) << job << " " << delta;
      EXPECT_NEAR(std::fabs(z2(1)) + std::fabs(z2(2)), 1.0, 4 * tt::kEps);
      EXPECT_TRUE(z2.intact());
    }
    tt::Matrix zero(3, 3);
    int three = 3;
    std::vector<double> z3(3);
    dtrco_(zero.data(), &three, &three, &rcond, z3.data(), &job);
    EXPECT_EQ(rcond, 0.0);
  }
}

// Against the exact reciprocal condition number from an explicit inverse
// (LAPACK dgetrf/dgetri).  The estimate of ||T^-1|| is a lower bound (the
// growth of one solve), so rcond >= exact up to rounding; on these matrices
// the estimator is within a factor 10 of the exact value.
TEST(Triangular, ConditionAgainstExplicitInverse) {
  for (int n : {3, 8, 25, 60})
    for (int job : {0, 1}) {
      const bool upper = job != 0;
      tt::Matrix t = make_triangle(n, n + 1, upper, 900 + n);
      // Make some of them ill conditioned.
      if (n >= 8) t(n / 2, n / 2) *= 1e-6;
      tt::Matrix a = dense(t, upper);
      tt::Matrix inv = a;
      std::vector<int> ipiv(n);
      int info = 0, lwork = 64 * n, nn = n, ld = t.ld;
      std::vector<double> w(lwork);
      dgetrf_(&nn, &nn, inv.data(), &nn, ipiv.data(), &info);
      ASSERT_EQ(info, 0);
      dgetri_(&nn, inv.data(), &nn, ipiv.data(), w.data(), &lwork, &info);
      ASSERT_EQ(info, 0);
      const double exact = 1.0 / (tt::norm_one(a) * tt::norm_one(inv));
      double rcond = -1;
      tt::Guarded<double> z(n);
      dtrco_(t.data(), &ld, &nn, &rcond, z.data(), &job);
      EXPECT_TRUE(z.intact());
      EXPECT_GE(rcond, exact * (1 - 1e-8)) << n << " " << job;
      EXPECT_LE(rcond, 10 * exact) << n << " " << job;
      double z1 = 0;
      for (int i = 1; i <= n; ++i) z1 += std::fabs(z(i));
      EXPECT_NEAR(z1, 1.0, n * tt::kEps);
      // LAPACK's own estimator agrees to the same factor.
      double lr = 0;
      std::vector<double> lw(3 * n);
      std::vector<int> liw(n);
      dtrcon_("1", upper ? "U" : "L", "N", &nn, t.data(), &ld, &lr, lw.data(), liw.data(), &info,
              1, 1, 1);
      EXPECT_LE(rcond, 10 * lr);
      EXPECT_GE(10 * rcond, lr);
    }
}

TEST(Triangular, EmptyMatrixTouchesNothing) {
  int n = 0, ld = 1, job = 11, info = -1;
  double t = 0.0, rcond = -3.0;
  tt::Guarded<double> b(0), z(0);
  dtrsl_(&t, &ld, &n, b.data(), &job, &info);
  EXPECT_EQ(info, 0);
  dtrco_(&t, &ld, &n, &rcond, z.data(), &job);
  EXPECT_EQ(rcond, -3.0);
  EXPECT_TRUE(b.intact() && z.intact());
}

}  // namespace
