// Householder QR (dqrdc) and its products and solves (dqrsl).
//
// Error model: a backward-stable Householder QR gives ||X P - Q R|| and
// ||I - Q'Q|| of order c * n * eps * ||X|| (resp. c * n * eps) with a small
// constant c; every residual below is divided by n * eps * ||X|| (or n * eps)
// and compared with the one threshold kRatio.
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

struct QrCase {
  const char* name;
  int n, p, ldpad;
  bool pivot;
  int kind;  // 0 random, 1 rank deficient, 2 zero, 3 graded columns
};

tt::Matrix make_matrix(const QrCase& c, uint64_t seed) {
  tt::Rng rng(seed);
  tt::Matrix x = rng.matrix(c.n, c.p, c.n + c.ldpad);
  if (c.kind == 1 && c.p >= 3) {
    // Rank 2: every column a combination of the first two.
    for (int j = 3; j <= c.p; ++j) {
      const double a = rng.uniform(), b = rng.uniform();
      for (int i = 1; i <= c.n; ++i) x(i, j) = a * x(i, 1) + b * x(i, 2);
    }
  } else if (c.kind == 2) {
    for (int j = 1; j <= c.p; ++j)
      for (int i = 1; i <= c.n; ++i) x(i, j) = 0.0;
  } else if (c.kind == 3) {
    for (int j = 1; j <= c.p; ++j)
      for (int i = 1; i <= c.n; ++i) x(i, j) *= std::pow(10.0, -j % 7);
  }
  return x;
}

// Q (n by n) from the compact factor: column i is Q e_i, by dqrsl's Q*y.
tt::Matrix form_q(tt::Matrix& f, int n, int k, const std::vector<double>& qraux) {
  tt::Matrix q(n, n);
  int job = tt::job::kQrslQy, info = -1, ld = f.ld;
  for (int i = 1; i <= n; ++i) {
    std::vector<double> e(n, 0.0);
    e[i - 1] = 1.0;
    dqrsl_(f.data(), &ld, &n, &k, qraux.data(), e.data(), e.data(), nullptr, nullptr, nullptr,
           nullptr, &job, &info);
    EXPECT_EQ(info, 0);
    for (int r = 1; r <= n; ++r) q(r, i) = e[r - 1];
  }
  return q;
}

class QrReconstruct : public ::testing::TestWithParam<QrCase> {};

