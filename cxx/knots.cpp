// The knots of a low-rank fit: farthest-point selection over every point
// (dknot_), and the default rule that follows the data's density: a sample
// of the rows chosen by a hash of their positions, then cells cut from the
// sample's distinct points so that the knots' density follows about the
// square root of theirs, each cell's knot its point nearest the cell's
// mean.
//
// The sample is the rows of smallest key knot_sample_key(seed, row): a
// function of the seed and of the row's position among all the rows only,
// so a host that sees the rows in partitions (Dask) takes the smallest keys
// of each and then of their union, and has the same sample as a host that
// sees them at once.  The second step reads the sample as a set: its
// distinct points come sorted (dreps_), so their order, and with it every
// later step, does not depend on the order in which the rows came.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "internal.hpp"
#include "tessvar.h"

namespace tessvar {

using namespace detail;

namespace {

// splitmix64: the finalizer of a 64-bit counter-based generator, a
// bijection of the 64-bit integers with full avalanche.
std::uint64_t mix64(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The distinct points of a sample (in the library's sense: dreps_ groups
// near replicates) in sorted order, with the number of sample rows each
// stands for.
struct Distinct {
  Matrix points;
  std::vector<double> count;
};

Distinct distinct_points(const Matrix& sample) {
  const int n = sample.rows(), d = sample.cols();
  Matrix pts(sample);
  Matrix cov(1, 1);
  const int32_t ldpts = n, nn = n, dd = d, ldcov = 1, nc = 0, nextra = 0, job = TESSVAR_REPS_NO_WEIGHTS;
  std::vector<int32_t> perm(n), dup(n);
  double rwt = 0.0;
  int32_t nuniq = 0, info = 0;
  dreps_(pts.data(), &ldpts, &nn, &dd, cov.data(), &ldcov, &nc, &nextra, &rwt, perm.data(), &nuniq, dup.data(), &job,
         &info);
  if (info > 1) fail("dreps", info);  // 1 concerns covariates, of which there are none
  // pts is sorted; a dup flag of 0 marks the first member of a group.
  Distinct out{Matrix(nuniq, d), std::vector<double>(nuniq, 0.0)};
  int g = -1;
  for (int i = 0; i < n; ++i) {
    if (dup[i] == 0) {
      ++g;
      for (int j = 0; j < d; ++j) out.points(g, j) = pts(i, j);
    }
    out.count[g] += 1.0;
  }
  return out;
}

// Squared distance of two rows in coordinates divided by scale.
double dist2(const Matrix& a, int i, const Matrix& b, int k, const std::vector<double>& scale) {
  double s = 0.0;
  for (int j = 0; j < a.cols(); ++j) {
    const double t = (a(i, j) - b(k, j)) / scale[j];
    s += t * t;
  }
  return s;
}

// The power a of the points' density that the knots' density follows (see
// knots_from_sample).  Measured against full-rank fits (bench_knot_accuracy:
// a uniform square, the same with 2 % of the points on a long tail, quakes;
// K = 400): a = 0.5 came within 0.017 sd RMS of the full-rank fit on the
// square and 0.086 on the tail set, a = 0.75 within 0.017 and 0.13, a = 1
// (cells of equal count) 0.018 and 0.59 with 6 of 400 knots on the 2 %
// tail; farthest-point selection (a = 0 in effect) within 0.015 and 0.029,
// with 59 knots on the tail's 60 points.  0.5 keeps most of the accuracy
// and still gives a region of 0.2 % of the points a few knots, not a third
// of them.
constexpr double kKnotDensityPower = 0.5;

}  // namespace

std::uint64_t knot_sample_key(std::uint64_t seed, long long row) {
  return mix64(mix64(seed) ^ static_cast<std::uint64_t>(row));
}

long long knot_sample_size(long long n, int nknot, const KnotOptions& opt) {
  const long long want = std::max<long long>(opt.sample, 10LL * std::max(1, nknot));
  return std::min(n, want);
}

// The seed chose the sample; this step has no randomness of its own.
Matrix knots_from_sample(MatrixView sample_view, int nknot) try {
  const char* fn = "knots_from_sample";
  const int n = sample_view.rows(), d = sample_view.cols();
  if (n < 1 || d < 1) throw InputError(fn, "Knots are chosen from one or more points of one or more coordinates.");
  if (nknot < 1) throw InputError(fn, "The number of knots must be 1 or more (" + std::to_string(nknot) + " given).");
  require_finite(fn, "sample point", sample_view);
  const Distinct s = distinct_points(Matrix(sample_view));
  const int m = s.points.rows(), k = std::min(nknot, m);
  // Ranges in coordinates scaled by the sample's ranges (a coordinate of
  // one value: by 1), so that the units of the coordinates do not matter.
  std::vector<double> scale(d, 1.0);
  for (int j = 0; j < d; ++j) {
    double lo = s.points(0, j), hi = lo;
    for (int i = 1; i < m; ++i) {
      lo = std::min(lo, s.points(i, j));
      hi = std::max(hi, s.points(i, j));
    }
    if (hi > lo) scale[j] = hi - lo;
  }
  // Cells: starting from one cell of every point, the cell of the largest
  // weight c^a e^(d (1 - a)) (c its count, e its widest scaled range; the
  // first on ties) that holds two or more distinct points is cut across
  // that coordinate where half its count lies on either side, until there
  // are k cells.  With a = 1 every cell would hold the same count, with
  // a = 0 the same extent; in between the knots' density follows the
  // points' density to about the power a.
  const double alpha = kKnotDensityPower;
  struct Cell {
    std::vector<int> idx;
    double count = 0.0;
    int wide = 0;        // its widest scaled coordinate
    double width = 0.0;  // that coordinate's scaled range
    double weight = 0.0;
  };
  auto measure = [&](Cell& c) {
    c.width = -1.0;
    for (int j = 0; j < d; ++j) {
      double lo = s.points(c.idx[0], j), hi = lo;
      for (int i : c.idx) {
        lo = std::min(lo, s.points(i, j));
        hi = std::max(hi, s.points(i, j));
      }
      if ((hi - lo) / scale[j] > c.width) {
        c.width = (hi - lo) / scale[j];
        c.wide = j;
      }
    }
    c.weight = std::pow(c.count, alpha) * std::pow(c.width, d * (1.0 - alpha));
  };
  std::vector<Cell> cells(1);
  cells[0].idx.resize(m);
  std::iota(cells[0].idx.begin(), cells[0].idx.end(), 0);
  cells[0].count = std::accumulate(s.count.begin(), s.count.end(), 0.0);
  measure(cells[0]);
  while (static_cast<int>(cells.size()) < k) {
    int best = -1;
    for (int c = 0; c < static_cast<int>(cells.size()); ++c)
      if (cells[c].idx.size() >= 2 && (best < 0 || cells[c].weight > cells[best].weight)) best = c;
    if (best < 0) break;  // cannot happen with k <= m
    std::vector<int>& idx = cells[best].idx;
    const int wide = cells[best].wide;
    std::stable_sort(idx.begin(), idx.end(),
                     [&](int a, int b) { return s.points(a, wide) < s.points(b, wide); });
    double run = 0.0;
    std::size_t cut = 1;
    for (std::size_t i = 0; i + 1 < idx.size(); ++i) {
      run += s.count[idx[i]];
      cut = i + 1;
      if (run >= cells[best].count / 2.0) break;
    }
    Cell upper;
    upper.idx.assign(idx.begin() + static_cast<std::ptrdiff_t>(cut), idx.end());
    idx.resize(cut);
    for (int i : upper.idx) upper.count += s.count[i];
    cells[best].count -= upper.count;
    measure(cells[best]);
    measure(upper);
    cells.push_back(std::move(upper));
  }
  // Each cell's knot: its point nearest the cell's weighted mean (the first
  // on ties), in the order the cells were made.
  Matrix knots(static_cast<int>(cells.size()), d), mean(1, d);
  for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
    for (int j = 0; j < d; ++j) {
      double t = 0.0;
      for (int i : cells[c].idx) t += s.count[i] * s.points(i, j);
      mean(0, j) = t / cells[c].count;
    }
    int pick = cells[c].idx[0];
    double bd = std::numeric_limits<double>::infinity();
    for (int i : cells[c].idx) {
      const double t = dist2(s.points, i, mean, 0, scale);
      if (t < bd || (t == bd && i < pick)) {
        bd = t;
        pick = i;
      }
    }
    for (int j = 0; j < d; ++j) knots(c, j) = s.points(pick, j);
  }
  return knots;
} catch (const std::bad_alloc&) {
  out_of_memory("knots_from_sample");
}

Matrix knot_sample(MatrixView points, int nknot, const KnotOptions& opt) try {
  const int n = points.rows(), d = points.cols();
  const long long s = knot_sample_size(n, nknot, opt);
  std::vector<std::pair<std::uint64_t, int>> keyed(n);
  for (int i = 0; i < n; ++i) keyed[i] = {knot_sample_key(opt.seed, i), i};
  if (s < n) {
    std::nth_element(keyed.begin(), keyed.begin() + s, keyed.end());
    keyed.resize(static_cast<std::size_t>(s));
  }
  std::sort(keyed.begin(), keyed.end());
  Matrix out(static_cast<int>(s), d);
  for (int r = 0; r < static_cast<int>(s); ++r)
    for (int j = 0; j < d; ++j) out(r, j) = points(keyed[r].second, j);
  return out;
} catch (const std::bad_alloc&) {
  out_of_memory("knot_sample");
}

Matrix choose_knots(MatrixView points, int nknot, const KnotOptions& opt) {
  const char* fn = "choose_knots";
  if (points.rows() < 1 || points.cols() < 1)
    throw InputError(fn, "Knots are chosen from one or more points of one or more coordinates.");
  if (nknot < 1) throw InputError(fn, "The number of knots must be 1 or more (" + std::to_string(nknot) + " given).");
  require_finite(fn, "design point", points);
  if (opt.rule == KnotRule::farthest_point) return choose_knots(points, knot_count(points, nknot));
  return knots_from_sample(knot_sample(points, nknot, opt), nknot);
}

const char* knot_rule_name(KnotRule rule) { return rule == KnotRule::farthest_point ? "farthest_point" : "density"; }

bool knot_rule_from_name(const std::string& name, KnotRule& rule) {
  if (name == "density") rule = KnotRule::density;
  else if (name == "farthest_point") rule = KnotRule::farthest_point;
  else return false;
  return true;
}

}  // namespace tessvar
