// GCV criterion, its grid plus golden-section minimizer and the driver that
// validates a diagonal form and fills the summary table.
//
// Error model: one evaluation of V sums q terms, each with a relative error of
// a few eps, so an independent evaluation agrees to c*q*eps relative with
// c = 30.  Locations found by the search are judged by their criterion value
// against a dense independent scan, never by an element-wise fudge factor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "test_support.h"

namespace {

constexpr double kC = tt::kResidualRatio;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kC2 = (std::sqrt(5.0) - 1.0) / 2.0;

// A problem in diagonal form.
struct DiagForm {
  int ntot, nnsp;
  std::vector<double> sv, zt;
  double rssfix, rssinf;
  int q() const { return static_cast<int>(sv.size()); }
  void load() const {
    gcvcom_.ntot = ntot;
    gcvcom_.nnsp = nnsp;
    gcvcom_.rssfix = rssfix;
  }
  // Independent evaluation with h = rho/(s^2 + rho), in long double.
  long double v(double lognl, long double* rss = nullptr, long double* tr = nullptr) const {
    const long double rho = std::pow(10.0L, static_cast<long double>(lognl));
    long double r = rssfix, t = ntot - nnsp - q();
    for (int i = 0; i < q(); ++i) {
      const long double s2 = static_cast<long double>(sv[i]) * sv[i];
      const long double h = rho / (s2 + rho);
      r += (h * zt[i]) * (h * zt[i]);
      t += h;
    }
    if (rss) *rss = r;
    if (tr) *tr = t;
    return ntot * r / (t * t);
  }
  // dvl_ with this form's parameters in the record.
  double dvl(double lognl) const {
    load();
    int32_t q32 = q();
    return dvl_(&lognl, sv.data(), zt.data(), &q32);
  }
  // Smallest V on a dense scan of [lo, hi].
  double scan_min(double lo, double hi, int npts = 4001) const {
    double best = INFINITY;
    for (int i = 0; i < npts; ++i)
      best = std::min(best, static_cast<double>(v(lo + (hi - lo) * i / (npts - 1))));
    return best;
  }
};

// Residual sums of a consistent diagonal form: N = 20, k = 2, five singular
// values; its GCV minimum lies near L = 0.6.
DiagForm sample_form() {
  DiagForm f;
  f.ntot = 20;
  f.nnsp = 2;
  f.sv = {10.0, 5.0, 2.0, 1.0, 0.5};
  f.zt = {3.0, -2.0, 1.5, 0.8, -0.6};
  f.rssfix = 6.0;
  f.rssinf = 6.0;
  for (double z : f.zt) f.rssinf += z * z;
  return f;
}

struct MinResult {
  double lhat, vbest;
  int32_t info;
  tt::Matrix gtab;
  tessvar_gcvcom record;  // gcvcom_ right after the call
};

MinResult run_dvmin(const DiagForm& f, double lo, double hi, int ngrid, int ldgtab = 0) {
  f.load();
  MinResult r;
  r.gtab = tt::Matrix(std::max(ldgtab, std::max(ngrid, 1)), 3, 0, -9.5);
  int32_t q32 = f.q(), ng = ngrid, ld = r.gtab.ld;
  r.info = 99;
  r.vbest = kNaN;
  r.lhat = dvmin_(&lo, &hi, f.sv.data(), f.zt.data(), &q32, &ng, r.gtab.data(), &ld, &r.vbest,
                  &r.info);
  r.record = gcvcom_;
  return r;
}

TEST(SelectDvl, MatchesFormulaAndStoresRssAndTrace) {
  tt::Rng rng(11);
  for (int q : {0, 1, 3, 10, 50}) {
    DiagForm f;
    f.ntot = q + 7;
    f.nnsp = 3;
    for (int i = 0; i < q; ++i) {
      f.sv.push_back(std::pow(10.0, rng.uniform(-3, 3)));
      f.zt.push_back(rng.normal());
    }
    f.rssfix = 0.25;
    f.load();
    for (double lognl : {-8.0, -1.5, 0.0, 2.25, 9.0}) {
      long double rss, tr;
      const long double want = f.v(lognl, &rss, &tr);
      const double got = f.dvl(lognl);
      const double tol = kC * (q + 1) * tt::kEps;
      EXPECT_LE(std::fabs(got - want), tol * want) << "q=" << q << " L=" << lognl;
      EXPECT_LE(std::fabs(gcvcom_.rss - rss), tol * rss);
      EXPECT_LE(std::fabs(gcvcom_.trres - tr), tol * tr);
      // The inputs of the record are read, never written.
      EXPECT_EQ(gcvcom_.ntot, f.ntot);
      EXPECT_EQ(gcvcom_.nnsp, f.nnsp);
      EXPECT_EQ(gcvcom_.rssfix, 0.25);
    }
  }
}

TEST(SelectDvmin, DegenerateIntervalEvaluatesOnce) {
  const DiagForm f = sample_form();
  for (int ngrid : {0, 1, 4}) {
    MinResult r = run_dvmin(f, 0.75, 0.75, ngrid, 6);
    EXPECT_EQ(r.lhat, 0.75);
    EXPECT_EQ(r.info, -1);
    EXPECT_EQ(r.vbest, f.dvl(0.75));
    for (int i = 1; i <= ngrid; ++i) {
      EXPECT_EQ(r.gtab(i, 1), 0.75);
      EXPECT_EQ(r.gtab(i, 2), r.vbest);
    }
    for (int i = ngrid + 1; i <= 6; ++i) EXPECT_EQ(r.gtab(i, 1), -9.5);
  }
}

TEST(SelectDvmin, FindsTheMinimumWithAndWithoutGrid) {
  const DiagForm f = sample_form();
  const double lo = -3.0, hi = 4.0;
  const double vmin = f.scan_min(lo, hi);
  MinResult none = run_dvmin(f, lo, hi, 0, 3);
  MinResult one = run_dvmin(f, lo, hi, 1, 3);
  MinResult grid = run_dvmin(f, lo, hi, 15);
  for (const MinResult* r : {&none, &one, &grid}) {
    EXPECT_EQ(r->info, 0);
    EXPECT_GT(r->lhat, lo);
    EXPECT_LT(r->lhat, hi);
    // No worse than the dense scan, up to the rounding of V.
    EXPECT_LE(r->vbest, vmin * (1.0 + kC * f.q() * tt::kEps));
    EXPECT_EQ(r->vbest, f.dvl(r->lhat));
    // The record holds RSS and TR at the returned point.
    long double rss, tr;
    f.v(r->lhat, &rss, &tr);
    EXPECT_LE(std::fabs(r->record.rss - rss), kC * f.q() * tt::kEps * rss);
    EXPECT_LE(std::fabs(r->record.trres - tr), kC * f.q() * tt::kEps * tr);
    // Its parameters are read, never written.
    EXPECT_EQ(r->record.ntot, f.ntot);
    EXPECT_EQ(r->record.nnsp, f.nnsp);
    EXPECT_EQ(r->record.rssfix, f.rssfix);
  }
  // No grid: no row written.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(none.gtab(i, j), -9.5);
  // One grid point: the midpoint, while the golden section still runs over
  // the whole interval, so the result is that of the run without a grid.
  EXPECT_EQ(one.gtab(1, 1), (lo + hi) / 2.0);
  EXPECT_EQ(one.gtab(1, 2), f.dvl((lo + hi) / 2.0));
  EXPECT_EQ(one.gtab(2, 1), -9.5);
  EXPECT_EQ(one.lhat, none.lhat);
  EXPECT_EQ(one.vbest, none.vbest);
  // The grid: equally spaced from lo to hi, V at each point, column 3 kept.
  const double d = (hi - lo) / 14;
  for (int i = 1; i <= 15; ++i) {
    EXPECT_EQ(grid.gtab(i, 1), (i - 1) * d + lo);
    EXPECT_EQ(grid.gtab(i, 2), f.dvl(grid.gtab(i, 1)));
    EXPECT_EQ(grid.gtab(i, 3), -9.5);
  }
}

TEST(SelectDvmin, EqualGridValuesCentreOnTheLastOne) {
  // With q = 0 the criterion is the constant N*R0/(N-k)^2: every grid value
  // ties, so the bracket is centred on the last grid point, [hi - d, hi + d],
  // and with ties the golden section keeps the lower part: the result lies
  // just above hi - d, inside the interval.
  DiagForm f;
  f.ntot = 10;
  f.nnsp = 2;
  f.rssfix = 4.0;
  const double lo = -2.0, hi = 3.0;
  const int ngrid = 6;
  const double d = (hi - lo) / (ngrid - 1);
  MinResult r = run_dvmin(f, lo, hi, ngrid);
  EXPECT_EQ(r.info, 0);
  EXPECT_GT(r.lhat, hi - d);
  EXPECT_LT(r.lhat, hi - d + 2 * d * std::pow(kC2, 49));
  EXPECT_EQ(r.vbest, 10.0 * 4.0 / 64.0);
}

TEST(SelectDvmin, MinimumAtAnEndStaysInsideTheInterval) {
  const DiagForm f = sample_form();
  // Intervals entirely above and below the minimum, V monotone on each.
  struct Case { double lo, hi; int32_t info; };
  for (Case c : {Case{2.5, 5.0, -1}, Case{-4.0, -1.5, -2}}) {
    f.load();
    double prev = f.dvl(c.lo - 1.0);
    for (int i = 1; i <= 400; ++i) {
      const double v = f.dvl(c.lo - 1.0 + (c.hi - c.lo + 2.0) * i / 400);
      ASSERT_TRUE(c.info == -1 ? v > prev : v < prev) << "precondition: V monotone";
      prev = v;
    }
    // With a grid the bracket around the end point is clipped to the
    // interval, [lo, lo + d] or [hi - d, hi]; without one it is the whole
    // interval.  Either way the end at the minimum never moves: the result
    // lies inside, half the final bracket from the end, with the warning.
    const int ngrid = 6;
    const double d = (c.hi - c.lo) / (ngrid - 1);
    for (int ng : {ngrid, 0, 1}) {
      SCOPED_TRACE(ng);
      MinResult s = run_dvmin(f, c.lo, c.hi, ng);
      EXPECT_EQ(s.info, c.info);
      EXPECT_EQ(s.vbest, f.dvl(s.lhat));
      // Rounding of the bracket ends is of the size of eps*|L|.
      const double w = (ng == ngrid ? d : c.hi - c.lo) * std::pow(kC2, 50);
      const double tol = kC * tt::kEps * std::max(std::fabs(c.lo), std::fabs(c.hi));
      if (c.info == -1) {
        EXPECT_GT(s.lhat, c.lo);
        EXPECT_NEAR(s.lhat - c.lo, w / 2, tol);
      } else {
        EXPECT_LT(s.lhat, c.hi);
        EXPECT_NEAR(c.hi - s.lhat, w / 2, tol);
      }
    }
  }
}

TEST(SelectDvmin, NoQualifyingGridPointCentresOnTheSmallestValue) {
  // V(lo) is NaN: rho = 10^-400 underflows to 0 and a zero singular value
  // gives 0/0 there, while every other grid point is finite.  NaN never
  // wins; the bracket is centred on the smallest finite grid value.
  DiagForm f = sample_form();
  f.sv.back() = 0.0;
  {
    const double lo = -400.0, hi = 2.0;
    MinResult r = run_dvmin(f, lo, hi, 5);
    ASSERT_TRUE(std::isnan(r.gtab(1, 2)));
    int j = 2;
    for (int i = 2; i <= 5; ++i) {
      ASSERT_FALSE(std::isnan(r.gtab(i, 2)));
      if (r.gtab(i, 2) <= r.gtab(j, 2)) j = i;
    }
    const double d = (hi - lo) / 4;
    EXPECT_GE(r.lhat, r.gtab(j, 1) - d);
    EXPECT_LE(r.lhat, r.gtab(j, 1) + d);
    EXPECT_FALSE(std::isnan(r.vbest));
  }
  // Every value NaN: the first grid point centres the bracket, and with NaN
  // comparisons the golden section keeps the lower part.
  {
    DiagForm g = sample_form();
    g.zt[0] = kNaN;
    const double lo = -1.0, hi = 3.0;
    const double d = (hi - lo) / 3;
    MinResult r = run_dvmin(g, lo, hi, 4);
    EXPECT_EQ(r.info, -1);
    EXPECT_GE(r.lhat, lo);
    EXPECT_LT(r.lhat, lo + d * std::pow(kC2, 49));
  }
  // A tiny negative R0 left by a caller in gcvcom_: V is negative up to
  // L = -2.4 and positive beyond.  A negative value is never chosen: the
  // grid centres on its only nonnegative point, and the search ends where V
  // is smallest without being negative.
  {
    DiagForm g;
    g.ntot = 6;
    g.nnsp = 1;
    g.sv = {4.0, 2.0};
    g.zt = {1e-3, 1e-3};
    g.rssfix = -1e-12;
    const double lo = -10.0, hi = 0.0;
    const double d = (hi - lo) / 4;
    MinResult r = run_dvmin(g, lo, hi, 5);
    for (int i = 1; i <= 4; ++i) ASSERT_LT(r.gtab(i, 2), 0.0);
    ASSERT_GT(r.gtab(5, 2), 0.0);
    EXPECT_EQ(r.info, 0);
    EXPECT_GE(r.lhat, hi - d);
    EXPECT_LE(r.lhat, hi);
  }
}

struct LopResult {
  int32_t info;
  double nlamb;
  double lnlim[2];
  double rsstr[2];
  tt::Matrix gtab, xtab;
};

LopResult run_dvlop(const DiagForm& f, int ngrid, int uselim, double lo = 0, double hi = 0,
                    const double* sv = nullptr, int nsv = -1) {
  LopResult r;
  r.info = 99;
  r.nlamb = -9.5;
  r.lnlim[0] = lo;
  r.lnlim[1] = hi;
  r.rsstr[0] = r.rsstr[1] = -9.5;
  r.gtab = tt::Matrix(std::max(ngrid, 1), 3, 0, -9.5);
  r.xtab = tt::Matrix(3, 3, 0, -9.5);
  int32_t n = f.ntot, k = f.nnsp, q = nsv >= 0 ? nsv : f.q(), ng = ngrid, ld = r.gtab.ld,
          use = uselim;
  dvlop_(f.zt.data(), sv ? sv : f.sv.data(), &n, &k, &q, &f.rssfix, &f.rssinf, r.lnlim, &ng,
         &r.nlamb, r.gtab.data(), &ld, r.xtab.data(), r.rsstr, &use, &r.info);
  return r;
}

TEST(SelectDvlop, DefaultIntervalAndSummaryTable) {
  const DiagForm f = sample_form();
  for (int uselim : {0, 1, 7}) {
    LopResult r = run_dvlop(f, 9, uselim, -5.0, 5.0);
    EXPECT_EQ(r.info, 0);
    const double lo = uselim ? -5.0 : 2 * std::log10(0.5) - 2;
    const double hi = uselim ? 5.0 : 2 * std::log10(10.0) + 2;
    EXPECT_EQ(r.lnlim[0], lo);
    EXPECT_EQ(r.lnlim[1], hi);
    // Summary table: columns 1 and 2, column 3 untouched.
    const double lhat = r.xtab(1, 1);
    EXPECT_GT(lhat, lo);
    EXPECT_LT(lhat, hi);
    EXPECT_EQ(r.nlamb, std::pow(10.0, lhat));
    EXPECT_EQ(r.xtab(2, 1), 0.0);
    EXPECT_EQ(r.xtab(3, 1), 0.0);
    EXPECT_LE(r.xtab(1, 2), f.scan_min(lo, hi) * (1 + kC * f.q() * tt::kEps));
    const double f0 = f.ntot - f.nnsp - f.q();
    EXPECT_EQ(r.xtab(2, 2), f.ntot * f.rssfix / (f0 * f0));
    EXPECT_EQ(r.xtab(3, 2), f.rssinf / (f.ntot - f.nnsp));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(r.xtab(i, 3), -9.5);
    // RSS and TR at the returned point (not at the last grid point), both in
    // rsstr and in the record; V there is xtab(1,2).
    EXPECT_EQ(r.rsstr[0], gcvcom_.rss);
    EXPECT_EQ(r.rsstr[1], gcvcom_.trres);
    const double again = f.dvl(lhat);
    EXPECT_EQ(again, r.xtab(1, 2));
    EXPECT_EQ(gcvcom_.rss, r.rsstr[0]);
    EXPECT_EQ(gcvcom_.trres, r.rsstr[1]);
    EXPECT_EQ(gcvcom_.ntot, f.ntot);
    EXPECT_EQ(gcvcom_.nnsp, f.nnsp);
    EXPECT_EQ(gcvcom_.rssfix, f.rssfix);
    // The grid spans the interval.
    EXPECT_EQ(r.gtab(1, 1), lo);
    EXPECT_EQ(r.gtab(9, 1), (hi - lo) / 8 * 8 + lo);
  }
}

TEST(SelectDvlop, LimitAtZeroWithoutFreeDegreesOfFreedom) {
  // N - k = q: V is 0/0 at rho = 0; xtab(2,2) is its limit.  Compare with
  // the closed form N*sum(z_j^2/s_j^4)/(sum 1/s_j^2)^2 and with V itself far
  // below the smallest s^2, where the two differ by O(rho/s_q^2).
  DiagForm f = sample_form();
  f.ntot = f.nnsp + f.q();
  f.rssfix = 0.0;
  LopResult r = run_dvlop(f, 0, 0);
  ASSERT_EQ(r.info, 0);
  long double num = 0, den = 0;
  for (int j = 0; j < f.q(); ++j) {
    const long double s2 = static_cast<long double>(f.sv[j]) * f.sv[j];
    num += f.zt[j] * f.zt[j] / (s2 * s2);
    den += 1 / s2;
  }
  const long double want = f.ntot * num / (den * den);
  EXPECT_LE(std::fabs(r.xtab(2, 2) - want), kC * f.q() * tt::kEps * want);
  f.load();
  const double lsmall = 2 * std::log10(f.sv.back()) - 12;
  EXPECT_LE(std::fabs(r.xtab(2, 2) - f.dvl(lsmall)), 1e-9 * want);
  // Where rho^2 underflows (and at rho = 0 itself) V is that limit, not 0/0.
  for (double l : {-200.0, -400.0}) {
    EXPECT_LE(std::fabs(f.dvl(l) - want), kC * f.q() * tt::kEps * want);
  }
  // Even where 1/s^2 itself squares to below the range (s = 7e148, rho =
  // 1e-304): V = N z^2, the limit of one singular value.
  DiagForm h;
  h.nnsp = 1;
  h.sv = {7e148};
  h.zt = {-0.13};
  h.ntot = 2;
  h.rssfix = 0.0;
  EXPECT_NEAR(h.dvl(-304.0), 2 * 0.13 * 0.13, kC * tt::kEps);

  // Singular values over 600 decades: the unscaled closed form overflows,
  // the scaled one stays finite and equal to z_q^2*N (the s_q term rules).
  DiagForm g;
  g.nnsp = 1;
  g.sv = {1e300, 1.0, 1e-300};
  g.zt = {1.0, 2.0, 3.0};
  g.ntot = g.nnsp + 3;
  g.rssfix = 0.0;
  g.rssinf = 14.0;
  LopResult s = run_dvlop(g, 0, 1, -10.0, 10.0);
  ASSERT_EQ(s.info, -2);  // V falls towards rho = infinity over the interval
  EXPECT_TRUE(std::isfinite(s.xtab(2, 2)));
  EXPECT_NEAR(s.xtab(2, 2), g.ntot * 9.0, kC * tt::kEps * g.ntot * 9.0);
}

TEST(SelectDvlop, StatusCodesAndWhatTheyLeave) {
  const DiagForm f = sample_form();
  auto untouched = [](const LopResult& r, double lo, double hi) {
    EXPECT_EQ(r.lnlim[0], lo);
    EXPECT_EQ(r.lnlim[1], hi);
    EXPECT_EQ(r.nlamb, -9.5);
    EXPECT_EQ(r.rsstr[0], -9.5);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(r.xtab(i, j), -9.5);
        EXPECT_EQ(r.gtab(i, j), -9.5);
      }
  };
  struct Case { std::vector<double> sv; int uselim; double lo, hi; int32_t info; };
  const std::vector<Case> cases = {
      {{0.0, 0.0, 0.0}, 1, 3.0, -3.0, 1},     // s_1 = 0, before the interval check
      {{kNaN, 1.0, 0.5}, 0, 0.0, 0.0, 1},     // s_1 not a number
      {{2.0, 1.0, 0.0}, 0, 0.0, 0.0, 2},      // s_q = 0
      {{2.0, 1.0, -1.0}, 0, 0.0, 0.0, 2},     // s_q negative
      {{2.0, 1.0, kNaN}, 0, 0.0, 0.0, 2},     // s_q not a number
      {{-2.0, 1.0, 0.5}, 1, -1.0, 1.0, -2},   // only the last entry is checked for sign
      {{2.0, 1.0, 0.5}, 1, 1.0, 0.5, 3},      // lnlim(1) > lnlim(2)
  };
  for (const Case& c : cases) {
    DiagForm g = f;
    g.sv = c.sv;
    g.zt = {1.0, 0.5, 0.25};
    g.ntot = 9;
    gcvcom_ = tessvar_gcvcom{-1.0, -2.0, -3.0, -1, -1};
    LopResult r = run_dvlop(g, 3, c.uselim, c.lo, c.hi);
    EXPECT_EQ(r.info, c.info) << "sv(1)=" << c.sv[0] << " sv(3)=" << c.sv[2];
    // The record's inputs are written before any check.
    EXPECT_EQ(gcvcom_.ntot, 9);
    EXPECT_EQ(gcvcom_.nnsp, g.nnsp);
    EXPECT_EQ(gcvcom_.rssfix, g.rssfix);
    if (c.info > 0) {
      untouched(r, c.lo, c.hi);
      // No evaluation: RSS and TR of the record stay as they were.
      EXPECT_EQ(gcvcom_.rss, -2.0);
      EXPECT_EQ(gcvcom_.trres, -3.0);
    } else {
      EXPECT_EQ(gcvcom_.rss, r.rsstr[0]);
      EXPECT_EQ(gcvcom_.trres, r.rsstr[1]);
    }
  }
}