TEST_P(QrReconstruct, FactorsAndOrthogonality) {
  const QrCase c = GetParam();
  const int n = c.n, p = c.p, m = std::min(n, p);
  tt::Matrix x = make_matrix(c, 1000 + n * 31 + p);
  tt::Matrix f = x;
  tt::Guarded<double> qraux(p, std::nan(""));
  tt::Guarded<int> jpvt(p, 0);
  tt::Guarded<double> work(p, std::nan(""));
  int ld = f.ld, job = c.pivot ? tt::job::kQrdcPivot : tt::job::kQrdcNoPivot;
  dqrdc_(f.data(), &ld, &n, &p, qraux.data(), jpvt.data(), work.data(), &job);
  ASSERT_TRUE(qraux.intact() && jpvt.intact() && work.intact());
  // The padding rows below row n are never touched.
  for (int j = 1; j <= p; ++j)
    for (int i = n + 1; i <= f.ld; ++i) EXPECT_EQ(f(i, j), x(i, j));

  std::vector<int> perm(p);
  for (int j = 1; j <= p; ++j) perm[j - 1] = c.pivot ? jpvt(j) : j;
  std::vector<int> seen(p + 1, 0);
  for (int v : perm) {
    ASSERT_GE(v, 1);
    ASSERT_LE(v, p);
    seen[v]++;
  }
  for (int v = 1; v <= p; ++v) EXPECT_EQ(seen[v], 1);

  for (int l = 1; l <= m; ++l) {
    const double a = qraux(l);
    EXPECT_TRUE(a == 0.0 || (a >= 1.0 && a <= 2.0)) << "qraux(" << l << ") = " << a;
    if (l == n) {
      EXPECT_EQ(a, 0.0);
    }
    if (a == 0.0 && l < n) {
      EXPECT_EQ(f(l, l), 0.0);
    }
  }
  if (c.pivot) {
    // Pivoting keeps |R(l,l)| non-increasing (up to the downdating error).
    for (int l = 2; l <= m; ++l)
      EXPECT_LE(std::fabs(f(l, l)), std::fabs(f(l - 1, l - 1)) * (1 + 1e-10) + 1e-300);
  }

  std::vector<double> qa(qraux.data(), qraux.data() + p);
  tt::Matrix q = form_q(f, n, m, qa);
  tt::Matrix r(n, p);
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= std::min(j, m); ++i) r(i, j) = f(i, j);
  tt::Matrix xp(n, p);
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= n; ++i) xp(i, j) = x(i, perm[j - 1]);
  const double xnorm = std::max(tt::norm_one(xp), 1.0);
  const double res = tt::norm_one(tt::subtract(xp, tt::multiply(q, r))) / (n * tt::kEps * xnorm);
  const double orth =
      tt::norm_one(tt::subtract(tt::identity(n), tt::multiply(tt::transpose(q), q))) /
      (n * tt::kEps);
  EXPECT_LT(res, kRatio);
  EXPECT_LT(orth, kRatio);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QrReconstruct,
    ::testing::Values(QrCase{"n1p1", 1, 1, 0, false, 0}, QrCase{"n1p4", 1, 4, 2, true, 0},
                      QrCase{"n5p1", 5, 1, 0, true, 0}, QrCase{"n2p2", 2, 2, 0, false, 0},
                      QrCase{"n3p3piv", 3, 3, 1, true, 0}, QrCase{"n10p5", 10, 5, 0, false, 0},
                      QrCase{"n10p5piv", 10, 5, 3, true, 0}, QrCase{"n5p10", 5, 10, 0, false, 0},
                      QrCase{"n5p10piv", 5, 10, 2, true, 0},
                      QrCase{"n50p50piv", 50, 50, 0, true, 0},
                      QrCase{"n80p30", 80, 30, 5, false, 0},
                      QrCase{"rankdef", 20, 8, 0, true, 1}, QrCase{"rankdefnp", 20, 8, 1, false, 1},
                      QrCase{"zero", 6, 4, 0, true, 2}, QrCase{"zeronp", 4, 6, 0, false, 2},
                      QrCase{"graded", 40, 12, 0, true, 3}),
    tt::CaseName());

// Least squares against LAPACK's dgels.  Perturbation theory for a full-rank
// problem: relative error of b at most c*n*eps*(kappa + kappa^2*||r||/(||X|| ||b||)).
TEST(Qr, LeastSquaresMatchesLapack) {
  for (int pivot = 0; pivot <= 1; ++pivot) {
    const int n = 30, p = 7;
    tt::Rng rng(77 + pivot);
    tt::Matrix x = rng.matrix(n, p, n + 2);
    std::vector<double> y = rng.vector(n);
    tt::Matrix f = x;
    std::vector<double> qraux(p), work(p);
    std::vector<int> jpvt(p, 0);
    int ld = f.ld, job = pivot ? tt::job::kQrdcPivot : tt::job::kQrdcNoPivot;
    dqrdc_(f.data(), &ld, &n, &p, qraux.data(), jpvt.data(), work.data(), &job);
    std::vector<double> qty(n), b(p), rsd(n), xb(n);
    int k = p, sjob = tt::job::kQrslLeastSquares, info = -1;
    dqrsl_(f.data(), &ld, &n, &k, qraux.data(), y.data(), nullptr, qty.data(), b.data(),
           rsd.data(), xb.data(), &sjob, &info);
    EXPECT_EQ(info, 0);

    tt::Matrix a = x;
    std::vector<double> yl = y;
    int nrhs = 1, lda = a.ld, ldb = n, linfo = 0;
    auto solve = [&](double* w, int* lwork) {
      dgels_("N", &n, &p, &nrhs, a.data(), &lda, yl.data(), &ldb, w, lwork, &linfo, 1);
    };
    int lwork = tt::lapack_lwork(solve);
    std::vector<double> w(lwork);
    solve(w.data(), &lwork);
    ASSERT_EQ(linfo, 0);
    std::vector<double> bl(p);
    for (int i = 1; i <= p; ++i) bl[i - 1] = yl[i - 1];
    std::vector<double> bo(p);
    for (int i = 1; i <= p; ++i) bo[(pivot ? jpvt[i - 1] : i) - 1] = b[i - 1];

    std::vector<double> sv = tt::lapack_singular_values(x);
    const double kappa = sv.front() / sv.back();
    std::vector<double> fit(n, 0.0), res(n);
    for (int j = 1; j <= p; ++j)
      for (int i = 1; i <= n; ++i) fit[i - 1] += x(i, j) * bl[j - 1];
    for (int i = 0; i < n; ++i) res[i] = y[i] - fit[i];
    const double bnorm = tt::norm2(bl), rnorm = tt::norm2(res);
    const double bound = n * tt::kEps * (kappa + kappa * kappa * rnorm / (sv.front() * bnorm));
    std::vector<double> db(p);
    for (int i = 0; i < p; ++i) db[i] = bo[i] - bl[i];
    EXPECT_LT(tt::norm2(db) / bnorm / bound, kRatio);
    // Fitted vector and residual: errors of order n*eps*kappa*||y||.
    const double vbound = n * tt::kEps * kappa * tt::norm2(y);
    EXPECT_LT(tt::max_abs_diff(xb, fit) / vbound, kRatio);
    EXPECT_LT(tt::max_abs_diff(rsd, res) / vbound, kRatio);
    std::vector<double> sum(n);
    for (int i = 0; i < n; ++i) sum[i] = rsd[i] + xb[i] - y[i];
    EXPECT_LT(tt::norm2(sum) / (n * tt::kEps * tt::norm2(y)), kRatio);
  }
}

