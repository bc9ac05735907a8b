// Singular value decomposition (dsvdc).
//
// Error model: the reduction and the sweeps are backward stable, so
// X = U diag(s) V' + E with ||E|| <= c*max(n,p)*eps*||X||, ||I - U'U|| and
// ||I - V'V|| <= c*max(n,p)*eps, and (Weyl) every singular value is within
// c*max(n,p)*eps*||X||_2 of the exact one, as are LAPACK's.  Each ratio is
// checked against kRatio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dense_jobs.h"
#include "test_support.h"
#include "case_name.h"

extern "C" {
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda,
             const double* tau, double* work, const int* lwork, int* info);
}

namespace {

constexpr double kRatio = tt::kResidualRatio;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The job codes of dsvdc, short for the tables below.
constexpr int kNone = tt::job::kSvdcNone, kRight = tt::job::kSvdcRight,
              kLeftAll = tt::job::kSvdcLeftAll, kLeft = tt::job::kSvdcLeft,
              kLeftAllRight = tt::job::kSvdcLeftAllRight, kLeftRight = tt::job::kSvdcLeftRight;

struct SvdOut {
  std::vector<double> s, e;
  tt::Matrix u, v;
  int info = -1;
  bool guards = true;
};

// Runs dsvdc on a copy of x with work arrays of exactly the documented
// lengths (s: min(n+1,p), e: p, work: n) between guards; u and v have
// leading dimensions larger than needed when pad > 0.
SvdOut run_svd(const tt::Matrix& x0, int job, int pad = 0) {
  const int n = x0.rows, p = x0.cols, m0 = std::min(n + 1, p);
  const int tens = tessvar_impl::job_digit(job, 1);
  const int ncu = tens == 1 ? n : std::min(n, p);
  tt::Matrix x = x0;
  tt::Guarded<double> s(m0, kNaN), e(p, kNaN), work(n, kNaN);
  SvdOut o;
  // One guard column past the documented columns of u and v.
  const int ucols = tens ? ncu : 1, vcols = tessvar_impl::job_on(job, 0) ? p : 1;
  o.u = tt::Matrix(n, ucols + 1, n + pad, kNaN);
  o.v = tt::Matrix(p, vcols + 1, p + pad, kNaN);
  int ldx = x.ld, ldu = o.u.ld, ldv = o.v.ld, nn = n, pp = p;
  dsvdc_(x.data(), &ldx, &nn, &pp, s.data(), e.data(), o.u.data(), &ldu, o.v.data(), &ldv,
         work.data(), &job, &o.info);
  o.guards = s.intact() && e.intact() && work.intact();
  for (int i = 1; i <= n + pad; ++i) o.guards = o.guards && std::isnan(o.u(i, ucols + 1));
  for (int i = 1; i <= p + pad; ++i) o.guards = o.guards && std::isnan(o.v(i, vcols + 1));
  o.u.cols = ucols;
  o.v.cols = vcols;
  o.s.assign(s.data(), s.data() + m0);
  o.e.assign(e.data(), e.data() + p);
  return o;
}

struct SvdCase {
  const char* name;
  int n, p, ldpad, kind;  // kind: 0 random, 1 rank deficient, 2 graded, 3 graded spectrum
  double decades = 0.0;   // kind 3: s_i = 10^(-decades (i-1)/(min(n,p)-1))
};

// A random orthogonal n by n matrix: the Q of LAPACK's QR of a matrix of
// standard normal entries.
tt::Matrix random_orthogonal(int n, tt::Rng& rng) {
  tt::Matrix q(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) q(i, j) = rng.normal();
  std::vector<double> tau(n);
  const int lw = 64 * n;
  std::vector<double> w(lw);
  int info = 0, ld = q.ld;
  dgeqrf_(&n, &n, q.data(), &ld, tau.data(), w.data(), &lw, &info);
  dorgqr_(&n, &n, &n, q.data(), &ld, tau.data(), w.data(), &lw, &info);
  return q;
}

tt::Matrix make_matrix(const SvdCase& c) {
  tt::Rng rng(300 + 17 * c.n + c.p + c.kind);
  tt::Matrix x = rng.matrix(c.n, c.p, c.n + c.ldpad);
  if (c.kind == 3) {
    // U diag(s) V' with the singular values spread evenly on a log scale
    // over `decades` decades, U and V random orthogonal: a dense matrix
    // whose bidiagonal form is graded from the top down.
    const int mn = std::min(c.n, c.p);
    const tt::Matrix u = random_orthogonal(c.n, rng), v = random_orthogonal(c.p, rng);
    tt::Matrix us(c.n, mn);
    for (int l = 1; l <= mn; ++l) {
      const double sl = std::pow(10.0, -c.decades * (l - 1) / std::max(mn - 1, 1));
      for (int i = 1; i <= c.n; ++i) us(i, l) = u(i, l) * sl;
    }
    const tt::Matrix a = tt::multiply(us, tt::transpose(tt::block(v, 1, 1, c.p, mn)));
    for (int j = 1; j <= c.p; ++j)
      for (int i = 1; i <= c.n; ++i) x(i, j) = a(i, j);
  } else if (c.kind == 1) {
    tt::Matrix a = rng.matrix(c.n, 2), b = rng.matrix(2, c.p);
    tt::Matrix ab = tt::multiply(a, b);
    for (int j = 1; j <= c.p; ++j)
      for (int i = 1; i <= c.n; ++i) x(i, j) = ab(i, j);
  } else if (c.kind == 2) {
    for (int j = 1; j <= c.p; ++j)
      for (int i = 1; i <= c.n; ++i) x(i, j) *= std::pow(10.0, -(i + j) % 9);
  }
  return x;
}

double orthogonality(const tt::Matrix& q) {
  const tt::Matrix c = tt::block(q, 1, 1, q.rows, q.cols);
  return tt::norm_one(tt::subtract(tt::identity(q.cols), tt::multiply(tt::transpose(c), c)));
}

class SvdDecompose : public ::testing::TestWithParam<SvdCase> {};

TEST_P(SvdDecompose, ReconstructionOrthogonalityAndLapackValues) {
  const SvdCase c = GetParam();
  const int n = c.n, p = c.p, mn = std::min(n, p), m0 = std::min(n + 1, p);
  const tt::Matrix x = make_matrix(c);
  const double scale = std::max(n, p) * tt::kEps;
  const std::vector<double> ref = tt::lapack_singular_values(x);
  const double xnorm = std::max(tt::norm_one(x), 1e-300);

  const SvdOut none = run_svd(x, kNone);
  for (int job : {kLeftAllRight, kLeftRight, kLeftAll, kLeft, kRight}) {
    const SvdOut o = run_svd(x, job, c.ldpad);
    EXPECT_EQ(o.info, 0);
    EXPECT_TRUE(o.guards);
    // The values never depend on which vectors are formed.
    EXPECT_EQ(0, std::memcmp(o.s.data(), none.s.data(), sizeof(double) * m0)) << job;
    for (int i = 1; i <= m0; ++i) EXPECT_EQ(o.e[i - 1], 0.0);
    for (int i = 1; i <= mn; ++i) {
      EXPECT_GE(o.s[i - 1], 0.0);
      if (i > 1) {
        EXPECT_LE(o.s[i - 1], o.s[i - 2]);
      }
      EXPECT_LT(std::fabs(o.s[i - 1] - ref[i - 1]) / (scale * std::max(ref[0], 1e-300)), kRatio);
    }
    if (n < p) {
      EXPECT_EQ(o.s[n], 0.0);
    }

    const bool wu = tessvar_impl::job_on(job, 1), wv = tessvar_impl::job_on(job, 0);
    if (wu) {
      EXPECT_LT(orthogonality(o.u) / scale, kRatio) << job;
      for (int j = 1; j <= o.u.cols; ++j)  // padding rows untouched
        for (int i = n + 1; i <= o.u.ld; ++i) EXPECT_TRUE(std::isnan(o.u(i, j)));
    }
    if (wv) {
      EXPECT_LT(orthogonality(o.v) / scale, kRatio) << job;
    }
    if (wu && wv) {
      tt::Matrix us(n, p);
      for (int j = 1; j <= mn; ++j)
        for (int i = 1; i <= n; ++i) us(i, j) = o.u(i, j) * o.s[j - 1];
      tt::Matrix vt = tt::transpose(tt::block(o.v, 1, 1, p, p));
      tt::Matrix r = tt::subtract(tt::block(x, 1, 1, n, p), tt::multiply(us, vt));
      EXPECT_LT(tt::norm_one(r) / (scale * xnorm), kRatio) << job;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SvdDecompose,
    ::testing::Values(SvdCase{"n1p1", 1, 1, 0, 0}, SvdCase{"n1p4", 1, 4, 1, 0},
                      SvdCase{"n4p1", 4, 1, 0, 0}, SvdCase{"n2p2", 2, 2, 2, 0},
                      SvdCase{"n2p3", 2, 3, 0, 0}, SvdCase{"n3p5", 3, 5, 1, 0},
                      SvdCase{"n5p3", 5, 3, 0, 0}, SvdCase{"n10p10", 10, 10, 3, 0},
                      SvdCase{"n50p20", 50, 20, 0, 0}, SvdCase{"n20p50", 20, 50, 2, 0},
                      SvdCase{"n60p60", 60, 60, 0, 0}, SvdCase{"rankdef", 30, 12, 0, 1},
                      SvdCase{"rankdefwide", 9, 25, 1, 1}, SvdCase{"graded", 25, 25, 0, 2},
                      // Singular values over 8 to 16 decades: blocks whose
                      // shift is below the rounding of the top entries.
                      SvdCase{"spectrum40d8", 40, 40, 0, 3, 8.0},
                      SvdCase{"spectrum40d12", 40, 40, 0, 3, 12.0},
                      SvdCase{"spectrum40d16", 40, 40, 0, 3, 16.0},
                      SvdCase{"spectrum60d8", 60, 60, 0, 3, 8.0},
                      SvdCase{"spectrum60d12", 60, 60, 1, 3, 12.0},
                      SvdCase{"spectrum60d16", 60, 60, 0, 3, 16.0},
                      SvdCase{"spectrum100d8", 100, 100, 0, 3, 8.0},
                      SvdCase{"spectrum100d12", 100, 100, 0, 3, 12.0},
                      SvdCase{"spectrum100d16", 100, 100, 0, 3, 16.0},
                      SvdCase{"spectrum150d8", 150, 150, 0, 3, 8.0},
                      SvdCase{"spectrum150d12", 150, 150, 0, 3, 12.0},
                      SvdCase{"spectrum150d16", 150, 150, 0, 3, 16.0},
                      SvdCase{"spectrum120x80d12", 120, 80, 0, 3, 12.0},
                      SvdCase{"spectrum80x120d12", 80, 120, 0, 3, 12.0}),
    tt::CaseName());

TEST(Svd, UIdentifiedWithX) {
  // Allowed with the tens digit 2, and with the tens digit 1 when n <= p.
  for (auto npj : {std::vector<int>{12, 7, kLeftRight}, {7, 12, kLeftRight}, {9, 9, kLeftRight},
                   {7, 12, kLeftAllRight}, {9, 9, kLeftAllRight}}) {
    const int n = npj[0], p = npj[1], mn = std::min(n, p), jb = npj[2];
    tt::Rng rng(n * 100 + p);
    const tt::Matrix x0 = rng.matrix(n, p, n + 1);
    const SvdOut ref = run_svd(x0, jb);
    tt::Matrix x = x0;
    std::vector<double> s(std::min(n + 1, p)), e(p), work(n);
    tt::Matrix v(p, p);
    int ldx = x.ld, ldv = p, nn = n, pp = p, job = jb, info = -1;
    dsvdc_(x.data(), &ldx, &nn, &pp, s.data(), e.data(), x.data(), &ldx, v.data(), &ldv,
           work.data(), &job, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(s, ref.s);
    for (int j = 1; j <= mn; ++j)
      for (int i = 1; i <= n; ++i) EXPECT_EQ(x(i, j), ref.u(i, j));
    for (int j = 1; j <= p; ++j)
      for (int i = 1; i <= p; ++i) EXPECT_EQ(v(i, j), ref.v(i, j));
  }
}

TEST(Svd, SingleColumnSignRule) {
  // p = 1: the bidiagonal value is -||X|| when x(1,1) >= 0 and +||X|| when
  // x(1,1) < 0; s(1) = ||X||, u(:,1) = X / that value, v(1,1) = -1 or +1.
  for (double x11 : {0.5, 0.0, -0.5}) {
    tt::Matrix x(4, 1);
    x(1, 1) = x11;
    x(2, 1) = 2.0;
    x(3, 1) = -1.0;
    x(4, 1) = 0.25;
    int n = 4, one = 1;
    const double nrm = dnrm2_(&n, x.data(), &one);
    const SvdOut o = run_svd(x, kLeftAllRight);
    EXPECT_EQ(o.info, 0);
    EXPECT_EQ(o.s[0], nrm);
    const double bidiag = x11 >= 0 ? -nrm : nrm;
    EXPECT_EQ(o.v(1, 1), x11 >= 0 ? -1.0 : 1.0);
    for (int i = 1; i <= 4; ++i) EXPECT_NEAR(o.u(i, 1), x(i, 1) / bidiag, 4 * tt::kEps);
    EXPECT_LT(orthogonality(o.u) / (4 * tt::kEps), kRatio);
  }
}

TEST(Svd, DiagonalMatrixSortsAndPermutesVectors) {
  const std::vector<double> d = {-1.0, 3.0, 0.5, -4.0, 2.0};
  const int n = 5;
  tt::Matrix x(n, n);
  for (int i = 1; i <= n; ++i) x(i, i) = d[i - 1];
  const SvdOut o = run_svd(x, kLeftAllRight);
  EXPECT_EQ(o.info, 0);
  EXPECT_EQ(o.s, (std::vector<double>{4.0, 3.0, 2.0, 1.0, 0.5}));
  // Column j of U and V is +-e_i for the entry i that gave s(j), with the
  // sign of that entry carried by u(i,j) v(i,j).
  const std::vector<int> from = {4, 2, 5, 1, 3};
  for (int j = 1; j <= n; ++j) {
    const int i = from[j - 1];
    EXPECT_EQ(std::fabs(o.u(i, j)), 1.0);
    EXPECT_EQ(o.u(i, j) * o.v(i, j), d[i - 1] < 0 ? -1.0 : 1.0);
  }
}

TEST(Svd, EqualValuesKeepTheirOrder) {
  // diag(2, 5, 5): the two equal values are not exchanged among themselves.
  tt::Matrix x(3, 3);
  x(1, 1) = 2.0;
  x(2, 2) = 5.0;
  x(3, 3) = 5.0;
  const SvdOut o = run_svd(x, kLeftAllRight);
  EXPECT_EQ(o.s, (std::vector<double>{5.0, 5.0, 2.0}));
  EXPECT_EQ(std::fabs(o.u(2, 1)), 1.0);
  EXPECT_EQ(std::fabs(o.u(3, 2)), 1.0);
  EXPECT_EQ(std::fabs(o.u(1, 3)), 1.0);
}

TEST(Svd, ZeroMatrix) {
  for (auto np : {std::pair<int, int>{4, 3}, {3, 4}, {1, 1}}) {
    tt::Matrix x(np.first, np.second);
    const SvdOut o = run_svd(x, kLeftAllRight);
    EXPECT_EQ(o.info, 0);
    for (double v : o.s) EXPECT_EQ(v, 0.0);
    for (int j = 1; j <= o.u.cols; ++j)
      for (int i = 1; i <= o.u.rows; ++i) EXPECT_EQ(o.u(i, j), i == j ? 1.0 : 0.0);
    for (int j = 1; j <= o.v.cols; ++j)
      for (int i = 1; i <= o.v.rows; ++i) EXPECT_EQ(o.v(i, j), i == j ? 1.0 : 0.0);
  }
}

TEST(Svd, NaNEntriesExhaustTheSweepsAndStayInBounds) {
  // A NaN defeats every negligibility test: the routine must still stop
  // with info > 0, writing nothing outside its arrays (guards, and the
  // sanitizer build), whatever the shape and the position of the NaN.
  for (auto np : {std::pair<int, int>{5, 5}, {4, 7}, {7, 4}, {2, 6}, {6, 2}})
    for (int pos = 0; pos < 3; ++pos)
      for (int job : {kNone, kLeftAllRight, kLeftRight}) {
        const int n = np.first, p = np.second;
        tt::Rng rng(n + p + pos);
        tt::Matrix x = rng.matrix(n, p);
        const int i = pos == 0 ? 1 : (pos == 1 ? n : (n + 1) / 2);
        const int j = pos == 0 ? 1 : (pos == 1 ? p : (p + 1) / 2);
        x(i, j) = kNaN;
        const SvdOut o = run_svd(x, job, 1);
        EXPECT_GT(o.info, 0) << n << "x" << p << " pos " << pos << " job " << job;
        EXPECT_LE(o.info, std::min(n + 1, p));
        EXPECT_TRUE(o.guards);
        if (tessvar_impl::job_at_least(job, 1)) {
          for (int jj = 1; jj <= o.u.cols; ++jj) EXPECT_TRUE(std::isnan(o.u(n + 1, jj)));
        }
      }
}

TEST(Svd, NaNBeyondTheLastRowOfAWideMatrix) {
  // X = [0 0 0 0; 0 0 0 0; 0 0 1 NaN]: no reflection is needed, the
  // bidiagonal matrix of order 4 has s = (0, 0, 1, 0) and e(3) = NaN.  The
  // NaN defeats the tests around it while the zero s(2) keeps splitting the
  // block: the split rotations reach row 4 of the bidiagonal matrix, which
  // has no column of U, and, counting no sweep, would repeat for ever.
  tt::Matrix x(3, 4);
  x(3, 3) = 1.0;
  x(3, 4) = kNaN;
  for (int job : {kNone, kRight, kLeftAllRight, kLeftRight}) {
    const SvdOut o = run_svd(x, job, 1);
    EXPECT_GT(o.info, 0) << job;
    EXPECT_TRUE(o.guards) << job;
  }
}

TEST(Svd, DigitValuesAboveOne) {
  // Tens digits 2..9 all mean min(n,p) left vectors, any nonzero units
  // digit the right vectors; higher digits are ignored.  97 and 321 are the
  // inputs under test, read as kLeftRight.
  tt::Rng rng(4);
  const tt::Matrix x = rng.matrix(8, 5);
  const SvdOut a = run_svd(x, kLeftRight), b = run_svd(x, 97), c = run_svd(x, 321);
  EXPECT_EQ(a.s, b.s);
  EXPECT_EQ(a.s, c.s);
  // Bitwise, guard columns (NaN) included.
  auto same = [](const tt::Matrix& p, const tt::Matrix& q) {
    return p.a.size() == q.a.size() &&
           std::memcmp(p.a.data(), q.a.data(), sizeof(double) * p.a.size()) == 0;
  };
  EXPECT_TRUE(same(a.u, b.u));
  EXPECT_TRUE(same(a.v, b.v));
  EXPECT_TRUE(same(a.u, c.u));
}

TEST(Svd, ZeroDiagonalInsideABidiagonalInputSplits) {
  // An upper bidiagonal X keeps its shape through the reflections (up to
  // signs); its zero diagonal entry splits the matrix during the sweeps.
  const std::vector<double> d = {1.0, 2.0, 0.0, 3.0, 1.5}, f = {0.5, 0.7, 0.4, 0.2};
  const int n = 5;
  tt::Matrix x(n, n);
  for (int i = 1; i <= n; ++i) x(i, i) = d[i - 1];
  for (int i = 1; i < n; ++i) x(i, i + 1) = f[i - 1];
  const SvdOut o = run_svd(x, kLeftAllRight);
  EXPECT_EQ(o.info, 0);
  EXPECT_TRUE(o.guards);
  EXPECT_EQ(o.s[n - 1], 0.0);
  const std::vector<double> ref = tt::lapack_singular_values(x);
  for (int i = 0; i < n; ++i) EXPECT_LT(std::fabs(o.s[i] - ref[i]) / (n * tt::kEps * ref[0]), kRatio);
  tt::Matrix us(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) us(i, j) = o.u(i, j) * o.s[j - 1];
  tt::Matrix r = tt::subtract(x, tt::multiply(us, tt::transpose(tt::block(o.v, 1, 1, n, n))));
  EXPECT_LT(tt::norm_one(r) / (n * tt::kEps * tt::norm_one(x)), kRatio);
  EXPECT_LT(orthogonality(o.u) / (n * tt::kEps), kRatio);
  EXPECT_LT(orthogonality(o.v) / (n * tt::kEps), kRatio);
}

TEST(Svd, EmptySizesTouchNothing) {
  for (auto np : {std::pair<int, int>{0, 3}, {3, 0}}) {
    int n = np.first, p = np.second, ld = 3, job = kLeftAllRight, info = -1;
    std::vector<double> x(9, 2.0), u(9, 4.0), v(9, 4.0);
    tt::Guarded<double> s(1, 6.0), e(p, 6.0), work(n, 6.0);
    dsvdc_(x.data(), &ld, &n, &p, s.data(), e.data(), u.data(), &ld, v.data(), &ld, work.data(),
           &job, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(s(1), 6.0);
    EXPECT_EQ(u, std::vector<double>(9, 4.0));
    EXPECT_EQ(v, std::vector<double>(9, 4.0));
    EXPECT_TRUE(s.intact() && e.intact() && work.intact());
  }
}

}  // namespace
