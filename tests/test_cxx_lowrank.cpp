// Low-rank fits of the C++ interface: with every distinct design point a knot
// the fit is fit_tps's full-rank fit; the block size and the split of the
// rows into compressions change the fit only by rounding; the compressed fit
// is the semi-norm fit of the uncompressed rows (fit_seminorm on the design
// formed by dtpxb_); bad input is an error naming its cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "tessvar.h"
#include "tessvar.hpp"
#include "test_support.h"
#include "case_name.h"

namespace {

using tessvar::Matrix;

double surface(const std::vector<double>& x) {
  double s = 0.0;
  for (std::size_t j = 0; j < x.size(); ++j) s += std::sin(3.0 * x[j] + static_cast<double>(j));
  return s + (x.size() > 1 ? x[0] * x[1] : 0.0);
}

struct Data {
  Matrix x, cov;
  std::vector<double> y;
};

// n distinct random points in the unit cube of d coordinates, ncov
// covariates, a smooth response with noise.
Data make_data(int n, int d, int ncov, uint64_t seed) {
  tt::Rng rng(seed);
  Data s{Matrix(n, d), Matrix(ncov > 0 ? n : 0, ncov), std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    // On a line the points are spread one to each of n equal cells, as a
    // design on a line usually is; in more dimensions uniform in the cube.
    for (int j = 0; j < d; ++j) s.x(i, j) = d == 1 ? (i + rng.uniform(0.1, 0.9)) / n : rng.uniform(0, 1);
    s.y[i] = surface(s.x.row(i)) + 0.1 * rng.normal();
    for (int j = 0; j < ncov; ++j) {
      s.cov(i, j) = rng.uniform(-1, 1);
      s.y[i] += (j + 1) * s.cov(i, j);
    }
  }
  return s;
}

// max |a - b| / max |b|: a vector agrees with another to a relative accuracy.
double rel_diff(const std::vector<double>& a, const std::vector<double>& b) {
  EXPECT_EQ(a.size(), b.size());
  double scale = 0.0, diff = 0.0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    scale = std::max(scale, std::fabs(b[i]));
    diff = std::max(diff, std::fabs(a[i] - b[i]));
  }
  return scale > 0.0 ? diff / scale : diff;
}

// The error f throws (a failure when it throws none).
template <class F>
tessvar::Error expect_error(F f) {
  std::optional<tessvar::Error> caught;
  try {
    f();
  } catch (const tessvar::Error& e) {
    caught = e;
  }
  if (!caught) ADD_FAILURE() << "no tessvar::Error thrown";
  return caught.value_or(tessvar::Error("", -999, ""));
}

// A library status: the routine, the code and its own sentence of the table.
void expect_code(const tessvar::Error& e, const std::string& routine, int code) {
  EXPECT_EQ(e.routine(), routine);
  EXPECT_EQ(e.code(), code);
  EXPECT_EQ(e.sentence(), tessvar::message(routine, code));
  EXPECT_EQ(e.sentence().find("has no description"), std::string::npos) << routine << " " << code;
}

// An input refused by the interface, with words of its cause.
void expect_input(const tessvar::Error& e, const std::string& words) {
  EXPECT_EQ(e.code(), 0);
  EXPECT_NE(e.sentence().find(words), std::string::npos) << e.sentence();
}

// ---------------------------------------------------------------------------
// Every distinct point a knot: the full-rank fit

struct FullCase {
  const char* name;
  int n, d, order;
  bool hat;
  // The caller's search interval where the default one, two decades beyond
  // the extreme squared singular values, rests on singular values at the
  // rounding level (order 3 on a line), which the two fits compute apart.
  std::optional<std::array<double, 2>> interval;
};

// Under the GCV search the two fits choose lambda to 1e-6 in log10(n
// lambda) (the criterion is flat at its minimum: a rounding change of the
// criterion moves the minimizer by about its square root); at the same
// lambda (an interval of one point) fitted values, coefficients, the hat
// diagonal and the criterion agree to 1e-9.
class LowRankFullRank : public ::testing::TestWithParam<FullCase> {};