TEST(Qr, JobZeroLeavesPlaceholdersAndEqualsAllInitialPivoting) {
  const int n = 7, p = 5;
  tt::Rng rng(5);
  tt::Matrix x = rng.matrix(n, p);
  tt::Matrix f0 = x, f1 = x;
  tt::Guarded<int> jpvt0(p, 4242);
  tt::Guarded<double> work0(p, 3.25);
  std::vector<double> q0(p), q1(p), work1(p);
  std::vector<int> jpvt1(p, 1);
  int ld = n, job = tt::job::kQrdcNoPivot;
  dqrdc_(f0.data(), &ld, &n, &p, q0.data(), jpvt0.data(), work0.data(), &job);
  for (int j = 1; j <= p; ++j) {
    EXPECT_EQ(jpvt0(j), 4242);
    EXPECT_EQ(work0(j), 3.25);
  }
  EXPECT_TRUE(jpvt0.intact() && work0.intact());
  job = tt::job::kQrdcPivot;
  dqrdc_(f1.data(), &ld, &n, &p, q1.data(), jpvt1.data(), work1.data(), &job);
  EXPECT_EQ(0, std::memcmp(f0.data(), f1.data(), sizeof(double) * f0.a.size()));
  EXPECT_EQ(0, std::memcmp(q0.data(), q1.data(), sizeof(double) * p));
  for (int j = 1; j <= p; ++j) EXPECT_EQ(jpvt1[j - 1], j);
}

