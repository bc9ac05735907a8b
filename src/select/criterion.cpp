// The GCV criterion on a problem in diagonal form, its minimization over the
// search variable L = log10(N*lambda), and the driver that validates the
// diagonal form and fills the summary table.
//
// With rho = 10^L and h_i = rho/(s_i^2 + rho) (the fraction of z_i that stays
// in the residual),
//   RSS(rho) = R0 + sum (h_i z_i)^2,   TR(rho) = (N - k - q) + sum h_i,
//   V(rho)   = N*RSS/TR^2.
// The parameters N, k and R0 reach dvl_ through gcvcom_, which also carries
// back RSS and TR of the last evaluation.
#include <cmath>
#include <cstdint>

#include "frame/view.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

constexpr int kGoldenSteps = 50;

// N - k - q without integer overflow, as a double.
double free_dof(int32_t ntot, int32_t nnsp, int32_t nsv) {
  return static_cast<double>(static_cast<int64_t>(ntot) - nnsp - nsv);
}

// Grid of ngrid >= 2 points from lo to hi; returns the index of the point
// that centres the bracket.  The running best starts at 2*V(lo), so with
// V(lo) >= 0 the first point always qualifies; "<=" sends ties to the later
// (larger-L) point.  NaN values never qualify.
int grid_search(double lo, double hi, const double* sv, const double* zt, const int32_t* nsv,
                int ngrid, Mat gtab, double* step) {
  const double d = (hi - lo) / static_cast<double>(ngrid - 1);
  *step = d;
  double best = 2.0 * dvl_(&lo, sv, zt, nsv);
  int jbest = 0;
  for (int i = 1; i <= ngrid; ++i) {
    gtab(i, 1) = static_cast<double>(i - 1) * d + lo;
    gtab(i, 2) = dvl_(gtab.ptr(i, 1), sv, zt, nsv);
    if (gtab(i, 2) <= best) {
      best = gtab(i, 2);
      jbest = i;
    }
  }
  if (jbest != 0) return jbest;
  // No point qualified: V(lo) is NaN, or negative (R0 formed by a
  // cancellation) with every grid value above 2*V(lo).  Centre on the
  // smallest grid value, ties again to the later point; if every value is
  // NaN, on the first point.
  jbest = 1;
  bool found = false;
  for (int i = 1; i <= ngrid; ++i) {
    const double v = gtab(i, 2);
    if (std::isnan(v)) continue;
    if (!found || v <= best) {
      best = v;
      jbest = i;
      found = true;
    }
  }
  return jbest;
}

}  // namespace
}  // namespace tessvar_impl

extern "C" double dvl_(const double* lognl, const double* sv, const double* zt,
                                   const int32_t* nsv) noexcept {
  using namespace tessvar_impl;
  const double rho = std::pow(10.0, *lognl);
  const int q = *nsv;
  CVec s(sv), z(zt);
  double tr = free_dof(gcvcom_.ntot, gcvcom_.nnsp, q);
  double rss = gcvcom_.rssfix;
  for (int i = 1; i <= q; ++i) {
    const double h = 1.0 / ((s(i) * s(i)) / rho + 1.0);
    const double r = h * z(i);
    rss = rss + r * r;
    tr = tr + h;
  }
  gcvcom_.rss = rss;
  gcvcom_.trres = tr;
  return (static_cast<double>(gcvcom_.ntot) * rss) / (tr * tr);
}

