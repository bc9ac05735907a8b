// The periodic deconvolution problem: f00, k00, mktpar, mkxys against a
// direct evaluation of their formulas, their status codes, and the whole
// problem fitted by dsnsm_ with the true loss.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "test_support.h"
#include "work_sizes.h"

namespace {

const double kTwoPi = 8.0 * std::atan(1.0);
const double kC = std::sqrt(kTwoPi);
// The mixture constants as written out in double precision.
const double kA = 0.300000011920928955078125;
const double kS1 = 0.014999999664723873138427734375;
const double kS2 = 0.04500000178813934326171875;
const double kMu[4] = {0.20000000298023223876953125, 0.1500000059604644775390625,
                       0.100000001490116119384765625, 0.0500000007450580596923828125};

double f_direct(double t, int imu) {
  const double u = (t - kA) / kS1;
  const double v = (t - kA - kMu[imu - 1]) / kS2;
  return (std::exp(-u * u / 2) / kS1 + 2 * std::exp(-v * v / 2) / kS2) / (3 * kC);
}
double k_direct(double t, double w) {
  return (std::exp(-std::pow((1 - t) / w, 2) / 2) + std::exp(-std::pow(t / w, 2) / 2)) / (kC * w);
}
double g_direct(double t, int imu) {
  return f_direct(t, imu) + (t - 0.5) * (f_direct(0, imu) - f_direct(1, imu));
}

// Relative agreement of two values computed by formulas of a few dozen
// rounded operations each: 30 eps relative to the larger magnitude (or to
// the scale given).
bool close(double a, double b, double scale = 0.0) {
  const double s = std::max({std::fabs(a), std::fabs(b), scale});
  return std::fabs(a - b) <= 30 * tt::kEps * s;
}

TEST(Periodic, F00AndK00MatchTheirFormulas) {
  for (int imu = 1; imu <= 4; ++imu)
    for (double t : {0.0, 0.1, 0.3, 0.45, 0.77, 1.0}) {
      EXPECT_TRUE(close(f00_(&t, &imu, &kC), f_direct(t, imu))) << imu << " " << t;
    }
  // At the first centre the first component contributes its peak.
  int one = 1;
  double t = kA;
  const double second = 2 * std::exp(-std::pow(kMu[0] / kS2, 2) / 2) / kS2 / (3 * kC);
  EXPECT_TRUE(close(f00_(&t, &one, &kC) - second, 1 / (3 * kS1 * kC), 1 / kS1));
  for (int bad : {0, 5, -1}) EXPECT_TRUE(std::isnan(f00_(&t, &bad, &kC))) << bad;
  for (double w : {0.01, 0.05, 0.3})
    for (double s : {0.0, 0.02, 0.5, 0.99, 1.0}) EXPECT_TRUE(close(k00_(&s, &w, &kC), k_direct(s, w)));
}

struct Tpar {
  int nfour, imu;
  double kwid;
};

class MktparCase : public ::testing::TestWithParam<Tpar> {};

TEST_P(MktparCase, TableAndPointValuesMatchTheDirectSums) {
  const Tpar c = GetParam();
  const int h = c.nfour / 2;
  int nx = 7, info = 99;
  std::vector<double> tpts = {0.0, 0.13, 0.25, 0.5, 0.61, 0.9, 1.0};
  tt::Guarded<double> ftab(4 * (h + 1), -1.0), fval(nx, -1.0), kval(nx, -1.0);
  mktpar_(&c.nfour, &nx, &c.imu, &c.kwid, ftab.data(), tpts.data(), fval.data(), kval.data(),
          &info);
  ASSERT_EQ(info, 0);
  EXPECT_TRUE(ftab.intact() && fval.intact() && kval.intact());
  // Each entry is a mean of nfour terms of size at most max|g| (or max|k|):
  // rounding error below nfour*eps*max, checked with the factor 30.
  double gmax = 0, kmax = 0;
  for (int j = 1; j <= c.nfour; ++j) {
    gmax = std::max(gmax, std::fabs(g_direct(double(j) / c.nfour, c.imu)));
    kmax = std::max(kmax, std::fabs(k_direct(double(j) / c.nfour, c.kwid)));
  }
  for (int l = 0; l <= h; ++l) {
    double a = 0, b = 0, cc = 0, d = 0;
    for (int j = 1; j <= c.nfour; ++j) {
      const double t = double(j) / c.nfour;
      a += std::cos(l * kTwoPi * t) * g_direct(t, c.imu);
      b += std::sin(l * kTwoPi * t) * g_direct(t, c.imu);
      cc += std::cos(l * kTwoPi * t) * k_direct(t, c.kwid);
      d += std::sin(l * kTwoPi * t) * k_direct(t, c.kwid);
    }
    const double tol_g = 30 * c.nfour * tt::kEps * gmax, tol_k = 30 * c.nfour * tt::kEps * kmax;
    EXPECT_NEAR(ftab(4 * l + 1), a / c.nfour, tol_g) << l;
    EXPECT_NEAR(ftab(4 * l + 2), b / c.nfour, tol_g) << l;
    EXPECT_NEAR(ftab(4 * l + 3), cc / c.nfour, tol_k) << l;
    EXPECT_NEAR(ftab(4 * l + 4), d / c.nfour, tol_k) << l;
  }
  for (int j = 1; j <= nx; ++j) {
    EXPECT_NEAR(fval(j), g_direct(tpts[j - 1], c.imu), 30 * tt::kEps * gmax);
    EXPECT_TRUE(close(kval(j), k_direct(tpts[j - 1], c.kwid)));
  }
  // The trend removal makes the function periodic.
  EXPECT_NEAR(fval(1), fval(nx), 30 * tt::kEps * gmax);
}

INSTANTIATE_TEST_SUITE_P(Shapes, MktparCase,
                         ::testing::Values(Tpar{2, 1, 0.05}, Tpar{8, 2, 0.1}, Tpar{16, 3, 0.03},
                                           Tpar{64, 4, 0.05}));

TEST(Periodic, MktparStatusCodesWriteNothing) {
  struct Bad {
    int nfour, nx, imu, code;
  };
  for (const Bad b : {Bad{8, 5, 0, 1}, Bad{8, 5, 5, 1}, Bad{1, 5, 1, 2}, Bad{8, 1, 1, 2},
                      Bad{0, 5, 0, 1}, Bad{7, 5, 1, 3}}) {
    const double kwid = 0.05;
    std::vector<double> tpts(5, 0.5);
    tt::Guarded<double> ftab(40, -1.0), fval(5, -1.0), kval(5, -1.0);
    int info = 99;
    mktpar_(&b.nfour, &b.nx, &b.imu, &kwid, ftab.data(), tpts.data(), fval.data(), kval.data(),
            &info);
    EXPECT_EQ(info, b.code) << b.nfour << " " << b.nx << " " << b.imu;
    for (int i = 1; i <= 40; ++i) EXPECT_EQ(ftab(i), -1.0);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(fval(i) + kval(i), -2.0);
  }
}

// The design, penalty and series of mkxys evaluated straight from the table.
struct Problem {
  tt::Matrix x, pen;
  std::vector<double> y, fs, ks;
};

double ipow(double b, int e) {
  return std::pow(b, double(e));
}

Problem xys_direct(int nfour, int nbas, int order, const std::vector<double>& t,
                   const std::vector<double>& ftab) {
  const int h = nfour / 2, nx = int(t.size());
  auto F = [&](int r, int l) { return ftab[4 * l + r - 1]; };
  const bool full = nbas == nfour;
  const int npair = full ? h - 1 : (nbas - 1) / 2, i0 = full ? h + 1 : npair + 1;
  Problem p{tt::Matrix(nx, nbas), tt::Matrix(nbas, nbas), std::vector<double>(nx),
            std::vector<double>(nx), std::vector<double>(nx)};
  for (int i = 1; i <= nx; ++i) {
    const double ch = std::cos(h * kTwoPi * t[i - 1]);
    p.x(i, 1) = F(3, 0);
    p.y[i - 1] = F(1, 0) * F(3, 0) + 2 * F(1, h) * F(3, h) * ch;
    p.fs[i - 1] = F(1, 0) + F(1, h) * ch / 2;
    p.ks[i - 1] = F(3, 0) + F(3, h) * ch / 2;
    for (int l = 1; l < h; ++l) {
      const double co = std::cos(l * kTwoPi * t[i - 1]), s = std::sin(l * kTwoPi * t[i - 1]);
      p.y[i - 1] += 2 * ((F(1, l) * F(3, l) - F(2, l) * F(4, l)) * co +
                         (F(1, l) * F(4, l) + F(2, l) * F(3, l)) * s);
      p.fs[i - 1] += 2 * F(1, l) * co + 2 * F(2, l) * s;
      p.ks[i - 1] += 2 * F(3, l) * co + 2 * F(4, l) * s;
      if (l <= npair) {
        p.x(i, l + 1) = 2 * (F(3, l) * co + F(4, l) * s);
        p.x(i, l + i0) = 2 * (F(3, l) * s - F(4, l) * co);
      }
    }
    if (full) p.x(i, h + 1) = ch * F(3, h) / 2;
  }
  for (int l = 1; l <= npair; ++l) p.pen(l + 1, l + 1) = p.pen(l + i0, l + i0) = ipow(kTwoPi * l, 2 * order);
  if (full) p.pen(h + 1, h + 1) = ipow(h * kTwoPi, 2 * order) / 2;
  return p;
}

struct Xcase {
  int nfour, nbas, order;
};

class MkxysCase : public ::testing::TestWithParam<Xcase> {};

TEST_P(MkxysCase, DesignPenaltyAndSeriesMatchTheFormulas) {
  const Xcase c = GetParam();
  const int h = c.nfour / 2, imu = 2;
  const double kwid = 0.06;
  std::vector<double> t = {0.0, 0.07, 0.33, 0.5, 0.71, 0.98};
  int nx = int(t.size()), info = 99;
  std::vector<double> ftab(4 * (h + 1)), fv(nx), kv(nx);
  mktpar_(&c.nfour, &nx, &imu, &kwid, ftab.data(), t.data(), fv.data(), kv.data(), &info);
  ASSERT_EQ(info, 0);

  // Padding rows (ld larger than the row count) and guards must stay as filled.
  const int ldx = nx + 2, ldp = c.nbas + 1;
  tt::Guarded<double> x(ldx * c.nbas, -5.0), pen(ldp * c.nbas, -5.0), y(nx, -5.0), fs(nx, -5.0),
      ks(nx, -5.0);
  mkxys_(&c.nfour, &nx, &c.nbas, &c.order, t.data(), ftab.data(), x.data(), &ldx, y.data(),
         pen.data(), &ldp, fs.data(), ks.data(), &info);
  ASSERT_EQ(info, 0);
  EXPECT_TRUE(x.intact() && pen.intact() && y.intact() && fs.intact() && ks.intact());
  const Problem p = xys_direct(c.nfour, c.nbas, c.order, t, ftab);
  // Entries are sums of h terms of the size of the largest table entry.
  double fmax = 0;
  for (double v : ftab) fmax = std::max(fmax, std::fabs(v));
  const double tol = 30 * h * tt::kEps * (fmax + fmax * fmax);
  for (int j = 1; j <= c.nbas; ++j) {
    for (int i = 1; i <= nx; ++i) EXPECT_NEAR(x(i + (j - 1) * ldx), p.x(i, j), tol) << i << "," << j;
    for (int i = nx + 1; i <= ldx; ++i) EXPECT_EQ(x(i + (j - 1) * ldx), -5.0);
    for (int i = 1; i <= c.nbas; ++i) {
      const double got = pen(i + (j - 1) * ldp);
      const double want = p.pen(i, j);
      if (want == 0.0) EXPECT_EQ(got, 0.0) << i << "," << j;
      else EXPECT_TRUE(close(got, want)) << i << "," << j << " " << got << " " << want;
    }
    EXPECT_EQ(pen(ldp * j), -5.0);
  }
  for (int i = 1; i <= nx; ++i) {
    EXPECT_NEAR(y(i), p.y[i - 1], tol);
    EXPECT_NEAR(fs(i), p.fs[i - 1], tol);
    EXPECT_NEAR(ks(i), p.ks[i - 1], tol);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MkxysCase,
                         ::testing::Values(Xcase{2, 2, 2}, Xcase{2, 1, 2}, Xcase{8, 1, 1},
                                           Xcase{8, 8, 2}, Xcase{8, 7, 0}, Xcase{8, 5, 3},
                                           Xcase{16, 16, 0}, Xcase{16, 9, -1}));

TEST(Periodic, MkxysEdgeValues) {
  int nfour = 2, nx = 3, nbas = 2, order = 2, info = 99, imu = 1;
  const double kwid = 0.05;
  std::vector<double> t = {0.1, 0.4, 0.8}, ftab(8), fv(3), kv(3);
  mktpar_(&nfour, &nx, &imu, &kwid, ftab.data(), t.data(), fv.data(), kv.data(), &info);
  ASSERT_EQ(info, 0);
  tt::Matrix x(3, 2), pen(2, 2, 0, 7.0);
  std::vector<double> y(3), fs(3), ks(3);
  int ldx = 3, ldp = 2;
  mkxys_(&nfour, &nx, &nbas, &order, t.data(), ftab.data(), x.data(), &ldx, y.data(), pen.data(),
         &ldp, fs.data(), ks.data(), &info);
  ASSERT_EQ(info, 0);
  // nfour = 2: the constant column and the half-weight Nyquist column only;
  // penalty diag(0, (2 pi)^4 / 2).
  EXPECT_EQ(pen(1, 1), 0.0);
  EXPECT_EQ(pen(1, 2), 0.0);
  EXPECT_EQ(pen(2, 1), 0.0);
  EXPECT_TRUE(close(pen(2, 2), std::pow(kTwoPi, 4) / 2));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(x(i, 1), ftab[2]);
    EXPECT_TRUE(close(x(i, 2), std::cos(kTwoPi * t[i - 1]) * ftab[6] / 2));
  }
  // order 0: every penalized entry is 1 (1/2 for the Nyquist column).
  nfour = 8;
  nbas = 8;
  order = 0;
  nx = 3;
  std::vector<double> ft8(20);
  mktpar_(&nfour, &nx, &imu, &kwid, ft8.data(), t.data(), fv.data(), kv.data(), &info);
  tt::Matrix x8(3, 8), p8(8, 8, 0, 7.0);
  int ld8 = 8;
  mkxys_(&nfour, &nx, &nbas, &order, t.data(), ft8.data(), x8.data(), &ldx, y.data(), p8.data(),
         &ld8, fs.data(), ks.data(), &info);
  ASSERT_EQ(info, 0);
  for (int i = 1; i <= 8; ++i)
    for (int j = 1; j <= 8; ++j)
      EXPECT_EQ(p8(i, j), i != j || i == 1 ? 0.0 : (i == 5 ? 0.5 : 1.0)) << i << "," << j;
}

// The penalty exponent 2*order is formed in 64 bits: at the ends of the
// 32-bit range the penalized entries are (2 pi l)^(+-2^32 or so), that is
// +inf and 0, with no overflow of the exponent on the way.
TEST(Periodic, MkxysPenaltyAtExtremeOrders) {
  int nfour = 8, nx = 3, nbas = 8, imu = 2, info = 99;
  const double kwid = 0.05;
  std::vector<double> t = {0.1, 0.4, 0.8}, ftab(20), fv(3), kv(3);
  mktpar_(&nfour, &nx, &imu, &kwid, ftab.data(), t.data(), fv.data(), kv.data(), &info);
  ASSERT_EQ(info, 0);
  const double inf = std::numeric_limits<double>::infinity();
  for (int order : {INT32_MAX, INT32_MIN}) {
    tt::Matrix x(3, 8), pen(8, 8, 0, 7.0);
    std::vector<double> y(3), fs(3), ks(3);
    int ldx = 3, ldp = 8;
    mkxys_(&nfour, &nx, &nbas, &order, t.data(), ftab.data(), x.data(), &ldx, y.data(),
           pen.data(), &ldp, fs.data(), ks.data(), &info);
    ASSERT_EQ(info, 0);
    const double penalized = order > 0 ? inf : 0.0;
    for (int i = 1; i <= 8; ++i)
      for (int j = 1; j <= 8; ++j)
        EXPECT_EQ(pen(i, j), i != j || i == 1 ? 0.0 : penalized) << order << ": " << i << "," << j;
  }
}

TEST(Periodic, MkxysStatusCodesWriteNothing) {
  struct Bad {
    int nfour, nx, nbas, code;
  };
  std::vector<double> t(4, 0.3), ftab(4 * 9, 0.1);
  // 3: nbas even and not nfour, odd and above nfour (its columns could not
  // all be written), or not positive.
  for (const Bad b : {Bad{1, 4, 1, 1}, Bad{8, 1, 8, 1}, Bad{7, 4, 7, 2}, Bad{8, 4, 6, 3},
                      Bad{8, 4, 9, 3}, Bad{8, 4, 11, 3}, Bad{8, 4, 0, 3}, Bad{8, 4, -1, 3},
                      Bad{8, 4, 10, 3}}) {
    int order = 2, info = 99, ldx = 4, ldp = 12;
    tt::Guarded<double> x(4 * 12, -1.0), pen(12 * 12, -1.0), y(4, -1.0), fs(4, -1.0), ks(4, -1.0);
    mkxys_(&b.nfour, &b.nx, &b.nbas, &order, t.data(), ftab.data(), x.data(), &ldx, y.data(),
           pen.data(), &ldp, fs.data(), ks.data(), &info);
    EXPECT_EQ(info, b.code) << b.nfour << " " << b.nx << " " << b.nbas;
    for (int i = 1; i <= 48; ++i) EXPECT_EQ(x(i), -1.0);
    for (int i = 1; i <= 144; ++i) EXPECT_EQ(pen(i), -1.0);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(y(i) + fs(i) + ks(i), -3.0);
  }
}

// With nbas = nfour - 1 the noise-free responses are the design times the
// true coefficients (A_0, A_l, B_l) except for the Nyquist term 2 A_h C_h ch,
// and the series approximate g and k closely for a fine grid.
TEST(Periodic, ResponsesAreTheKernelAppliedToTheSeries) {
  int nfour = 256, nx = 9, nbas = 255, order = 2, imu = 3, info = 99;
  const double kwid = 0.05;
  const int h = nfour / 2;
  std::vector<double> t(nx);
  for (int i = 0; i < nx; ++i) t[i] = (i + 0.5) / nx;
  std::vector<double> ftab(4 * (h + 1)), fv(nx), kv(nx), y(nx), fs(nx), ks(nx);
  mktpar_(&nfour, &nx, &imu, &kwid, ftab.data(), t.data(), fv.data(), kv.data(), &info);
  tt::Matrix x(nx, nbas), pen(nbas, nbas);
  int ldx = nx, ldp = nbas;
  mkxys_(&nfour, &nx, &nbas, &order, t.data(), ftab.data(), x.data(), &ldx, y.data(), pen.data(),
         &ldp, fs.data(), ks.data(), &info);
  ASSERT_EQ(info, 0);
  std::vector<double> beta(nbas);
  beta[0] = ftab[0];
  for (int l = 1; l < h; ++l) {
    beta[l] = ftab[4 * l];
    beta[l + h - 1] = ftab[4 * l + 1];
  }
  for (int i = 1; i <= nx; ++i) {
    double xb = 0;
    for (int j = 1; j <= nbas; ++j) xb += x(i, j) * beta[j - 1];
    const double nyq = 2 * ftab[4 * h] * ftab[4 * h + 2] * std::cos(h * kTwoPi * t[i - 1]);
    EXPECT_NEAR(y[i - 1], xb + nyq, 1e3 * tt::kEps * (1 + std::fabs(y[i - 1])));
    // The narrowest component (width 0.015) has Fourier coefficients of order
    // exp(-(2 pi l 0.015)^2 / 2), below 1e-30 at l = 128: 256 points resolve it.
    EXPECT_NEAR(fs[i - 1], fv[i - 1], 1e-6);
    EXPECT_NEAR(ks[i - 1], kv[i - 1], 1e-6);
  }
}

// The whole deconvolution problem: noisy observations of k * g fitted by
// dsnsm_ with the true loss.  GCV should choose a lambda whose loss is
// within a small factor of the best loss on the search grid, and much
// better than both limits (interpolation and the constant fit).
TEST(Periodic, DeconvolutionFitByGcv) {
  int nfour = 64, nx = 100, nbas = 31, order = 2, imu = 2, info = 99;
  const double kwid = 0.05;
  const int h = nfour / 2;
  std::vector<double> t(nx);
  for (int i = 0; i < nx; ++i) t[i] = (i + 0.5) / nx;
  std::vector<double> ftab(4 * (h + 1)), fv(nx), kv(nx), ytrue(nx), fs(nx), ks(nx);
  mktpar_(&nfour, &nx, &imu, &kwid, ftab.data(), t.data(), fv.data(), kv.data(), &info);
  ASSERT_EQ(info, 0);
  int ldx = nx, ldp = nbas;
  tt::Matrix x(nx, nbas), pen(nbas, nbas);
  mkxys_(&nfour, &nx, &nbas, &order, t.data(), ftab.data(), x.data(), &ldx, ytrue.data(),
         pen.data(), &ldp, fs.data(), ks.data(), &info);
  ASSERT_EQ(info, 0);

  tt::Rng rng(2024);
  std::vector<double> y(nx), hatd = ytrue;
  for (int i = 0; i < nx; ++i) y[i] = ytrue[i] + 0.05 * rng.normal();
  int n = nx, nprm = nbas, nnsp = 1, ngrid = 41, ldgtab = 41, job = TESSVAR_SNSM_LOSS;
  const int r = nprm - nnsp;
  const tt::Query q = tt::query_dsnsm(n, nprm, nnsp, job, ngrid, ldgtab, 0.0, ldx, ldp,
                                      TESSVAR_WORKSPACE_QUERY_MINIMAL);
  ASSERT_EQ(q.info, 0);
  int liwork = static_cast<int>(q.liwork), lwork = static_cast<int>(q.lwork);
  tt::Guarded<double> work(lwork);
  tt::Guarded<int> iwork(liwork);
  double trtol = 0, lnlim[2], dres[5], xtab[9];
  int ires[3];
  std::vector<double> coefs(nprm), sv(r), gtab(ldgtab * 3);
  dsnsm_(x.data(), &ldx, y.data(), pen.data(), &ldp, &n, &nprm, &nnsp, hatd.data(), &trtol, lnlim,
         &ngrid, dres, ires, coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab, iwork.data(),
         &liwork, work.data(), &lwork, &job, &info);
  ASSERT_EQ(info, 0);
  EXPECT_TRUE(work.intact() && iwork.intact());
  EXPECT_EQ(ires[0], r);
  EXPECT_EQ(ires[2], 1);
  EXPECT_EQ(dres[4], 1.0);
  double best = INFINITY;
  for (int g = 0; g < ngrid; ++g) best = std::min(best, gtab[2 * ldgtab + g]);
  const double chosen = xtab[6], at_zero = xtab[7], at_inf = xtab[8];
  EXPECT_LE(chosen, 2.0 * best) << "loss " << chosen << " best on grid " << best;
  EXPECT_LT(chosen, at_zero);
  EXPECT_LT(chosen, at_inf);
}

}  // namespace