TEST(SelectDvlop, NoSingularValueReadsNone) {
  // q = 0: status 1 without reading sv or zt (null pointers would fault).
  DiagForm f = sample_form();
  LopResult r;
  r.info = 99;
  r.lnlim[0] = 1.0;
  r.lnlim[1] = 2.0;
  double nlamb = -9.5, xtab[9], gtab[3], rsstr[2] = {-9.5, -9.5};
  int32_t n = 10, k = 2, q = 0, ng = 1, ld = 1, use = 0, info = 99;
  dvlop_(nullptr, nullptr, &n, &k, &q, &f.rssfix, &f.rssinf, r.lnlim, &ng, &nlamb, gtab, &ld,
         xtab, rsstr, &use, &info);
  EXPECT_EQ(info, 1);
  EXPECT_EQ(r.lnlim[0], 1.0);
  EXPECT_EQ(nlamb, -9.5);
  // A first singular value that is not a number: nothing after it is read
  // (sv is a one-element heap array here; the sanitizer build would catch a
  // read past it).
  std::vector<double> one(1, kNaN);
  f.sv.resize(3);
  LopResult s = run_dvlop(f, 2, 0, 0, 0, one.data(), 3);
  EXPECT_EQ(s.info, 1);
}

TEST(SelectDvlop, WarningsComeWithCompleteResults) {
  // A caller interval above the minimum with a grid: the search ends at
  // lnlim(1), inside the interval (warning -1); below the minimum at
  // lnlim(2) (-2).
  const DiagForm f = sample_form();
  struct Case { double lo, hi; int32_t info; };
  for (Case c : {Case{2.5, 5.0, -1}, Case{-4.0, -1.5, -2}, Case{1.0, 1.0, -1}}) {
    LopResult r = run_dvlop(f, 6, 1, c.lo, c.hi);
    EXPECT_EQ(r.info, c.info);
    EXPECT_EQ(r.lnlim[0], c.lo);
    EXPECT_EQ(r.lnlim[1], c.hi);
    const double w = (c.hi - c.lo) / 5 * std::pow(kC2, 49);
    EXPECT_GE(r.xtab(1, 1), c.lo);
    EXPECT_LE(r.xtab(1, 1), c.hi);
    if (c.info == -1) {
      EXPECT_LE(r.xtab(1, 1), c.lo + w);
    } else {
      EXPECT_GE(r.xtab(1, 1), c.hi - w);
    }
    EXPECT_EQ(r.nlamb, std::pow(10.0, r.xtab(1, 1)));
    EXPECT_EQ(r.xtab(1, 2), f.dvl(r.xtab(1, 1)));
    EXPECT_EQ(r.rsstr[0], gcvcom_.rss);
    EXPECT_EQ(r.rsstr[1], gcvcom_.trres);
    EXPECT_EQ(r.xtab(3, 2), f.rssinf / (f.ntot - f.nnsp));
  }
}

