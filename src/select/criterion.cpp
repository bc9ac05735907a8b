// The GCV criterion on a problem in diagonal form, its minimization over the
// search variable L = log10(N*lambda), and the driver that validates the
// diagonal form and fills the summary table.
//
// With rho = 10^L and h_i = rho/(s_i^2 + rho) (the fraction of z_i that stays
// in the residual),
//   RSS(rho) = R0 + sum (h_i z_i)^2,   TR(rho) = (N - k - q) + sum h_i,
//   V(rho)   = N*RSS/TR^2.
// The kernels take N, k and R0 as arguments and hand RSS and TR of the last
// evaluation back in a CriterionRecord; the exported dvl_ and dvmin_ read
// the parameters from gcvcom_, and every entry point publishes the record
// there.
#include <cmath>
#include <cstdint>

#include "frame/machine_eps.h"
#include "select/select.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

constexpr int kGoldenSteps = 50;
// The share of the search interval within which L-hat counts as an end.
constexpr double kEndTolerance = 1e-6;

// Below this trace of I - A (about the square root of the smallest normal
// number) TR^2 loses its precision to underflow.
constexpr double kTinyTrace = 1e-150;

// N - k - q without integer overflow, as a double.
double free_dof(int ntot, int nnsp, int nsv) {
  return static_cast<double>(static_cast<int64_t>(ntot) - nnsp - nsv);
}

// The criterion as a function of L alone, on a fixed diagonal form with
// the parameters of rec; every evaluation leaves its RSS and TR in rec.
class Criterion {
 public:
  Criterion(CVec sv, CVec zt, int nsv, CriterionRecord& rec, Method method,
            const NullCoupling* coupling)
      : sv_(sv), zt_(zt), nsv_(nsv), rec_(rec), method_(method), coupling_(coupling) {}
  double operator()(double lognl) const {
    const double v =
        method_ == Method::gcv
            ? dvl(lognl, sv_, zt_, nsv_, rec_.rssfix, rec_.ntot, rec_.nnsp, rec_.rss, rec_.trres)
            : dvl_like(lognl, sv_, zt_, nsv_, rec_.rssfix, rec_.ntot, rec_.nnsp, method_,
                       coupling_, rec_.rss, rec_.trres);
    rec_.has_eval = true;
    return v;
  }
  // The order in which the search ranks criterion values.  GCV: V itself
  // when it is finite and not negative, otherwise (NaN, an infinity, or a
  // negative value that only rounding can produce) above every admissible
  // value, so that such a value is never chosen.  A likelihood criterion
  // takes any sign: every finite value is admissible.
  double rank(double v) const {
    if (method_ != Method::gcv) return std::isfinite(v) ? v : INFINITY;
    return (std::isfinite(v) && v >= 0.0) ? v : INFINITY;
  }
  bool likelihood() const { return method_ != Method::gcv; }

 private:
  CVec sv_, zt_;
  int nsv_;
  CriterionRecord& rec_;
  Method method_;
  const NullCoupling* coupling_;
};

// Grid of ngrid >= 2 points from lo to hi; returns the index of the point
// that centres the bracket: the smallest admissible value, ties to the
// later (larger-L) point, the first point when no value is admissible.
// For GCV, V(lo) is evaluated once beforehand, as the running best of the
// grid starts from it; a likelihood, of either sign, starts from above
// every value.
int grid_search(double lo, double hi, const Criterion& v, int ngrid, Mat gtab, double& step) {
  const double d = (hi - lo) / static_cast<double>(ngrid - 1);
  step = d;
  double best = v.likelihood() ? INFINITY : v.rank(2.0 * v(lo));
  int jbest = 0;
  for (int i = 1; i <= ngrid; ++i) {
    gtab(i, 1) = static_cast<double>(i - 1) * d + lo;
    gtab(i, 2) = v(gtab(i, 1));
    const double g = v.rank(gtab(i, 2));
    if (g < INFINITY && g <= best) {
      best = g;
      jbest = i;
    }
  }
  return jbest == 0 ? 1 : jbest;
}

// The bracket of width 2d centred on the grid point x, clipped to [lo, hi]:
// the search never leaves the interval it reports.
void bracket_around(double x, double d, double lo, double hi, double& a, double& b) {
  a = x - d < lo ? lo : x - d;
  b = x + d > hi ? hi : x + d;
}

// Golden section on [a, b]: a fixed number of steps, no convergence test;
// the bracket shrinks by c2 per step.
void golden_section(const Criterion& v, double& a, double& b) {
  const double root5 = std::sqrt(5.0);
  const double c1 = (3.0 - root5) / 2.0;
  const double c2 = (root5 - 1.0) / 2.0;
  double x1 = a + c1 * (b - a);
  double x2 = a + c2 * (b - a);
  double g1 = v(x1);
  double g2 = v(x2);
  for (int step = 0; step < kGoldenSteps; ++step) {
    if (v.rank(g1) > v.rank(g2)) {
      a = x1;
      x1 = x2;
      g1 = g2;
      x2 = a + c2 * (b - a);
      g2 = v(x2);
    } else {
      b = x2;
      x2 = x1;
      g2 = g1;
      x1 = a + c1 * (b - a);
      g1 = v(x1);
    }
  }
}

