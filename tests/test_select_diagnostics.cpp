// Fit diagnostics on diagonal forms built by the test itself: transformed
// response and residual sums (drsap), fitted values (dpdcr), hat diagonal
// (ddiag) and true loss (dpmse), each against the explicit influence matrix
// A(rho) = Q1Q1' + Q2 U D U' Q2'.
//
// Error model: each routine applies one orthogonal transformation (O(n eps)
// relative error) and one product with U or a dot product over at most n
// terms, so a vector result v differs from its explicit counterpart by at
// most c*n*eps*||y|| with c = 30, the inputs having norm ||y|| and A, Q, U
// norm 1.  Sums of squares differ by c*n*eps*||y||^2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "test_select_forms.h"
#include "test_support.h"

namespace {

constexpr double kC = tt::kResidualRatio;

struct Shape {
  int n, k, q, pad;
};
const Shape kShapes[] = {{1, 0, 1, 0}, {2, 1, 1, 0}, {3, 1, 2, 2}, {5, 2, 2, 0},
                         {10, 3, 7, 1}, {12, 0, 5, 0}, {50, 6, 30, 3}, {60, 4, 56, 0}};

double diff_norm(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(s);
}

// z~ = s z/(s^2 + rho) from the transformed response, as the coefficient
// stage leaves it.
std::vector<double> scaled_z(const sel::ThinPlateForm& f, const std::vector<double>& yt,
                             double rho) {
  std::vector<double> z(f.q);
  for (int i = 0; i < f.q; ++i) z[i] = f.sv[i] * yt[f.k + i] / (f.sv[i] * f.sv[i] + rho);
  return z;
}

// The transformed response and residual sums of drsap_, with a work array
// of exactly q entries.
struct Rsap {
  std::vector<double> yt;
  double rinf, r0;
};
Rsap run_drsap(sel::ThinPlateForm& f) {
  Rsap r;
  r.yt = f.y;
  tt::Guarded<double> work(f.q);
  int32_t ld = f.tq.ld, n = f.n, k = f.k, ldu = f.kdec.ld, m = f.m, q = f.q;
  drsap_(f.tqp(), &ld, &n, &k, f.qraux.data(), f.umat(), &ldu, &m, &q, r.yt.data(), &r.rinf,
         &r.r0, work.data());
  EXPECT_TRUE(work.intact());
  return r;
}

TEST(SelectDrsap, TransformedResponseAndResidualSums) {
  for (const Shape& s : kShapes) {
    sel::ThinPlateForm f(s.n, s.k, s.q, 100 + s.n, s.pad);
    const tt::Matrix tq0 = f.tq;
    Rsap r = run_drsap(f);
    // Oracle: Q'y by the explicit factor, z = U'(Q2'y).
    std::vector<double> want = f.qt(f.y);
    double rinf = 0;
    for (int i = f.k; i < f.n; ++i) rinf += want[i] * want[i];
    std::vector<double> z(f.q, 0.0);
    for (int l = 1; l <= f.q; ++l)
      for (int i = 1; i <= f.m; ++i) z[l - 1] += f.u(i, l) * want[f.k + i - 1];
    for (int l = 0; l < f.q; ++l) want[f.k + l] = z[l];
    const double ny = tt::norm2(f.y);
    EXPECT_LE(diff_norm(r.yt, want), kC * f.n * tt::kEps * ny) << "n=" << s.n;
    EXPECT_LE(std::fabs(r.rinf - rinf), kC * f.n * tt::kEps * ny * ny);
    EXPECT_LE(std::fabs(r.r0 - (rinf - sel::dotv(z, z))), kC * f.n * tt::kEps * ny * ny);
    // U spanning the residual space: R0 vanishes up to rounding.
    if (f.q == f.m) {
      EXPECT_LE(std::fabs(r.r0), kC * f.n * tt::kEps * ny * ny);
    }
    // The factor is restored bit for bit (dqrsl swaps its diagonal).
    EXPECT_EQ(std::memcmp(tq0.data(), f.tq.data(), tq0.a.size() * sizeof(double)), 0);
  }
}

TEST(SelectDpdcr, FittedValuesEqualTheInfluenceMatrixTimesY) {
  for (const Shape& s : kShapes) {
    sel::ThinPlateForm f(s.n, s.k, s.q, 200 + s.n, s.pad);
    Rsap r = run_drsap(f);
    for (double rho : {1e-3, 0.7, 50.0}) {
      std::vector<double> zt = scaled_z(f, r.yt, rho);
      const std::vector<double> want = sel::matvec(f.hat(rho), f.y);
      int32_t ld = f.tq.ld, n = f.n, k = f.k, ldu = f.kdec.ld, q = f.q;
      // Separate arrays; the work array has exactly n + q entries.
      std::vector<double> fit(f.n, sel::kNaN);
      tt::Guarded<double> work(static_cast<int>(tt::dpdcr_work(f.n, f.q)));
      dpdcr_(f.tqp(), &ld, &n, &k, f.qraux.data(), f.sv.data(), &q, f.umat(), &ldu, &rho,
             r.yt.data(), zt.data(), fit.data(), work.data());
      EXPECT_TRUE(work.intact());
      EXPECT_LE(diff_norm(fit, want), kC * f.n * tt::kEps * tt::norm2(f.y))
          << "n=" << s.n << " rho=" << rho;
      // One response array as yt, zt (at entry k+1) and fit, as the drivers
      // call it: the same bits.
      std::vector<double> resp = r.yt;
      for (int i = 0; i < f.q; ++i) resp[f.k + i] = zt[i];
      tt::Guarded<double> work2(static_cast<int>(tt::dpdcr_work(f.n, f.q)));
      dpdcr_(f.tqp(), &ld, &n, &k, f.qraux.data(), f.sv.data(), &q, f.umat(), &ldu, &rho,
             resp.data(), resp.data() + f.k, resp.data(), work2.data());
      EXPECT_TRUE(work2.intact());
      EXPECT_EQ(std::memcmp(resp.data(), fit.data(), f.n * sizeof(double)), 0);
    }
  }
}

TEST(SelectDdiag, DiagonalOfTheInfluenceMatrixAndItsTrace) {
  for (const Shape& s : kShapes) {
    sel::ThinPlateForm f(s.n, s.k, s.q, 300 + s.n, s.pad);
    for (double rho : {1e-12, 0.05, 3.0, 1e14}) {
      const tt::Matrix a = f.hat(rho);
      std::vector<double> hatd(f.n, sel::kNaN);
      tt::Guarded<double> work(static_cast<int>(tt::ddiag_work(f.n, f.q)));
      int32_t ld = f.tq.ld, n = f.n, k = f.k, ldu = f.kdec.ld, q = f.q;
      ddiag_(f.tqp(), &ld, &n, &k, f.qraux.data(), f.sv.data(), &q, f.umat(), &ldu, &rho,
             hatd.data(), work.data());
      EXPECT_TRUE(work.intact());
      double trace = f.k, sum = 0;
      for (int l = 0; l < f.q; ++l) trace += f.sv[l] * f.sv[l] / (f.sv[l] * f.sv[l] + rho);
      for (int i = 1; i <= f.n; ++i) {
        EXPECT_NEAR(hatd[i - 1], a(i, i), kC * f.n * tt::kEps) << "n=" << s.n << " i=" << i;
        EXPECT_GE(hatd[i - 1], -kC * f.n * tt::kEps);
        EXPECT_LE(hatd[i - 1], 1 + kC * f.n * tt::kEps);
        sum += hatd[i - 1];
      }
      EXPECT_NEAR(sum, trace, kC * f.n * f.n * tt::kEps);
      // rho -> infinity: the leverages ||Q1'e_i||^2 of the null-space fit;
      // rho -> 0 with U spanning the residual space: every entry 1.
      for (int i = 1; i <= f.n; ++i) {
        double lev = 0;
        for (int l = 1; l <= f.k; ++l) lev += f.qmat(i, l) * f.qmat(i, l);
        // The distance to the limit is at most max D = s_1^2/rho, or
        // max (1 - D) = rho/s_q^2, plus rounding.
        const double s1 = f.sv.front() * f.sv.front(), sq = f.sv.back() * f.sv.back();
        if (rho == 1e14) {
          EXPECT_NEAR(hatd[i - 1], lev, s1 / rho + kC * f.n * tt::kEps);
        }
        if (rho == 1e-12 && f.q == f.m) {
          EXPECT_NEAR(hatd[i - 1], 1.0, rho / sq + kC * f.n * tt::kEps);
        }
      }
    }
  }
}

TEST(SelectDpmse, LossAtEveryGridRowAndInTheSummary) {
  for (const Shape& s : kShapes) {
    for (int extra : {0, 3}) {  // N = n, and N > n as with collapsed replicates
      sel::ThinPlateForm f(s.n, s.k, s.q, 400 + s.n, s.pad);
      const int ntot = f.n + extra;
      Rsap r = run_drsap(f);
      tt::Rng rng(500 + s.n);
      const std::vector<double> ftrue = rng.vector(f.n);
      const int ngrid = 4;
      tt::Matrix gtab(ngrid + 1, 3, 0, -9.5), xtab(3, 3, 0, -9.5);
      const double ls[ngrid] = {-3.0, -0.5, 0.25, 2.0};
      for (int j = 1; j <= ngrid; ++j) gtab(j, 1) = ls[j - 1];
      xtab(1, 1) = 0.4;
      std::vector<double> fbuf = ftrue;
      tt::Guarded<double> work(f.q);
      int32_t ld = f.tq.ld, n = f.n, nt = ntot, k = f.k, ldu = f.kdec.ld, q = f.q, ng = ngrid,
              ldg = gtab.ld;
      std::vector<double> zt(r.yt.begin() + f.k, r.yt.begin() + f.k + f.q);
      dpmse_(f.tqp(), &ld, &n, &nt, &k, f.qraux.data(), f.sv.data(), &q, f.umat(), &ldu,
             r.yt.data(), zt.data(), &ng, fbuf.data(), gtab.data(), &ldg, xtab.data(),
             work.data());
      EXPECT_TRUE(work.intact());
      const double scale = std::pow(tt::norm2(f.y) + tt::norm2(ftrue), 2);
      const double tol = kC * f.n * tt::kEps * scale / ntot;
      auto loss = [&](const tt::Matrix& a) {
        const std::vector<double> fit = sel::matvec(a, f.y);
        const double d = diff_norm(fit, ftrue);
        return d * d / ntot;
      };
      for (int j = 1; j <= ngrid; ++j) {
        EXPECT_NEAR(gtab(j, 3), loss(f.hat(std::pow(10.0, ls[j - 1]))), tol) << "row " << j;
        EXPECT_EQ(gtab(j, 1), ls[j - 1]);
        EXPECT_EQ(gtab(j, 2), -9.5);
      }
      EXPECT_EQ(gtab(ngrid + 1, 3), -9.5);
      EXPECT_NEAR(xtab(1, 3), loss(f.hat(std::pow(10.0, 0.4))), tol);
      EXPECT_NEAR(xtab(2, 3), loss(f.hat(0.0)), tol);
      // lambda -> infinity: the null-space fit Q1Q1'y.
      tt::Matrix a1(f.n, f.n);
      for (int i = 1; i <= f.n; ++i)
        for (int j = 1; j <= f.n; ++j)
          for (int l = 1; l <= f.k; ++l) a1(i, j) += f.qmat(i, l) * f.qmat(j, l);
      EXPECT_NEAR(xtab(3, 3), loss(a1), tol);
      for (int i = 1; i <= 3; ++i) EXPECT_EQ(xtab(i, 2), -9.5);
      // ftrue is left holding Q'f.
      EXPECT_LE(diff_norm(fbuf, f.qt(ftrue)), kC * f.n * tt::kEps * tt::norm2(ftrue));
    }
  }
}

TEST(SelectDpmse, ZeroLossForANullSpaceTruthAndNoGrid) {
  // y = f = T a: the fit reproduces f at every lambda; ngrid = 0 writes no
  // grid row but still the three summary entries.
  sel::ThinPlateForm f(10, 3, 7, 77);
  f.y = sel::matvec(f.t, {0.5, -1.0, 2.0});
  Rsap r = run_drsap(f);
  std::vector<double> fbuf = f.y;
  tt::Matrix gtab(2, 3, 0, -9.5), xtab(3, 3, 0, -9.5);
  xtab(1, 1) = 1.0;
  tt::Guarded<double> work(f.q);
  int32_t ld = f.tq.ld, n = f.n, k = f.k, ldu = f.kdec.ld, q = f.q, ng = 0, ldg = 2;
  std::vector<double> zt(r.yt.begin() + 3, r.yt.begin() + 10);
  dpmse_(f.tqp(), &ld, &n, &n, &k, f.qraux.data(), f.sv.data(), &q, f.umat(), &ldu, r.yt.data(),
         zt.data(), &ng, fbuf.data(), gtab.data(), &ldg, xtab.data(), work.data());
  EXPECT_TRUE(work.intact());
  const double tol = kC * f.n * tt::kEps * sel::dotv(f.y, f.y);
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(xtab(i, 3), 0.0, tol);
  for (int i = 1; i <= 2; ++i) EXPECT_EQ(gtab(i, 3), -9.5);
}

}  // namespace
