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

#include "dense_jobs.h"
#include "test_support.h"
#include "case_name.h"

namespace {

constexpr double kRatio = tt::kResidualRatio;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The job codes of dtrsl and dtrco, short for the tables below.
constexpr int kLower = tt::job::kTrslLower, kUpper = tt::job::kTrslUpper,
              kLowerTrans = tt::job::kTrslLowerTrans, kUpperTrans = tt::job::kTrslUpperTrans;
constexpr int kCoLower = tt::job::kTrcoLower, kCoUpper = tt::job::kTrcoUpper;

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
  // 2 and 37 are inputs under test: any nonzero units digit means the upper
  // triangle, any nonzero tens digit the transpose.
  for (int job : {kLower, kUpper, kLowerTrans, kUpperTrans, 2, 37}) {
    const bool upper = tessvar_impl::job_on(job, 0), trans = tessvar_impl::job_on(job, 1);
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
  for (int job : {kLower, kUpper, kLowerTrans, kUpperTrans}) {
    tt::Matrix t = make_triangle(n, n, tessvar_impl::job_on(job, 0), 3);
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
  int n = 1, ld = 1, job = kUpper, cojob = kCoUpper, info = -1;
  double t = 4.0, b = 3.0, rcond = -1, z = 0;
  dtrsl_(&t, &ld, &n, &b, &job, &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(b, 0.75);
  dtrco_(&t, &ld, &n, &rcond, &z, &cojob);
  EXPECT_EQ(rcond, 1.0);
  t = 0.0;
  dtrco_(&t, &ld, &n, &rcond, &z, &cojob);
  EXPECT_EQ(rcond, 0.0);
}

TEST(Triangular, ConditionOfDiagonalMatrices) {
  // Identity: rcond = 1.  diag(1, delta): the estimator returns
  // delta(1+delta)/(1+delta^2) in either triangle, for any nonzero job
  // meaning upper (11 is such an input under test); the zero matrix gives 0.
  for (int job : {kCoLower, kCoUpper, 11}) {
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
      if (job == kCoLower) d(2, 1) = 0.0; else d(1, 2) = 0.0;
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
    for (int job : {kCoLower, kCoUpper}) {
      const bool upper = job == kCoUpper;
      tt::Matrix t = make_triangle(n, n + 1, upper, 900 + n);
      // Make some of them ill conditioned.
      if (n >= 8) t(n / 2, n / 2) *= 1e-6;
      tt::Matrix a = dense(t, upper);
      tt::Matrix inv = a;
      std::vector<int> ipiv(n);
      int info = 0, nn = n, ld = t.ld;
      dgetrf_(&nn, &nn, inv.data(), &nn, ipiv.data(), &info);
      ASSERT_EQ(info, 0);
      auto invert = [&](double* w, int* lwork) {
        dgetri_(&nn, inv.data(), &nn, ipiv.data(), w, lwork, &info);
      };
      int lwork = tt::lapack_lwork(invert);
      std::vector<double> w(lwork);
      invert(w.data(), &lwork);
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

// ---- condition estimate at the ends of the double range --------------------
//
// The estimate is a ratio of norms, so it must stay in [0, 1] and finite for
// any finite T: entries near the overflow threshold, zero and denormal
// diagonals.  A diagonal that is zero to working precision makes T singular
// to working precision, so rcond is 0 or tiny there.

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kDenorm = 5e-324;  // the smallest positive double

struct ExtremeCase {
  const char* name;
  int n;
  bool upper;
  std::vector<double> stored;  // the stored triangle, column by column
  double lo, hi;               // rcond must lie in [lo, hi]
};

void PrintTo(const ExtremeCase& c, std::ostream* os) { *os << c.name; }

tt::Matrix triangle_from(const ExtremeCase& c) {
  tt::Matrix t(c.n, c.n, c.n + 1, kNaN);
  size_t next = 0;
  for (int j = 1; j <= c.n; ++j)
    for (int i = c.upper ? 1 : j; i <= (c.upper ? j : c.n); ++i) t(i, j) = c.stored[next++];
  return t;
}

class ExtremeCondition : public ::testing::TestWithParam<ExtremeCase> {};

TEST_P(ExtremeCondition, StaysInTheUnitIntervalAndNeverNaN) {
  const ExtremeCase& c = GetParam();
  tt::Matrix t = triangle_from(c);
  const std::vector<double> before = t.a;
  int n = c.n, ld = t.ld, job = c.upper ? kCoUpper : kCoLower;
  double rcond = kNaN;
  tt::Guarded<double> z(n, kNaN);
  dtrco_(t.data(), &ld, &n, &rcond, z.data(), &job);
  EXPECT_GE(rcond, c.lo);
  EXPECT_LE(rcond, c.hi);
  EXPECT_TRUE(z.intact());
  double z1 = 0.0;
  for (int i = 1; i <= n; ++i) {
    EXPECT_TRUE(std::isfinite(z(i))) << i;
    z1 += std::fabs(z(i));
  }
  EXPECT_NEAR(z1, 1.0, 4 * n * tt::kEps);
  EXPECT_EQ(std::memcmp(before.data(), t.a.data(), before.size() * sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ExtremeCondition,
    ::testing::Values(
        ExtremeCase{"LargestDouble", 1, true, {kMax}, 1 - 2 * tt::kEps, 1.0},
        ExtremeCase{"SmallestDenormal", 1, true, {kDenorm}, 1 - 2 * tt::kEps, 1.0},
        ExtremeCase{"DenormalLastDiagonalUpper", 2, true, {1, 1, kDenorm}, 0.0, 1e-300},
        ExtremeCase{"DenormalFirstDiagonalLower", 2, false, {kDenorm, 1, 1}, 0.0, 1e-300},
        ExtremeCase{"DenormalLastDiagonalLower", 2, false, {1, 1, kDenorm}, 0.0, 1e-300},
        ExtremeCase{"DenormalIdentity", 2, true, {kDenorm, 0, kDenorm}, 1 - 2 * tt::kEps, 1.0},
        ExtremeCase{"TinyDiagonalsUnitCoupling", 2, true, {1e-300, 1, 1e-300}, 0.0, 1e-300},
        // Column sums overflow to infinity although every entry is finite.
        ExtremeCase{"OverflowingColumnSums", 3, true, {1, kMax, 1, kMax, kMax, 1}, 0.0, 1e-300},
        ExtremeCase{"LargestDoubleEverywhere", 2, true, {kMax, kMax, kMax}, 0.25, 0.5},
        ExtremeCase{"ZeroDiagonalHugeCoupling", 3, true, {1, 1e300, 0, 0, 1e300, 1}, 0.0, 0.0}),
    tt::CaseName());

// rcond(2^k T) = rcond(T): a matrix scaled far beyond the moderate range
// gets the estimate of the matrix itself, up to rounding.
TEST(Triangular, ConditionEstimateIsInvariantUnderScaling) {
  for (int n : {2, 5, 20})
    for (int job : {kCoLower, kCoUpper}) {
      const bool upper = job == kCoUpper;
      tt::Matrix t = make_triangle(n, n, upper, 1300 + n);
      if (n >= 5) t(2, 2) *= 1e-8;
      int nn = n, ld = t.ld;
      double base = -1;
      std::vector<double> z(n);
      dtrco_(t.data(), &ld, &nn, &base, z.data(), &job);
      ASSERT_GT(base, 0.0);
      // Scalings that keep every entry (down to about 1e-10) a normal number.
      for (int k : {-980, -950, 950, 1000, 1020}) {
        tt::Matrix s = t;
        for (double& v : s.a)
          if (!std::isnan(v)) v = std::ldexp(v, k);
        double rcond = -1;
        dtrco_(s.data(), &ld, &nn, &rcond, z.data(), &job);
        EXPECT_NEAR(rcond / base, 1.0, 64 * n * tt::kEps) << "n=" << n << " job=" << job << " k=" << k;
      }
    }
}

// Random triangles whose entries range over the whole double range, with
// zero and denormal diagonals among them: the estimate is always a number
// in [0, 1] (up to rounding) and z a finite vector of unit 1-norm.
TEST(Triangular, ConditionEstimateOverTheWholeDoubleRange) {
  tt::Rng rng(1409);
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 1 + trial % 7;
    const bool upper = (trial / 7) % 2 == 0;
    tt::Matrix t(n, n, n, kNaN);
    for (int j = 1; j <= n; ++j)
      for (int i = upper ? 1 : j; i <= (upper ? j : n); ++i) {
        const double u = rng.uniform(0.0, 1.0);
        const int e = static_cast<int>(rng.uniform(-1074.0, 1024.0));
        double v = u < 0.1 ? 0.0 : std::ldexp(rng.uniform(1.0, 2.0), e);
        if (!std::isfinite(v)) v = kMax;
        t(i, j) = rng.uniform() < 0 ? -v : v;
      }
    int nn = n, ld = n, job = upper ? kCoUpper : kCoLower;
    double rcond = kNaN;
    std::vector<double> z(n, kNaN);
    dtrco_(t.data(), &ld, &nn, &rcond, z.data(), &job);
    ASSERT_FALSE(std::isnan(rcond)) << trial;
    EXPECT_GE(rcond, 0.0) << trial;
    EXPECT_LE(rcond, 1.0 + 8 * n * tt::kEps) << trial;
    double z1 = 0.0;
    for (double v : z) {
      ASSERT_TRUE(std::isfinite(v)) << trial;
      z1 += std::fabs(v);
    }
    EXPECT_NEAR(z1, 1.0, 4 * n * tt::kEps) << trial;
  }
}

TEST(Triangular, EmptyMatrixTouchesNothing) {
  int n = 0, ld = 1, job = kUpperTrans, cojob = kCoUpper, info = -1;
  double t = 0.0, rcond = -3.0;
  tt::Guarded<double> b(0), z(0);
  dtrsl_(&t, &ld, &n, b.data(), &job, &info);
  EXPECT_EQ(info, 0);
  dtrco_(&t, &ld, &n, &rcond, z.data(), &cojob);
  EXPECT_EQ(rcond, -3.0);
  EXPECT_TRUE(b.intact() && z.intact());
}

}  // namespace