TEST_P(LowRankFullRank, EqualsFitTps) {
  const FullCase c = GetParam();
  const Data s = make_data(c.n, c.d, 0, 100 + c.n);
  tessvar::TpsOptions fo;
  fo.order = c.order;
  fo.hat_diagonal = c.hat;
  fo.search_interval = c.interval;
  tessvar::LowRankOptions lo;
  lo.order = c.order;
  lo.hat_diagonal = c.hat;
  lo.search_interval = c.interval;
  lo.nknot = c.n;  // every point, in the order of the knot choice
  const tessvar::TpsFit searched = tessvar::fit_tps(s.x, s.y, Matrix(), fo);
  const tessvar::LowRankFit low_searched = tessvar::fit_tps_lowrank(s.x, s.y, Matrix(), lo);
  EXPECT_LE(std::fabs(low_searched.log10_nlambda - searched.log10_nlambda), 1e-6);
  EXPECT_EQ(low_searched.warning.code, searched.warning.code);
  ASSERT_EQ(low_searched.grid.size(), searched.grid.size());
  for (std::size_t i = 0; i < searched.grid.size(); ++i) {
    EXPECT_NEAR(low_searched.grid[i].log10_nlambda, searched.grid[i].log10_nlambda, 1e-6);
    EXPECT_LE(std::fabs(low_searched.grid[i].gcv - searched.grid[i].gcv), 1e-6 * searched.grid[i].gcv);
  }

  fo.search_interval = lo.search_interval =
      std::array<double, 2>{{searched.log10_nlambda, searched.log10_nlambda}};
  const tessvar::TpsFit full = tessvar::fit_tps(s.x, s.y, Matrix(), fo);
  const tessvar::LowRankFit low = tessvar::fit_tps_lowrank(s.x, s.y, Matrix(), lo);
  ASSERT_EQ(low.nknot, c.n);
  EXPECT_EQ(low.n, c.n);
  EXPECT_EQ(low.null_dim, full.null_dim);
  EXPECT_EQ(low.log10_nlambda, full.log10_nlambda);
  EXPECT_LE(rel_diff(low.fitted, full.fitted), 1e-9);
  EXPECT_LE(std::fabs(low.rss - full.rss), 1e-9 * full.rss);
  EXPECT_LE(std::fabs(low.edf - full.edf), 1e-9 * full.edf);
  EXPECT_LE(std::fabs(low.gcv - full.gcv), 1e-9 * full.gcv);
  EXPECT_LE(std::fabs(low.r_squared - full.r_squared), 1e-9);
  // The coefficients of the full-rank fit in the knots' order: the
  // null-space part as it is, the kernel part by the point it belongs to.
  const int k = full.null_dim;
  std::map<std::vector<double>, double> kernel;
  for (int i = 0; i < full.nunique; ++i) kernel[full.unique_points.row(i)] = full.coefs[k + i];
  std::vector<double> ref(full.coefs.begin(), full.coefs.begin() + k);
  for (int i = 0; i < low.nknot; ++i) {
    ASSERT_TRUE(kernel.count(low.knots.row(i))) << "knot " << i << " is no design point";
    ref.push_back(kernel[low.knots.row(i)]);
  }
  EXPECT_LE(rel_diff(low.coefs, ref), 1e-9);
  if (c.hat) {
    EXPECT_LE(rel_diff(low.hat, full.hat), 1e-9);
    EXPECT_LE(rel_diff(low.se, full.se), 1e-9);
  } else {
    EXPECT_TRUE(low.hat.empty() && low.se.empty());
  }
  // Predictions at new points.
  const Data t = make_data(15, c.d, 0, 7);
  EXPECT_LE(rel_diff(low.predict(t.x), full.predict(t.x)), 1e-9);
}

const FullCase kFullCases[] = {
    {"Line", 30, 1, 2, true, {}},
    {"LineOrder3", 30, 1, 3, false, std::array<double, 2>{{-12.0, 2.0}}},
    {"Plane", 60, 2, 2, true, {}},
    {"PlaneOrder3", 60, 2, 3, false, {}},
    {"Space", 70, 3, 2, true, {}},
};

INSTANTIATE_TEST_SUITE_P(Cxx, LowRankFullRank, ::testing::ValuesIn(kFullCases),
                         tt::CaseName());

