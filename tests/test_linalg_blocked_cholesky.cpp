// The blocked pivoted Cholesky factorization of the fast path's rank test,
// against LAPACK's dpstrf (same pivot rule: the largest diagonal entry of
// the trailing matrix, the first on a tie; a stop at the first pivot that is
// not positive).
//
// Error model: P'AP + E = L L' with ||E|| <= c*p*eps*||A||; the ratio
// ||P'AP - L L'|| / (p*eps*||A||) is checked against kResidualRatio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "linalg/pivoted_cholesky.cpp"
#include "test_support.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A = B'B + shift I from a random r by p matrix B, both triangles.
tt::Matrix make_psd(int p, int r, double shift, uint64_t seed) {
  tt::Rng rng(seed);
  tt::Matrix b = rng.matrix(r, p);
  tt::Matrix a = tt::multiply(tt::transpose(b), b);
  for (int i = 1; i <= p; ++i) a(i, i) += shift;
  return a;
}

struct Factor {
  tt::Matrix l;  // lower triangle of the array on return, upper NaN on entry
  std::vector<int> piv;
  int steps = -1;
  bool work_intact = false, upper_intact = true;
};

Factor factor(const tt::Matrix& a) {
  const int p = a.rows;
  Factor f;
  f.l = tt::Matrix(p, p, p, kNaN);
  for (int j = 1; j <= p; ++j)
    for (int i = j; i <= p; ++i) f.l(i, j) = a(i, j);
  tt::Guarded<double> work(p + std::min(p, 64));
  tt::Guarded<int> piv(p);
  f.steps = tessvar_impl::pivoted_cholesky_lower(tessvar_impl::Mat(f.l.data(), p), p,
                                                 tessvar_impl::IVec(piv.data()),
                                                 tessvar_impl::Vec(work.data()));
  f.work_intact = work.intact() && piv.intact();
  for (int j = 2; j <= p; ++j)
    for (int i = 1; i < j; ++i) f.upper_intact = f.upper_intact && std::isnan(f.l(i, j));
  for (int i = 1; i <= p; ++i) f.piv.push_back(piv(i));
  return f;
}

// ||P'AP - L L'|| / (p eps ||A||) over the first `steps` columns of L and
// the rows and columns they determine (the leading steps by steps block and
// the columns below it).
double reconstruction_ratio(const tt::Matrix& a, const Factor& f) {
  const int p = a.rows, k = f.steps;
  double err = 0.0;
  for (int j = 1; j <= k; ++j)
    for (int i = j; i <= p; ++i) {
      double s = 0.0;
      for (int l = 1; l <= j; ++l) s += f.l(i, l) * f.l(j, l);
      err = std::max(err, std::fabs(a(f.piv[i - 1], f.piv[j - 1]) - s));
    }
  return err / (p * tt::kEps * tt::norm_one(a));
}

std::vector<int> lapack_pivots(const tt::Matrix& a, int& rank) {
  tt::Matrix l = a;
  int p = a.rows, info = 0;
  std::vector<int> piv(p);
  std::vector<double> w(2 * p);
  double tol = 0.0;
  dpstrf_("L", &p, l.data(), &p, piv.data(), &rank, &tol, w.data(), &info, 1);
  return piv;
}

// Positive definite matrices across the panel boundaries: every column
// completed, the pivots of dpstrf, the factor reproducing P'AP.
TEST(BlockedCholesky, PositiveDefiniteAgainstLapack) {
  for (int p : {1, 2, 7, 63, 64, 65, 129, 200}) {
    const tt::Matrix a = make_psd(p, p + 5, 0.1, 900 + p);
    const Factor f = factor(a);
    EXPECT_EQ(f.steps, p) << p;
    EXPECT_TRUE(f.work_intact) << p;
    EXPECT_TRUE(f.upper_intact) << p;
    int rank = 0;
    EXPECT_EQ(f.piv, lapack_pivots(a, rank)) << p;
    EXPECT_EQ(rank, p);
    EXPECT_LT(reconstruction_ratio(a, f), tt::kResidualRatio) << p;
  }
}

// Semidefinite matrices of rank r: at least r columns, the leading r pivots
// of dpstrf, the pivots beyond r at rounding level, and the completed
// columns reproducing P'AP.
TEST(BlockedCholesky, SemidefiniteRank) {
  for (int p : {10, 70, 150})
    for (int r : {1, 5, p - 3}) {
      const tt::Matrix a = make_psd(p, r, 0.0, 1700 + p + r);
      const Factor f = factor(a);
      ASSERT_GE(f.steps, r) << p << " " << r;
      int rank = 0;
      const std::vector<int> piv = lapack_pivots(a, rank);
      for (int k = 0; k < r; ++k) EXPECT_EQ(f.piv[k], piv[k]) << p << " " << r << " " << k;
      for (int j = r + 1; j <= f.steps; ++j)
        EXPECT_LT(f.l(j, j) * f.l(j, j), 1e3 * p * tt::kEps * f.l(1, 1) * f.l(1, 1));
      EXPECT_LT(reconstruction_ratio(a, f), tt::kResidualRatio) << p << " " << r;
      EXPECT_TRUE(f.work_intact);
    }
}

// The first step without a positive pivot stops the factorization: a zero
// or negative trailing diagonal, a NaN, an exactly singular 3 by 3 matrix.
TEST(BlockedCholesky, StopsAtFirstNonPositivePivot) {
  struct Case {
    const char* name;
    std::vector<double> lower;  // column-major 3 by 3, both triangles given
    int steps;
  };
  const std::vector<Case> cases = {
      {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"negative diagonal", {-1, 0, 0, 0, -2, 0, 0, 0, -3}, 0},
      {"NaN first", {kNaN, 0, 0, 0, 1, 0, 0, 0, 1}, 0},
      {"NaN last", {1, 0, 0, 0, 2, 0, 0, 0, kNaN}, 0},
      // The NaN reaches the diagonal through the update of the first column.
      {"NaN off the diagonal", {4, 2, kNaN, 2, 3, 0, kNaN, 0, 1}, 1},
      // Pivots 4 then 1: the Schur complement [0 0; 0 0] of [4 2 2; 2 1 1;
      // 2 1 1] (rank 1) has no positive entry.
      {"rank one", {4, 2, 2, 2, 1, 1, 2, 1, 1}, 1},
      {"one negative", {2, 0, 0, 0, -1, 0, 0, 0, 3}, 2},
  };
  for (const Case& c : cases) {
    tt::Matrix a(3, 3);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) a(i, j) = c.lower[(i - 1) + 3 * (j - 1)];
    const Factor f = factor(a);
    EXPECT_EQ(f.steps, c.steps) << c.name;
    EXPECT_TRUE(f.work_intact) << c.name;
    EXPECT_TRUE(f.upper_intact) << c.name;
  }
}

}  // namespace
