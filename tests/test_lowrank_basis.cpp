// Knots and the knot basis of low-rank thin plate fits: the farthest-point
// knot choice (dknot_), the QR form of T(z) with the penalty block
// Q2'E(z, z)Q2 (dtpkn_), and blocks of design rows [T | cov | E Q2 | y]
// (dtpxb_).  Residuals are scaled by n eps ||A|| and checked against
// tt::kResidualRatio; the penalty block and the design blocks are compared
// with a dense computation on LAPACK's QR (dgeqrf, dorgqr).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "test_support.h"
#include "work_sizes.h"
#include "case_name.h"

extern "C" {
// LAPACK's dorgqr turns the reflectors that dgeqrf left in a into explicit columns of Q. Called
// with m = n = K and k = M it builds the whole square Q, and lapack_q2 needs that for the columns
// past M.
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda,
             const double* tau, double* work, const int* lwork, int* info);
}

namespace {

using tt::Matrix;

// M, the number of polynomial columns of T. Plane splines of order 2 have M = 3, so three knots
// are rejected below with code 2 and four are the smallest valid set.
int mono(int d, int m) { return tt::monomial_count(d, m); }

// ---------------------------------------------------------------------------
// dknot_

struct KnotCall {
  // -999 is none of the codes expected below, so a call that leaves info unwritten fails the check
  // instead of passing as 0.
  int info = -999;
  std::vector<int> kidx;
  Matrix knots;
  bool guards_intact = false;
};

// dknot_ with work of exactly the queried length between guards; knots
// pre-filled with -1 (ld = nknot + 2, the padding must stay).
KnotCall choose(const Matrix& pts, int nknot) {
  KnotCall r;
  const tt::Query q = tt::query_dknot(pts.rows, pts.cols, nknot);
  EXPECT_EQ(q.info, 0);
  EXPECT_EQ(q.lwork, tt::dknot_lwork(pts.rows, pts.cols));
  // The workspace starts as NaN, so a value read before it is written tends to spoil the selection
  // instead of passing as a harmless zero.
  tt::Guarded<double> work(static_cast<int>(q.lwork), std::nan(""));
  tt::Guarded<int> kidx(nknot, -1);
  r.knots = Matrix(nknot, pts.cols, nknot + 2, -1.0);
  const int n = pts.rows, d = pts.cols, ldp = pts.ld, ldk = r.knots.ld, lw = q.lwork;
  dknot_(pts.data(), &ldp, &n, &d, &nknot, r.knots.data(), &ldk, kidx.data(), work.data(), &lw,
         &r.info);
  // The guarded buffers are local to this function, so the indices are copied out and the guard
  // result stored before they go away.
  r.kidx.assign(kidx.data(), kidx.data() + nknot);
  r.guards_intact = work.intact() && kidx.intact();
  return r;
}

// The 3 by 3 grid in the order (0,0), (1,0), (2,0), (0,1), ..., the first
// coordinate scaled by sx and the second by sy, then shifted by (ox, oy).
Matrix grid3(double sx = 1, double sy = 1, double ox = 0, double oy = 0) {
  Matrix p(9, 2);
  for (int i = 1; i <= 9; ++i) {
    // Point i sits in column (i - 1) % 3 and row (i - 1) / 3 of the grid: i = 6 gives 5 % 3 = 2
    // and 5 / 3 = 1, the point (2, 1). The centre is therefore point 5 and the corners are 1, 3, 7
    // and 9.
    p(i, 1) = ox + sx * ((i - 1) % 3);
    p(i, 2) = oy + sy * ((i - 1) / 3);
  }
  return p;
}

// Farthest-point selection written out directly, on coordinates mapped to
// [0, 1] by their ranges, in long double.
std::vector<int> reference_knots(const Matrix& pts, int nknot) {
  const int n = pts.rows, d = pts.cols;
  std::vector<long double> lo(d), range(d), centre(d, 0.0L);
  for (int l = 0; l < d; ++l) {
    long double a = pts(1, l + 1), b = a;
    for (int i = 1; i <= n; ++i) a = std::min<long double>(a, pts(i, l + 1)), b = std::max<long double>(b, pts(i, l + 1));
    lo[l] = a;
    // A coordinate with no spread gets range 1, so its mapped value is 0 for every point. Dividing
    // by the true range would give 0/0 and turn every distance into NaN.
    range[l] = b > a ? b - a : 1.0L;
  }
  auto u = [&](int i, int l) { return (pts(i, l + 1) - lo[l]) / range[l]; };
  for (int l = 0; l < d; ++l) {
    for (int i = 1; i <= n; ++i) centre[l] += u(i, l);
    centre[l] /= n;
  }
  // Squared distance in mapped coordinates. Points count from 1, which frees j = 0 to stand for
  // the centroid. Leaving out the square root does not change which distance is larger.
  auto dist = [&](int i, int j) {
    long double s = 0;
    for (int l = 0; l < d; ++l) {
      const long double t = u(i, l) - (j > 0 ? u(j, l) : centre[l]);
      s += t * t;
    }
    return s;
  };
  std::vector<int> chosen;
  // The first knot is the point nearest the centroid. The scan starts at 1 and moves on a strict
  // improvement, so a tie stays with the lowest index; the later scan for the farthest point keeps
  // the same rule.
  int best = 1;
  for (int i = 2; i <= n; ++i)
    if (dist(i, 0) < dist(best, 0)) best = i;
  chosen.push_back(best);
  // near[i] is the squared distance from point i to its closest chosen knot; slot 0 is unused.
  // Taking the minimum with the newest knot alone keeps it current, since the earlier knots are
  // already accounted for.
  std::vector<long double> near(n + 1);
  for (int i = 1; i <= n; ++i) near[i] = dist(i, best);
  // A chosen point has near = 0, so it can come up again only when no point is left at a positive
  // distance. The caller must ask for no more knots than there are distinct points.
  while (static_cast<int>(chosen.size()) < nknot) {
    best = 1;
    for (int i = 2; i <= n; ++i)
      if (near[i] > near[best]) best = i;
    chosen.push_back(best);
    for (int i = 1; i <= n; ++i) near[i] = std::min(near[i], dist(i, best));
  }
  return chosen;
}

// The length of want sets how many prefixes are tried: the test asks for 1, 2, ... up to that many
// knots and compares each answer with the start of want.
struct GridCase {
  const char* name;
  Matrix pts;
  std::vector<int> want;
};

// GoogleTest finds this overload by argument lookup and prints the case name in failure messages;
// otherwise it would dump the raw bytes of the struct. The other case types below have one for the
// same reason.
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class KnotSelection : public ::testing::TestWithParam<GridCase> {};

// Exact selections: on the grid the centre first, then the corners and the
// edge midpoints, each group in index order; every prefix of the selection
// is the selection of fewer knots, and the knots are the chosen rows.
TEST_P(KnotSelection, ExactOrderAndPrefixes) {
  const GridCase& c = GetParam();
  const int all = static_cast<int>(c.want.size());
  for (int k = 1; k <= all; ++k) {
    const KnotCall r = choose(c.pts, k);
    ASSERT_EQ(r.info, 0) << k;
    EXPECT_TRUE(r.guards_intact) << k;
    EXPECT_EQ(r.kidx, std::vector<int>(c.want.begin(), c.want.begin() + k)) << k;
    // Exact comparison: the knots must be the input rows in their own units, not values mapped to
    // [0, 1] and back, which would pick up rounding.
    for (int j = 1; j <= k; ++j)
      for (int l = 1; l <= c.pts.cols; ++l) EXPECT_EQ(r.knots(j, l), c.pts(c.want[j - 1], l));
    for (int l = 1; l <= c.pts.cols; ++l) {
      EXPECT_EQ(r.knots(k + 1, l), -1.0);
      EXPECT_EQ(r.knots(k + 2, l), -1.0);
    }
  }
}

// The grid with coordinates s*(-1, 0, 1): for s = 1e308 a range max - min
// is beyond the largest double.
Matrix grid3_centred(double s) {
  Matrix p = grid3();
  for (double& v : p.a) v = s * (v - 1.0);
  return p;
}

// Mapped to [0, 1] the points are 0, 1, 0.3, 0.7 and 0.5 with mean 0.5, so point 5 comes first.
// Points 1 and 2 then tie at squared distance 0.25 and go in index order, and so do points 3 and 4
// at 0.04.
Matrix line5() {
  Matrix p(5, 1);
  const double x[] = {0, 10, 3, 7, 5};
  for (int i = 1; i <= 5; ++i) p(i, 1) = x[i - 1];
  return p;
}

// The grid with every point twice, interleaved: rows 2i-1 and 2i are point i.
Matrix grid3_twice() {
  const Matrix g = grid3();
  // Rows 9 and 10 both map to grid point 5, since (9 + 1) / 2 and (10 + 1) / 2 are both 5. The
  // expected order is therefore 2g - 1 for each g in kGridOrder: the first copy wins the tie, and
  // the second is then at distance zero.
  Matrix p(18, 2);
  for (int i = 1; i <= 18; ++i)
    for (int l = 1; l <= 2; ++l) p(i, l) = g((i + 1) / 2, l);
  return p;
}

// A constant third coordinate (zero range) changes nothing.
Matrix grid3_flat_third() {
  const Matrix g = grid3();
  Matrix p(9, 3);
  for (int i = 1; i <= 9; ++i) p(i, 1) = g(i, 1), p(i, 2) = g(i, 2), p(i, 3) = 4.5;
  return p;
}

// In mapped coordinates the corners lie at squared distance 0.5 from the centre and the edge
// midpoints at 0.25. Taking one corner does not bring another closer than 0.5, so all four corners
// precede the midpoints, which stay at 0.25 until chosen.
const std::vector<int> kGridOrder = {5, 1, 3, 7, 9, 2, 4, 6, 8};

// The line at 1..6 times the smallest subnormal: differences and ranges are
// exact multiples of it, so the selection is the one of the line 1..6.
Matrix line_smallest_subnormals() {
  Matrix p(6, 1);
  for (int i = 1; i <= 6; ++i) p(i, 1) = i * std::numeric_limits<double>::denorm_min();
  return p;
}

// Three distinct points on a line of range 1e300, two of them the smallest
// subnormal apart: their scaled distance underflows to 0, yet both are
// knots.  Against the centroid (near 3.3e299) the two tie in double, and
// the tie goes to row 2.
Matrix line_below_resolution() {
  Matrix p(3, 1);
  p(1, 1) = 1e300;
  p(2, 1) = 0.0;
  p(3, 1) = std::numeric_limits<double>::denorm_min();
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, KnotSelection,
    ::testing::Values(GridCase{"Grid", grid3(), kGridOrder},
                      GridCase{"GridFirstTimes1e6", grid3(1e6, 1), kGridOrder},
                      GridCase{"GridSecondTimes1e6Shifted", grid3(1, 1e6, -3, 1e9), kGridOrder},
                      GridCase{"GridRangesBeyondDoubleMax", grid3_centred(1e308), kGridOrder},
                      GridCase{"GridZeroRangeCoordinate", grid3_flat_third(), kGridOrder},
                      GridCase{"GridEachPointTwice", grid3_twice(),
                               {9, 1, 5, 13, 17, 3, 7, 11, 15}},
                      GridCase{"LineTieToLowestIndex", line5(), {5, 1, 2, 3, 4}},
                      GridCase{"LineOfSmallestSubnormals", line_smallest_subnormals(),
                               {3, 6, 1, 2, 4, 5}},
                      GridCase{"DistanceBelowUnderflow", line_below_resolution(), {2, 1, 3}}),
    tt::CaseName());

struct RandomKnotCase {
  const char* name;
  int n, d, nknot;
  uint64_t seed;
};

void PrintTo(const RandomKnotCase& c, std::ostream* os) { *os << c.name; }

class KnotRandom : public ::testing::TestWithParam<RandomKnotCase> {};

// Random points: the selection is the direct farthest-point selection, the
// same on a second call, has no repeat, and does not change when one
// coordinate is multiplied by 1e6.
TEST_P(KnotRandom, FarthestPointDeterministicAndScaleFree) {
  const RandomKnotCase& c = GetParam();
  tt::Rng rng(c.seed);
  Matrix pts = rng.matrix(c.n, c.d);
  const KnotCall a = choose(pts, c.nknot);
  ASSERT_EQ(a.info, 0);
  EXPECT_TRUE(a.guards_intact);
  // The reference works in long double, so exact equality counts on the competing distances of
  // these random points differing by more than rounding. A new seed or size has to keep that
  // property.
  EXPECT_EQ(a.kidx, reference_knots(pts, c.nknot));
  EXPECT_EQ(choose(pts, c.nknot).kidx, a.kidx);
  // Sorting puts equal indices side by side, so adjacent_find returning the end proves that no
  // point was chosen twice.
  std::vector<int> sorted = a.kidx;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  // 1e6 is not a power of two, so the scaled values are themselves rounded; the next check also
  // shows that such small changes do not alter a choice. For d = 1 this scales the only
  // coordinate.
  for (int i = 1; i <= c.n; ++i) pts(i, c.d) *= 1e6;
  EXPECT_EQ(choose(pts, c.nknot).kidx, a.kidx);
}

INSTANTIATE_TEST_SUITE_P(
    Random, KnotRandom,
    ::testing::Values(RandomKnotCase{"Line", 50, 1, 20, 11}, RandomKnotCase{"Plane", 200, 2, 40, 12},
                      RandomKnotCase{"PlaneAll", 30, 2, 30, 13},
                      RandomKnotCase{"Space", 300, 3, 60, 14},
                      RandomKnotCase{"OnePoint", 1, 2, 1, 15}),
    tt::CaseName());

// Coordinates at the ends of the double range, every point distinct, all n
// chosen: a point at 1e200 among points in [0, 1] (scaled differences near
// 1e-200, whose squares are below the smallest double), on a line and in the
// plane with the second coordinate 0 or 1; and subnormal coordinates.  The
// order is that of the selection in long double, whose exponent range holds
// those squares.
TEST(KnotExtremeCoordinates, AllDistinctPointsInTheLongDoubleOrder) {
  if (std::numeric_limits<long double>::min_exponent10 > -4000)
    GTEST_SKIP() << "long double has the exponent range of double";
  struct Case {
    const char* what;
    Matrix pts;
  };
  tt::Rng rng(21);
  Matrix line(10, 1), plane(10, 2), tiny(12, 2);
  for (int i = 1; i <= 10; ++i) {
    line(i, 1) = rng.uniform(0.0, 1.0);
    plane(i, 1) = rng.uniform(0.0, 1.0);
    plane(i, 2) = i % 2;
  }
  line(4, 1) = 1e200;
  plane(4, 1) = 1e200;
  for (int i = 1; i <= 12; ++i)
    for (int l = 1; l <= 2; ++l) tiny(i, l) = 1e-310 * (i + rng.uniform(0.0, 1.0) * (l - 1) * 12);
  const Case cases[] = {{"1e200 on a line", line},
                        {"1e200 in the plane", plane},
                        {"subnormal plane", tiny}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = c.pts.rows;
    const KnotCall r = choose(c.pts, n);
    EXPECT_EQ(r.info, 0);
    EXPECT_TRUE(r.guards_intact);
    if (r.info != 0) continue;
    EXPECT_EQ(r.kidx, reference_knots(c.pts, n));
    for (int j = 1; j <= n; ++j)
      for (int l = 1; l <= c.pts.cols; ++l) EXPECT_EQ(r.knots(j, l), c.pts(r.kidx[j - 1], l));
  }
}

struct KnotCodeCase {
  const char* name;
  int n, d, ldpts, nknot, ldknot, lwork_less;  // lwork = query - lwork_less
  double bad;                                  // written into pts(2, d) unless 0
  int want;
};

void PrintTo(const KnotCodeCase& c, std::ostream* os) { *os << c.name; }

class KnotCodes : public ::testing::TestWithParam<KnotCodeCase> {};

// Every code; knots is never written on a code, the work never beyond its
// length.  The data: 6 points of which 4 are distinct.
TEST_P(KnotCodes, StatusAndKnotsUntouched) {
  const KnotCodeCase& c = GetParam();
  // Storage is sized for a valid call even when the case holds a bad size. The bad values from c
  // are passed on their own, so a routine that wrongly went on would still find real data behind
  // the pointers.
  Matrix pts(std::max(c.n, 6), std::max(c.d, 1), std::max(c.ldpts, 6));
  // The six points are (0,0), (1,0), (0,1), (1,1), (1,0) and (0,0): rows 5 and 6 repeat rows 2 and
  // 1. Four knots can be placed, and a fifth has no distinct point left.
  const double x[] = {0, 1, 0, 1, 1, 0}, y[] = {0, 0, 1, 1, 0, 0};
  for (int i = 1; i <= 6; ++i) pts(i, 1) = x[i - 1], pts(i, std::max(c.d, 1)) = y[i - 1];
  // NaN compares unequal to 0, so this test lets NaN through as well as infinity.
  if (c.bad != 0.0) pts(2, c.d) = c.bad;
  const int64_t need = tt::dknot_lwork(std::max(c.n, 0), std::max(c.d, 0));
  const int lw = static_cast<int>(need) - c.lwork_less;
  tt::Guarded<double> work(std::max(lw, 0), 0.0);
  tt::Guarded<double> knots(std::max(c.ldknot, 1) * std::max(c.d, 1), -1.0);
  std::vector<int> kidx(std::max(c.nknot, 1), 0);
  const auto before = knots.bits();
  int info = -999;
  dknot_(pts.data(), &c.ldpts, &c.n, &c.d, &c.nknot, knots.data(), &c.ldknot, kidx.data(),
         work.data(), &lw, &info);
  EXPECT_EQ(info, c.want);
  if (c.want != 0) {
    EXPECT_EQ(knots.bits(), before);
  }
  EXPECT_TRUE(work.intact());
  if (c.want == 1) {
    // The query is answered only after the checks of code 1.
    const int q = TESSVAR_WORKSPACE_QUERY;
    double w = -5.0;
    info = -999;
    dknot_(pts.data(), &c.ldpts, &c.n, &c.d, &c.nknot, knots.data(), &c.ldknot, kidx.data(), &w,
           &q, &info);
    EXPECT_EQ(info, 1);
    EXPECT_EQ(w, -5.0);
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Codes, KnotCodes,
    ::testing::Values(KnotCodeCase{"NoPoints", 0, 2, 6, 1, 1, 0, 0, 1},
                      KnotCodeCase{"NoCoordinates", 6, 0, 6, 1, 1, 0, 0, 1},
                      KnotCodeCase{"LdptsBelowN", 6, 2, 5, 1, 1, 0, 0, 1},
                      KnotCodeCase{"NoKnots", 6, 2, 6, 0, 1, 0, 0, 1},
                      KnotCodeCase{"MoreKnotsThanPoints", 6, 2, 6, 7, 7, 0, 0, 1},
                      KnotCodeCase{"LdknotBelowNknot", 6, 2, 6, 3, 2, 0, 0, 1},
                      KnotCodeCase{"WorkOneShort", 6, 2, 6, 3, 3, 1, 0, 2},
                      KnotCodeCase{"NaNCoordinate", 6, 2, 6, 3, 3, 0, kNaN, 3},
                      KnotCodeCase{"InfCoordinate", 6, 2, 6, 3, 3, 0, -kInf, 3},
                      KnotCodeCase{"FiveKnotsFourDistinct", 6, 2, 6, 5, 5, 0, 0, 4},
                      KnotCodeCase{"FourKnotsFourDistinct", 6, 2, 6, 4, 4, 0, 0, 0}),
    tt::CaseName());

TEST(KnotQuery, BothKindsAnswerTheFormula) {
  for (int kind : {TESSVAR_WORKSPACE_QUERY, TESSVAR_WORKSPACE_QUERY_MINIMAL}) {
    for (auto [n, d] : {std::pair{1, 1}, std::pair{7, 2}, std::pair{1000, 3}}) {
      // The query passes nknot = 1 throughout, while the formula takes n and d alone: the work
      // length does not depend on the number of knots, and the minimal and the ordinary query
      // agree.
      const tt::Query q = tt::query_dknot(n, d, 1, kind);
      EXPECT_EQ(q.info, 0);
      EXPECT_EQ(q.lwork, tt::dknot_lwork(n, d));
    }
  }
}

// ---------------------------------------------------------------------------
// dtpkn_

struct Basis {
  // The sizes travel with the factor because dtpxb_ needs the same k, d and m that produced tq and
  // qraux. Callers must check info before they use the matrices, since make_basis returns them
  // whatever the status.
  int k = 0, d = 0, m = 0, nmono = 0, info = -999;
  Matrix knots, tq, pen;
  std::vector<double> qraux;
  bool guards_intact = false;
};

// dtpkn_ with tq and pen padded by two rows of NaN (which must stay) and
// work of exactly the queried length.
Basis make_basis(const Matrix& knots, int m) {
  Basis b;
  b.k = knots.rows;
  b.d = knots.cols;
  b.m = m;
  b.nmono = mono(b.d, m);
  b.knots = knots;
  // pen has order K - M. The floor of 1 keeps the matrix and its leading dimension valid when
  // there are too few knots and the routine returns a code instead.
  const int r = std::max(b.k - b.nmono, 1);
  b.tq = Matrix(b.k, b.nmono, b.k + 2, kNaN);
  b.pen = Matrix(r, r, r + 2, kNaN);
  b.qraux.assign(b.nmono, kNaN);
  const tt::Query q = tt::query_dtpkn(b.k, b.d, m);
  EXPECT_EQ(q.info, 0);
  EXPECT_EQ(q.lwork, tt::dtpkn_lwork(b.k));
  tt::Guarded<double> work(static_cast<int>(q.lwork), kNaN);
  tt::Guarded<int> iwork(b.d, -1);
  const int ldk = knots.ld, ldt = b.tq.ld, ldp = b.pen.ld, lw = q.lwork;
  dtpkn_(knots.data(), &ldk, &b.k, &b.d, &m, b.tq.data(), &ldt, b.qraux.data(), b.pen.data(),
         &ldp, work.data(), &lw, iwork.data(), &b.info);
  b.guards_intact = work.intact() && iwork.intact();
  return b;
}

// T at the given points from the library's own dmaket_, with ncov = 0 so that the monomial columns
// stand alone; none merely supplies an address for the covariate table. Being the same routine's
// values, they serve below for bit-for-bit comparison with a design block.
Matrix t_of(const Matrix& pts, int m) {
  Matrix t(pts.rows, mono(pts.cols, m));
  int n = pts.rows, d = pts.cols, ldp = pts.ld, ldt = t.ld, ncov = 0, nmono = 0, info = 0;
  std::vector<int> iw(d);
  double none = 0;
  dmaket_(&m, &n, &d, pts.data(), &ldp, &none, &n, &ncov, &nmono, t.data(), &ldt, iw.data(),
          &info);
  return t;
}

Matrix e_of(const Matrix& x, const Matrix& z, int m) {
  Matrix e(x.rows, z.rows);
  int nr = x.rows, nc = z.rows, d = x.cols, ldx = x.ld, ldz = z.ld, lde = e.ld;
  dmakek_(&m, &nr, &d, x.data(), &ldx, &nc, z.data(), &ldz, e.data(), &lde);
  return e;
}

// Q2 (K by K - M) of T(z) by LAPACK: dgeqrf, then the full Q by dorgqr.
Matrix lapack_q2(const Matrix& t) {
  const int k = t.rows, nm = t.cols;
  Matrix q(k, k);
  for (int j = 1; j <= nm; ++j)
    for (int i = 1; i <= k; ++i) q(i, j) = t(i, j);
  std::vector<double> tau(nm);
  int info = 0, ld = q.ld;
  // Well above the minimum that LAPACK asks for here, M for dgeqrf and K for dorgqr, and roomy
  // enough for blocked steps.
  const int lw = 64 * k;
  std::vector<double> w(lw);
  dgeqrf_(&k, &nm, q.data(), &ld, tau.data(), w.data(), &lw, &info);
  dorgqr_(&k, &k, &nm, q.data(), &ld, tau.data(), w.data(), &lw, &info);
  // The first M columns of Q span the columns of T, so the remaining K - M are orthogonal to them.
  // This needs K > M; otherwise there is no block to return.
  return tt::block(q, 1, nm + 1, k, k - nm);
}

struct BasisCase {
  const char* name;
  int k, d, m;
  uint64_t seed;
};

void PrintTo(const BasisCase& c, std::ostream* os) { *os << c.name; }

class KnotBasis : public ::testing::TestWithParam<BasisCase> {};

// T(z) = QR with Q orthogonal, residuals within 30 K eps; pen symmetric to
// the bit and equal to Q2'E Q2 on LAPACK's Q within 30 K eps ||E||; the
// padding rows of tq and pen untouched.
TEST_P(KnotBasis, FactorAndPenaltyBlock) {
  const BasisCase& c = GetParam();
  tt::Rng rng(c.seed);
  Basis b = make_basis(rng.matrix(c.k, c.d), c.m);
  ASSERT_EQ(b.info, 0);
  EXPECT_TRUE(b.guards_intact);
  const int k = b.k, nm = b.nmono, r = k - nm;
  for (int j = 1; j <= nm; ++j)
    for (int i = k + 1; i <= k + 2; ++i) EXPECT_TRUE(std::isnan(b.tq(i, j)));
  for (int j = 1; j <= r; ++j)
    for (int i = r + 1; i <= r + 2; ++i) EXPECT_TRUE(std::isnan(b.pen(i, j)));

  const Matrix t = t_of(b.knots, c.m);
  // explicit_q is given a copy, so b.tq still supplies R for the product below. R is the upper
  // triangle alone; the entries under the diagonal encode Q together with qraux and must not enter
  // rr.
  Matrix factor = b.tq;
  const Matrix q = tt::explicit_q(factor, k, nm, b.qraux);
  Matrix rr(k, nm);
  for (int j = 1; j <= nm; ++j)
    for (int i = 1; i <= j; ++i) rr(i, j) = b.tq(i, j);
  // Dividing by K eps and the norm makes one limit serve every size: with a ratio limit of 30, K =
  // 20 allows a relative residual of 600 eps.
  const double scale = k * tt::kEps;
  EXPECT_LT(tt::norm_fro(tt::subtract(t, tt::multiply(q, rr))) / (scale * tt::norm_fro(t)),
            tt::kResidualRatio);
  EXPECT_LT(tt::norm_fro(tt::subtract(tt::identity(k), tt::multiply(tt::transpose(q), q))) / scale,
            tt::kResidualRatio);

  const Matrix e = e_of(b.knots, b.knots, c.m);
  // Many orthonormal bases span the complement of T, and Q2'E Q2 changes with the choice. An
  // entrywise comparison therefore requires the library's trailing columns of Q to match LAPACK's,
  // not just to span the same space.
  const Matrix q2 = lapack_q2(t);
  const Matrix want = tt::multiply(tt::transpose(q2), tt::multiply(e, q2));
  const Matrix got = tt::block(b.pen, 1, 1, r, r);
  EXPECT_LT(tt::norm_fro(tt::subtract(got, want)) / (scale * tt::norm_fro(e)), tt::kResidualRatio);
  for (int j = 1; j <= r; ++j)
    for (int i = 1; i < j; ++i) EXPECT_EQ(got(i, j), got(j, i)) << i << "," << j;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KnotBasis,
    ::testing::Values(BasisCase{"LineOrder2", 8, 1, 2, 21}, BasisCase{"LineOrder3", 12, 1, 3, 22},
                      BasisCase{"PlaneOrder2", 20, 2, 2, 23},
                      BasisCase{"PlaneOrder2Minimal", 4, 2, 2, 24},
                      BasisCase{"PlaneOrder3", 30, 2, 3, 25},
                      BasisCase{"SpaceOrder2", 25, 3, 2, 26},
                      BasisCase{"PlaneOrder2Large", 150, 2, 2, 27}),
    tt::CaseName());

struct BasisCodeCase {
  const char* name;
  int k, d, m;
  // Each of these is taken off the smallest valid value, so 0 means exactly enough and 1 means one
  // short.
  int ldknot_less, ldtq_less, ldpen_less, lwork_less;
  int fault;  // 0 none, 1 NaN knot, 2 Inf knot, 3 knots 2 and 5 coincide, 4 all on a line
  int want;
};

void PrintTo(const BasisCodeCase& c, std::ostream* os) { *os << c.name; }

class KnotBasisCodes : public ::testing::TestWithParam<BasisCodeCase> {};

TEST_P(KnotBasisCodes, Status) {
  const BasisCodeCase& c = GetParam();
  tt::Rng rng(31);
  Matrix z = rng.matrix(std::max(c.k, 6), std::max(c.d, 1));
  if (c.fault == 1) z(3, 1) = kNaN;
  if (c.fault == 2) z(3, 1) = kInf;
  if (c.fault == 3)
    for (int l = 1; l <= z.cols; ++l) z(5, l) = z(2, l);
  // With the second coordinate equal to 0.5 - 2 times the first, the constant and linear columns
  // of T are linearly dependent. T loses full column rank although the knots are distinct, which
  // separates code 6 from code 5. It writes column 2, so such a case needs d of at least 2.
  if (c.fault == 4)
    for (int i = 1; i <= z.rows; ++i) z(i, 2) = 0.5 - 2.0 * z(i, 1);
  // d is raised to at least 1 for the count, so the NoCoordinates case still gets usable array
  // sizes while dtpkn_ receives the real 0.
  const int nm = mono(std::max(c.d, 1), c.m);
  const int ldk = std::max(c.k, 1) - c.ldknot_less, ldt = std::max(c.k, 1) - c.ldtq_less;
  const int ldp = std::max(c.k - nm, 1) - c.ldpen_less;
  const int lw = static_cast<int>(tt::dtpkn_lwork(std::max(c.k, 0))) - c.lwork_less;
  std::vector<double> tq(std::max(c.k, 1) * std::max(nm, 1) + 1), qraux(std::max(nm, 1)),
      pen(std::max(c.k, 1) * std::max(c.k, 1) + 1);
  tt::Guarded<double> work(std::max(lw, 0));
  std::vector<int> iwork(std::max(c.d, 1));
  int info = -999;
  dtpkn_(z.data(), &ldk, &c.k, &c.d, &c.m, tq.data(), &ldt, qraux.data(), pen.data(), &ldp,
         work.data(), &lw, iwork.data(), &info);
  EXPECT_EQ(info, c.want);
  EXPECT_TRUE(work.intact());
  if (c.want == 1 || c.want == 2) {
    // A query is answered only after the checks of codes 1 and 2.
    const int q = TESSVAR_WORKSPACE_QUERY;
    double w = -5.0;
    info = -999;
    dtpkn_(z.data(), &ldk, &c.k, &c.d, &c.m, tq.data(), &ldt, qraux.data(), pen.data(), &ldp,
           &w, &q, iwork.data(), &info);
    EXPECT_EQ(info, c.want);
    EXPECT_EQ(w, -5.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, KnotBasisCodes,
    ::testing::Values(BasisCodeCase{"NoCoordinates", 6, 0, 2, 0, 0, 0, 0, 0, 1},
                      BasisCodeCase{"OrderTooLowForPlane", 6, 2, 1, 0, 0, 0, 0, 0, 1},
                      BasisCodeCase{"OrderAboveLimit", 6, 1, 14, 0, 0, 0, 0, 0, 1},
                      BasisCodeCase{"LdknotShort", 6, 2, 2, 1, 0, 0, 0, 0, 1},
                      BasisCodeCase{"LdtqShort", 6, 2, 2, 0, 1, 0, 0, 0, 1},
                      BasisCodeCase{"LdpenShort", 6, 2, 2, 0, 0, 1, 0, 0, 1},
                      BasisCodeCase{"KnotsEqualM", 3, 2, 2, 0, 0, 0, 0, 0, 2},
                      BasisCodeCase{"NoKnots", 0, 2, 2, 0, 0, 0, 0, 0, 2},
                      BasisCodeCase{"WorkOneShort", 6, 2, 2, 0, 0, 0, 1, 0, 3},
                      BasisCodeCase{"NaNKnot", 6, 2, 2, 0, 0, 0, 0, 1, 4},
                      BasisCodeCase{"InfKnot", 6, 2, 2, 0, 0, 0, 0, 2, 4},
                      BasisCodeCase{"CoincidentKnots", 6, 2, 2, 0, 0, 0, 0, 3, 5},
                      BasisCodeCase{"CollinearOrder2Plane", 6, 2, 2, 0, 0, 0, 0, 4, 6},
                      BasisCodeCase{"CollinearOrder3Plane", 8, 2, 3, 0, 0, 0, 0, 4, 6},
                      BasisCodeCase{"CollinearOrder1Line", 6, 1, 1, 0, 0, 0, 0, 0, 0}),
    tt::CaseName());

TEST(KnotBasisQuery, BothKindsAnswerTheFormula) {
  for (int kind : {TESSVAR_WORKSPACE_QUERY, TESSVAR_WORKSPACE_QUERY_MINIMAL}) {
    for (auto [k, d, m] : {std::tuple{4, 2, 2}, std::tuple{50, 2, 2}, std::tuple{11, 3, 2},
                           std::tuple{2, 1, 1}}) {
      // The expected length takes k alone, so the order and the dimension must not influence the
      // answer. The sets {4, 2, 2} and {2, 1, 1} sit at the smallest valid K, M + 1.
      const tt::Query q = tt::query_dtpkn(k, d, m, kind);
      EXPECT_EQ(q.info, 0);
      EXPECT_EQ(q.lwork, tt::dtpkn_lwork(k));
    }
  }
}

// ---------------------------------------------------------------------------
// dtpxb_

struct BlockCase {
  const char* name;
  int k, d, m, ncov, nb, ldx_extra;
  uint64_t seed;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class DesignBlock : public ::testing::TestWithParam<BlockCase> {};

// The row count, ncov and the leading dimensions come from the matrices, so the arguments cannot
// disagree with the storage. xblk must have K + ncov + 1 columns: M for T, ncov, K - M for E Q2
// and one for y.
int call_block(const Matrix& x, const Matrix& cov, const std::vector<double>& y, const Basis& b,
               Matrix& xblk) {
  const int nb = x.rows, ncov = cov.cols, ldp = x.ld, ldc = cov.ld, ldk = b.knots.ld,
            ldt = b.tq.ld, ldx = xblk.ld;
  std::vector<int> iwork(b.d);
  int info = -999;
  dtpxb_(x.data(), &ldp, &nb, &b.d, cov.data(), &ldc, &ncov, y.data(), b.knots.data(), &ldk,
         &b.k, &b.m, b.tq.data(), &ldt, b.qraux.data(), xblk.data(), &ldx, iwork.data(), &info);
  return info;
}

// The block equals [T(x) | cov | E(x, z) Q2 | y] with T, cov and y to the
// bit and E Q2 within 30 K eps ||E|| of LAPACK's Q2; its rows times
// (delta, gamma, omega) are dpred_'s values of the spline with
// c = Q2 omega at the knots, and that c satisfies T(z)'c = 0.
TEST_P(DesignBlock, DenseFormAndPrediction) {
  const BlockCase& c = GetParam();
  tt::Rng rng(c.seed);
  const Basis b = make_basis(rng.matrix(c.k, c.d), c.m);
  ASSERT_EQ(b.info, 0);
  // p counts the coefficients: M + ncov + (K - M) = K + ncov. For PlaneTwoCovPadded that is 3 + 2
  // + 12 = 17, and the response goes into column 18.
  const int nm = b.nmono, p = c.k + c.ncov, nb = c.nb;
  const Matrix x = rng.matrix(nb, c.d);
  const Matrix cov = rng.matrix(nb, c.ncov);
  const std::vector<double> y = rng.vector(nb);
  Matrix xblk(nb, p + 1, nb + c.ldx_extra, kNaN);
  ASSERT_EQ(call_block(x, cov, y, b, xblk), 0);
  for (int j = 1; j <= p + 1; ++j)
    for (int i = nb + 1; i <= xblk.ld; ++i) EXPECT_TRUE(std::isnan(xblk(i, j)));

  const Matrix t = t_of(x, c.m);
  for (int i = 1; i <= nb; ++i) {
    for (int j = 1; j <= nm; ++j) EXPECT_EQ(xblk(i, j), t(i, j));
    for (int j = 1; j <= c.ncov; ++j) EXPECT_EQ(xblk(i, nm + j), cov(i, j));
    EXPECT_EQ(xblk(i, p + 1), y[i - 1]);
  }
  const Matrix e = e_of(x, b.knots, c.m);
  const Matrix eq2 = tt::multiply(e, lapack_q2(t_of(b.knots, c.m)));
  const double scale = c.k * tt::kEps * tt::norm_fro(e);
  EXPECT_LT(tt::norm_fro(tt::subtract(tt::block(xblk, 1, nm + c.ncov + 1, nb, c.k - nm), eq2)) /
                scale,
            tt::kResidualRatio);

  // beta = (delta, gamma, omega); c = Q (0, omega) by the library's factor.
  const std::vector<double> beta = rng.vector(p);
  // The sum stops at column p, because column p + 1 holds the response and has no coefficient.
  std::vector<double> fit(nb, 0.0);
  for (int i = 1; i <= nb; ++i)
    for (int j = 1; j <= p; ++j) fit[i - 1] += xblk(i, j) * beta[j - 1];
  Matrix factor = b.tq;
  const Matrix q = tt::explicit_q(factor, c.k, nm, b.qraux);
  // Multiplying by columns M + 1 to K of Q is the same as applying Q to omega with M zeros in
  // front. Column j pairs with beta[ncov + j - 1], so j = M + 1 picks beta[M + ncov], the first
  // entry of omega.
  std::vector<double> kc(c.k, 0.0);
  for (int i = 1; i <= c.k; ++i)
    for (int j = nm + 1; j <= c.k; ++j) kc[i - 1] += q(i, j) * beta[c.ncov + j - 1];
  const Matrix tz = t_of(b.knots, c.m);
  // Each column of T(z) must be orthogonal to c. The largest of the M products is kept, and
  // dividing by the norms of T(z) and c makes the bound independent of the random coefficients.
  double cnorm = tt::norm2(kc), tcmax = 0.0;
  for (int j = 1; j <= nm; ++j) {
    double s = 0.0;
    for (int i = 1; i <= c.k; ++i) s += tz(i, j) * kc[i - 1];
    tcmax = std::max(tcmax, std::fabs(s));
  }
  EXPECT_LT(tcmax / (c.k * tt::kEps * tt::norm_fro(tz) * cnorm), tt::kResidualRatio);

  // dpred_ takes one kernel coefficient per knot, so the K - M values of omega are replaced by the
  // K values of c and the vector grows to M + ncov + K entries, 20 for PlaneTwoCovPadded.
  std::vector<double> coefs(beta.begin(), beta.begin() + nm + c.ncov);
  coefs.insert(coefs.end(), kc.begin(), kc.end());
  const tt::Query pq = tt::query_dpred(nb, c.d, c.m, c.k, c.ncov, 0);
  std::vector<double> pred(nb), pw(pq.lwork);
  std::vector<int> piw(c.d);
  int ldp = x.ld, ldk = b.knots.ld, ldc = cov.ld, none = 0, ncoef = static_cast<int>(coefs.size()),
      info = -1;
  int m = c.m, d = c.d, k = c.k, ncov = c.ncov, lw = static_cast<int>(pq.lwork);
  dpred_(x.data(), &ldp, &nb, &d, &m, b.knots.data(), &ldk, &k, cov.data(), &ldc, &ncov, &none,
         coefs.data(), &ncoef, pred.data(), pw.data(), &lw, piw.data(), &info);
  ASSERT_EQ(info, 0);
  // The two fits round differently: one sums over the block's columns, the other over the kernel
  // values times c. The scale adds a term for each, so a large c that cancels in the sum does not
  // fail the test.
  const double fscale =
      p * tt::kEps * (tt::norm_fro(xblk) * tt::norm2(beta) + tt::norm_fro(e) * cnorm);
  EXPECT_LT(tt::max_abs_diff(fit, pred) / fscale, tt::kResidualRatio);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesignBlock,
    ::testing::Values(BlockCase{"LineOneRow", 6, 1, 2, 0, 1, 0, 41},
                      BlockCase{"PlaneNoCov", 15, 2, 2, 0, 37, 0, 42},
                      BlockCase{"PlaneTwoCovPadded", 15, 2, 2, 2, 23, 3, 43},
                      BlockCase{"PlaneOrder3", 25, 2, 3, 1, 40, 1, 44},
                      BlockCase{"SpaceMinimalKnots", 5, 3, 2, 1, 12, 0, 45},
                      BlockCase{"PlaneTallBlock", 60, 2, 2, 1, 300, 0, 46}),
    tt::CaseName());

struct BlockCodeCase {
  const char* name;
  int nb, d, m, ncov, nknot;
  // Taken off the leading dimensions of a valid call, as in the knot basis cases; the arrays keep
  // their full size.
  int ldpts_less, ldcov_less, ldknot_less, ldtq_less, ldx_less;
  int fault;  // 0 none, 1 NaN point, 2 Inf covariate, 3 NaN response
  int want;
};

void PrintTo(const BlockCodeCase& c, std::ostream* os) { *os << c.name; }

class DesignBlockCodes : public ::testing::TestWithParam<BlockCodeCase> {};

// Every code; on any code, and for an empty block, xblk is not written.
TEST_P(DesignBlockCodes, StatusAndNothingWritten) {
  const BlockCodeCase& c = GetParam();
  tt::Rng rng(51);
  // The basis is the same valid one for every case, 8 knots in the plane at order 2. Bad values of
  // d, m and nknot reach dtpxb_ alone, so a failure points to its own checks.
  const Basis b = make_basis(rng.matrix(8, 2), 2);
  ASSERT_EQ(b.info, 0);
  // At least one row is generated, so the empty and negative cases still have data and valid
  // leading dimensions to pass.
  const int rows = std::max(c.nb, 1);
  Matrix x = rng.matrix(rows, 2), cov = rng.matrix(rows, std::max(c.ncov, 1));
  std::vector<double> y = rng.vector(rows);
  if (c.fault == 1) x(rows, 2) = kNaN;
  if (c.fault == 2) cov(1, c.ncov) = -kInf;
  if (c.fault == 3) y[rows - 1] = kNaN;
  const int ldp = rows - c.ldpts_less, ldc = rows - c.ldcov_less, ldk = b.knots.ld - c.ldknot_less,
            ldt = b.k - c.ldtq_less, ldx = rows - c.ldx_less;
  // Room for K + ncov + 1 columns with K = 8: five rows and one covariate give 5 * 10 = 50
  // entries. The fill of -1 makes a write visible in the comparison with before.
  tt::Guarded<double> xblk(rows * (8 + std::max(c.ncov, 0) + 1), -1.0);
  const auto before = xblk.bits();
  std::vector<int> iwork(2);
  int info = -999;
  dtpxb_(x.data(), &ldp, &c.nb, &c.d, cov.data(), &ldc, &c.ncov, y.data(), b.knots.data(), &ldk,
         &c.nknot, &c.m, b.tq.data(), &ldt, b.qraux.data(), xblk.data(), &ldx, iwork.data(), &info);
  EXPECT_EQ(info, c.want);
  // An empty block returns 0 yet must leave xblk alone, so the row count is tested along with the
  // code.
  if (c.want != 0 || c.nb == 0) {
    EXPECT_EQ(xblk.bits(), before);
  } else {
    EXPECT_TRUE(xblk.intact());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, DesignBlockCodes,
    ::testing::Values(
        BlockCodeCase{"Valid", 5, 2, 2, 1, 8, 0, 0, 0, 0, 0, 0, 0},
        BlockCodeCase{"EmptyBlock", 0, 2, 2, 1, 8, 0, 0, 0, 0, 0, 0, 0},
        BlockCodeCase{"NegativeRows", -1, 2, 2, 1, 8, 0, 0, 0, 0, 0, 0, 1},
        BlockCodeCase{"LdptsShort", 5, 2, 2, 1, 8, 1, 0, 0, 0, 0, 0, 1},
        BlockCodeCase{"NoCoordinates", 5, 0, 2, 1, 8, 0, 0, 0, 0, 0, 0, 1},
        BlockCodeCase{"LdcovShort", 5, 2, 2, 1, 8, 0, 1, 0, 0, 0, 0, 1},
        BlockCodeCase{"LdcovShortNoCov", 5, 2, 2, 0, 8, 0, 1, 0, 0, 0, 0, 0},
        BlockCodeCase{"NegativeNcov", 5, 2, 2, -1, 8, 0, 0, 0, 0, 0, 0, 1},
        BlockCodeCase{"LdknotShort", 5, 2, 2, 1, 8, 0, 0, 1, 0, 0, 0, 1},
        BlockCodeCase{"KnotsEqualM", 5, 2, 2, 1, 3, 0, 0, 0, 0, 0, 0, 1},
        BlockCodeCase{"OrderTooLow", 5, 2, 1, 1, 8, 0, 0, 0, 0, 0, 0, 1},
        BlockCodeCase{"LdtqShort", 5, 2, 2, 1, 8, 0, 0, 0, 1, 0, 0, 1},
        BlockCodeCase{"LdxShort", 5, 2, 2, 1, 8, 0, 0, 0, 0, 1, 0, 1},
        BlockCodeCase{"NaNPoint", 5, 2, 2, 1, 8, 0, 0, 0, 0, 0, 1, 2},
        BlockCodeCase{"InfCovariate", 5, 2, 2, 1, 8, 0, 0, 0, 0, 0, 2, 2},
        BlockCodeCase{"NaNResponse", 5, 2, 2, 1, 8, 0, 0, 0, 0, 0, 3, 2}),
    tt::CaseName());

}  // namespace
