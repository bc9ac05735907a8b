// Choice of the knots of a low-rank thin plate fit: a deterministic,
// space-filling subset of the design points by farthest-point selection.
//
// Distances are taken in coordinates divided by their ranges, so that the
// selection does not depend on the units of a coordinate.  The first knot is
// the point nearest the centroid; every further one is the point whose
// distance to the nearest knot chosen so far is largest.  A point that
// coincides with a knot has distance zero to it and is never chosen again,
// so duplicated design points never give a repeated knot.  Ties go to the
// smallest row index.
#include <cstdint>

#include "basis/basis.h"
#include "frame/layout.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// Squared scaled distance of point i to the reference point ref, both in
// half coordinates: ((x_il/2 - ref_l)/h_l)^2 summed over l, h_l the half
// range.  Halving keeps max - min finite for any finite coordinates and
// changes no ratio; each term is at most 1 in magnitude before squaring, so
// the sum never overflows.
double scaled_dist2(CMat pts, int i, int d, CVec half_range, CVec ref) {
  double t = 0.0;
  for (int l = 1; l <= d; ++l) {
    const double s = (0.5 * pts(i, l) - ref(l)) / half_range(l);
    t += s * s;
  }
  return t;
}

}  // namespace

void dknot(CMat pts, int n, int d, int nknot, Mat knots, IVec kidx, Vec work, int& info) {
  info = 0;
  if (!all_finite(pts, n, d)) {
    info = 3;
    return;
  }
  // work: dist (n), half ranges (d), reference point (d).
  Layout layout;
  const Vec dist = segment(work, layout.next(n));
  const Vec half_range = segment(work, layout.next(d));
  const Vec ref = segment(work, layout.next(d));

  // Half ranges; a coordinate of zero range keeps its own units (all its
  // differences are zero anyway).
  for (int l = 1; l <= d; ++l) {
    double lo = pts(1, l), hi = pts(1, l);
    for (int i = 2; i <= n; ++i) {
      if (pts(i, l) < lo) lo = pts(i, l);
      if (pts(i, l) > hi) hi = pts(i, l);
    }
    const double h = 0.5 * hi - 0.5 * lo;
    half_range(l) = h > 0.0 ? h : 1.0;
    ref(l) = 0.5 * lo;  // the lower end for now, for the centroid below
  }
  // The centroid as lower end plus the mean scaled offset (each offset in
  // [0, 1], so the sum cannot overflow).
  for (int l = 1; l <= d; ++l) {
    double s = 0.0;
    for (int i = 1; i <= n; ++i) s += (0.5 * pts(i, l) - ref(l)) / half_range(l);
    ref(l) += half_range(l) * (s / n);
  }

  int best = 1;
  double best_dist = scaled_dist2(pts, 1, d, half_range, ref);
  for (int i = 2; i <= n; ++i) {
    const double t = scaled_dist2(pts, i, d, half_range, ref);
    if (t < best_dist) {
      best = i;
      best_dist = t;
    }
  }

  for (int k = 1;; ++k) {
    kidx(k) = best;
    if (k == nknot) break;
    for (int l = 1; l <= d; ++l) ref(l) = 0.5 * pts(best, l);
    // Distances to the nearest knot, updated with the new one, and the
    // farthest point for the next knot in the same sweep.
    best = 0;
    best_dist = 0.0;
    for (int i = 1; i <= n; ++i) {
      const double t = scaled_dist2(pts, i, d, half_range, ref);
      if (k == 1 || t < dist(i)) dist(i) = t;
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