TEST(Qr, DiagonalSignAndZeroColumn) {
  // R(1,1) = -sign(x(1,1)) * ||x(:,1)||; a zero remaining column gives
  // qraux = 0 and R(l,l) = 0; with n <= p, qraux(n) = 0 and R(n,n) is the
  // entry the earlier reflections left.
  const int n = 3, p = 4;
  tt::Matrix x(n, p);
  const double v[] = {-3, 4, 0, 0, 0, 0, 1, 2, 2, 5, -1, 7};
  std::memcpy(x.data(), v, sizeof v);
  tt::Matrix f = x;
  std::vector<double> qraux(p, -1.0);
  int ld = n, job = tt::job::kQrdcNoPivot, one = 1;
  dqrdc_(f.data(), &ld, &n, &p, qraux.data(), nullptr, nullptr, &job);
  EXPECT_EQ(f(1, 1), 5.0 * 1.0);  // -sign(-3) * 5
  EXPECT_EQ(f(1, 1), -std::copysign(dnrm2_(&n, x.col(1), &one), x(1, 1)));
  EXPECT_EQ(qraux[1], 0.0);  // column 2 was zero and stays zero below row 1
  EXPECT_EQ(f(2, 2), 0.0);
  EXPECT_EQ(qraux[2], 0.0);  // l = n
  EXPECT_GE(qraux[0], 1.0);
  EXPECT_LE(qraux[0], 2.0);
  EXPECT_EQ(qraux[3], -1.0);  // beyond min(n,p), no pivoting: not written

  // A positive leading entry gives a negative diagonal.
  tt::Matrix y(2, 1);
  y(1, 1) = 3;
  y(2, 1) = 4;
  int two = 2;
  std::vector<double> qa(1);
  dqrdc_(y.data(), &two, &two, &one, qa.data(), nullptr, nullptr, &job);
  EXPECT_EQ(y(1, 1), -5.0);
  EXPECT_EQ(qa[0], 1.0 + 3.0 * (1.0 / 5.0));
}

TEST(Qr, TiesGoToTheLowestPosition) {
  // Columns 2 and 3 have bit-identical norms (one is the negative of the
  // other); column 1 is shorter.
  const int n = 4, p = 3;
  tt::Matrix x(n, p);
  const double c1[] = {0.1, 0.2, 0.0, 0.1}, c2[] = {1.0, -2.0, 0.5, 3.0};
  for (int i = 1; i <= n; ++i) {
    x(i, 1) = c1[i - 1];
    x(i, 2) = c2[i - 1];
    x(i, 3) = -c2[i - 1];
  }
  std::vector<double> qraux(p), work(p);
  std::vector<int> jpvt(p, 0);
  int ld = n, job = tt::job::kQrdcPivot;
  dqrdc_(x.data(), &ld, &n, &p, qraux.data(), jpvt.data(), work.data(), &job);
  EXPECT_EQ(jpvt[0], 2);
}

TEST(Qr, PivotClasses) {
  // Entry classes {free, final, initial, free, initial, final}: initial
  // columns 3, 5 come first in input order, final columns 2, 6 last, and the
  // free columns 1, 4 are ordered by norm even though the final ones are
  // much larger.
  const int n = 8, p = 6;
  tt::Rng rng(11);
  tt::Matrix x = rng.matrix(n, p);
  for (int i = 1; i <= n; ++i) {
    x(i, 2) *= 1e3;
    x(i, 6) *= 1e3;
    x(i, 5) *= 1e-3;
    x(i, 1) *= 1e-1;
  }
  tt::Matrix f = x;
  std::vector<double> qraux(p), work(p);
  std::vector<int> jpvt = {0, -1, 1, 0, 1, -1};
  int ld = n, job = tt::job::kQrdcPivot;
  dqrdc_(f.data(), &ld, &n, &p, qraux.data(), jpvt.data(), work.data(), &job);
  EXPECT_EQ(jpvt, (std::vector<int>{3, 5, 4, 1, 2, 6}));

  // The factor reproduces X P.
  tt::Matrix q = form_q(f, n, p, qraux);
  tt::Matrix r(n, p), xp(n, p);
  for (int j = 1; j <= p; ++j) {
    for (int i = 1; i <= j; ++i) r(i, j) = f(i, j);
    for (int i = 1; i <= n; ++i) xp(i, j) = x(i, jpvt[j - 1]);
  }
  EXPECT_LT(tt::norm_one(tt::subtract(xp, tt::multiply(q, r))) / (n * tt::kEps * tt::norm_one(x)),
            kRatio);
  // Free columns: the stored last full norm of the free column left in
  // position 4 is its norm as last computed.
  EXPECT_GT(work[3], 0.0);
}