TEST(LowRankDefaults, KnotsCappedAtTheDistinctPoints) {
  const tessvar::LowRankOptions o;
  EXPECT_FALSE(o.hat_diagonal);
  EXPECT_EQ(o.nknot, 200);
  EXPECT_EQ(o.block, 4096);
  EXPECT_EQ(o.grid, tessvar::kDefaultGrid);
  EXPECT_EQ(o.order, 0);
  EXPECT_TRUE(o.knots.empty());
  // 40 distinct points, each observed twice: 40 knots, the full-rank fit of
  // the collapsed replicates.
  Data s = make_data(40, 2, 0, 5);
  Matrix x(80, 2);
  std::vector<double> y(80);
  tt::Rng rng(6);
  for (int i = 0; i < 80; ++i) {
    x(i, 0) = s.x(i % 40, 0), x(i, 1) = s.x(i % 40, 1);
    y[i] = surface(x.row(i)) + 0.1 * rng.normal();
  }
  EXPECT_EQ(tessvar::knot_count(x, tessvar::kDefaultKnots), 40);
  const tessvar::LowRankFit low = tessvar::fit_tps_lowrank(x, y);
  const tessvar::TpsFit full = tessvar::fit_tps(x, y);
  EXPECT_EQ(low.nknot, 40);
  EXPECT_EQ(low.order, tessvar::default_order(2));
  EXPECT_EQ(low.n, 80);
  EXPECT_LE(std::fabs(low.log10_nlambda - full.log10_nlambda), 1e-6);
  EXPECT_LE(rel_diff(low.fitted, full.fitted), 1e-6);
  EXPECT_TRUE(low.hat.empty());
}

// ---------------------------------------------------------------------------
// Blocks and compressions

// Blocks of 1, 7, 4096 rows and all rows at once, and rows split among
// compressions that are then combined: the triangles differ by rounding, so
// at one lambda the fits agree to 1e-12; the GCV search finds its minimizer
// to 1e-6 in log10(n lambda) (see LowRankFullRank).
TEST(LowRankBlocks, BlockSizesAndCombinedCompressionsAgree) {
  const Data s = make_data(300, 2, 1, 21);
  tessvar::LowRankOptions o;
  o.nknot = 40;
  o.hat_diagonal = true;
  o.block = 300;  // all rows at once
  const tessvar::LowRankFit searched = tessvar::fit_tps_lowrank(s.x, s.y, s.cov, o);
  o.search_interval = std::array<double, 2>{{searched.log10_nlambda, searched.log10_nlambda}};
  const tessvar::LowRankFit ref = tessvar::fit_tps_lowrank(s.x, s.y, s.cov, o);
  EXPECT_EQ(ref.warning.code, -1);  // an interval of one point
  const auto expect_same_fit = [&](const tessvar::LowRankFit& f, const std::string& what) {
    EXPECT_LE(rel_diff(f.coefs, ref.coefs), 1e-12) << what;
    EXPECT_LE(rel_diff(f.beta, ref.beta), 1e-12) << what;
    EXPECT_LE(std::fabs(f.gcv - ref.gcv), 1e-12 * ref.gcv) << what;
    EXPECT_LE(std::fabs(f.edf - ref.edf), 1e-12 * ref.edf) << what;
    EXPECT_EQ(f.n, 300) << what;
  };
  for (int block : {1, 7, 4096}) {
    tessvar::LowRankOptions b = o;
    b.block = block;
    const tessvar::LowRankFit f = tessvar::fit_tps_lowrank(s.x, s.y, s.cov, b);
    expect_same_fit(f, "block " + std::to_string(block));
    EXPECT_LE(rel_diff(f.fitted, ref.fitted), 1e-12) << block;
    EXPECT_LE(rel_diff(f.hat, ref.hat), 1e-12) << block;
    b.search_interval.reset();
    EXPECT_LE(std::fabs(tessvar::fit_tps_lowrank(s.x, s.y, s.cov, b).log10_nlambda - searched.log10_nlambda), 1e-6);
  }
  // Rows split into three compressions (one of a single row), combined.
  const tessvar::KnotBasis basis(ref.knots);
  tessvar::Compression parts[3] = {{basis, 1}, {basis, 1}, {basis, 1}};
  const int cut[4] = {0, 90, 91, 300};
  for (int p = 0; p < 3; ++p) {
    const int nr = cut[p + 1] - cut[p];
    Matrix x(nr, 2), cv(nr, 1);
    std::vector<double> y(nr);
    for (int i = 0; i < nr; ++i) x(i, 0) = s.x(cut[p] + i, 0), x(i, 1) = s.x(cut[p] + i, 1),
                                 cv(i, 0) = s.cov(cut[p] + i, 0), y[i] = s.y[cut[p] + i];
    parts[p].add(x, cv, y, 16);
  }
  parts[0].combine(parts[1]);
  parts[0].combine(parts[2]);
  EXPECT_EQ(parts[0].nobs(), 300);
  EXPECT_EQ(parts[0].nparam(), 41);
  tessvar::LowRankOptions co;
  co.hat_diagonal = true;
  co.search_interval = o.search_interval;
  const tessvar::LowRankFit cf = tessvar::fit_compressed(basis, parts[0], co);
  expect_same_fit(cf, "combined");
  EXPECT_TRUE(cf.fitted.empty() && cf.hat.empty());
  // R^2 from the triangle, sigma^2 and the hat pass of the compressed fit.
  EXPECT_LE(std::fabs(cf.r_squared - ref.r_squared), 1e-12);
  EXPECT_LE(std::fabs(cf.sigma2 - ref.sigma2), 1e-12 * ref.sigma2);
  const tessvar::RowFigures rows = cf.hat_pass(s.x, s.cov, 33);
  EXPECT_LE(rel_diff(rows.fitted, ref.fitted), 1e-12);
  EXPECT_LE(rel_diff(rows.hat, ref.hat), 1e-12);
  for (int i = 0; i < 300; ++i) EXPECT_DOUBLE_EQ(rows.se[i], std::sqrt(cf.sigma2 * rows.hat[i]));
  EXPECT_LE(rel_diff(rows.se, ref.se), 1e-12);
  // A triangle kept and restored gives the same fit, bit for bit.
  const tessvar::Compression kept(basis, 1, parts[0].rfac(), parts[0].nobs());
  EXPECT_EQ(kept.nobs(), 300);
  EXPECT_EQ(tessvar::fit_compressed(basis, kept, co).coefs, cf.coefs);
}