extern "C" double dvmin_(const double* lo, const double* hi, const double* sv,
                                     const double* zt, const int32_t* nsv, const int32_t* ngrid,
                                     double* gtab, const int32_t* ldgtab, double* vbest,
                                     int32_t* info) noexcept {
  using namespace tessvar_impl;
  const double a0 = *lo;
  const double b0 = *hi;
  const int ng = *ngrid;
  Mat g(gtab, *ldgtab);

  // Degenerate interval: one evaluation, every grid row at lo.
  if (a0 == b0) {
    *info = -1;
    *vbest = dvl_(lo, sv, zt, nsv);
    for (int i = 1; i <= ng; ++i) {
      g(i, 1) = a0;
      g(i, 2) = *vbest;
    }
    return a0;
  }
  *info = 0;

  double a = a0;
  double b = b0;
  if (ng == 1) {
    // A single grid point, at the midpoint; the bracket stays [lo, hi].
    g(1, 1) = (a0 + b0) / 2.0;
    g(1, 2) = dvl_(g.ptr(1, 1), sv, zt, nsv);
  } else if (ng > 1) {
    double d = 0.0;
    const int j = grid_search(a0, b0, sv, zt, nsv, ng, g, &d);
    // At an end of the grid the bracket reaches one step beyond [lo, hi].
    a = g(j, 1) - d;
    b = g(j, 1) + d;
  }

  // Golden section: a fixed number of steps, no convergence test; the
  // bracket shrinks by c2 per step.
  const double root5 = std::sqrt(5.0);
  const double c1 = (3.0 - root5) / 2.0;
  const double c2 = (root5 - 1.0) / 2.0;
  double x1 = a + c1 * (b - a);
  double x2 = a + c2 * (b - a);
  double g1 = dvl_(&x1, sv, zt, nsv);
  double g2 = dvl_(&x2, sv, zt, nsv);
  for (int step = 0; step < kGoldenSteps; ++step) {
    if (g1 > g2) {
      a = x1;
      x1 = x2;
      g1 = g2;
      x2 = a + c2 * (b - a);
      g2 = dvl_(&x2, sv, zt, nsv);
    } else {
      b = x2;
      x2 = x1;
      g2 = g1;
      x1 = a + c1 * (b - a);
      g1 = dvl_(&x1, sv, zt, nsv);
    }
  }

  // The midpoint of the final bracket, judged against the caller's interval.
  const double lhat = (a + b) / 2.0;
  if (lhat <= a0) *info = -1;
  if (lhat >= b0) *info = -2;
  // The final evaluation leaves RSS and TR at lhat in gcvcom_.
  *vbest = dvl_(&lhat, sv, zt, nsv);
  return lhat;
}

extern "C" void dvlop_(const double* zt, const double* sv, const int32_t* ntot,
                                   const int32_t* nnsp, const int32_t* nsv,
                                   const double* rssfix, const double* rssinf, double* lnlim,
                                   const int32_t* ngrid, double* nlamb, double* gtab,
                                   const int32_t* ldgtab, double* xtab, double* rsstr,
                                   const int32_t* uselim, int32_t* info) noexcept {
  using namespace tessvar_impl;
  *info = 0;
  gcvcom_.ntot = *ntot;
  gcvcom_.nnsp = *nnsp;
  gcvcom_.rssfix = *rssfix;

  const int q = *nsv;
  CVec s(sv), z(zt);
  // No singular value, or a first one that is zero or not a number: nothing
  // to search over.  With q = 0 no entry of sv is read.
  if (q <= 0 || s(1) == 0.0 || std::isnan(s(1))) {
    *info = 1;
    return;
  }
  int jlast = 0;
  for (int j = 1; j <= q; ++j) {
    if (s(j) > 0.0) jlast = j;
  }
  if (jlast != q) {
    *info = 2;
    return;
  }
  Vec lim(lnlim);
  if (*uselim != 0 && lim(1) > lim(2)) {
    *info = 3;
    return;
  }
  if (*uselim == 0) {
    // Two decades beyond the smallest and the largest s_i^2 in rho.
    lim(2) = 2.0 * std::log10(s(1)) + 2.0;
    lim(1) = 2.0 * std::log10(s(q)) - 2.0;
  }

  double vbest = 0.0;
  const double lhat = dvmin_(lim.ptr(1), lim.ptr(2), sv, zt, nsv, ngrid, gtab, ldgtab, &vbest, info);
  Vec rt(rsstr);
  rt(1) = gcvcom_.rss;
  rt(2) = gcvcom_.trres;

  Mat x(xtab, 3);
  x(1, 1) = lhat;
  x(2, 1) = 0.0;
  x(3, 1) = 0.0;
  x(1, 2) = vbest;
  const double n = static_cast<double>(*ntot);
  const int64_t nk = static_cast<int64_t>(*ntot) - *nnsp;
  if (nk != q) {
    const double f = free_dof(*ntot, *nnsp, q);
    x(2, 2) = n * *rssfix / (f * f);
  } else {
    // No residual degrees of freedom outside the q directions: V is 0/0 at
    // rho = 0, and its limit is N*sum((r_j^2 z_j)^2)/(sum r_j^2)^2 with
    // r_j = s_q/s_j, which keeps every term at most of the size of z_j.
    double num = 0.0;
    double den = 0.0;
    for (int j = q; j >= 1; --j) {
      const double r = s(q) / s(j);
      const double r2 = r * r;
      const double t = r2 * z(j);
      num = num + t * t;
      den = den + r2;
    }
    x(2, 2) = n * num / (den * den);
  }
  x(3, 2) = *rssinf / static_cast<double>(nk);
  *nlamb = std::pow(10.0, lhat);
}
