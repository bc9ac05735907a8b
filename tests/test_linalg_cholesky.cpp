// Pivoted Cholesky factorization (dchdc).
//
// Error model: Cholesky is backward stable, P'AP + E = R'R with
// ||E|| <= c*p*eps*||A||; the ratio ||P'AP - R'R|| / (p*eps*||A||) is checked
// against kRatio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dense_jobs.h"
#include "test_support.h"

namespace {

constexpr double kRatio = tt::kResidualRatio;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A = B'B (+ shift I) from a random r by p matrix B, stored in the upper
// triangle of a p by p array with leading dimension ld; the strict lower
// triangle and the padding rows hold NaN.
tt::Matrix make_psd(int p, int r, double shift, int ld, uint64_t seed) {
  tt::Rng rng(seed);
  tt::Matrix b = rng.matrix(r, p);
  tt::Matrix a = tt::multiply(tt::transpose(b), b);
  tt::Matrix s(p, p, ld, kNaN);
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= j; ++i) s(i, j) = a(i, j) + (i == j ? shift : 0.0);
  return s;
}

tt::Matrix full_symmetric(const tt::Matrix& s) {
  tt::Matrix a(s.rows, s.cols);
  for (int j = 1; j <= s.cols; ++j)
    for (int i = 1; i <= j; ++i) a(i, j) = a(j, i) = s(i, j);
  return a;
}

bool lower_and_padding_intact(const tt::Matrix& before, const tt::Matrix& after) {
  for (int j = 1; j <= before.cols; ++j)
    for (int i = j + 1; i <= before.ld; ++i)
      if (std::memcmp(&before.a[(i - 1) + static_cast<size_t>(j - 1) * before.ld],
                      &after.a[(i - 1) + static_cast<size_t>(j - 1) * after.ld],
                      sizeof(double)) != 0)
        return false;
  return true;
}

double reconstruction_ratio(const tt::Matrix& s0, const tt::Matrix& f, const std::vector<int>& perm,
                            int rows) {
  const int p = s0.cols;
  tt::Matrix a = full_symmetric(s0);
  tt::Matrix pap(p, p), r(p, p);
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= p; ++i) pap(i, j) = a(perm[i - 1], perm[j - 1]);
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= std::min(j, rows); ++i) r(i, j) = f(i, j);
  tt::Matrix d = tt::subtract(pap, tt::multiply(tt::transpose(r), r));
  return tt::norm_one(d) / (p * tt::kEps * std::max(tt::norm_one(a), 1e-300));
}

struct CholCase {
  int p, ldpad;
  bool pivot;
};

class CholeskyReconstruct : public ::testing::TestWithParam<CholCase> {};

TEST_P(CholeskyReconstruct, PositiveDefinite) {
  const CholCase c = GetParam();
  const int p = c.p;
  tt::Matrix s0 = make_psd(p, p + 3, 0.1, p + c.ldpad, 40 + p);
  tt::Matrix f = s0;
  tt::Guarded<double> work(p, kNaN);
  tt::Guarded<int> jpvt(p, 0);
  int lda = f.ld, pp = p, job = c.pivot ? tt::job::kChdcPivot : tt::job::kChdcNoPivot, info = -1;
  dchdc_(f.data(), &lda, &pp, work.data(), jpvt.data(), &job, &info);
  EXPECT_EQ(info, p);
  EXPECT_TRUE(work.intact() && jpvt.intact());
  EXPECT_TRUE(lower_and_padding_intact(s0, f));
  std::vector<int> perm(p);
  for (int k = 1; k <= p; ++k) {
    perm[k - 1] = c.pivot ? jpvt(k) : k;
    EXPECT_EQ(work(k), f(k, k));
    EXPECT_GT(f(k, k), 0.0);
    if (c.pivot && k > 1) {
      EXPECT_LE(f(k, k), f(k - 1, k - 1) * (1 + 1e-12));
    }
  }
  EXPECT_LT(reconstruction_ratio(s0, f, perm, p), kRatio);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CholeskyReconstruct,
                         ::testing::Values(CholCase{1, 0, true}, CholCase{2, 1, false},
                                           CholCase{3, 0, true}, CholCase{5, 2, true},
                                           CholCase{10, 0, false}, CholCase{50, 3, true},
                                           CholCase{120, 0, true}, CholCase{120, 1, false}));