// The compressed fit is the semi-norm fit of the rows it folded: the design
// [T | cov | E Q2] of dtpxb_ for all rows and S = diag(0, Q2'EQ2) of dtpkn_,
// fitted by fit_seminorm.
TEST(LowRankBlocks, EqualsTheSemiNormFitOfTheRows) {
  const int n = 150, d = 2, ncov = 1, K = 25, order = 2;
  const Data s = make_data(n, d, ncov, 31);
  const Matrix knots = tessvar::choose_knots(s.x, K);
  const int32_t M = mkpoly_(&order, &d), p = K + ncov;
  std::vector<double> tq(K * M), qraux(M), pen((K - M) * (K - M));
  std::vector<int32_t> iwork(d);
  int32_t ldk = K, ldpen = K - M, info = 0, query = TESSVAR_WORKSPACE_QUERY;
  double w1 = 0.0;
  dtpkn_(knots.data(), &ldk, &K, &d, &order, tq.data(), &ldk, qraux.data(), pen.data(), &ldpen, &w1, &query,
         iwork.data(), &info);
  ASSERT_EQ(info, 0);
  std::vector<double> work(static_cast<int>(w1));
  const int32_t lwork = static_cast<int32_t>(work.size());
  dtpkn_(knots.data(), &ldk, &K, &d, &order, tq.data(), &ldk, qraux.data(), pen.data(), &ldpen, work.data(), &lwork,
         iwork.data(), &info);
  ASSERT_EQ(info, 0);
  std::vector<double> xblk(n * (p + 1));
  const int32_t nn = n, nc = ncov;
  dtpxb_(s.x.data(), &nn, &nn, &d, s.cov.data(), &nn, &nc, s.y.data(), knots.data(), &ldk, &K, &order, tq.data(),
         &ldk, qraux.data(), xblk.data(), &nn, iwork.data(), &info);
  ASSERT_EQ(info, 0);
  Matrix x(n, p), pm(p, p, 0.0);
  std::copy(xblk.begin(), xblk.begin() + n * p, x.data());
  for (int j = 0; j < K - M; ++j)
    for (int i = 0; i < K - M; ++i) pm(M + ncov + i, M + ncov + j) = pen[i + (K - M) * j];
  tessvar::SemiNormOptions so;
  const tessvar::SemiNormFit searched = tessvar::fit_seminorm(x, s.y, pm, M + ncov, so);
  tessvar::LowRankOptions o;
  o.knots = knots;
  EXPECT_LE(std::fabs(tessvar::fit_tps_lowrank(s.x, s.y, s.cov, o).log10_nlambda - searched.log10_nlambda), 1e-6);
  // At the same lambda.
  so.search_interval = o.search_interval =
      std::array<double, 2>{{searched.log10_nlambda, searched.log10_nlambda}};
  const tessvar::SemiNormFit sn = tessvar::fit_seminorm(x, s.y, pm, M + ncov, so);
  const tessvar::LowRankFit low = tessvar::fit_tps_lowrank(s.x, s.y, s.cov, o);
  EXPECT_LE(rel_diff(low.beta, sn.coefs), 1e-9);
  EXPECT_LE(rel_diff(low.fitted, sn.fitted), 1e-9);
  EXPECT_LE(std::fabs(low.rss - sn.rss), 1e-9 * sn.rss);
  EXPECT_LE(std::fabs(low.tr_resid - sn.tr_resid), 1e-9 * sn.tr_resid);
  EXPECT_LE(std::fabs(low.penalty - sn.penalty), 1e-9 * sn.penalty);
  // Predictions at the design points are the fitted values, in and beyond
  // one block of the prediction routine.
  EXPECT_LE(rel_diff(low.predict(s.x, s.cov), low.fitted), 1e-13);
  const Data big = make_data(5000, d, ncov, 32);
  const std::vector<double> pb = low.predict(big.x, big.cov);
  const std::vector<double> pd =
      tessvar::predict_tps(big.x, big.cov, low.order, low.knots, ncov, 0, low.coefs);
  EXPECT_LE(rel_diff(pb, pd), 1e-13);
}

