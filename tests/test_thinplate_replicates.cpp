// Replicate handling: sort, exact and near replicate flags, weights,
// compaction of rows and reduction of responses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "test_support.h"

namespace {

struct Reps {
  int info = -99, nuniq = -99;
  std::vector<int> perm, dup;
  std::vector<double> rwt;
};

// Runs dreps on pts (n by d) and cov (n by ncov + nextra), both compact.
Reps run_dreps(tt::Matrix& pts, tt::Matrix& cov, int ncov, int nextra,
               int job = TESSVAR_REPS_WEIGHTS) {
  const int n = pts.rows, d = pts.cols;
  Reps r;
  tt::Guarded<int> perm(n), dup(n);
  tt::Guarded<double> rwt(n, -1.0);
  int ldp = pts.ld, ldc = cov.ld;
  dreps_(pts.data(), &ldp, &n, &d, cov.data(), &ldc, &ncov, &nextra, rwt.data(), perm.data(),
         &r.nuniq, dup.data(), &job, &r.info);
  EXPECT_TRUE(perm.intact() && dup.intact() && rwt.intact());
  r.perm.assign(perm.data(), perm.data() + n);
  r.dup.assign(dup.data(), dup.data() + n);
  r.rwt.assign(rwt.data(), rwt.data() + n);
  return r;
}

TEST(ThinplateReplicates, SortedDistinctDataMakeNoChange) {
  const int n = 6;
  tt::Matrix pts(n, 2), cov(n, 1);
  for (int i = 1; i <= n; ++i) {
    pts(i, 1) = i;
    pts(i, 2) = 0.5 * i * i;
    cov(i, 1) = -i;
  }
  const tt::Matrix before = pts;
  Reps r = run_dreps(pts, cov, 1, 0);
  EXPECT_EQ(r.info, 0);
  EXPECT_EQ(r.nuniq, n);
  for (int i = 1; i <= n; ++i) {
    EXPECT_EQ(r.perm[i - 1], i);
    EXPECT_EQ(r.dup[i - 1], 0);
    EXPECT_EQ(r.rwt[i - 1], 1.0);
  }
  EXPECT_EQ(pts.a, before.a);
}

// Three observations at one point (equal covariates) at input positions 5,
// 2 and 9 become consecutive; the one from position 2 represents them, its
// weight is sqrt(3); the sort is stable and carries the extra columns.
// Many rows with many ties (coordinates and a key covariate from a few
// values, an extra column that is no key): the order is the stable
// lexicographic sort's, the rows and the extra column moved with it, the
// flags those of neighbours at the same point, and equal points with
// different covariates reported.
TEST(ThinplateReplicates, ManyTiesSortLikeAStableSort) {
  const int n = 5000, d = 2;
  tt::Rng rng(61);
  tt::Matrix pts(n, d), cov(n, 2);
  for (int i = 1; i <= n; ++i) {
    pts(i, 1) = std::floor(rng.uniform(0.0, 30.0));
    pts(i, 2) = std::floor(rng.uniform(0.0, 30.0));
    cov(i, 1) = std::floor(rng.uniform(0.0, 2.0));
    cov(i, 2) = i;  // extra: the input position
  }
  const tt::Matrix pts0 = pts, cov0 = cov;
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i + 1;
  auto keys = [&](int i) { return std::vector<double>{pts0(i, 1), pts0(i, 2), cov0(i, 1)}; };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys(a) < keys(b); });
  const Reps r = run_dreps(pts, cov, 1, 1, TESSVAR_REPS_NO_WEIGHTS);
  EXPECT_EQ(r.info, 1);
  EXPECT_EQ(r.perm, order);
  int groups = 0;
  for (int j = 1; j <= n; ++j) {
    const int o = order[j - 1];
    EXPECT_EQ(pts(j, 1), pts0(o, 1));
    EXPECT_EQ(pts(j, 2), pts0(o, 2));
    EXPECT_EQ(cov(j, 2), static_cast<double>(o));
    // Equal coordinates join a group whatever the covariate (the near
    // rule reads coordinates only; these are 0 apart).
    const bool same = j > 1 && pts0(o, 1) == pts0(order[j - 2], 1) && pts0(o, 2) == pts0(order[j - 2], 2);
    EXPECT_EQ(r.dup[j - 1], same ? 1 : 0) << j;
    groups += same ? 0 : 1;
  }
  EXPECT_EQ(r.nuniq, groups);
}