// Rank-deficient matrices: the number of completed steps bounds the rank
// from above, and the rank settled by a relative threshold on the pivots
// (p*eps*max diag(A), LAPACK's default) agrees with dpstrf, as do the pivots.
TEST(Cholesky, RankAgainstLapack) {
  for (int p : {6, 20, 60})
    for (int r : {1, 3, p - 2}) {
      tt::Matrix s0 = make_psd(p, r, 0.0, p, 500 + p + r);
      tt::Matrix f = s0;
      std::vector<double> work(p);
      std::vector<int> jpvt(p, 0);
      int lda = p, pp = p, job = tt::job::kChdcPivot, info = -1;
      dchdc_(f.data(), &lda, &pp, work.data(), jpvt.data(), &job, &info);
      EXPECT_GE(info, r);
      EXPECT_TRUE(lower_and_padding_intact(s0, f));
      double amax = 0;
      for (int k = 1; k <= p; ++k) amax = std::max(amax, s0(k, k));
      int rank = 0;
      while (rank < info && f(rank + 1, rank + 1) * f(rank + 1, rank + 1) > p * tt::kEps * amax)
        ++rank;

      tt::Matrix l = full_symmetric(s0);
      std::vector<int> piv(p);
      std::vector<double> w(2 * p);
      int lrank = 0, linfo = 0;
      double tol = -1;
      dpstrf_("U", &pp, l.data(), &pp, piv.data(), &lrank, &tol, w.data(), &linfo, 1);
      EXPECT_EQ(rank, lrank) << p << " " << r;
      EXPECT_EQ(rank, r);
      for (int k = 0; k < rank; ++k) EXPECT_EQ(jpvt[k], piv[k]) << k;
      // The first rank rows of R reproduce the permuted matrix.
      EXPECT_LT(reconstruction_ratio(s0, f, jpvt, info), kRatio);
    }
}

TEST(Cholesky, StopsAtFirstNonPositivePivotLeavingSchurComplement) {
  // A = [4 2 2; 2 1 3; 2 3 6]: R(1,:) = [2 1 1]; the Schur complement
  // [1 3; 3 6] - [1; 1][1 1] = [0 2; 2 5] has a zero pivot, so info = 1.
  tt::Matrix a(3, 3, 3, kNaN);
  const double up[3][3] = {{4, 2, 2}, {0, 1, 3}, {0, 0, 6}};
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= j; ++i) a(i, j) = up[i - 1][j - 1];
  tt::Matrix a0 = a;
  std::vector<double> work(3, -1.0);
  int lda = 3, p = 3, job = tt::job::kChdcNoPivot, info = -1;
  dchdc_(a.data(), &lda, &p, work.data(), nullptr, &job, &info);
  EXPECT_EQ(info, 1);
  EXPECT_EQ(a(1, 1), 2.0);
  EXPECT_EQ(a(1, 2), 1.0);
  EXPECT_EQ(a(1, 3), 1.0);
  EXPECT_EQ(a(2, 2), 0.0);
  EXPECT_EQ(a(2, 3), 2.0);
  EXPECT_EQ(a(3, 3), 5.0);
  EXPECT_EQ(work[0], 2.0);
  EXPECT_TRUE(lower_and_padding_intact(a0, a));

  // a(1,1) <= 0 without pivoting: info = 0 and a unchanged.
  for (double d : {0.0, -1.0}) {
    tt::Matrix b = a0;
    b(1, 1) = d;
    tt::Matrix b0 = b;
    dchdc_(b.data(), &lda, &p, work.data(), nullptr, &job, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(0, std::memcmp(b.data(), b0.data(), sizeof(double) * b.a.size()));
  }
  // The zero matrix with full pivoting, and a NaN on the diagonal, stop at once.
  for (double d : {0.0, kNaN}) {
    tt::Matrix z(4, 4);
    z(1, 1) = d;
    std::vector<int> jpvt(4, 0);
    int four = 4, pivot = tt::job::kChdcPivot;
    std::vector<double> w(4);
    dchdc_(z.data(), &four, &four, w.data(), jpvt.data(), &pivot, &info);
    EXPECT_EQ(info, 0);
  }
}

