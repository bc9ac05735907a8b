// The knots of low-rank fits: the density rule keeps its knots where the
// points are where farthest-point selection spends them on a sparse tail;
// its sample is the same however the rows are split into parts, its knots
// the same however the sample is ordered; the fit's default is that rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "tessvar.hpp"
#include "test_support.h"

namespace {

using tessvar::KnotOptions;
using tessvar::KnotRule;
using tessvar::Matrix;

// Points in the unit square and a few (0.2 % by default) along a tail out
// to 30 units.
Matrix tailed_points(int ncore = 4990, int ntail = 10) {
  tt::Rng rng(404);
  Matrix x(ncore + ntail, 2);
  for (int i = 0; i < ncore; ++i) {
    x(i, 0) = rng.uniform(0.0, 1.0);
    x(i, 1) = rng.uniform(0.0, 1.0);
  }
  for (int i = ncore; i < ncore + ntail; ++i) {
    x(i, 0) = 1.0 + 29.0 * std::pow(rng.uniform(0.0, 1.0), 2.0);
    x(i, 1) = rng.uniform(0.0, 1.0);
  }
  return x;
}

int in_tail(const Matrix& knots) {
  int t = 0;
  for (int i = 0; i < knots.rows(); ++i) t += knots(i, 0) > 1.0 ? 1 : 0;
  return t;
}

// Same shape, same bits.
bool same(const Matrix& a, const Matrix& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::equal(a.data(), a.data() + static_cast<std::size_t>(a.rows()) * a.cols(), b.data());
}

std::set<std::pair<double, double>> as_set(const Matrix& m) {
  std::set<std::pair<double, double>> s;
  for (int i = 0; i < m.rows(); ++i) s.insert({m(i, 0), m(i, 1)});
  return s;
}

TEST(KnotRules, DensityKeepsTheKnotsWhereThePointsAre) {
  const Matrix x = tailed_points();
  KnotOptions far;
  far.rule = KnotRule::farthest_point;
  const Matrix kf = tessvar::choose_knots(x, 100, far);
  const Matrix kd = tessvar::choose_knots(x, 100, KnotOptions());
  ASSERT_EQ(kf.rows(), 100);
  ASSERT_EQ(kd.rows(), 100);
  // 0.2 % of the points: farthest-point selection makes knots of all 10
  // tail points, the density rule of at most half of them (its knots
  // follow the square root of the density).
  EXPECT_EQ(in_tail(kf), 10);
  EXPECT_LE(in_tail(kd), 5);
  // The knots are distinct design points.
  const std::set<std::pair<double, double>> pts = as_set(x), kds = as_set(kd);
  EXPECT_EQ(kds.size(), 100u);
  for (const auto& k : kds) EXPECT_TRUE(pts.count(k)) << k.first << " " << k.second;
}

// The sample of the whole is the smallest keys of the parts' samples, and
// the knots do not depend on the order of the sample.
TEST(KnotRules, PartsAndOrderDoNotMatter) {
  const Matrix x = tailed_points(30000, 600);
  const int n = x.rows(), nknot = 150;
  KnotOptions o;
  o.seed = 99;
  const Matrix whole = tessvar::knot_sample(x, nknot, o);
  const long long s = tessvar::knot_sample_size(n, nknot, o);
  ASSERT_EQ(whole.rows(), s);
  ASSERT_LT(s, n);
  // Three parts of unequal lengths: each keeps its s smallest keys (by the
  // rows' positions in the whole), the union its s smallest.
  std::vector<std::pair<std::uint64_t, int>> kept;
  const int cut[] = {0, 7001, 19999, n};
  for (int p = 0; p < 3; ++p) {
    std::vector<std::pair<std::uint64_t, int>> part;
    for (int i = cut[p]; i < cut[p + 1]; ++i) part.push_back({tessvar::knot_sample_key(o.seed, i), i});
    std::sort(part.begin(), part.end());
    part.resize(std::min<std::size_t>(part.size(), static_cast<std::size_t>(s)));
    kept.insert(kept.end(), part.begin(), part.end());
  }
  std::sort(kept.begin(), kept.end());
  kept.resize(static_cast<std::size_t>(s));
  Matrix merged(static_cast<int>(s), 2), reversed(static_cast<int>(s), 2);
  for (int r = 0; r < s; ++r)
    for (int j = 0; j < 2; ++j) {
      merged(r, j) = x(kept[r].second, j);
      reversed(static_cast<int>(s) - 1 - r, j) = x(kept[r].second, j);
    }
  EXPECT_TRUE(same(merged, whole));
  const Matrix a = tessvar::knots_from_sample(whole, nknot);
  const Matrix b = tessvar::knots_from_sample(reversed, nknot);
  EXPECT_TRUE(same(a, b));
  EXPECT_TRUE(same(a, tessvar::choose_knots(x, nknot, o)));
  // Another seed, another sample and other knots; the same seed, the same.
  KnotOptions o2 = o;
  o2.seed = 100;
  EXPECT_FALSE(same(tessvar::choose_knots(x, nknot, o2), a));
  EXPECT_TRUE(same(tessvar::choose_knots(x, nknot, o), a));
}

// The fit's default knots are the density rule's with seed 0; fewer
// distinct points than knots caps the count; the farthest-point rule is
// today's choose_knots.
TEST(KnotRules, TheFitsDefaultAndTheCap) {
  tt::Rng rng(5);
  Matrix x(300, 2);
  std::vector<double> y(300);
  for (int i = 0; i < 300; ++i) {
    x(i, 0) = std::floor(rng.uniform(0.0, 6.0));  // 36 distinct points, replicated
    x(i, 1) = std::floor(rng.uniform(0.0, 6.0));
    y[i] = std::sin(x(i, 0)) + x(i, 1) + 0.1 * rng.normal();
  }
  tessvar::LowRankOptions lo;
  lo.nknot = 20;
  const tessvar::LowRankFit fit = tessvar::fit_tps_lowrank(x, y, Matrix(), lo);
  EXPECT_TRUE(same(fit.knots, tessvar::choose_knots(x, 20, KnotOptions())));
  EXPECT_EQ(tessvar::choose_knots(x, 50, KnotOptions()).rows(), 36);
  KnotOptions far;
  far.rule = KnotRule::farthest_point;
  EXPECT_TRUE(same(tessvar::choose_knots(x, 50, far), tessvar::choose_knots(x, 36)));
  KnotRule r;
  EXPECT_TRUE(tessvar::knot_rule_from_name("farthest_point", r) && r == KnotRule::farthest_point);
  EXPECT_STREQ(tessvar::knot_rule_name(KnotRule::density), "density");
  EXPECT_FALSE(tessvar::knot_rule_from_name("kmeans", r));
}

}  // namespace
