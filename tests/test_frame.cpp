/*
 * Checks the small helpers for machine precision, decimal job digits and one-based matrix views,
 * then the routines that fill a vector and permute vectors, integers and matrix columns. The
 * permutation routines work in place and take a job that selects forward or backward, so the tests
 * apply one direction, compare against hand-worked results, and undo it with the other.
 * Comparisons are exact because values are only stored or moved, never rounded.
 */
#include <gtest/gtest.h>

// The internal helpers are hidden in the shared library; their sources are
// compiled into this test directly.
#include "frame/jobcode.h"
#include "frame/machine_eps.cpp"
#include "frame/view.h"
#include "test_support.h"

TEST(Frame, MachineEpsIsTwoToMinus52) {
  EXPECT_EQ(tessvar_impl::machine_eps(), std::ldexp(1.0, -52));
  EXPECT_EQ(tessvar_impl::machine_eps(), 2.220446049250313e-16);
}

TEST(Frame, JobDigits) {
  // Digits count from the units place at 0, so 1011 reads 1, 1, 0, 1 from right to left.
  EXPECT_EQ(tessvar_impl::job_digit(1011, 0), 1);
  EXPECT_EQ(tessvar_impl::job_digit(1011, 1), 1);
  EXPECT_EQ(tessvar_impl::job_digit(1011, 2), 0);
  EXPECT_EQ(tessvar_impl::job_digit(1011, 3), 1);
  EXPECT_TRUE(tessvar_impl::job_on(20, 1));
  EXPECT_FALSE(tessvar_impl::job_on(20, 0));
  EXPECT_TRUE(tessvar_impl::job_at_least(25000, 3));
  EXPECT_FALSE(tessvar_impl::job_at_least(999, 3));
}

TEST(Frame, ViewAddressesColumnMajorOneBased) {
  double a[12];
  for (int i = 0; i < 12; ++i) a[i] = i;
  tessvar_impl::Mat m(a, 4);
  EXPECT_EQ(m(1, 1), 0.0);
  EXPECT_EQ(m(3, 2), 6.0);
  // The sub-view keeps the leading dimension 4: its (1, 1) is m(2, 2) at offset 1*4 + 1 = 5, and
  // its (2, 2) is m(3, 3) at 2*4 + 2 = 10.
  EXPECT_EQ(m.sub(2, 2)(1, 1), 5.0);
  EXPECT_EQ(m.sub(2, 2)(2, 2), 10.0);
}

// ---- vector filling and permutations -------------------------------------

namespace {

// Both vectors are taken by value, so the in-place call leaves the caller's data usable for a
// later comparison.
std::vector<double> permuted(std::vector<double> x, std::vector<int> jpvt, int job) {
  int n = static_cast<int>(x.size());
  const std::vector<int> before = jpvt;
  dprmut_(x.data(), &n, jpvt.data(), &job);
  EXPECT_EQ(jpvt, before) << "jpvt must come back exactly as it went in";
  return x;
}

}  // namespace

TEST(Dset, StrideOneFillsRemainderThenGroupsOfFive) {
  // Covers the empty vector, a remainder alone (1, 4), one full group (5) and both together (7 = 2
  // + 5, 13 = 3 + 2*5).
  for (int n : {0, 1, 4, 5, 7, 13}) {
    tt::Guarded<double> x(n, 9.0);
    const double v = -2.5;
    const int inc = 1;
    dset_(&n, &v, x.data(), &inc);
    for (int i = 1; i <= n; ++i) EXPECT_EQ(x(i), v) << "n=" << n << " i=" << i;
    EXPECT_TRUE(x.intact()) << "n=" << n;
  }
}

TEST(Dset, StrideThreeTouchesOnlyItsElements) {
  tt::Guarded<double> x(4, 9.0);
  // n counts the elements set, not the array length: two elements at stride 3 are 1 and 4.
  const int n = 2, inc = 3;
  const double v = 1.0;
  dset_(&n, &v, x.data(), &inc);
  EXPECT_EQ(x(1), 1.0);
  EXPECT_EQ(x(2), 9.0);
  EXPECT_EQ(x(3), 9.0);
  EXPECT_EQ(x(4), 1.0);
  EXPECT_TRUE(x.intact());
}