// ---------------------------------------------------------------------------
// Knots

TEST(LowRankKnots, FarthestPointSelection) {
  // Five points on a line: the centre first, then the ends, then between.
  const Matrix x = Matrix::from_rows({{0.0}, {1.0}, {2.0}, {3.0}, {4.0}});
  const Matrix k = tessvar::choose_knots(x, 3);
  ASSERT_EQ(k.rows(), 3);
  EXPECT_EQ(k(0, 0), 2.0);
  EXPECT_EQ(k(1, 0), 0.0);  // both ends are farthest: the first row
  EXPECT_EQ(k(2, 0), 4.0);
  // Distinct rows of the points, the same on a second call.
  const Data s = make_data(200, 2, 0, 41);
  const Matrix a = tessvar::choose_knots(s.x, 30), b = tessvar::choose_knots(s.x, 30);
  EXPECT_EQ(std::vector<double>(a.data(), a.data() + 60), std::vector<double>(b.data(), b.data() + 60));
  std::map<std::vector<double>, int> rows;
  for (int i = 0; i < 200; ++i) rows[s.x.row(i)]++;
  std::map<std::vector<double>, int> seen;
  for (int i = 0; i < 30; ++i) {
    EXPECT_TRUE(rows.count(a.row(i)));
    EXPECT_EQ(++seen[a.row(i)], 1);
  }
}

TEST(LowRankKnots, DistinctRows) {
  struct C {
    std::vector<std::vector<double>> rows;
    int distinct;
  };
  const C cases[] = {{{}, 0},
                     {{{1, 2}}, 1},
                     {{{1, 2}, {1, 2}, {1, 2}}, 1},
                     {{{1, 2}, {2, 1}, {1, 2}, {1, 3}}, 3},
                     {{{0, 0}, {-0.0, 0}}, 1}};
  for (const C& c : cases) {
    const Matrix m = c.rows.empty() ? Matrix(0, 2) : Matrix::from_rows(c.rows);
    EXPECT_EQ(tessvar::count_distinct_points(m), c.distinct);
  }
}

// ---------------------------------------------------------------------------
// Bad input