TEST(Cholesky, JobZeroEqualsAllInitialAndLeavesJpvt) {
  const int p = 7;
  tt::Matrix s0 = make_psd(p, p, 0.5, p + 1, 9);
  tt::Matrix f0 = s0, f1 = s0;
  tt::Guarded<int> jpvt0(p, 31337);
  std::vector<int> jpvt1(p, 2);  // any positive value: initial
  std::vector<double> w0(p), w1(p);
  int lda = p + 1, pp = p, job = tt::job::kChdcNoPivot, info0 = -1, info1 = -1;
  dchdc_(f0.data(), &lda, &pp, w0.data(), jpvt0.data(), &job, &info0);
  job = 5;  // the input under test: any nonzero job pivots
  dchdc_(f1.data(), &lda, &pp, w1.data(), jpvt1.data(), &job, &info1);
  EXPECT_EQ(info0, p);
  EXPECT_EQ(info1, p);
  for (int k = 1; k <= p; ++k) {
    EXPECT_EQ(jpvt0(k), 31337);
    EXPECT_EQ(jpvt1[k - 1], k);
  }
  EXPECT_TRUE(jpvt0.intact());
  EXPECT_EQ(0, std::memcmp(f0.data(), f1.data(), sizeof(double) * f0.a.size()));
}

TEST(Cholesky, TiesAndPivotClasses) {
  // Diagonal matrices make the pivot order plain.
  auto run = [](const std::vector<double>& diag, std::vector<int> jpvt, int& info) {
    const int p = static_cast<int>(diag.size());
    tt::Matrix a(p, p, p, kNaN);
    for (int j = 1; j <= p; ++j)
      for (int i = 1; i <= j; ++i) a(i, j) = (i == j) ? diag[i - 1] : 0.0;
    std::vector<double> w(p);
    int pp = p, job = tt::job::kChdcPivot;
    dchdc_(a.data(), &pp, &pp, w.data(), jpvt.data(), &job, &info);
    return jpvt;
  };
  int info = -1;
  // Equal largest free diagonals: the smaller index wins.
  EXPECT_EQ(run({1, 3, 3, 2}, {0, 0, 0, 0}, info), (std::vector<int>{2, 3, 4, 1}));
  EXPECT_EQ(info, 4);
  // The current position wins over an equal later value.
  EXPECT_EQ(run({3, 1, 3}, {0, 0, 0}, info), (std::vector<int>{1, 3, 2}));
  // Initial positions first, in input order, final ones last and never
  // exchanged, whatever their size.
  EXPECT_EQ(run({1, 9, 2, 3, 0.5, 8}, {0, -1, 1, 0, 1, -1}, info),
            (std::vector<int>{3, 5, 4, 1, 2, 6}));
  EXPECT_EQ(info, 6);
  // An initial position with a zero diagonal stops the factorization there.
  EXPECT_EQ(run({2, 0, 5}, {0, 1, 0}, info)[0], 2);
  EXPECT_EQ(info, 0);
}

TEST(Cholesky, PivotClassesReconstruct) {
  const int p = 9;
  tt::Matrix s0 = make_psd(p, p + 2, 0.2, p, 77);
  tt::Matrix f = s0;
  std::vector<int> jpvt = {-1, 0, 1, 0, 0, -1, 1, 0, 1};
  std::vector<double> w(p);
  int pp = p, job = tt::job::kChdcPivot, info = -1;
  dchdc_(f.data(), &pp, &pp, w.data(), jpvt.data(), &job, &info);
  EXPECT_EQ(info, p);
  EXPECT_EQ(jpvt[0], 3);
  EXPECT_EQ(jpvt[1], 7);
  EXPECT_EQ(jpvt[2], 9);
  std::vector<int> tail = {jpvt[7], jpvt[8]};
  std::sort(tail.begin(), tail.end());
  EXPECT_EQ(tail, (std::vector<int>{1, 6}));
  EXPECT_TRUE(lower_and_padding_intact(s0, f));
  EXPECT_LT(reconstruction_ratio(s0, f, jpvt, p), kRatio);
}

TEST(Cholesky, EmptyMatrix) {
  int p = 0, lda = 1, job = tt::job::kChdcPivot, info = -1;
  double a = 5.0;
  tt::Guarded<double> work(0);
  tt::Guarded<int> jpvt(0);
  dchdc_(&a, &lda, &p, work.data(), jpvt.data(), &job, &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(a, 5.0);
  EXPECT_TRUE(work.intact() && jpvt.intact());
}

}  // namespace