TEST(Dprmut, ForwardGathersBackwardScattersAndTheyAreInverse) {
  const std::vector<double> abc = {10, 20, 30};
  // Forward sets result(i) = x(jpvt(i)); backward sets result(jpvt(i)) = x(i), so 10 lands in
  // place 2. A three-cycle tells the directions apart, which a swap, being its own inverse, could
  // not.
  EXPECT_EQ(permuted(abc, {2, 3, 1}, TESSVAR_PERMUTE_FORWARD), (std::vector<double>{20, 30, 10}));
  EXPECT_EQ(permuted(abc, {2, 3, 1}, TESSVAR_PERMUTE_BACKWARD), (std::vector<double>{30, 10, 20}));
  EXPECT_EQ(permuted(abc, {2, 3, 1}, 7), (std::vector<double>{30, 10, 20}));  // the input under test: any nonzero job

  tt::Rng rng(11);
  for (int n : {2, 5, 17, 64}) {
    std::vector<int> p(n);
    for (int i = 0; i < n; ++i) p[i] = i + 1;
    std::shuffle(p.begin(), p.end(), rng.g);
    const std::vector<double> x = rng.vector(n);
    const std::vector<double> f = permuted(x, p, TESSVAR_PERMUTE_FORWARD);
    for (int i = 0; i < n; ++i) EXPECT_EQ(f[i], x[p[i] - 1]);
    EXPECT_EQ(permuted(f, p, TESSVAR_PERMUTE_BACKWARD), x);
  }
}

TEST(Dprmut, IdentityAndSingleElementLeaveEverythingAlone) {
  const std::vector<double> x = {1, 2, 3, 4};
  EXPECT_EQ(permuted(x, {1, 2, 3, 4}, TESSVAR_PERMUTE_FORWARD), x);
  // n = 1: nothing is read or written, jpvt is not even negated (a value that
  // is not a valid permutation stays as it is).
  double one = 5.0;
  int n = 1, job = TESSVAR_PERMUTE_FORWARD, bogus = 99;
  dprmut_(&one, &n, &bogus, &job);
  EXPECT_EQ(one, 5.0);
  EXPECT_EQ(bogus, 99);
}

TEST(Prmut, PermutesIntegersLikeDoubles) {
  std::vector<int> ix = {7, 8, 9}, p = {3, 1, 2};
  int n = 3, job = TESSVAR_PERMUTE_FORWARD;
  prmut_(ix.data(), &n, p.data(), &job);
  EXPECT_EQ(ix, (std::vector<int>{9, 7, 8}));
  job = TESSVAR_PERMUTE_BACKWARD;
  prmut_(ix.data(), &n, p.data(), &job);
  EXPECT_EQ(ix, (std::vector<int>{7, 8, 9}));
  EXPECT_EQ(p, (std::vector<int>{3, 1, 2}));
}

TEST(Dcpmut, PermutesColumnsOverTheGivenRowsOnly) {
  // 3 rows used out of a leading dimension of 4; row 4 is padding that must
  // not move.
  tt::Matrix x(4, 3);
  // Each value encodes its origin, column in the tens and row in the units, so a misplaced entry
  // shows where it came from.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 4; ++i) x(i, j) = 10 * j + i;
  std::vector<int> p = {2, 3, 1};
  int ld = 4, nrow = 3, ncol = 3, job = TESSVAR_PERMUTE_FORWARD;
  dcpmut_(x.data(), &ld, &nrow, &ncol, p.data(), &job);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(x(i, 1), 20 + i);
    EXPECT_EQ(x(i, 2), 30 + i);
    EXPECT_EQ(x(i, 3), 10 + i);
  }
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(x(4, j), 10 * j + 4);
  // The way back reuses p, so it also relies on the forward call having restored it.
  job = TESSVAR_PERMUTE_BACKWARD;
  dcpmut_(x.data(), &ld, &nrow, &ncol, p.data(), &job);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(x(i, j), 10 * j + i);
  EXPECT_EQ(p, (std::vector<int>{2, 3, 1}));
}