TEST(LowRankErrors, LibraryCodes) {
  const Data s = make_data(50, 2, 0, 51);
  tessvar::LowRankOptions o;
  // Three knots for order 2 in the plane (M = 3): at least four are needed.
  o.knots = Matrix::from_rows({{0, 0}, {1, 0}, {0, 1}});
  expect_code(expect_error([&] { tessvar::fit_tps_lowrank(s.x, s.y, Matrix(), o); }), "dtpkn", 2);
  // Two knots coincide.
  o.knots = Matrix::from_rows({{0, 0}, {1, 0}, {0, 1}, {1, 1}, {1, 0}});
  expect_code(expect_error([&] { tessvar::fit_tps_lowrank(s.x, s.y, Matrix(), o); }), "dtpkn", 5);
  // Knots on one line do not determine the linear part.
  o.knots = Matrix::from_rows({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}});
  expect_code(expect_error([&] { tessvar::fit_tps_lowrank(s.x, s.y, Matrix(), o); }), "dtpkn", 6);
  // Fewer observations than coefficients: 30 knots, 10 observations.
  o.knots = tessvar::choose_knots(s.x, 30);
  Matrix x10(10, 2);
  for (int i = 0; i < 10; ++i) x10(i, 0) = s.x(i, 0), x10(i, 1) = s.x(i, 1);
  expect_code(expect_error([&] { tessvar::fit_tps_lowrank(x10, std::vector<double>(10, 1.0), Matrix(), o); }),
              "dtplr", 5);
  // More knots than distinct points asked of the knot choice.
  expect_code(expect_error([&] { tessvar::choose_knots(x10, 11); }), "dknot", 1);
  Matrix rep(6, 2, 1.0);
  expect_code(expect_error([&] { tessvar::choose_knots(rep, 2); }), "dknot", 4);
  // An order the basis does not take (2m > d fails).
  expect_code(expect_error([&] { tessvar::KnotBasis(s.x, 1); }), "dtpkn", 1);
}

TEST(LowRankErrors, InputsRefusedBeforeAnyCall) {
  const Data s = make_data(50, 2, 1, 52);
  tessvar::LowRankOptions o;
  o.nknot = 20;
  Matrix bad = s.x;
  bad(6, 1) = std::numeric_limits<double>::quiet_NaN();
  expect_input(expect_error([&] { tessvar::fit_tps_lowrank(bad, s.y, s.cov, o); }), "design point row 7, column 2");
  std::vector<double> ybad = s.y;
  ybad[3] = std::numeric_limits<double>::infinity();
  expect_input(expect_error([&] { tessvar::fit_tps_lowrank(s.x, ybad, s.cov, o); }), "response entry 4");
  expect_input(expect_error([&] { tessvar::fit_tps_lowrank(s.x, std::vector<double>(49), s.cov, o); }),
               "50 observations but 49 responses");
  expect_input(expect_error([&] { tessvar::fit_tps_lowrank(s.x, s.y, Matrix(49, 1), o); }), "49 rows");
  tessvar::LowRankOptions k = o;
  k.knots = Matrix(10, 3, 0.5);
  expect_input(expect_error([&] { tessvar::fit_tps_lowrank(s.x, s.y, s.cov, k); }), "knots have 3 coordinates");
  k.knots = tessvar::choose_knots(s.x, 10);
  k.knots(2, 0) = std::numeric_limits<double>::infinity();
  expect_input(expect_error([&] { tessvar::fit_tps_lowrank(s.x, s.y, s.cov, k); }), "knot row 3, column 1");
  tessvar::LowRankOptions b = o;
  b.block = 0;
  expect_input(expect_error([&] { tessvar::fit_tps_lowrank(s.x, s.y, s.cov, b); }), "block size");
  b = o;
  b.nknot = 0;
  expect_input(expect_error([&] { tessvar::fit_tps_lowrank(s.x, s.y, s.cov, b); }), "number of knots");
  b = o;
  b.true_values = s.y;
  expect_input(expect_error([&] { tessvar::fit_tps_lowrank(s.x, s.y, s.cov, b); }), "no true values");
  // Compressions of other knots or covariates do not combine; a fit without
  // the hat factor has no hat pass; covariates must match the compression.
  const tessvar::KnotBasis b1(tessvar::choose_knots(s.x, 10)), b2(tessvar::choose_knots(s.x, 11));
  tessvar::Compression c1(b1, 1), c2(b2, 1), c3(b1, 0);
  expect_input(expect_error([&] { c1.combine(c2); }), "same knots");
  expect_input(expect_error([&] { c1.combine(c3); }), "same knots");
  expect_input(expect_error([&] { c3.add(s.x, s.cov, s.y); }), "no covariates");
  expect_input(expect_error([&] { c1.add(s.x, Matrix(), s.y); }), "1 covariates");
  c1.add(s.x, s.cov, s.y);
  const tessvar::LowRankFit f = tessvar::fit_compressed(b1, c1);
  expect_input(expect_error([&] { f.hat_pass(s.x, s.cov); }), "hat_diagonal");
  expect_input(expect_error([&] { tessvar::fit_compressed(b2, c1); }), "another knot basis");
  expect_input(expect_error([&] { f.predict(Matrix(3, 3)); }), "3 coordinates");
}

