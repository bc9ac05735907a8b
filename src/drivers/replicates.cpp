// Replicated design points.
//
// With groups g = 1..u of n_g observations y_gj at one point x_g, mean ybar_g
// and any function f,
//   sum_g sum_j (y_gj - f(x_g))^2
//     = repss + sum_g (sqrt(n_g) ybar_g - sqrt(n_g) f(x_g))^2,
// repss the pure-error sum of squares.  A fit through all n observations is
// therefore a weighted fit through u averaged ones: dreps sorts the rows and
// finds the groups, duni compacts the rows to one per group, dsuy reduces the
// responses to sqrt(n_g) ybar_g and computes repss.
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "drivers/drivers.h"
#include "frame/jobcode.h"
#include "frame/machine_eps.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// Exchanges rows i and j of the ncol columns of a, element by element.
void swap_rows(const Mat& a, int ncol, int i, int j) {
  for (int l = 1; l <= ncol; ++l) std::swap(a(i, l), a(j, l));
}

// Squared Euclidean distance between rows i and j of the d coordinates,
// their differences divided by scale.
double squared_distance(const CMat& x, int d, int i, int j, double scale) {
  double t = 0.0;
  for (int l = 1; l <= d; ++l) {
    const double e = (x(i, l) - x(j, l)) / scale;
    t += e * e;
  }
  return t;
}

// max_i x(i, l) - min_i x(i, l) over the n points.
double coordinate_range(const CMat& x, int n, int l) {
  double lo = x(1, l), hi = x(1, l);
  for (int i = 2; i <= n; ++i) {
    if (x(i, l) < lo) lo = x(i, l);
    if (x(i, l) > hi) hi = x(i, l);
  }
  return hi - lo;
}

// Squared diagonal of the bounding box of the n points, each coordinate's
// range divided by scale.
double bounding_box_term(const CMat& x, int n, int d, double scale) {
  double s = 0.0;
  for (int l = 1; l <= d; ++l) {
    const double w = coordinate_range(x, n, l) / scale;
    s += w * w;
  }
  return s;
}

// The largest range of a coordinate over the n points.
double largest_range(const CMat& x, int n, int d) {
  double r = 0.0;
  for (int l = 1; l <= d; ++l) {
    const double w = coordinate_range(x, n, l);
    if (w > r) r = w;
  }
  return r;
}

}  // namespace

void dreps(Mat x, int n, int d, Mat c, int ncov, int nextra, Vec w, IVec pv, int& nuniq,
           IVec dv, int job, int& info) {
  info = 0;
  const double eps = machine_eps();
  const int nn = n;
  const int nd = d > 0 ? d : 0;
  const int nkey = nd + (ncov > 0 ? ncov : 0);
  const int ncarry = ncov + nextra;
  const bool weights = job != 0;
  nuniq = 0;
  if (nn <= 0) return;

  for (int i = 1; i <= nn; ++i) {
    pv(i) = i;
    dv(i) = 0;
  }
  if (weights)
    for (int i = 1; i <= nn; ++i) w(i) = 0.0;

  // Key kk of row i: coordinate kk, then covariate column kk - d.
  auto key = [&](int i, int kk) { return kk <= nd ? x(i, kk) : c(i, kk - nd); };
  // Row a before row b: at the first key where they differ, a's is
  // smaller; a difference that is not a number passes to the next key.
  auto before = [&](int a, int b) {
    for (int kk = 1; kk <= nkey; ++kk) {
      const double diff = key(a, kk) - key(b, kk);
      if (diff < 0.0) return true;
      if (diff > 0.0) return false;
    }
    return false;
  };

  // A stable merge sort of the row indices, bottom up, with dv as the
  // buffer of each merge: pv(j) becomes the input row at sorted position j
  // in O(n log n) comparisons.  Stability keeps rows with equal keys in
  // their input order, so an exact replicate's representative is the
  // group member that came first.
  // (Run bounds in 64 bits: 2 width may pass the 32-bit range.)
  for (int64_t width = 1; width < nn; width *= 2) {
    for (int64_t lo = 1; lo <= nn; lo += 2 * width) {
      const int mid = static_cast<int>(lo + width - 1 < nn ? lo + width - 1 : nn);
      const int hi = static_cast<int>(lo + 2 * width - 1 < nn ? lo + 2 * width - 1 : nn);
      int i = static_cast<int>(lo), j = mid + 1, out = static_cast<int>(lo);
      while (i <= mid && j <= hi) dv(out++) = before(pv(j), pv(i)) ? pv(j++) : pv(i++);
      while (i <= mid) dv(out++) = pv(i++);
      while (j <= hi) dv(out++) = pv(j++);
    }
    for (int k = 1; k <= nn; ++k) pv(k) = dv(k);
  }

  // The rows into sorted order in place, cycle by cycle (position j takes
  // input row pv(j)), dv marking the positions done.
  for (int k = 1; k <= nn; ++k) dv(k) = 0;
  for (int start = 1; start <= nn; ++start) {
    if (dv(start) != 0) continue;
    int j = start;
    dv(j) = 1;
    while (pv(j) != start) {
      swap_rows(x, nd, j, pv(j));
      swap_rows(c, ncarry, j, pv(j));
      j = pv(j);
      dv(j) = 1;
    }
  }

  // Exact replicates: a row whose keys all equal the previous row's (a
  // difference that is not a number counting as equal).  Equal coordinates
  // with different key covariates are reported (info 1).
  for (int k = 1; k <= nn; ++k) dv(k) = 0;
  for (int j = 1; j <= nn - 1; ++j) {
    int kk = 1;
    while (kk <= nkey && !(key(j, kk) - key(j + 1, kk) < 0.0) && !(key(j, kk) - key(j + 1, kk) > 0.0)) ++kk;
    if (kk > nkey) dv(j + 1) = 1;
    else if (kk > nd) info = 1;
  }

  // Near replicates: a sorted neighbour closer than sqrt(100 eps) times the
  // diagonal of the bounding box.  With s = 0 the quotient is not a number
  // and nothing is flagged (all points coincide, exact rule already did it).
  // Squares of coordinates beyond about 1e154 (or below 1e-154) overflow
  // (underflow); the quotient is then formed from the coordinates divided by
  // their largest range, which leaves it unchanged but representable.
  const CMat xc(x);
  double scale = 1.0;
  double s = bounding_box_term(xc, nn, nd, scale);
  if (!(s <= std::numeric_limits<double>::max()) || s < std::numeric_limits<double>::min()) {
    const double r = largest_range(xc, nn, nd);
    if (r > 0.0 && r <= std::numeric_limits<double>::max()) {
      scale = r;
      s = bounding_box_term(xc, nn, nd, scale);
    }
  }
  for (int j = 1; j <= nn - 1; ++j) {
    if (dv(j + 1) != 0) continue;
    const double t = squared_distance(xc, nd, j, j + 1, scale);
    if (std::fabs(t) / s < 100.0 * eps) dv(j + 1) = 1;
  }

  // Group counts: a group's count restarts at 1 on its first row and grows
  // by one on each replicate.
  int g = 0, ndup = 0;
  for (int j = 1; j <= nn; ++j) {
    g = g + 1 - dv(j);
    ndup += dv(j);
    if (weights) w(g) = dv(j) * w(g) + 1.0;
  }
  const int u = nn - ndup;
  nuniq = u;
  if (weights)
    for (int gg = 1; gg <= u; ++gg) w(gg) = std::sqrt(w(gg));
}

