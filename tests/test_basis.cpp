// Thin plate basis: monomial count and order, semi-kernel values, prediction.
#include <gtest/gtest.h>

#include "test_support.h"
#include "work_sizes.h"
#include "case_name.h"

namespace {

// Computed from the arctangent because standard C++ does not define M_PI. At namespace scope, the
// captureless lambdas of the kernel table can use it.
const double kPi = 4.0 * std::atan(1.0);

// The library takes its integers by address. This wrapper takes them by value, so the tests can
// pass literals, order first and dimension second.
int mkpoly(int m, int d) { return mkpoly_(&m, &d); }
int fact(int k) { return fact_(&k); }

// T for the given points and covariates; returns info.
int make_t(int m, const tt::Matrix& pts, const tt::Matrix* cov, tt::Matrix& t, int& nmono) {
  // The routine wants an address for each integer, so the sizes are copied from the matrices into
  // locals. Without covariates, cov goes in as a null pointer with ncov = 0 and a leading
  // dimension of 1.
  int n = pts.rows, d = pts.cols, ldp = pts.ld, ldt = t.ld;
  int ncov = cov ? cov->cols : 0, ldc = cov ? cov->ld : 1;
  // At least one element, so data() points at real storage even when d is 0.
  std::vector<int> iwork(std::max(d, 1), -1);
  // A value that no test expects, so a call that forgets to set its status fails the comparison.
  int info = -5;
  dmaket_(&m, &n, &d, pts.data(), &ldp, cov ? cov->data() : nullptr, &ldc, &ncov, &nmono, t.data(),
          &ldt, iwork.data(), &info);
  return info;
}

}  // namespace

TEST(Mkpoly, CountsMonomialsOfDegreeBelowTheOrder) {
  // The count is binom(m + d - 1, d): order 3 in the plane gives binom(4, 2) = 6, namely 1, x, y,
  // x^2, xy and y^2. With d = 0 only the constant remains, hence 1, while order 0 or a negative d
  // gives 0.
  EXPECT_EQ(mkpoly(3, 2), 6);
  EXPECT_EQ(mkpoly(2, 3), 4);
  EXPECT_EQ(mkpoly(4, 2), 10);
  EXPECT_EQ(mkpoly(3, 3), 10);
  EXPECT_EQ(mkpoly(1, 5), 1);
  EXPECT_EQ(mkpoly(0, 2), 0);
  EXPECT_EQ(mkpoly(3, 0), 1);
  EXPECT_EQ(mkpoly(2, -1), 0);
  EXPECT_EQ(mkpoly(5, 4), 70);  // binom(8, 4)
}