// The 32-bit limit of the design applies to what is formed: a block of
// min(block, n) rows by K + ncov + 1 columns, never the n rows at once.
// With K = 1000 knots on a line and n = 2.2 million rows, n (K + 1) exceeds
// 2^31 while a block of 4096 rows is 4 million entries: the fold and the
// hat pass go past the length check and stop at the first check on the
// values, the non-finite last point (no fold of 2.2 million rows is run).
// A block as tall as the design would be formed whole and is refused.
TEST(LowRankLimits, LengthOfTheBlockNotOfTheDesign) {
  const int nknot = 1000, n = 2200000;
  ASSERT_GT(static_cast<long long>(n) * (nknot + 1), static_cast<long long>(std::numeric_limits<int32_t>::max()));
  Matrix knots(nknot, 1);
  for (int k = 0; k < nknot; ++k) knots(k, 0) = (k + 0.5) / nknot;
  const tessvar::KnotBasis basis(knots);
  Matrix x(n, 1);
  for (int i = 0; i < n; ++i) x(i, 0) = static_cast<double>(i) / n;
  x(n - 1, 0) = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> y(n, 1.0);
  tessvar::LowRankFit fit;
  fit.basis = basis;
  fit.d = 1;
  fit.order = basis.order();
  fit.nknot = nknot;
  fit.beta.assign(nknot, 0.0);
  fit.hat_factor = Matrix(nknot, nknot);
  struct Case {
    int block;
    const char* words;
  };
  for (const Case& c : {Case{tessvar::kDefaultBlock, "design point row 2200000, column 1 is not finite"},
                        Case{1, "design point row 2200000, column 1 is not finite"},
                        Case{n, "design block would need 2202200000 entries"}}) {
    SCOPED_TRACE(c.block);
    tessvar::Compression comp(basis, 0);
    expect_input(expect_error([&] { comp.add(x, Matrix(), y, c.block); }), c.words);
    EXPECT_EQ(comp.nobs(), 0);
    expect_input(expect_error([&] { fit.hat_pass(x, Matrix(), c.block); }), c.words);
  }
}

// The fold and the hat pass report their rows, block by block, to the
// progress callback; the last report of each is all n rows.
// n uniform points in the unit square and a smooth response with noise.
void plane_data(int n, uint64_t seed, Matrix& x, std::vector<double>& y) {
  tt::Rng rng(seed);
  x = Matrix(n, 2);
  y.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    x(i, 0) = rng.uniform(0.0, 1.0);
    x(i, 1) = rng.uniform(0.0, 1.0);
    y[i] = x(i, 0) * x(i, 1) + 0.1 * rng.normal();
  }
}

TEST(LowRankProgress, EveryBlockIsReported) {
  const int n = 1000;
  Matrix x;
  std::vector<double> y;
  plane_data(n, 8, x, y);
  std::map<std::string, std::vector<long long>> seen;
  tessvar::LowRankOptions o;
  o.nknot = 30;
  o.block = 300;
  o.hat_diagonal = true;
  o.progress = [&](const char* pass, long long done, long long total) {
    EXPECT_EQ(total, n);
    seen[pass].push_back(done);
  };
  tessvar::fit_tps_lowrank(x, y, Matrix(), o);
  const std::vector<long long> blocks{300, 600, 900, 1000};
  EXPECT_EQ(seen["folding rows"], blocks);
  EXPECT_EQ(seen["hat pass"], blocks);
  EXPECT_EQ(seen.size(), 2u);
}