// Points of the scan for an interior minimum when the caller's grid has
// fewer than three points.
constexpr int kScanPoints = 21;

// The degenerate limit: when nothing of the residual is fixed (R0 at the
// rounding level of Rinf, as with exact replicates whose responses agree)
// while free degrees of freedom remain outside the q directions, V tends to
// N*R0/(N - k - q)^2 = 0 as rho -> 0, the infimum of a nonnegative function,
// reached only by the interpolant.  Rinf = 0 (the response in the null
// space) is not degenerate: V is then 0 for every rho.
bool degenerate_limit(int ntot, int nnsp, int nsv, double rssfix, double rssinf) {
  if (free_dof(ntot, nnsp, nsv) <= 0.0 || !(rssinf > 0.0)) return false;
  return rssfix <= static_cast<double>(ntot) * machine_eps() * rssinf;
}

// The interior minimum of V over [lo, hi]: the lowest strict local minimum
// (below its left neighbour, not above its right one) among the points
// 2..npts-1 of the grid in gtab (ngrid >= 3) or of a scan of kScanPoints,
// refined by golden section between its neighbours.  Returns false when
// there is none.
bool interior_minimum(double lo, double hi, const Criterion& v, int ngrid, CMat gtab,
                      double& lhat) {
  const bool own = ngrid < 3;
  const int npts = own ? kScanPoints : ngrid;
  // The points of either are lo + (i - 1) d, as the grid search sets them.
  const double d = (hi - lo) / static_cast<double>(npts - 1);
  auto point = [&](int i) { return static_cast<double>(i - 1) * d + lo; };
  auto value = [&](int i) { return v.rank(own ? v(point(i)) : gtab(i, 2)); };
  double prev = value(1);
  double cur = value(2);
  int jbest = 0;
  double best = INFINITY;
  for (int j = 2; j < npts; ++j) {
    const double next = value(j + 1);
    if (cur < prev && cur <= next && cur < best) {
      best = cur;
      jbest = j;
    }
    prev = cur;
    cur = next;
  }
  if (jbest == 0) return false;
  double a = 0.0, b = 0.0;
  bracket_around(point(jbest), d, lo, hi, a, b);
  golden_section(v, a, b);
  lhat = (a + b) / 2.0;
  return true;
}

// The limit of V as rho -> 0.  With free degrees of freedom outside the q
// directions it is N*R0/(N - k - q)^2.  Without them V is 0/0 at rho = 0,
// and its limit is N*sum((r_j^2 z_j)^2)/(sum r_j^2)^2 with r_j = s_q/s_j,
// which keeps every term at most of the size of z_j; both sums run from
// j = q down to 1.
double limit_at_zero(CVec sv, CVec zt, int ntot, int nnsp, int nsv, double rssfix) {
  const double n = static_cast<double>(ntot);
  const int q = nsv;
  if (static_cast<int64_t>(ntot) - nnsp != q) {
    const double f = free_dof(ntot, nnsp, q);
    return n * rssfix / (f * f);
  }
  double num = 0.0;
  double den = 0.0;
  for (int j = q; j >= 1; --j) {
    const double r = sv(q) / sv(j);
    const double r2 = r * r;
    const double t = r2 * zt(j);
    num = num + t * t;
    den = den + r2;
  }
  return n * num / (den * den);
}

}  // namespace

double dvl(double lognl, CVec sv, CVec zt, int nsv, double rssfix, int ntot, int nnsp,
           double& rss, double& trres) {
  const double rho = std::pow(10.0, lognl);
  const double free = free_dof(ntot, nnsp, nsv);
  double tr = free;
  double r2 = rssfix;
  for (int i = 1; i <= nsv; ++i) {
    const double h = 1.0 / ((sv(i) * sv(i)) / rho + 1.0);
    const double r = h * zt(i);
    r2 = r2 + r * r;
    tr = tr + h;
  }
  rss = r2;
  trres = tr;
  if (free == 0.0 && !(tr > kTinyTrace) && nsv > 0) {
    // Without free degrees of freedom and far below the smallest s_i^2,
    // h_i = rho g_i with g_i = 1/(s_i^2 + rho): RSS and TR^2 both carry
    // rho^2, which underflows (0/0 at rho = 0).  Cancelled, and with the g_i
    // divided by the largest, g_q (so that no square underflows either),
    // V = N (R0/h_q^2 + sum (w_i z_i)^2)/(sum w_i)^2, w_i = g_i/g_q: its
    // limit at rho = 0.
    const double gq = 1.0 / (sv(nsv) * sv(nsv) + rho);
    double num = 0.0, den = 0.0;
    for (int i = 1; i <= nsv; ++i) {
      const double w = (1.0 / (sv(i) * sv(i) + rho)) / gq;
      num = num + (w * zt(i)) * (w * zt(i));
      den = den + w;
    }
    if (rssfix > 0.0) {
      const double hq = rho * gq;
      num = num + rssfix / (hq * hq);
    }
    return static_cast<double>(ntot) * num / (den * den);
  }
  return (static_cast<double>(ntot) * r2) / (tr * tr);
}

