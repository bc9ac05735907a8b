// Coefficient recovery from diagonal forms built by the test: thin plate
// (d, c) by dcfcr1_, semi-norm beta by dcfcr_, each checked against a direct
// dense solve of the penalized problem and against the fit A(rho) y.
//
// Error model.  A result x of a linear system M x = b computed by a stable
// method satisfies ||x - x*|| <= c * n * eps * cond(M) * ||x*||, and its
// residual ||M x - b|| <= c * n * eps * (||M|| ||x|| + ||b||), with c = 30
// and cond(M) the 1-norm condition number from LAPACK (dgetrf/dgetri).
// The fit T d + K c (or X beta) equals A(rho) y to c*n*eps times the sizes
// of its terms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "test_select_forms.h"
#include "test_support.h"

namespace {

constexpr double kC = tt::kResidualRatio;

using sel::diff_norm;

double norm_two_est(const tt::Matrix& a) { return tt::norm_fro(a); }

using sel::cond_one;

struct Cfcr1 {
  std::vector<double> yt, zt, coefs;
  double pnlty;
  int32_t info;
};

// dcfcr1_ on the transformed response Q'y (explicit factor), with coefs and
// work of exactly their documented lengths.
Cfcr1 run_dcfcr1(sel::ThinPlateForm& f, double rho) {
  Cfcr1 r;
  r.yt = f.qt(f.y);
  for (int l = 1; l <= f.q; ++l) {
    double s = 0;
    for (int i = 1; i <= f.m; ++i) s += f.u(i, l) * r.yt[f.k + i - 1];
    r.zt.push_back(s);
  }
  tt::Guarded<double> coefs(f.k + f.n, sel::kNaN), work(static_cast<int>(tt::dcfcr1_work(f.m, f.k)));
  int32_t ld = f.tq.ld, k = f.k, ldu = f.kdec.ld, n = f.n, q = f.q;
  r.info = 99;
  r.pnlty = sel::kNaN;
  std::vector<double> zt = r.zt;
  dcfcr1_(f.tqp(), &ld, &k, f.qraux.data(), f.umat(), &ldu, &f.kdec(1, f.k + 1), &ldu, &n,
          f.sv.data(), &q, &rho, r.yt.data(), zt.data(), coefs.data(), &r.pnlty, work.data(),
          &r.info);
  EXPECT_TRUE(coefs.intact());
  EXPECT_TRUE(work.intact());
  // z is scaled in place to s z/(s^2 + rho).
  for (int i = 0; i < f.q; ++i)
    EXPECT_EQ(zt[i], (r.zt[i] * f.sv[i]) / (f.sv[i] * f.sv[i] + rho));
  r.zt = zt;
  r.coefs.assign(coefs.data(), coefs.data() + f.k + f.n);
  return r;
}

struct Shape {
  int n, k, q, pad;
};

TEST(SelectDcfcr1, CoefficientsReproduceTheFitAndSolveThePenalizedSystem) {
  const Shape shapes[] = {{2, 1, 1, 0},  {4, 1, 3, 1},   {6, 3, 3, 0},  {10, 3, 7, 2},
                          {12, 3, 5, 0}, {40, 6, 34, 0}, {50, 10, 20, 3}};
  for (const Shape& s : shapes) {
    for (double rho : {1e-2, 0.8, 40.0}) {
      sel::ThinPlateForm f(s.n, s.k, s.q, 600 + s.n, s.pad);
      Cfcr1 r = run_dcfcr1(f, rho);
      ASSERT_EQ(r.info, 0);
      const std::vector<double> d(r.coefs.begin(), r.coefs.begin() + f.k);
      const std::vector<double> c(r.coefs.begin() + f.k, r.coefs.end());
      const double nt = norm_two_est(f.t), nk = norm_two_est(f.kmat);
      const double tol = kC * f.n * tt::kEps;
      // T d + K c = A(rho) y.
      std::vector<double> fit = sel::matvec(f.t, d);
      const std::vector<double> kc = sel::matvec(f.kmat, c);
      for (int i = 0; i < f.n; ++i) fit[i] += kc[i];
      const std::vector<double> ay = sel::matvec(f.hat(rho), f.y);
      const double scale = nt * tt::norm2(d) + nk * tt::norm2(c) + tt::norm2(f.y);
      EXPECT_LE(diff_norm(fit, ay), tol * scale) << "n=" << s.n << " rho=" << rho;
      // T'c = 0, and the penalty is c'Kc.
      EXPECT_LE(tt::norm2(sel::matvec(tt::transpose(f.t), c)), tol * nt * tt::norm2(c));
      EXPECT_NEAR(r.pnlty, sel::dotv(c, kc), tol * nk * sel::dotv(c, c));
      // With U spanning the complement the fit is the exact penalized one:
      // [K + rho I, T; T', 0] (c, d) = (y, 0), solved by LAPACK.
      if (f.q == f.m) {
        const int nn = f.n + f.k;
        const tt::Matrix sys = f.bordered(rho);
        const std::vector<double> x = f.bordered_solution(rho);
        std::vector<double> ours(c);
        ours.insert(ours.end(), d.begin(), d.end());
        const double kappa = cond_one(sys);
        EXPECT_LE(diff_norm(ours, x), kC * nn * tt::kEps * kappa * tt::norm2(x))
            << "n=" << s.n << " rho=" << rho << " cond=" << kappa;
      }
    }
  }
}

TEST(SelectDcfcr1, LargeRhoLeavesTheNullSpaceFit) {
  // rho -> infinity: z~, c and the penalty tend to 0, d to the least-squares
  // fit of y by T alone, all at the rate s_1^2/rho.
  sel::ThinPlateForm f(12, 3, 9, 31);
  const double rho = 1e12;
  Cfcr1 r = run_dcfcr1(f, rho);
  ASSERT_EQ(r.info, 0);
  const double rate = 100.0 / rho;
  EXPECT_LE(r.pnlty, rate);
  for (int i = f.k; i < f.k + f.n; ++i) EXPECT_LE(std::fabs(r.coefs[i]), rate);
  tt::Matrix t = f.t;
  std::vector<double> b = f.y;
  int m = f.n, n = f.k, nrhs = 1, lda = t.ld, ldb = f.n, info = 0;
  auto solve = [&](double* w, int* lwork) {
    dgels_("N", &m, &n, &nrhs, t.data(), &lda, b.data(), &ldb, w, lwork, &info, 1);
  };
  int lwork = tt::lapack_lwork(solve);
  std::vector<double> w(lwork);
  solve(w.data(), &lwork);
  for (int i = 0; i < f.k; ++i) EXPECT_NEAR(r.coefs[i], b[i], 100 * rate);
}

TEST(SelectDcfcr1, SingularNullSpaceTriangle) {
  // Parallel columns of T: R1 is numerically singular (rcond <= 100 eps),
  // info 1; c is valid and coefs(1..k) holds the unsolved right-hand side
  // Q1'y - B12 g with g = U diag(1/(s^2 + rho)) z.
  sel::ThinPlateForm f(10, 3, 7, 41, 0, true);
  const double rho = 0.5;
  Cfcr1 r = run_dcfcr1(f, rho);
  EXPECT_EQ(r.info, 1);
  std::vector<double> g(f.m, 0.0);
  for (int i = 1; i <= f.m; ++i)
    for (int l = 1; l <= f.q; ++l) g[i - 1] += f.u(i, l) * r.zt[l - 1] / f.sv[l - 1];
  std::vector<double> qg(f.n, 0.0);  // c = Q2 g
  for (int i = 1; i <= f.n; ++i)
    for (int l = 1; l <= f.m; ++l) qg[i - 1] += f.qmat(i, f.k + l) * g[l - 1];
  const std::vector<double> c(r.coefs.begin() + f.k, r.coefs.end());
  EXPECT_LE(diff_norm(c, qg), kC * f.n * tt::kEps * tt::norm2(qg));
  for (int i = 1; i <= f.k; ++i) {
    double want = r.yt[i - 1];
    for (int j = 1; j <= f.m; ++j) want -= f.b12(i, j) * g[j - 1];
    EXPECT_NEAR(r.coefs[i - 1], want, kC * f.n * tt::kEps * (std::fabs(r.yt[i - 1]) + 1.0));
  }
  EXPECT_EQ(r.pnlty, sel::dotv(r.zt, r.zt));

  // A zero diagonal entry whose condition estimate is not a number (a NaN
  // above it) passes the test and is reported by the solve: info = j.
  sel::ThinPlateForm h(8, 2, 6, 43);
  h.tq(1, 2) = sel::kNaN;
  h.tq(2, 2) = 0.0;
  Cfcr1 s = run_dcfcr1(h, rho);
  EXPECT_EQ(s.info, 2);
}

TEST(SelectDcfcr1, NoNullSpaceNeedsNoTriangle) {
  // k = 0 (outside the thin plate driver, which needs k >= 1): c = g, no
  // condition estimate, and the NaN-filled tq is never read.
  sel::ThinPlateForm f(9, 0, 9, 51);
  const double rho = 0.3;
  Cfcr1 r = run_dcfcr1(f, rho);
  EXPECT_EQ(r.info, 0);
  const std::vector<double> kc = sel::matvec(f.kmat, r.coefs);
  const std::vector<double> ay = sel::matvec(f.hat(rho), f.y);
  EXPECT_LE(diff_norm(kc, ay), kC * f.n * tt::kEps * norm_two_est(f.kmat) * tt::norm2(r.coefs));
}

struct Cfcr {
  std::vector<double> coefs;
  double pnlty;
  int32_t info;
};

Cfcr run_dcfcr(sel::SemiNormForm& f, double rho) {
  const std::vector<double> yt = f.qt(f.y);
  std::vector<double> zt(f.q, 0.0);
  for (int l = 1; l <= f.q; ++l)
    for (int i = 1; i <= f.m; ++i) zt[l - 1] += f.xdec(f.k + i, l) * yt[f.k + i - 1];
  const std::vector<double> z0 = zt;
  tt::Guarded<double> coefs(f.p, sel::kNaN), work(f.k);
  const std::vector<int32_t> ipiv0 = f.ipiv;
  int32_t ldx = f.xdec.ld, k = f.k, lds = f.sdec.ld, p = f.p, r = f.r, q = f.q;
  Cfcr out;
  out.info = 99;
  out.pnlty = sel::kNaN;
  dcfcr_(f.tq(), &ldx, &k, f.sdec.data(), &lds, &p, &r, f.sqraux.data(), f.ipiv.data(),
         f.xdec.data(), &ldx, f.sv.data(), &q, f.wmat(), &r, &rho, yt.data(), zt.data(),
         coefs.data(), &out.pnlty, work.data(), &out.info);
  EXPECT_TRUE(coefs.intact());
  EXPECT_TRUE(work.intact());
  EXPECT_EQ(f.ipiv, ipiv0);
  for (int i = 0; i < f.q; ++i)
    EXPECT_EQ(zt[i], (z0[i] * f.sv[i]) / (f.sv[i] * f.sv[i] + rho));
  out.coefs.assign(coefs.data(), coefs.data() + f.p);
  return out;
}

TEST(SelectDcfcr, BetaSolvesThePenalizedNormalEquations) {
  struct SShape { int nobs, p, k, pad; };
  const SShape shapes[] = {{8, 4, 1, 0},  {10, 5, 0, 1}, {6, 9, 2, 0},  {5, 5, 2, 2},
                           {30, 12, 3, 0}, {12, 20, 4, 1}, {60, 15, 5, 0}};
  for (const SShape& s : shapes) {
    for (double rho : {1e-2, 0.6, 25.0}) {
      sel::SemiNormForm f(s.nobs, s.p, s.k, 700 + s.nobs + s.p, s.pad);
      Cfcr r = run_dcfcr(f, rho);
      ASSERT_EQ(r.info, 0);
      tt::Matrix a = tt::multiply(tt::transpose(f.xmat), f.xmat);
      for (int i = 1; i <= f.p; ++i)
        for (int j = 1; j <= f.p; ++j) a(i, j) += rho * f.smat(i, j);
      const std::vector<double> beta = f.direct(rho, f.y);
      const double kappa = cond_one(a);
      EXPECT_LE(diff_norm(r.coefs, beta), kC * f.p * tt::kEps * kappa * tt::norm2(beta))
          << "N=" << s.nobs << " p=" << s.p << " k=" << s.k << " rho=" << rho
          << " cond=" << kappa;
      // X beta = A(rho) y; the penalty is beta'S beta.
      const std::vector<double> fit = sel::matvec(f.xmat, r.coefs);
      const std::vector<double> ay = sel::matvec(f.hat(rho), f.y);
      const double tol = kC * f.nobs * tt::kEps;
      EXPECT_LE(diff_norm(fit, ay),
                tol * (tt::norm_fro(f.xmat) * tt::norm2(r.coefs) + tt::norm2(f.y)));
      const std::vector<double> sb = sel::matvec(f.smat, r.coefs);
      EXPECT_NEAR(r.pnlty, sel::dotv(r.coefs, sb),
                  kC * f.p * tt::kEps * tt::norm_fro(f.smat) * sel::dotv(r.coefs, r.coefs));
    }
  }
}

TEST(SelectDcfcr, SingularTriangles) {
  // Parallel unpenalized columns: R1 numerically singular, info 1.
  {
    sel::SemiNormForm f(12, 6, 3, 81, 0, true);
    EXPECT_EQ(run_dcfcr(f, 0.5).info, 1);
  }
  // R2 with an exactly zero diagonal entry: info 2.
  {
    sel::SemiNormForm f(12, 6, 2, 83);
    f.sdec(2, 2) = 0.0;
    EXPECT_EQ(run_dcfcr(f, 0.5).info, 2);
  }
  // No null space: no condition estimate and an empty work array.
  {
    sel::SemiNormForm f(9, 4, 0, 85);
    EXPECT_EQ(run_dcfcr(f, 0.5).info, 0);
  }
}

}  // namespace