// The degenerate limit: R0 = 0 with free degrees of freedom outside the q
// directions (one exact replicate pair with equal responses) makes V tend to
// 0 as rho -> 0, where only the interpolant lies.  The search returns the
// interior minimum instead (-4), or, when V has none, the lower end with
// its own warning (-5).  Leading components carry signal, the rest noise.
DiagForm replicate_form(int free) {
  DiagForm f;
  f.nnsp = 2;
  const int q = 40;
  f.ntot = f.nnsp + q + free;
  f.rssfix = 0.0;
  f.rssinf = 0.0;
  for (int i = 0; i < q; ++i) {
    f.sv.push_back(std::pow(10.0, -i / 8.0));
    f.zt.push_back((i < 5 ? 10.0 : 1.0) * std::cos(1.7 * i));
    f.rssinf += f.zt.back() * f.zt.back();
  }
  return f;
}

TEST(SelectDvlop, DegenerateLimitTakesTheInteriorMinimum) {
  const DiagForm f = replicate_form(1);
  const double lo = 2 * std::log10(f.sv.back()) - 2, hi = 2 * std::log10(f.sv.front()) + 2;
  // The interior minimum by a dense scan of the part of the interval away
  // from the lower end (V rises from 0 there to a maximum near L = -9).
  double lmin = 0, vmin = INFINITY;
  for (int i = 0; i <= 4000; ++i) {
    const double l = -9.0 + (hi + 9.0) * i / 4000;
    if (f.v(l) < vmin) {
      vmin = static_cast<double>(f.v(l));
      lmin = l;
    }
  }
  for (int ngrid : {20, 0, 1, 2}) {
    SCOPED_TRACE(ngrid);
    LopResult r = run_dvlop(f, ngrid, 0);
    EXPECT_EQ(r.info, -4);
    EXPECT_EQ(r.lnlim[0], lo);
    EXPECT_NEAR(r.xtab(1, 1), lmin, 0.01);
    EXPECT_LE(r.xtab(1, 2), vmin * (1 + 1e-9));
    EXPECT_EQ(r.xtab(1, 2), f.dvl(r.xtab(1, 1)));
    EXPECT_EQ(r.rsstr[0], gcvcom_.rss);
    EXPECT_EQ(r.xtab(2, 2), 0.0);  // the limit rho -> 0 itself
  }
  // Without free degrees of freedom (no replicate) V has a finite positive
  // limit and the search is the ordinary one.
  const DiagForm g = replicate_form(0);
  EXPECT_LE(run_dvlop(g, 20, 0).info, 0);
  EXPECT_NE(run_dvlop(g, 20, 0).info, -4);
  // A positive R0 above rounding is not degenerate.
  DiagForm h = f;
  h.rssfix = 1e-6 * f.rssinf;
  EXPECT_NE(run_dvlop(h, 20, 0).info, -4);
}