bool method_of_code(int code, Method& method) {
  if (code < 0 || code > 2) return false;
  method = static_cast<Method>(code);
  return true;
}

double likelihood_dof(Method method, int ntot, int nnsp) {
  if (method == Method::reml) return static_cast<double>(static_cast<int64_t>(ntot) - nnsp);
  return method == Method::ml ? static_cast<double>(ntot) : 0.0;
}

double dvl_like(double lognl, CVec sv, CVec zt, int nsv, double rssfix, int ntot, int nnsp,
                Method method, const NullCoupling* coupling, double& rss, double& trres) {
  const double rho = std::pow(10.0, lognl);
  double tr = free_dof(ntot, nnsp, nsv);
  double r2 = rssfix;
  double quad = rssfix;    // Q = R0 + sum h_i z_i^2
  double logdet = 0.0;     // sum log(1 + s_i^2/rho), the variances' log det
  for (int i = 1; i <= nsv; ++i) {
    const double ratio = (sv(i) * sv(i)) / rho;
    const double h = 1.0 / (ratio + 1.0);
    const double r = h * zt(i);
    r2 = r2 + r * r;
    tr = tr + h;
    quad = quad + h * (zt(i) * zt(i));
    logdet = logdet + std::log1p(ratio);
  }
  rss = r2;
  trres = tr;
  if (method == Method::ml) logdet = logdet + coupling->logdet(rho);
  const double dof = likelihood_dof(method, ntot, nnsp);
  return (dof * std::log(quad / dof) + logdet) / 2.0;
}

double dvmin(double lo, double hi, CVec sv, CVec zt, int nsv, int ngrid, Mat gtab,
             double& vbest, CriterionRecord& rec, int& info, Method method,
             const NullCoupling* coupling) {
  const Criterion v(sv, zt, nsv, rec, method, coupling);

  // Degenerate interval: one evaluation, every grid row at lo.
  if (lo == hi) {
    info = -1;
    vbest = v(lo);
    for (int i = 1; i <= ngrid; ++i) {
      gtab(i, 1) = lo;
      gtab(i, 2) = vbest;
    }
    return lo;
  }
  info = 0;

  double a = lo;
  double b = hi;
  if (ngrid == 1) {
    // A single grid point, at the midpoint; the bracket stays [lo, hi].
    gtab(1, 1) = (lo + hi) / 2.0;
    gtab(1, 2) = v(gtab(1, 1));
  } else if (ngrid > 1) {
    double d = 0.0;
    const int j = grid_search(lo, hi, v, ngrid, gtab, d);
    bracket_around(gtab(j, 1), d, lo, hi, a, b);
  }
  golden_section(v, a, b);

  // The midpoint of the final bracket, which lies inside [lo, hi].  Within
  // kEndTolerance of the interval's width from an end, the minimum is taken
  // to lie at that end: a search that never left the end stops half a final
  // bracket (about 2e-11 of the width) inside it, and two computations of
  // the same criterion that differ by rounding then give the same warning.
  const double lhat = (a + b) / 2.0;
  const double near = kEndTolerance * (hi - lo);
  if (lhat - lo <= near) info = -1;
  if (hi - lhat <= near) info = -2;
  // The final evaluation leaves RSS and TR at lhat in the record.
  vbest = v(lhat);
  return lhat;
}