void duni(CMat src, int n, int ncol, CIVec dv, Mat dst) {
  // dst may be src itself: the destination row c never lies after the
  // source row i, so every row is read before it can be overwritten.
  int c = 0;
  for (int i = 1; i <= n; ++i) {
    if (dv(i) != 0) continue;
    ++c;
    for (int l = 1; l <= ncol; ++l) dst(c, l) = src(i, l);
  }
}

void dsuy(Vec y, int n, int nuniq, Vec y2, CVec w, IVec perm, CIVec dv, double& repss, int job) {
  (void)nuniq;  // the groups follow from dup
  repss = 0.0;
  const int nn = n;
  if (nn <= 0) return;
  const bool both = job != 0;

  dprmut(y, nn, perm, job::kForward);
  if (both) dprmut(y2, nn, perm, job::kForward);

  // Pure-error sum of squares, one group at a time: f is the first row of
  // the current group and a the running sum of its responses.
  auto add_group = [&](int first, int last, double sum) {
    const double ybar = sum / (last - first + 1);
    for (int l = first; l <= last; ++l) {
      const double e = y(l) - ybar;
      repss += e * e;
    }
  };
  int f = 0;
  double a = 0.0;
  for (int i = 1; i <= nn; ++i) {
    if (dv(i) != 0) {
      a += y(i);
    } else {
      if (f < i - 1) add_group(f, i - 1, a);
      f = i;
      a = y(i);
    }
  }
  if (dv(nn) != 0) add_group(f, nn, a);

  // Reduction: resp(g) = (sum of the group) / sqrt(n_g) = sqrt(n_g) ybar_g.
  // The destination g never lies after the source i.
  int g = 0;
  for (int i = 1; i <= nn; ++i) {
    if (dv(i) == 0) {
      if (g > 0) {
        y(g) /= w(g);
        if (both) y2(g) /= w(g);
      }
      ++g;
      y(g) = y(i);
      if (both) y2(g) = y2(i);
    } else {
      y(g) += y(i);
      if (both) y2(g) += y2(i);
    }
  }
  y(g) /= w(g);
  if (both) y2(g) /= w(g);
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dreps_(double* pts, const int32_t* ldpts, const int32_t* n,
                       const int32_t* d, double* cov, const int32_t* ldcov,
                       const int32_t* ncov, const int32_t* nextra, double* rwt,
                       int32_t* perm, int32_t* nuniq, int32_t* dup,
                       const int32_t* job, int32_t* info) noexcept {
  dreps(Mat(pts, *ldpts), *n, *d, Mat(cov, *ldcov), *ncov, *nextra, Vec(rwt), IVec(perm), *nuniq,
        IVec(dup), *job, *info);
}

extern "C" void duni_(const double* x, const int32_t* ldx, const int32_t* n,
                      const int32_t* ncol, const int32_t* dup, double* xu,
                      const int32_t* ldxu) noexcept {
  duni(CMat(x, *ldx), *n, *ncol, CIVec(dup), Mat(xu, *ldxu));
}

extern "C" void dsuy_(double* resp, const int32_t* n, const int32_t* nuniq,
                      double* resp2, const double* rwt, int32_t* perm,
                      const int32_t* dup, double* repss,
                      const int32_t* job) noexcept {
  dsuy(Vec(resp), *n, *nuniq, Vec(resp2), CVec(rwt), IVec(perm), CIVec(dup), *repss, *job);
}