TEST(SelectDvlop, DegenerateLimitWithoutInteriorMinimum) {
  // Signal only, no noise components: V increases from 0 over the whole
  // interval, so the result stays at the lower end, with -5.
  DiagForm f;
  f.ntot = 9;
  f.nnsp = 2;
  f.sv = {10.0, 5.0, 2.0, 1.0, 0.5};
  f.zt = {3.0, -2.0, 1.5, 0.8, -0.6};
  f.rssfix = 0.0;
  f.rssinf = 0.0;
  for (double z : f.zt) f.rssinf += z * z;
  for (int ngrid : {20, 0}) {
    LopResult r = run_dvlop(f, ngrid, 0);
    EXPECT_EQ(r.info, -5);
    EXPECT_GE(r.xtab(1, 1), r.lnlim[0]);
    EXPECT_LE(r.xtab(1, 1), r.lnlim[0] + 1e-9);
  }
  // The response in the null space (Rinf = 0): V = 0 everywhere, nothing
  // degenerate to report.
  f.zt.assign(5, 0.0);
  f.rssinf = 0.0;
  EXPECT_GE(run_dvlop(f, 20, 0).info, -2);
}

TEST(SelectDvlop, NegativeFixedResidualIsTakenAsZero) {
  // A caller's R0 formed by a subtraction may come out as a tiny negative
  // number; V must not follow it below 0.
  DiagForm f = sample_form();
  f.rssfix = -1e-12;
  LopResult r = run_dvlop(f, 20, 0);
  EXPECT_LE(r.info, 0);
  EXPECT_EQ(gcvcom_.rssfix, 0.0);
  for (int i = 1; i <= 20; ++i) EXPECT_GE(r.gtab(i, 2), 0.0);
  EXPECT_GE(r.xtab(1, 2), 0.0);
  EXPECT_GE(r.rsstr[0], 0.0);
}

}  // namespace