// Counts at the edges of the 32-bit range and of the orders the library
// supports: every size is formed without overflow (the sanitizer build traps
// on signed overflow), and an order outside 1..13, a negative d or a count
// that does not fit in 32 bits gives 0, the answer for an unusable order.
struct CountCase {
  const char* name;
  // Listed in the order mkpoly takes them. A want of 0 stands for an order or dimension that is
  // refused, or for a count too large for 32 bits.
  int order, d, want;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of CountCase. Failures then show the case name instead of the raw bytes of the struct.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class MkpolyLimits : public ::testing::TestWithParam<CountCase> {};

TEST_P(MkpolyLimits, CountOrZeroWithoutOverflow) {
  const CountCase& c = GetParam();
  EXPECT_EQ(mkpoly(c.order, c.d), c.want);
}

// The edges follow from binom(m + d - 1, d). For order 13, d = 25 gives 1852482996, which is below
// 2^31 - 1 = 2147483647, while d = 26 gives 2707475148 and must return 0. Order 1 counts one
// monomial in any dimension. Order 2 counts d + 1, so d = INT32_MAX - 1 just fits and d =
// INT32_MAX does not.
INSTANTIATE_TEST_SUITE_P(
    Edges, MkpolyLimits,
    ::testing::Values(CountCase{"HighestOrderPlane", 13, 2, 91},
                      CountCase{"HighestOrderLargestFittingCount", 13, 25, 1852482996},
                      CountCase{"CountPast32Bits", 13, 26, 0},
                      CountCase{"OrderAboveLimit", 14, 2, 0},
                      CountCase{"Order2To30", 1 << 30, 2, 0},
                      CountCase{"OrderIntMax", INT32_MAX, 2, 0},
                      CountCase{"OrderIntMaxOneDim", INT32_MAX, 1, 0},
                      CountCase{"OrderIntMin", INT32_MIN, 2, 0},
                      CountCase{"OrderOneDimIntMax", 1, INT32_MAX, 1},
                      CountCase{"OrderTwoDimIntMax", 2, INT32_MAX, 0},
                      CountCase{"OrderTwoDimIntMaxMinusOne", 2, INT32_MAX - 1, INT32_MAX},
                      CountCase{"DimIntMin", 3, INT32_MIN, 0}),
    tt::CaseName());

TEST(Dmaket, OrderOutsideTheLibraryRangeWritesNothing) {
  tt::Rng rng(5);
  tt::Matrix pts = rng.matrix(3, 2);
  for (int m : {14, 1 << 30, INT32_MAX}) {
    // Far too small for these orders on purpose: order 14 in the plane would have binom(15, 2) =
    // 105 monomials. The fill of -1 shows any write, and nmono starts at -9 so that the expected 0
    // must have been stored by the call.
    tt::Matrix t(3, 4, 3, -1.0);
    int nmono = -9;
    EXPECT_EQ(make_t(m, pts, nullptr, t, nmono), 1) << m;
    EXPECT_EQ(nmono, 0) << m;
    for (double v : t.a) EXPECT_EQ(v, -1.0) << m;
  }
}

TEST(Dmakek, HugeOrdersStayDefinedAndWriteOnlyK) {
  // Beyond order 13 the constant is not exact and no caller passes such an
  // order; the routine must still form its sizes without overflow and
  // write only the nrow by ncol block.
  tt::Matrix p(2, 3);
  // The two points already differ in their first coordinate, so they are distinct for each d in
  // the loop, including d = 1.
  p(2, 1) = 0.5;
  p(2, 3) = 0.25;
  for (int m : {14, 1 << 30, INT32_MAX}) {
    for (int d : {1, 2, 3}) {
      // Four elements are exactly the 2 by 2 block, so a write beyond it damages a guard. The NaN
      // fill makes a diagonal entry that was never written fail the comparison with 0.
      tt::Guarded<double> k(4, std::nan(""));
      int nrow = 2, ld = 2;
      // The same points serve as rows and columns, and nrow is also passed as the column count. In
      // column-major order k(1) and k(4) are then the diagonal, at distance 0. The off-diagonal
      // values are not compared.
      dmakek_(&m, &nrow, &d, p.data(), &ld, &nrow, p.data(), &ld, k.data(), &ld);
      EXPECT_TRUE(k.intact()) << "m=" << m << " d=" << d;
      EXPECT_EQ(k(1), 0.0) << "m=" << m << " d=" << d;  // coincident points
      EXPECT_EQ(k(4), 0.0) << "m=" << m << " d=" << d;
    }
  }
}

TEST(Fact, IntegerFactorial) {
  EXPECT_EQ(fact(0), 1);
  EXPECT_EQ(fact(1), 1);
  EXPECT_EQ(fact(5), 120);
  // 12! is the last factorial that fits in 32 bits. Below, 34! is the first one divisible by 2^32,
  // since its factors of two number 17 + 8 + 4 + 2 + 1 = 32. Negative arguments give 0.
  EXPECT_EQ(fact(12), 479001600);
  EXPECT_EQ(fact(-1), 0);
  // Past 12! the 32-bit product wraps; from 34! on 2^32 divides it.
  EXPECT_EQ(fact(34), 0);
  EXPECT_EQ(fact(INT32_MAX), 0);
  EXPECT_EQ(fact(INT32_MIN), 0);
}

// Columns of T as products of coordinates: each monomial is a list of
// coordinate indices (empty = constant).
struct MonomialCase {
  int m, d;
  // Indices count from 1, so {1, 2} is the product of the first two coordinates. The position in
  // the outer list is the expected column of T, and the length of that list is the expected nmono.
  std::vector<std::vector<int>> monomials;
};

TEST(Dmaket, ColumnOrderGradedThenLexicographicThenCovariates) {
  const std::vector<MonomialCase> cases = {
      {1, 2, {{}}},
      {2, 3, {{}, {1}, {2}, {3}}},
      {4, 2, {{}, {1}, {2}, {1, 1}, {1, 2}, {2, 2}, {1, 1, 1}, {1, 1, 2}, {1, 2, 2}, {2, 2, 2}}},
      {3, 3, {{}, {1}, {2}, {3}, {1, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 3}, {3, 3}}},
      {3, 1, {{}, {1}, {1, 1}}},
  };
  tt::Rng rng(3);
  for (const auto& c : cases) {
    const int n = 7, ncov = 2, M = static_cast<int>(c.monomials.size());
    // The three leading dimensions, n + 2, n + 1 and n + 3, differ from n and from each other, so
    // using the wrong one reads or writes the wrong element and shows up in the values.
    tt::Matrix pts = rng.matrix(n, c.d, n + 2);
    tt::Matrix cov = rng.matrix(n, ncov, n + 1);
    // Filled with NaN so that the padding below row n can be checked afterwards: it must still be
    // NaN in each column.
    tt::Matrix t(n, M + ncov, n + 3, std::nan(""));
    int nmono = -1;
    ASSERT_EQ(make_t(c.m, pts, &cov, t, nmono), 0);
    ASSERT_EQ(nmono, M);
    for (int i = 1; i <= n; ++i) {
      for (int col = 1; col <= M; ++col) {
        double v = 1.0;
        for (int idx : c.monomials[col - 1]) v *= pts(i, idx);
        EXPECT_NEAR(t(i, col), v, 4 * tt::kEps) << "m=" << c.m << " d=" << c.d << " col=" << col;
      }
      for (int j = 1; j <= ncov; ++j) EXPECT_EQ(t(i, M + j), cov(i, j));  // exact copies
      for (int col = 1; col <= M + ncov; ++col) EXPECT_TRUE(std::isnan(t(n + 1, col)));  // padding
    }
  }
}

TEST(Dmaket, NoCovariatesDoesNotReferenceCovAndBadOrderWritesNothing) {
  tt::Rng rng(4);
  tt::Matrix pts = rng.matrix(5, 2);
  tt::Matrix t(5, 3, 5, -1.0);
  int nmono = 0;
  EXPECT_EQ(make_t(2, pts, nullptr, t, nmono), 0);  // cov passed as a null pointer
  EXPECT_EQ(nmono, 3);
  // For order 2 the columns are 1, x1 and x2, so column 2 must equal the first coordinate exactly,
  // without a tolerance.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(t(i, 2), pts(i, 1));

  tt::Matrix untouched(5, 3, 5, -1.0);
  // nmono still holds 3 from the call above, so the 0 expected next proves that a refused call
  // resets the count as well.
  EXPECT_EQ(make_t(0, pts, nullptr, untouched, nmono), 1);
  EXPECT_EQ(nmono, 0);
  for (double v : untouched.a) EXPECT_EQ(v, -1.0);
}

// E(r) for each row of the table of kernels, evaluated at several distances.
struct KernelCase {
  int d, m;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  double (*e)(double r);
};

TEST(Dmakek, MatchesTheKernelTable) {
  const std::vector<KernelCase> cases = {
      {1, 1, [](double r) { return -r / 2; }},
      {1, 2, [](double r) { return r * r * r / 12; }},
      {2, 2, [](double r) { return r * r * std::log(r) / (8 * kPi); }},
      {2, 3, [](double r) { return -std::pow(r, 4) * std::log(r) / (128 * kPi); }},
      {3, 2, [](double r) { return -r / (8 * kPi); }},
      {4, 3, [](double r) { return r * r * std::log(r) / (64 * kPi * kPi); }},
  };
  // The power of r is 2m - d, and a logarithm appears when d is even: d = 2, m = 3 gives r^4 log
  // r, while d = 3, m = 2 gives r alone. The distances lie below, at and above 1, where the
  // logarithm is negative, zero and positive.
  for (const auto& c : cases) {
    // Column points at the origin; row point l at distance r_l along axis 1.
    const std::vector<double> rs = {0.3, 1.0, 2.0, 3.7};
    tt::Matrix rp(4, c.d), cp(1, c.d);
    // Only the first coordinate is set, so the distance to the column point is r_l whatever the
    // dimension.
    for (int l = 1; l <= 4; ++l) rp(l, 1) = rs[l - 1];
    tt::Matrix k(4, 1);
    int m = c.m, nrow = 4, d = c.d, ncol = 1, ldr = 4, ldc = 1, ldk = 4;
    dmakek_(&m, &nrow, &d, rp.data(), &ldr, &ncol, cp.data(), &ldc, k.data(), &ldk);
    for (int l = 1; l <= 4; ++l) {
      const double want = c.e(rs[l - 1]);
      // The tolerance is absolute for values up to 1 and relative above, which keeps the check
      // meaningful near the zero of the logarithm at r = 1.
      EXPECT_NEAR(k(l, 1), want, 8 * tt::kEps * std::max(1.0, std::fabs(want)))
          << "d=" << c.d << " m=" << c.m << " r=" << rs[l - 1];
    }
  }
}

TEST(Dmakek, ExactValuesZeroDiagonalAndSymmetry) {
  // d = 2, m = 2: E(1) = 0 exactly (log 1 = 0), E(2) = 4 log 2 / (8 pi).
  tt::Matrix p(3, 2);
  p(2, 1) = 1.0;
  p(3, 1) = 2.0;
  tt::Matrix k(3, 3, 3, std::nan(""));
  int m = 2, n = 3, d = 2, ld = 3;
  dmakek_(&m, &n, &d, p.data(), &ld, &n, p.data(), &ld, k.data(), &ld);
  EXPECT_EQ(k(1, 2), 0.0);
  EXPECT_NEAR(k(1, 3), 4 * std::log(2.0) / (8 * kPi), 4 * tt::kEps);
  for (int i = 1; i <= 3; ++i) {
    // Evaluated literally, r^2 log r at r = 0 is 0 times minus infinity, which is NaN in IEEE
    // arithmetic. Coincident points therefore need a result of exactly 0.
    EXPECT_EQ(k(i, i), 0.0);
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(k(i, j), k(j, i));
  }
  // d = 1, m = 2, points 0 and 2: E = 8/12.
  tt::Matrix q(2, 1);
  q(2, 1) = 2.0;
  tt::Matrix k1(2, 2);
  int one = 1, two = 2;
  dmakek_(&m, &two, &one, q.data(), &two, &two, q.data(), &two, k1.data(), &two);
  EXPECT_NEAR(k1(1, 2), 8.0 / 12.0, 2 * tt::kEps);
  // Empty row or column set: nothing written.
  tt::Guarded<double> none(0);
  int zero = 0;
  // Once with no rows and once with no columns. The output has length 0, so a single stored
  // element would hit a guard.
  dmakek_(&m, &zero, &one, q.data(), &two, &two, q.data(), &two, none.data(), &one);
  dmakek_(&m, &two, &one, q.data(), &two, &zero, q.data(), &two, none.data(), &two);
  EXPECT_TRUE(none.intact());
}

// ---- prediction ----------------------------------------------------------

namespace {

// The integer arguments of one dpred_ call, kept apart from the arrays so that a test can claim
// sizes the arrays do not have. Cases are written as positional initializers, so reordering the
// fields silently changes their meaning. A valid call has ncoef = npts + M + ncov + nextra, with M
// the monomial count of order and d.
struct PredCall {
  int ldpp, npred, d, order, ldp, npts, ldpc, ncov, nextra, ncoef, lwork;
};

// The sizes come by value, which gives the call modifiable copies to point at and leaves the
// caller's case unchanged.
int call_dpred(PredCall c, const tt::Matrix& pp, const tt::Matrix& p, const tt::Matrix& pc,
               const std::vector<double>& coefs, tt::Guarded<double>& pred,
               tt::Guarded<double>& work, tt::Guarded<int>& iwork) {
  int info = -77;
  dpred_(pp.data(), &c.ldpp, &c.npred, &c.d, &c.order, p.data(), &c.ldp, &c.npts, pc.data(),
         &c.ldpc, &c.ncov, &c.nextra, coefs.data(), &c.ncoef, pred.data(), work.data(), &c.lwork,
         iwork.data(), &info);
  return info;
}

// Gets E(r) from the library's own dmakek_ as a 1 by 1 block, with one point at distance r along
// the first axis from the other. A test built on it checks how dpred_ combines the kernel terms,
// not the kernel itself, which the table test above covers.
double semi_kernel(int m, int d, double r) {
  int nrow = 1, ncol = 1, ld = 1;
  tt::Matrix a(1, d), b(1, d), k(1, 1);
  a(1, 1) = r;
  dmakek_(&m, &nrow, &d, a.data(), &ld, &ncol, b.data(), &ld, k.data(), &ld);
  return k(1, 1);
}

}  // namespace

TEST(Dpred, AgreesWithDirectEvaluationOfTheFittedFunction) {
  tt::Rng rng(21);
  const int d = 2, m = 3, M = 6, npts = 9, npred = 5, ncov = 1, nextra = 2;
  tt::Matrix pts = rng.matrix(npts, d, npts + 1);
  tt::Matrix pp = rng.matrix(npred, d, npred + 2);
  // Makes one distance exactly 0, so the zero kernel value of coincident points also passes
  // through the prediction.
  pp(2, 1) = pts(4, 1);  // a prediction point on a design point
  pp(2, 2) = pts(4, 2);
  tt::Matrix pc = rng.matrix(npred, ncov + nextra, npred + 1);
  const int ncoef = npts + M + ncov + nextra;
  std::vector<double> coefs = rng.vector(ncoef);
  const tt::Query q = tt::query_dpred(npred, d, m, npts, ncov, nextra);
  ASSERT_EQ(q.info, 0);
  // Each array has just the length the call is entitled to, with the work length taken from the
  // query: (9 + 6) * 5 = 75 doubles by the formula.
  tt::Guarded<double> pred(npred), work(static_cast<int>(q.lwork));
  tt::Guarded<int> iwork(d);
  PredCall c{pp.ld, npred, d, m, pts.ld, npts, pc.ld, ncov, nextra, ncoef, work.size()};
  ASSERT_EQ(call_dpred(c, pp, pts, pc, coefs, pred, work, iwork), 0);
  EXPECT_TRUE(pred.intact() && work.intact() && iwork.intact());
  for (int i = 1; i <= npred; ++i) {
    const double x = pp(i, 1), y = pp(i, 2);
    const double mono[6] = {1, x, y, x * x, x * y, y * y};
    double f = 0.0, scale = 0.0;
    for (int j = 0; j < M; ++j) f += coefs[j] * mono[j];
    for (int l = 0; l < ncov + nextra; ++l) f += coefs[M + l] * pc(i, l + 1);
    for (int k = 1; k <= npts; ++k) {
      const double r = std::hypot(x - pts(k, 1), y - pts(k, 2));
      const double e = semi_kernel(m, d, r);
      // The coefficients are stored as the M monomials, then the ncov + nextra covariates, then
      // one per design point. With M = 6 and three covariate columns, the first kernel coefficient
      // is coefs[9].
      f += coefs[M + ncov + nextra + k - 1] * e;
      // Summing magnitudes keeps the tolerance in proportion to the terms that were added, even
      // where they cancel and f itself is small.
      scale += std::fabs(coefs[M + ncov + nextra + k - 1] * e);
    }
    EXPECT_NEAR(pred(i), f, 50 * tt::kEps * (1 + scale)) << "point " << i;
  }
}

TEST(Dpred, CubicCaseInOneDimension) {
  // d = 1, m = 2: f(x) = a + b x + sum c_i |x - x_i|^3 / 12.
  tt::Matrix pts(3, 1), pp(2, 1), pc(1, 1);
  pts(1, 1) = 0.0, pts(2, 1) = 1.0, pts(3, 1) = 3.0;
  pp(1, 1) = 2.0, pp(2, 1) = -1.0;
  std::vector<double> coefs = {0.5, -2.0, 1.0, -3.0, 2.0};
  const int lwork = static_cast<int>(tt::query_dpred(2, 1, 2, 3).lwork);
  tt::Guarded<double> pred(2), work(lwork);
  tt::Guarded<int> iwork(1);
  PredCall c{2, 2, 1, 2, 3, 3, 1, 0, 0, 5, lwork};
  ASSERT_EQ(call_dpred(c, pp, pts, pc, coefs, pred, work, iwork), 0);
  // By hand, f(2) = -3.5 + (8 - 3 + 2) / 12, about -2.917, and f(-1) = 2.5 + (1 - 24 + 128) / 12 =
  // 11.25. The second sum has much larger terms, and its tolerance below is wider.
  auto f = [&](double x) {
    return 0.5 - 2.0 * x + (1.0 * std::pow(std::fabs(x), 3) - 3.0 * std::pow(std::fabs(x - 1), 3) +
                            2.0 * std::pow(std::fabs(x - 3), 3)) / 12.0;
  };
  EXPECT_NEAR(pred(1), f(2.0), 16 * tt::kEps);
  EXPECT_NEAR(pred(2), f(-1.0), 64 * tt::kEps);
}

// ---- dpred: argument checks, workspace query, exact work length ----------

namespace {

// d = 1, m = 2 (M = 2): three design points, two prediction points, no
// covariates, and exactly the work they need.
const PredCall kGoodPred{2, 2, 1, 2, 3, 3, 1, 0, 0, 5, static_cast<int>(tt::dpred_lwork(3, 2, 2))};
// The fills are recognizable values, so an element that still holds its fill counts as untouched.
constexpr double kPredFill = 42.0;
constexpr double kWorkFill = 17.0;
constexpr int kIworkFill = -5;

// Arrays sized for kGoodPred, with room for two covariate columns and eight coefficients. Many
// calls made with them claim far larger sizes, so they suit calls that are refused, that only
// query, or that have no prediction points.
struct PredArrays {
  tt::Matrix pts{3, 1}, pp{2, 1}, pc{2, 2};
  std::vector<double> coefs = std::vector<double>(8, 1.0);
  PredArrays() {
    pts(2, 1) = 1.0, pts(3, 1) = 2.0;
    pp(1, 1) = 0.5, pp(2, 1) = 1.5;
  }
};

// Also requires the guards to be intact, so one call covers both the contents and the
// surroundings. A NaN compares unequal and counts as a change, and for an empty array only the
// guards matter.
bool all_equal(tt::Guarded<double>& a, double v) {
  for (int i = 1; i <= a.size(); ++i)
    if (!(a(i) == v)) return false;
  return a.intact();
}

bool all_equal(tt::Guarded<int>& a, int v) {
  for (int i = 1; i <= a.size(); ++i)
    if (a(i) != v) return false;
  return a.intact();
}

struct BadPred {
  const char* name;
  PredCall c;
  // The expected code: 1 for a bad size, order or leading dimension, 2 for a coefficient count
  // that does not match, 3 for too little work. When several apply, the lowest wins: NptsNegative
  // also has a wrong ncoef, yet expects 1.
  int info;
};

void PrintTo(const BadPred& b, std::ostream* os) { *os << b.name; }

// Starts from the valid call and alters only what the case names, so each table entry shows its
// own fault. Where a change would also upset ncoef, the entry usually adjusts it: the covariate
// cases with a short ldpc set ncoef to 3 + 2 + 1 = 6, which leaves ldpc as the one fault.
PredCall changed(void (*change)(PredCall&)) {
  PredCall c = kGoodPred;
  change(c);
  return c;
}

}  // namespace

class DpredRejects : public ::testing::TestWithParam<BadPred> {};

// Each refused call reports its code and leaves pred, work and iwork as they
// were: every check runs before anything is written.
TEST_P(DpredRejects, WithItsCodeAndTouchesNothing) {
  const BadPred& b = GetParam();
  PredArrays a;
  // The arrays keep the lengths of the valid call whatever sizes the case claims.
  tt::Guarded<double> pred(2, kPredFill), work(kGoodPred.lwork, kWorkFill);
  tt::Guarded<int> iwork(2, kIworkFill);
  EXPECT_EQ(call_dpred(b.c, a.pp, a.pts, a.pc, a.coefs, pred, work, iwork), b.info);
  EXPECT_TRUE(all_equal(pred, kPredFill));
  EXPECT_TRUE(all_equal(work, kWorkFill));
  EXPECT_TRUE(all_equal(iwork, kIworkFill));
}

// Some cases are built to slip past a careless check. NcovNegative pairs -1 with nextra = 1, so
// the sum is 0 and ncoef still matches. In NcoefCannotMatchHugeNpts, INT32_MAX + 2 wrapped to 32
// bits is -INT32_MAX, exactly the ncoef given, so only a 64-bit sum refuses it.
// TwiceOrderNotAboveDim has 2 * 1 = 2, which does not exceed d = 2.
INSTANTIATE_TEST_SUITE_P(
    BadArguments, DpredRejects,
    ::testing::Values(
        BadPred{"NpredNegative", changed([](PredCall& c) { c.npred = -1; }), 1},
        BadPred{"DimZero", changed([](PredCall& c) { c.d = 0; }), 1},
        BadPred{"DimNegative", changed([](PredCall& c) { c.d = -3; }), 1},
        BadPred{"OrderZero", changed([](PredCall& c) { c.order = 0; }), 1},
        BadPred{"OrderNegative", changed([](PredCall& c) { c.order = -2; }), 1},
        BadPred{"OrderAboveLimit", changed([](PredCall& c) { c.order = 14; }), 1},
        BadPred{"OrderIntMax", changed([](PredCall& c) { c.order = INT32_MAX; }), 1},
        BadPred{"Order2To30DimTwo", changed([](PredCall& c) { c.order = 1 << 30, c.d = 2; }), 1},
        BadPred{"TwiceOrderNotAboveDim", changed([](PredCall& c) { c.order = 1, c.d = 2, c.ncoef = 4; }), 1},
        BadPred{"LdpptsBelowNpred", changed([](PredCall& c) { c.ldpp = 1; }), 1},
        BadPred{"LdpptsZeroWithoutPoints", changed([](PredCall& c) { c.npred = 0, c.ldpp = 0, c.lwork = 0; }), 1},
        BadPred{"LdptsBelowNpts", changed([](PredCall& c) { c.ldp = 2; }), 1},
        BadPred{"NptsZero", changed([](PredCall& c) { c.npts = 0, c.ncoef = 2; }), 1},
        BadPred{"NptsNegative", changed([](PredCall& c) { c.npts = -2; }), 1},
        BadPred{"LdpcovBelowNpredWithCovariates", changed([](PredCall& c) { c.ncov = 1, c.ncoef = 6; }), 1},
        BadPred{"LdpcovBelowNpredWithExtras", changed([](PredCall& c) { c.nextra = 1, c.ncoef = 6; }), 1},
        BadPred{"NcovNegative", changed([](PredCall& c) { c.ncov = -1, c.nextra = 1; }), 1},
        BadPred{"NextraNegative", changed([](PredCall& c) { c.ncov = 2, c.nextra = -1, c.ldpc = 2, c.ncoef = 6; }), 1},
        BadPred{"NcoefShort", changed([](PredCall& c) { c.ncoef = 4; }), 2},
        BadPred{"NcoefIgnoresCovariates", changed([](PredCall& c) { c.ncov = 1, c.ldpc = 2; }), 2},
        BadPred{"NcoefIgnoresExtras", changed([](PredCall& c) { c.nextra = 2, c.ldpc = 2, c.ncoef = 6; }), 2},
        // npts + M exceeds 32 bits: no int32 ncoef can match it.
        BadPred{"NcoefCannotMatchHugeNpts", changed([](PredCall& c) { c.npts = c.ldp = INT32_MAX, c.ncoef = -INT32_MAX; }), 2},
        BadPred{"LworkShort", changed([](PredCall& c) { c.lwork = kGoodPred.lwork - 1; }), 3},
        BadPred{"LworkNegative", changed([](PredCall& c) { c.lwork = -3; }), 3},
        // (npts + M)*npred = 65538*65536 does not fit in 32 bits.
        BadPred{"LworkBelow64BitRequirement", changed([](PredCall& c) {
                  // The requirement is 4295098368, which would wrap to 131072 in 32 bits and make
                  // INT32_MAX look sufficient.
                  c.npred = c.ldpp = c.npts = c.ldp = 1 << 16, c.ncoef = (1 << 16) + 2, c.lwork = INT32_MAX;
                }), 3},
        // A query runs the checks first.
        BadPred{"QueryWithBadSize", changed([](PredCall& c) { c.npts = 0, c.lwork = -1; }), 1},
        BadPred{"QueryWithBadNcoef", changed([](PredCall& c) { c.ncoef = 4, c.lwork = -1; }), 2}),
    tt::CaseName());

TEST(Dpred, WorkspaceQueryWritesOnlyTheLength) {
  PredArrays a;
  struct Query {
    PredCall c;
    double want;
  };
  // The third case adds covariates and still expects (3 + 2) * 2 = 10, since they take no work.
  // The last expects 65538 * 65536 = 4295098368, beyond 32 bits but exactly representable as a
  // double.
  const std::vector<Query> queries = {
      {kGoodPred, static_cast<double>(tt::dpred_lwork(3, 2, 2))},
      {changed([](PredCall& c) { c.npred = 0; }), 0.0},
      {changed([](PredCall& c) { c.ncov = 1, c.nextra = 1, c.ldpc = 2, c.ncoef = 7; }),
       static_cast<double>(tt::dpred_lwork(3, 2, 2))},
      // The requirement is counted in 64 bits and written exactly.
      {changed([](PredCall& c) { c.npred = c.ldpp = c.npts = c.ldp = 1 << 16, c.ncoef = (1 << 16) + 2; }),
       static_cast<double>(tt::dpred_lwork(1 << 16, 2, 1 << 16))},
  };
  for (const Query& q : queries) {
    PredCall c = q.c;
    c.lwork = -1;
    // Three elements, so the test can tell the one a query may write from its neighbours.
    tt::Guarded<double> pred(2, kPredFill), work(3, kWorkFill);
    tt::Guarded<int> iwork(2, kIworkFill);
    EXPECT_EQ(call_dpred(c, a.pp, a.pts, a.pc, a.coefs, pred, work, iwork), 0) << q.want;
    EXPECT_EQ(work(1), q.want);
    EXPECT_EQ(work(2), kWorkFill);
    EXPECT_EQ(work(3), kWorkFill);
    EXPECT_TRUE(work.intact());
    EXPECT_TRUE(all_equal(pred, kPredFill));
    EXPECT_TRUE(all_equal(iwork, kIworkFill));
  }
}

TEST(Dpred, RunsInExactlyTheQueriedWork) {
  tt::Rng rng(22);
  const int d = 3, m = 2, M = 4, npts = 6, npred = 4, ncov = 1, nextra = 1;
  tt::Matrix pts = rng.matrix(npts, d, npts + 1);
  tt::Matrix pp = rng.matrix(npred, d, npred);
  tt::Matrix pc = rng.matrix(npred, ncov + nextra, npred + 3);
  std::vector<double> coefs = rng.vector(npts + M + ncov + nextra);
  // The work length of -1 makes the first call a query. The same struct is then reused with only
  // lwork changed, so the three calls describe one problem.
  PredCall c{pp.ld, npred, d, m, pts.ld, npts, pc.ld, ncov, nextra,
             static_cast<int>(coefs.size()), -1};
  tt::Guarded<double> q(1);
  tt::Guarded<double> pred0(npred, kPredFill);
  tt::Guarded<int> iwork0(d);
  ASSERT_EQ(call_dpred(c, pp, pts, pc, coefs, pred0, q, iwork0), 0);
  // Here (6 + 4) * 4 = 40, so the refused call below gets 39 elements and the accepted one 40.
  ASSERT_EQ(q(1), static_cast<double>(tt::dpred_lwork(npts, M, npred)));
  const int lwork = static_cast<int>(q(1));

  // One element short: code 3, nothing touched.
  c.lwork = lwork - 1;
  tt::Guarded<double> pred1(npred, kPredFill), work1(lwork - 1, kWorkFill);
  tt::Guarded<int> iwork1(d, kIworkFill);
  EXPECT_EQ(call_dpred(c, pp, pts, pc, coefs, pred1, work1, iwork1), 3);
  EXPECT_TRUE(all_equal(pred1, kPredFill));
  EXPECT_TRUE(all_equal(work1, kWorkFill));
  EXPECT_TRUE(all_equal(iwork1, kIworkFill));

  // Exactly the queried length: every guard intact, the values those of the
  // formula (T a + pcov b + K c, with E of order 2 in three dimensions).
  c.lwork = lwork;
  tt::Guarded<double> pred(npred, kPredFill), work(lwork, kWorkFill);
  tt::Guarded<int> iwork(d, kIworkFill);
  ASSERT_EQ(call_dpred(c, pp, pts, pc, coefs, pred, work, iwork), 0);
  EXPECT_TRUE(pred.intact() && work.intact() && iwork.intact());
  for (int i = 1; i <= npred; ++i) {
    double f = coefs[0], scale = std::fabs(coefs[0]);
    for (int j = 1; j <= d; ++j) f += coefs[j] * pp(i, j), scale += std::fabs(coefs[j] * pp(i, j));
    for (int l = 1; l <= ncov + nextra; ++l) f += coefs[M + l - 1] * pc(i, l), scale += std::fabs(coefs[M + l - 1] * pc(i, l));
    for (int k = 1; k <= npts; ++k) {
      // The distance and kernel are computed directly instead of through semi_kernel, so these
      // expected values do not depend on the library.
      double r2 = 0.0;
      for (int j = 1; j <= d; ++j) r2 += (pp(i, j) - pts(k, j)) * (pp(i, j) - pts(k, j));
      const double e = -std::sqrt(r2) / (8 * kPi);  // d = 3, m = 2
      f += coefs[M + ncov + nextra + k - 1] * e;
      scale += std::fabs(coefs[M + ncov + nextra + k - 1] * e);
    }
    // A sum of 2 + d + ncov + nextra + npts terms, each with a few roundings.
    EXPECT_NEAR(pred(i), f, 16 * 13 * tt::kEps * scale) << "point " << i;
  }
}

TEST(Dpred, NoPredictionPointsIsAQuickReturn) {
  // npred = 0: the work requirement is 0, nothing is written, info = 0.
  PredArrays a;
  PredCall none = kGoodPred;
  none.npred = 0;
  // The leading dimension must be at least 1 even without points; LdpptsZeroWithoutPoints above
  // expects code 1 for 0. The coefficient count also stays at its valid value of 5.
  none.ldpp = 1;
  none.lwork = 0;
  tt::Guarded<double> pred(0), work(0);
  tt::Guarded<int> iwork(1, kIworkFill);
  EXPECT_EQ(call_dpred(none, a.pp, a.pts, a.pc, a.coefs, pred, work, iwork), 0);
  EXPECT_TRUE(pred.intact() && work.intact());
  EXPECT_TRUE(all_equal(iwork, kIworkFill));
}
