// Choice of the knots of a low-rank thin plate fit: a deterministic,
// space-filling subset of the design points by farthest-point selection.
//
// Distances are taken in coordinates divided by their ranges, so that the
// selection does not depend on the units of a coordinate.  The first knot is
// the point nearest the centroid; every further one is the point whose
// distance to the nearest knot chosen so far is largest.  A point that
// coincides with a knot (every coordinate equal) is never chosen again, so
// duplicated design points never give a repeated knot, while two points that
// differ in any coordinate are distinct however close they are.  Ties go to
// the smallest row index.
#include <cmath>
#include <cstdint>

#include "basis/basis.h"
#include "frame/layout.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// Coordinate l is measured as c x_l with c = 1, or c = 1/2 when max - min of
// the coordinate is beyond the largest double; scale(l) holds the range of
// c x_l, negated for c = 1/2.  Every difference of two values of c x_l (or
// of one and the centroid) is then finite and at most the range, so no
// scaled difference exceeds 1 in magnitude.
double measured(double x, double scale) { return scale < 0.0 ? 0.5 * x : x; }

// Scaled distance of point i to the reference point ref (in measured
// coordinates): the Euclidean norm of s_l = (c x_il - ref_l) / range_l,
// formed as m sqrt(sum (s_l / m)^2) with m the largest |s_l|, so that no
// square underflows (or overflows) where the distance itself does not.
double scaled_dist(CMat pts, int i, int d, CVec scale, CVec ref) {
  double m = 0.0;
  for (int l = 1; l <= d; ++l) {
    const double s = std::fabs((measured(pts(i, l), scale(l)) - ref(l)) / std::fabs(scale(l)));
    if (s > m) m = s;
  }
  if (m == 0.0) return 0.0;
  double t = 0.0;
  for (int l = 1; l <= d; ++l) {
    const double s = (measured(pts(i, l), scale(l)) - ref(l)) / std::fabs(scale(l)) / m;
    t += s * s;
  }
  return m * std::sqrt(t);
}

// Points i and j coincide: every coordinate equal.
bool same_point(CMat pts, int i, int j, int d) {
  for (int l = 1; l <= d; ++l)
    if (pts(i, l) != pts(j, l)) return false;
  return true;
}

}  // namespace

void dknot(CMat pts, int n, int d, int nknot, Mat knots, IVec kidx, Vec work, int& info) {
  info = 0;
  if (!all_finite(pts, n, d)) {
    info = 3;
    return;
  }
  // work: dist (n), scales (d), reference point (d).
  Layout layout;
  const Vec dist = segment(work, layout.next(n));
  const Vec scale = segment(work, layout.next(d));
  const Vec ref = segment(work, layout.next(d));

  // Ranges; a coordinate of zero range keeps its own units (all its
  // differences are zero anyway).
  for (int l = 1; l <= d; ++l) {
    double lo = pts(1, l), hi = pts(1, l);
    for (int i = 2; i <= n; ++i) {
      if (pts(i, l) < lo) lo = pts(i, l);
      if (pts(i, l) > hi) hi = pts(i, l);
    }
    const double r = hi - lo;
    if (std::isinf(r)) {
      scale(l) = -(0.5 * hi - 0.5 * lo);
    } else {
      scale(l) = r > 0.0 ? r : 1.0;
    }
    ref(l) = measured(lo, scale(l));  // the lower end for now, for the centroid below
  }
  // The centroid as lower end plus the mean scaled offset (each offset in
  // [0, 1], so the sum cannot overflow).
  for (int l = 1; l <= d; ++l) {
    const double range = std::fabs(scale(l));
    double s = 0.0;
    for (int i = 1; i <= n; ++i) s += (measured(pts(i, l), scale(l)) - ref(l)) / range;
    ref(l) += range * (s / n);
  }

  int best = 1;
  double best_dist = scaled_dist(pts, 1, d, scale, ref);
  for (int i = 2; i <= n; ++i) {
    const double t = scaled_dist(pts, i, d, scale, ref);
    if (t < best_dist) {
      best = i;
      best_dist = t;
    }
  }

  for (int k = 1;; ++k) {
    kidx(k) = best;
    if (k == nknot) break;
    const int knot = best;
    for (int l = 1; l <= d; ++l) ref(l) = measured(pts(knot, l), scale(l));
    // Distances to the nearest knot, updated with the new one, and the
    // farthest point for the next knot in the same sweep.  A point equal to
    // a knot gets the distance -1 and is never looked at again; a distinct
    // point keeps a distance of at least 0 even where the scaled distance
    // underflows.
    best = 0;
    best_dist = -1.0;
    for (int i = 1; i <= n; ++i) {
      if (k == 1 || dist(i) >= 0.0) {
        double t = scaled_dist(pts, i, d, scale, ref);
        if (t == 0.0 && same_point(pts, i, knot, d)) t = -1.0;
        if (k == 1 || t < dist(i)) dist(i) = t;
      }
      if (dist(i) > best_dist) {
        best = i;
        best_dist = dist(i);
      }
    }
    // Every remaining point coincides with a knot: fewer distinct points
    // than knots asked for.
    if (best == 0) {
      info = 4;
      return;
    }
  }

  for (int l = 1; l <= d; ++l)
    for (int k = 1; k <= nknot; ++k) knots(k, l) = pts(kidx(k), l);
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dknot_(const double* pts, const int32_t* ldpts, const int32_t* n,
                       const int32_t* d, const int32_t* nknot, double* knots,
                       const int32_t* ldknot, int32_t* kidx, double* work,
                       const int32_t* lwork, int32_t* info) noexcept {
  *info = 0;
  if (*n < 1 || *d < 1 || *ldpts < *n || *nknot < 1 || *nknot > *n || *ldknot < *nknot) {
    *info = 1;
    return;
  }
  const int64_t need = dknot_lwork(*n, *d);
  if (is_query(*lwork)) {
    answer_query(work, need);
    return;
  }
  if (*lwork < need) {
    *info = 2;
    return;
  }
  dknot(CMat(pts, *ldpts), *n, *d, *nknot, Mat(knots, *ldknot), IVec(kidx), Vec(work), *info);
}