TEST(Qr, SingleRowPath) {
  // n = 1: x unchanged, qraux(1) = 0; dqrsl takes the single-row path.
  {
    int n = 1, p = 3, ld = 1, job = tt::job::kQrdcNoPivot, k = 1, info = -1;
    double x[3] = {2.0, 3.0, -1.0};
    double qraux[3] = {9, 9, 9};
    dqrdc_(x, &ld, &n, &p, qraux, nullptr, nullptr, &job);
    EXPECT_EQ(x[0], 2.0);
    EXPECT_EQ(x[1], 3.0);
    EXPECT_EQ(qraux[0], 0.0);
    double y = 5.0, qy = 0, qty = 0, b = 0, rsd = 7, xb = 0;
    int sjob = tt::job::kQrslAll;
    dqrsl_(x, &ld, &n, &k, qraux, &y, &qy, &qty, &b, &rsd, &xb, &sjob, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(qy, 5.0);
    EXPECT_EQ(qty, 5.0);
    EXPECT_EQ(b, 2.5);
    EXPECT_EQ(rsd, 0.0);
    EXPECT_EQ(xb, 5.0);
    x[0] = 0.0;
    b = -4.0;
    sjob = tt::job::kQrslB;
    dqrsl_(x, &ld, &n, &k, qraux, &y, nullptr, &qty, &b, nullptr, nullptr, &sjob, &info);
    EXPECT_EQ(info, 1);
    EXPECT_EQ(b, -4.0);
  }
  // k = 0 with n > 1: only element 1 of each output is written.
  {
    const int n = 4, p = 2;
    tt::Rng rng(3);
    tt::Matrix x = rng.matrix(n, p);
    std::vector<double> qraux(p);
    int ld = n, job = tt::job::kQrdcNoPivot, k = 0, info = -1, sjob = tt::job::kQrslAll;
    dqrdc_(x.data(), &ld, &n, &p, qraux.data(), nullptr, nullptr, &job);
    std::vector<double> y = {1, 2, 3, 4}, r(n, -9.0);
    std::vector<double> qy = r, qty = r, b = r, rsd = r, xb = r;
    dqrsl_(x.data(), &ld, &n, &k, qraux.data(), y.data(), qy.data(), qty.data(), b.data(),
           rsd.data(), xb.data(), &sjob, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(qy, (std::vector<double>{1, -9, -9, -9}));
    EXPECT_EQ(qty, (std::vector<double>{1, -9, -9, -9}));
    EXPECT_EQ(xb, (std::vector<double>{1, -9, -9, -9}));
    EXPECT_EQ(rsd, (std::vector<double>{0, -9, -9, -9}));
    EXPECT_EQ(b[0], 1.0 / x(1, 1));
    EXPECT_EQ(b[1], -9.0);
    // In place: the array stays y.
    std::vector<double> w = y;
    sjob = tt::job::kQrslQty;
    dqrsl_(x.data(), &ld, &n, &k, qraux.data(), w.data(), nullptr, w.data(), nullptr, nullptr,
           nullptr, &sjob, &info);
    EXPECT_EQ(w, y);
  }
}

TEST(Qr, InPlaceProductsAndAliasing) {
  const int n = 9, p = 4;
  tt::Rng rng(21);
  tt::Matrix x = rng.matrix(n, p, n + 1);
  std::vector<double> qraux(p);
  int ld = x.ld, job = tt::job::kQrdcNoPivot, k = p, info = -1;
  dqrdc_(x.data(), &ld, &n, &p, qraux.data(), nullptr, nullptr, &job);
  const tt::Matrix saved = x;
  std::vector<double> y = rng.vector(n);

  // Q'y in place, then Q(Q'y) in place restores y.
  std::vector<double> w = y, qty(n);
  int jqty = tt::job::kQrslQty, jqy = tt::job::kQrslQy;
  dqrsl_(x.data(), &ld, &n, &k, qraux.data(), y.data(), nullptr, qty.data(), nullptr, nullptr,
         nullptr, &jqty, &info);
  dqrsl_(x.data(), &ld, &n, &k, qraux.data(), w.data(), nullptr, w.data(), nullptr, nullptr,
         nullptr, &jqty, &info);
  EXPECT_EQ(w, qty);
  dqrsl_(x.data(), &ld, &n, &k, qraux.data(), w.data(), w.data(), nullptr, nullptr, nullptr,
         nullptr, &jqy, &info);
  std::vector<double> d(n);
  for (int i = 0; i < n; ++i) d[i] = w[i] - y[i];
  EXPECT_LT(tt::norm2(d) / (n * tt::kEps * tt::norm2(y)), kRatio);
  // x is restored bit for bit after every call.
  EXPECT_EQ(0, std::memcmp(saved.data(), x.data(), sizeof(double) * x.a.size()));

  // Reference outputs in separate arrays, then qty identified with each of
  // b, rsd, xb (and y with qty): identical results.
  std::vector<double> rq(n), rb(p), rr(n), rx(n);
  int jls = tt::job::kQrslLeastSquares;
  dqrsl_(x.data(), &ld, &n, &k, qraux.data(), y.data(), nullptr, rq.data(), rb.data(), rr.data(),
         rx.data(), &jls, &info);
  for (int which = 0; which < 3; ++which) {
    std::vector<double> a = y, o1(n), o2(n);
    double* b = which == 0 ? a.data() : o1.data();
    double* rsd = which == 1 ? a.data() : (which == 0 ? o1.data() : o2.data());
    double* xb = which == 2 ? a.data() : o2.data();
    dqrsl_(x.data(), &ld, &n, &k, qraux.data(), a.data(), nullptr, a.data(), b, rsd, xb, &jls,
           &info);
    EXPECT_EQ(info, 0);
    EXPECT_TRUE(std::equal(rb.begin(), rb.end(), b)) << which;
    EXPECT_TRUE(std::equal(rr.begin(), rr.end(), rsd)) << which;
    EXPECT_TRUE(std::equal(rx.begin(), rx.end(), xb)) << which;
  }
}

TEST(Qr, ZeroDiagonalInLeastSquares) {
  // Column 3 is zero, so R(3,3) is zero: info = 3, b(4..) final,
  // and the residual is still Q (0, (Q'y)(k+1:n)).
  const int n = 8, p = 5;
  tt::Rng rng(31);
  tt::Matrix x = rng.matrix(n, p);
  for (int i = 1; i <= n; ++i) x(i, 3) = 0.0;
  std::vector<double> qraux(p);
  int ld = n, job = tt::job::kQrdcNoPivot, k = p, info = -1;
  dqrdc_(x.data(), &ld, &n, &p, qraux.data(), nullptr, nullptr, &job);
  ASSERT_EQ(x(3, 3), 0.0);
  std::vector<double> y = rng.vector(n), qty(n), b(p), rsd(n), xb(n);
  int jls = tt::job::kQrslLeastSquares;
  dqrsl_(x.data(), &ld, &n, &k, qraux.data(), y.data(), nullptr, qty.data(), b.data(), rsd.data(),
         xb.data(), &jls, &info);
  EXPECT_EQ(info, 3);
  // b(5), b(4) by back substitution from the bottom.
  const double b5 = qty[4] / x(5, 5);
  EXPECT_EQ(b[4], b5);
  EXPECT_EQ(b[3], (qty[3] - b5 * x(4, 5)) / x(4, 4));
  std::vector<double> expect_r = qty, expect_x = qty;
  for (int i = 0; i < k; ++i) expect_r[i] = 0.0;
  for (int i = k; i < n; ++i) expect_x[i] = 0.0;
  int jqy = tt::job::kQrslQy;
  dqrsl_(x.data(), &ld, &n, &k, qraux.data(), expect_r.data(), expect_r.data(), nullptr, nullptr,
         nullptr, nullptr, &jqy, &info);
  dqrsl_(x.data(), &ld, &n, &k, qraux.data(), expect_x.data(), expect_x.data(), nullptr, nullptr,
         nullptr, nullptr, &jqy, &info);
  EXPECT_EQ(rsd, expect_r);
  EXPECT_EQ(xb, expect_x);
}

TEST(Qr, DowndatedNormIsRecomputedAfterCancellation) {
  // Columns 1 and 2 agree to 1e-9: after the first step the remaining norm
  // of the other one is ~1e-9 of its downdated estimate's scale, the
  // downdate test fires and the norm is recomputed, so work holds the norm
  // of the column after the first reflection, not its initial norm.
  const int n = 6, p = 3;
  tt::Rng rng(8);
  tt::Matrix x = rng.matrix(n, p);
  for (int i = 1; i <= n; ++i) {
    x(i, 2) = x(i, 1) + 1e-9 * rng.uniform();
    x(i, 3) *= 1e-3;
  }
  tt::Matrix f = x;
  std::vector<double> qraux(p), work(p);
  std::vector<int> jpvt(p, 0);
  int ld = n, job = tt::job::kQrdcPivot;
  dqrdc_(f.data(), &ld, &n, &p, qraux.data(), jpvt.data(), work.data(), &job);
  ASSERT_EQ(jpvt[1], 3);
  const int a = jpvt[0], c = jpvt[2];
  ASSERT_TRUE((a == 1 && c == 2) || (a == 2 && c == 1));
  // Norm of column c with its component along column a removed.
  double aa = 0, ac = 0;
  for (int i = 1; i <= n; ++i) {
    aa += x(i, a) * x(i, a);
    ac += x(i, a) * x(i, c);
  }
  double rem = 0;
  for (int i = 1; i <= n; ++i) {
    const double r = x(i, c) - x(i, a) * (ac / aa);
    rem += r * r;
  }
  rem = std::sqrt(rem);
  EXPECT_LT(rem, 1e-8);
  // The computed value carries an absolute error of order eps*||x_c||.
  EXPECT_NEAR(work[2], rem, 100 * tt::kEps);
}

TEST(Qr, AnyNonzeroDigitCounts) {
  const int n = 7, p = 3;
  tt::Rng rng(12);
  tt::Matrix x = rng.matrix(n, p);
  std::vector<double> qraux(p);
  int ld = n, job = tt::job::kQrdcNoPivot, k = p, info = -1;
  dqrdc_(x.data(), &ld, &n, &p, qraux.data(), nullptr, nullptr, &job);
  const std::vector<double> y = rng.vector(n);
  auto run = [&](int j) {
    std::vector<double> out(4 * n + p, -5.0);
    double* qy = out.data();
    double* qty = qy + n;
    double* rsd = qty + n;
    double* xb = rsd + n;
    double* b = xb + n;
    dqrsl_(x.data(), &ld, &n, &k, qraux.data(), y.data(), qy, qty, b, rsd, xb, &j, &info);
    return out;
  };
  // Each named code beside a code with other nonzero digits in the same
  // places: the second column is the input under test, not a code of the
  // library's vocabulary.
  const struct {
    int named, other;
  } cases[] = {{tt::job::kQrslAll, 92734},
               {tt::job::kQrslQty, 5000},
               {tt::job::kQrslQy, 70000},
               {tt::job::kQrslB, 300}};
  for (const auto& c : cases) EXPECT_EQ(run(c.named), run(c.other)) << c.other;
}

TEST(Qr, EmptySizesTouchNothing) {
  for (auto np : {std::pair<int, int>{0, 3}, {3, 0}, {0, 0}}) {
    int n = np.first, p = np.second, ld = 3, job = tt::job::kQrdcPivot;
    std::vector<double> x(9, 2.0);
    tt::Guarded<double> qraux(3, 7.0), work(3, 7.0);
    tt::Guarded<int> jpvt(3, 0);
    dqrdc_(x.data(), &ld, &n, &p, qraux.data(), jpvt.data(), work.data(), &job);
    EXPECT_EQ(x, std::vector<double>(9, 2.0));
    for (int j = 1; j <= 3; ++j) {
      EXPECT_EQ(qraux(j), 7.0);
      EXPECT_EQ(work(j), 7.0);
      EXPECT_EQ(jpvt(j), 0);
    }
    EXPECT_TRUE(qraux.intact() && work.intact() && jpvt.intact());
  }
  int n = 0, k = 0, ld = 1, job = tt::job::kQrslAll, info = -1;
  double x = 1.0, qraux = 0.0, y = 3.0;
  tt::Guarded<double> qy(0), qty(0), b(0), rsd(0), xb(0);
  dqrsl_(&x, &ld, &n, &k, &qraux, &y, qy.data(), qty.data(), b.data(), rsd.data(), xb.data(),
         &job, &info);
  EXPECT_EQ(info, 0);
  EXPECT_TRUE(qy.intact() && qty.intact() && b.intact() && rsd.intact() && xb.intact());
}

}  // namespace