// Threads: the same fit on every run for a count; 1 and 6 threads within
// 1e-10 at one lambda (the triangles combine in another order); the hat
// pass the same bits on any count; progress reaches all the rows.
TEST(LowRankThreads, FixedCountsRepeatAndCountsAgree) {
  const int n = 60000;
  tt::Rng rng(12);
  Matrix x(n, 2), cov(n, 1);
  std::vector<double> y(n), w(n);
  for (int i = 0; i < n; ++i) {
    x(i, 0) = rng.uniform(0.0, 1.0);
    x(i, 1) = rng.uniform(0.0, 1.0);
    cov(i, 0) = rng.uniform(-1.0, 1.0);
    y[i] = std::sin(5.0 * x(i, 0)) * x(i, 1) + 0.3 * cov(i, 0) + 0.1 * rng.normal();
    w[i] = std::exp(rng.uniform(-0.5, 0.5));
  }
  auto fit = [&](int threads) {
    tessvar::LowRankOptions o;
    o.nknot = 60;
    o.hat_diagonal = true;
    o.weights = w;
    o.threads = threads;
    o.search_interval = std::array<double, 2>{{-3.0, -3.0}};
    long long last = 0;
    o.progress = [&](const char* pass, long long done, long long total) {
      if (std::string(pass) == "folding rows") last = done;
      EXPECT_EQ(total, n);
    };
    tessvar::LowRankFit f = tessvar::fit_tps_lowrank(x, y, cov, o);
    EXPECT_EQ(last, n) << threads;
    return f;
  };
  const tessvar::LowRankFit one = fit(1), six = fit(6), six_again = fit(6);
  EXPECT_EQ(six.coefs, six_again.coefs);
  EXPECT_EQ(six.hat, six_again.hat);
  double worst = 0.0, scale = 0.0;
  for (std::size_t i = 0; i < one.fitted.size(); ++i) {
    worst = std::max(worst, std::fabs(six.fitted[i] - one.fitted[i]));
    scale = std::max(scale, std::fabs(one.fitted[i]));
  }
  EXPECT_LE(worst, 1e-10 * scale);
  EXPECT_LE(std::fabs(six.rss - one.rss), 1e-10 * one.rss);
  // The hat pass of one fit on 1 and 6 threads: the same bits.
  const tessvar::RowFigures a = one.hat_pass(x, cov, tessvar::kDefaultBlock, tessvar::Progress(), 1);
  const tessvar::RowFigures b = one.hat_pass(x, cov, tessvar::kDefaultBlock, tessvar::Progress(), 6);
  EXPECT_EQ(a.fitted, b.fitted);
  EXPECT_EQ(a.hat, b.hat);
}

// An error in one range of a threaded pass reaches the caller (a progress
// report that throws ends the fold).
TEST(LowRankThreads, AnErrorEndsThePass) {
  Matrix x;
  std::vector<double> y;
  plane_data(40000, 13, x, y);
  tessvar::LowRankOptions o;
  o.nknot = 40;
  o.threads = 4;
  o.progress = [](const char*, long long done, long long) {
    if (done > 5000) throw std::runtime_error("interrupted");
  };
  EXPECT_THROW(tessvar::fit_tps_lowrank(x, y, Matrix(), o), std::runtime_error);
}

// A full-rank fit refused for its size says what it would need, how many
// distinct points the data have, and points to the fit on knots.
TEST(FullRankTooLarge, TheRefusalShowsTheWayOut) {
  const int n = 30000;
  Matrix x(n, 2);
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) {
    x(i, 0) = i % 30;  // 900 distinct points, each observed many times
    x(i, 1) = (i / 30) % 30;
    y[i] = std::sin(x(i, 0)) + 0.01 * (i % 7);
  }
  for (const bool partial : {false, true}) {
    try {
      if (partial) tessvar::fit_partial_tps(x, y, Matrix(), Matrix());
      else tessvar::fit_tps(x, y);
      ADD_FAILURE() << "a full-rank fit of 30000 points was not refused";
    } catch (const tessvar::InputError& e) {
      const std::string m = e.what();
      for (const char* words : {"would need", "n = 30000 observations (900 distinct points)", "fit_tps_lowrank",
                                "knots = K", "--knots K"})
        EXPECT_NE(m.find(words), std::string::npos) << words << ": " << m;
    }
  }
}

}  // namespace