TEST(ThinplateReplicates, ThreeReplicatesStableSortAndWeights) {
  const int n = 10;
  tt::Matrix pts(n, 2), cov(n, 2);  // one key covariate, one extra column
  const double xs[n] = {0.9, 0.4, 0.1, 0.7, 0.4, 0.3, 0.8, 0.6, 0.4, 0.2};
  for (int i = 1; i <= n; ++i) {
    pts(i, 1) = xs[i - 1];
    pts(i, 2) = 1.0 - xs[i - 1];
    cov(i, 1) = 2.0;
    cov(i, 2) = 100.0 + i;  // identifies the input row
  }
  Reps r = run_dreps(pts, cov, 1, 1);
  EXPECT_EQ(r.info, 0);
  EXPECT_EQ(r.nuniq, 8);
  // Sorted by x1: 0.1(3) 0.2(10) 0.3(6) 0.4(2) 0.4(5) 0.4(9) 0.6(8) 0.7(4)
  // 0.8(7) 0.9(1).
  const std::vector<int> perm = {3, 10, 6, 2, 5, 9, 8, 4, 7, 1};
  const std::vector<int> dup = {0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(r.perm, perm);
  EXPECT_EQ(r.dup, dup);
  for (int j = 1; j <= n; ++j) {
    EXPECT_EQ(cov(j, 2), 100.0 + perm[j - 1]);
    EXPECT_EQ(pts(j, 1), xs[perm[j - 1] - 1]);
    EXPECT_EQ(pts(j, 2), 1.0 - xs[perm[j - 1] - 1]);
  }
  const std::vector<double> rwt = {1, 1, 1, std::sqrt(3.0), 1, 1, 1, 1, 0, 0};
  EXPECT_EQ(r.rwt, rwt);
}

TEST(ThinplateReplicates, EqualPointsWithDifferentCovariatesAreReported) {
  tt::Matrix pts(3, 1), cov(3, 1);
  pts(1, 1) = 1.0; pts(2, 1) = 0.0; pts(3, 1) = 1.0;
  cov(1, 1) = 5.0; cov(2, 1) = 0.0; cov(3, 1) = 3.0;
  Reps r = run_dreps(pts, cov, 1, 0);
  EXPECT_EQ(r.info, 1);
  // Everything is still computed: sorted on (x, c), rows 3 and 1 swapped.
  EXPECT_EQ(r.perm, (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(cov(2, 1), 3.0);
  EXPECT_EQ(cov(3, 1), 5.0);
  // The near rule then merges the coincident pair (distance 0).
  EXPECT_EQ(r.nuniq, 2);
}

// Near rule: squared distance / s < 100 eps merges sorted neighbours, s the
// squared diagonal of the bounding box (here 2^2 + 1^2 = 5).  50 eps is
// merged, 200 eps kept apart (factor 2 either way, far beyond rounding).
TEST(ThinplateReplicates, NearRuleThreshold) {
  for (double factor : {50.0, 200.0}) {
    const double delta = std::sqrt(factor * tt::kEps * 5.0);
    tt::Matrix pts(4, 2), cov(4, 0);
    pts(1, 1) = 2.0;          pts(1, 2) = 1.0;
    pts(2, 1) = 0.5 + delta;  pts(2, 2) = 0.5;
    pts(3, 1) = 0.0;          pts(3, 2) = 0.0;
    pts(4, 1) = 0.5;          pts(4, 2) = 0.5;
    Reps r = run_dreps(pts, cov, 0, 0);
    EXPECT_EQ(r.info, 0);
    EXPECT_EQ(r.perm, (std::vector<int>{3, 4, 2, 1}));
    if (factor < 100.0) {
      EXPECT_EQ(r.nuniq, 3);
      EXPECT_EQ(r.dup, (std::vector<int>{0, 0, 1, 0}));
      EXPECT_EQ(r.rwt, (std::vector<double>{1, std::sqrt(2.0), 1, 0}));
    } else {
      EXPECT_EQ(r.nuniq, 4);
      EXPECT_EQ(r.dup, (std::vector<int>{0, 0, 0, 0}));
    }
  }
}

TEST(ThinplateReplicates, AllPointsIdentical) {
  const int n = 5;
  tt::Matrix pts(n, 2, 0, 0.25), cov(n, 1, 0, 7.0);
  Reps r = run_dreps(pts, cov, 1, 0);
  EXPECT_EQ(r.info, 0);
  EXPECT_EQ(r.nuniq, 1);
  EXPECT_EQ(r.dup, (std::vector<int>{0, 1, 1, 1, 1}));
  EXPECT_EQ(r.perm, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(r.rwt, (std::vector<double>{std::sqrt(5.0), 0, 0, 0, 0}));
}

// (0, 0) and (2 tiny, 0) are nearly equal but the sort puts (tiny, 5)
// between them: the near rule looks at sorted neighbours only.
TEST(ThinplateReplicates, NearPointsSeparatedInTheSortStayApart) {
  const double tiny = 1e-30;
  tt::Matrix pts(3, 2), cov(3, 0);
  pts(1, 1) = 0.0;        pts(1, 2) = 0.0;
  pts(2, 1) = tiny;       pts(2, 2) = 5.0;
  pts(3, 1) = 2.0 * tiny; pts(3, 2) = 0.0;
  Reps r = run_dreps(pts, cov, 0, 0);
  EXPECT_EQ(r.nuniq, 3);
  EXPECT_EQ(r.dup, (std::vector<int>{0, 0, 0}));
}

// Without any key every row equals every other one: no exchange, one group.
TEST(ThinplateReplicates, NoKeysMakeOneGroup) {
  tt::Matrix pts(4, 1), cov(4, 1);
  for (int i = 1; i <= 4; ++i) cov(i, 1) = 5.0 - i;  // carried, not a key
  const int n = 4, d = 0, ncov = 0, nextra = 1, job = TESSVAR_REPS_WEIGHTS, ld = 4;
  int info = -1, u = -1;
  std::vector<int> perm(n), dup(n);
  std::vector<double> rwt(n);
  dreps_(pts.data(), &ld, &n, &d, cov.data(), &ld, &ncov, &nextra, rwt.data(), perm.data(), &u,
         dup.data(), &job, &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(u, 1);
  EXPECT_EQ(perm, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(dup, (std::vector<int>{0, 1, 1, 1}));
  EXPECT_EQ(rwt[0], 2.0);
  EXPECT_EQ(cov(1, 1), 4.0);
}

TEST(ThinplateReplicates, WeightsNotReferencedWithJobZero) {
  tt::Matrix pts(3, 1), cov(3, 0);
  pts(1, 1) = 2.0; pts(2, 1) = 1.0; pts(3, 1) = 2.0;
  Reps r = run_dreps(pts, cov, 0, 0, TESSVAR_REPS_NO_WEIGHTS);
  EXPECT_EQ(r.nuniq, 2);
  EXPECT_EQ(r.rwt, (std::vector<double>{-1.0, -1.0, -1.0}));
}

TEST(ThinplateReplicates, DsuyExample) {
  // Groups of sizes 2 and 1 with responses (1, 3) and (5), given in input
  // order (3, 5, 1) with perm = (3, 1, 2).
  const int n = 3, u = 2, job = TESSVAR_SUY_SECOND;
  std::vector<double> resp = {3.0, 5.0, 1.0}, resp2 = {30.0, 50.0, 10.0};
  std::vector<int> perm = {3, 1, 2}, dup = {0, 1, 0};
  const std::vector<double> rwt = {std::sqrt(2.0), 1.0};
  double repss = -1.0;
  dsuy_(resp.data(), &n, &u, resp2.data(), rwt.data(), perm.data(), dup.data(), &repss, &job);
  EXPECT_EQ(repss, 2.0);
  EXPECT_DOUBLE_EQ(resp[0], 4.0 / std::sqrt(2.0));
  EXPECT_EQ(resp[1], 5.0);
  EXPECT_DOUBLE_EQ(resp2[0], 40.0 / std::sqrt(2.0));
  EXPECT_EQ(resp2[1], 50.0);
  EXPECT_EQ(resp[2], 5.0);  // remaining sorted value
  EXPECT_EQ(perm, (std::vector<int>{3, 1, 2}));

  // job 0: resp2 is not referenced.
  std::vector<double> r3 = {3.0, 5.0, 1.0};
  const int job0 = TESSVAR_SUY_FIRST_ONLY;
  dsuy_(r3.data(), &n, &u, nullptr, rwt.data(), perm.data(), dup.data(), &repss, &job0);
  EXPECT_EQ(repss, 2.0);
  EXPECT_EQ(r3[1], 5.0);
}

TEST(ThinplateReplicates, DsuyWithNoObservationsTouchesNoArray) {
  const int n = 0, u = 0, job = TESSVAR_SUY_SECOND;
  double repss = -1.0;
  dsuy_(nullptr, &n, &u, nullptr, nullptr, nullptr, nullptr, &repss, &job);
  EXPECT_EQ(repss, 0.0);
}

// dreps + duni + dsuy on random data with replicate groups of sizes 1 to 4
// against group sums formed directly.  repss is a sum of n squares of
// deviations, each with relative error O(eps): tolerance 30 n eps (ssq).
TEST(ThinplateReplicates, ReductionMatchesDirectGroupStatistics) {
  tt::Rng rng(61);
  const int ng = 15;
  std::vector<double> gx, gy;
  std::vector<int> gsize;
  int n = 0;
  for (int g = 0; g < ng; ++g) {
    gx.push_back(rng.uniform());
    gy.push_back(rng.uniform());
    gsize.push_back(1 + g % 4);
    n += gsize.back();
  }
  // Observations in shuffled order.
  std::vector<int> owner;
  for (int g = 0; g < ng; ++g)
    for (int j = 0; j < gsize[g]; ++j) owner.push_back(g);
  std::shuffle(owner.begin(), owner.end(), rng.g);
  tt::Matrix pts(n, 2), cov(n, 0);
  std::vector<double> y(n), y2(n);
  std::map<int, std::vector<double>> by_group;
  for (int i = 1; i <= n; ++i) {
    pts(i, 1) = gx[owner[i - 1]];
    pts(i, 2) = gy[owner[i - 1]];
    y[i - 1] = rng.normal();
    y2[i - 1] = 2.0 * y[i - 1];
    by_group[owner[i - 1]].push_back(y[i - 1]);
  }
  Reps r = run_dreps(pts, cov, 0, 0);
  ASSERT_EQ(r.info, 0);
  ASSERT_EQ(r.nuniq, ng);

  const int d = 2, ld = n;
  tt::Guarded<double> comp(n * 2, 0.0);
  duni_(pts.data(), &ld, &n, &d, r.dup.data(), comp.data(), &ld);
  EXPECT_TRUE(comp.intact());

  tt::Guarded<double> resp(n), resp2(n);
  for (int i = 0; i < n; ++i) {
    resp[i] = y[i];
    resp2[i] = y2[i];
  }
  double repss = -1.0, ssq = 0.0, expect = 0.0;
  const int job = TESSVAR_SUY_SECOND;
  dsuy_(resp.data(), &n, &r.nuniq, resp2.data(), r.rwt.data(), r.perm.data(), r.dup.data(), &repss,
        &job);
  EXPECT_TRUE(resp.intact() && resp2.intact());
  for (auto& kv : by_group) {
    double mean = 0.0;
    for (double v : kv.second) mean += v;
    mean /= kv.second.size();
    for (double v : kv.second) {
      expect += (v - mean) * (v - mean);
      ssq += v * v;
    }
  }
  EXPECT_NEAR(repss, expect, tt::kResidualRatio * n * tt::kEps * ssq);
  for (int g = 1; g <= ng; ++g) {
    // Identify the group of unique point g by its coordinates.
    int owner_g = -1;
    for (int h = 0; h < ng; ++h)
      if (gx[h] == comp(g) && gy[h] == comp(n + g)) owner_g = h;
    ASSERT_GE(owner_g, 0);
    const auto& v = by_group[owner_g];
    double sum = 0.0;
    for (double e : v) sum += e;
    EXPECT_EQ(r.rwt[g - 1], std::sqrt(static_cast<double>(v.size())));
    EXPECT_NEAR(resp(g), sum / std::sqrt(static_cast<double>(v.size())),
                tt::kResidualRatio * tt::kEps * 4.0 * 4.0);
    EXPECT_NEAR(resp2(g), 2.0 * resp(g), tt::kResidualRatio * tt::kEps * 8.0 * 4.0);
  }
}

TEST(ThinplateReplicates, DuniInPlace) {
  const int n = 5, ncol = 2, ld = 6;
  tt::Matrix x(n, ncol, ld);
  for (int j = 1; j <= ncol; ++j)
    for (int i = 1; i <= ld; ++i) x(i, j) = 10.0 * i + j;
  const std::vector<int> dup = {0, 1, 0, 0, 1};
  duni_(x.data(), &ld, &n, &ncol, dup.data(), x.data(), &ld);
  for (int j = 1; j <= ncol; ++j) {
    EXPECT_EQ(x(1, j), 10.0 + j);
    EXPECT_EQ(x(2, j), 30.0 + j);
    EXPECT_EQ(x(3, j), 40.0 + j);
    EXPECT_EQ(x(4, j), 40.0 + j);  // previous contents
    EXPECT_EQ(x(5, j), 50.0 + j);
    EXPECT_EQ(x(6, j), 60.0 + j);  // padding row untouched
  }
}

}  // namespace