void dvlop(CVec zt, CVec sv, int ntot, int nnsp, int nsv, double rssfix, double rssinf,
           Vec lnlim, int ngrid, double& nlamb, Mat gtab, Mat xtab, Vec rsstr, int uselim,
           CriterionRecord& rec, int& info, Method method, const NullCoupling* coupling) {
  info = 0;
  // The parameters of the criterion are set before any check.  R0 is a sum
  // of squares: a negative value (a caller's R0 formed by a subtraction) is
  // taken as 0, so that no criterion value can be negative.
  if (rssfix < 0.0) rssfix = 0.0;
  rec.ntot = ntot;
  rec.nnsp = nnsp;
  rec.rssfix = rssfix;
  rec.has_params = true;

  const int q = nsv;
  // No singular value, or a first one that is zero or not a number: nothing
  // to search over.  With q = 0 no entry of sv is read.
  if (q <= 0 || sv(1) == 0.0 || std::isnan(sv(1))) {
    info = 1;
    return;
  }
  int jlast = 0;
  for (int j = 1; j <= q; ++j) {
    if (sv(j) > 0.0) jlast = j;
  }
  if (jlast != q) {
    info = 2;
    return;
  }
  if (uselim != 0 && lnlim(1) > lnlim(2)) {
    info = 3;
    return;
  }
  if (uselim == 0) {
    // Two decades beyond the smallest and the largest s_i^2 in rho.
    lnlim(2) = 2.0 * std::log10(sv(1)) + 2.0;
    lnlim(1) = 2.0 * std::log10(sv(q)) - 2.0;
  }

  double vbest = 0.0;
  double lhat =
      dvmin(lnlim(1), lnlim(2), sv, zt, q, ngrid, gtab, vbest, rec, info, method, coupling);
  if (info != -2 && degenerate_limit(ntot, nnsp, q, rssfix, rssinf)) {
    // A minimum at the lower end is the interpolant of the degenerate
    // limit, not a choice of the criterion: take the interior minimum when
    // there is one, otherwise keep the lower end and say why (-5).  Either
    // way the caller learns of the degenerate limit (-4 with an interior
    // minimum, also when the search found it itself).
    if (info == -1) {
      const Criterion v(sv, zt, q, rec, method, coupling);
      double inner = 0.0;
      if (interior_minimum(lnlim(1), lnlim(2), v, ngrid, gtab, inner)) {
        lhat = inner;
        info = -4;
      } else {
        info = -5;
      }
      vbest = v(lhat);
    } else {
      info = -4;
    }
  }
  rsstr(1) = rec.rss;
  rsstr(2) = rec.trres;

  xtab(1, 1) = lhat;
  xtab(2, 1) = 0.0;
  xtab(3, 1) = 0.0;
  xtab(1, 2) = vbest;
  if (method == Method::gcv) {
    xtab(2, 2) = limit_at_zero(sv, zt, ntot, nnsp, q, rssfix);
    xtab(3, 2) = rssinf / static_cast<double>(static_cast<int64_t>(ntot) - nnsp);
  } else {
    // The likelihood is infinite as rho -> 0; its value at the lower end
    // stands in for that row.  As rho -> infinity h_i -> 1 and Q -> Rinf.
    double rss0 = 0.0, tr0 = 0.0;
    xtab(2, 2) =
        dvl_like(lnlim(1), sv, zt, q, rssfix, ntot, nnsp, method, coupling, rss0, tr0);
    const double dof = likelihood_dof(method, ntot, nnsp);
    xtab(3, 2) = dof * std::log(rssinf / dof) / 2.0;
  }
  nlamb = std::pow(10.0, lhat);
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" double dvl_(const double* lognl, const double* sv, const double* zt,
                       const int32_t* nsv) noexcept {
  CriterionRecord rec;
  const double v = dvl(*lognl, CVec(sv), CVec(zt), *nsv, gcvcom_.rssfix, gcvcom_.ntot,
                       gcvcom_.nnsp, rec.rss, rec.trres);
  rec.has_eval = true;
  publish_gcvcom(rec);
  return v;
}

extern "C" double dvmin_(const double* lo, const double* hi, const double* sv, const double* zt,
                         const int32_t* nsv, const int32_t* ngrid, double* gtab,
                         const int32_t* ldgtab, double* vbest, int32_t* info) noexcept {
  // The parameters of the search are those the caller left in gcvcom_.
  CriterionRecord rec;
  rec.rssfix = gcvcom_.rssfix;
  rec.ntot = gcvcom_.ntot;
  rec.nnsp = gcvcom_.nnsp;
  const double lhat = dvmin(*lo, *hi, CVec(sv), CVec(zt), *nsv, *ngrid, Mat(gtab, *ldgtab),
                            *vbest, rec, *info);
  publish_gcvcom(rec);
  return lhat;
}

extern "C" void dvlop_(const double* zt, const double* sv, const int32_t* ntot,
                       const int32_t* nnsp, const int32_t* nsv, const double* rssfix,
                       const double* rssinf, double* lnlim, const int32_t* ngrid, double* nlamb,
                       double* gtab, const int32_t* ldgtab, double* xtab, double* rsstr,
                       const int32_t* uselim, int32_t* info) noexcept {
  CriterionRecord rec;
  dvlop(CVec(zt), CVec(sv), *ntot, *nnsp, *nsv, *rssfix, *rssinf, Vec(lnlim), *ngrid, *nlamb,
        Mat(gtab, *ldgtab), Mat(xtab, 3), Vec(rsstr), *uselim, rec, *info);
  publish_gcvcom(rec);
}
