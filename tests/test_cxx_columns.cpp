// The C++ interface on the caller's own memory and names: a fit through a
// view of a row-major or strided array equals, bit for bit, the fit of the
// same numbers in a Matrix; fits keep the caller's column names, and
// prediction data are read by them; the knot count follows the one meaning
// of distinct points.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "tessvar.hpp"
#include "test_support.h"

namespace {

// Options are aggregates, so that C++20 callers may name the fields they set
// (tessvar::LowRankOptions{.nknot = 50}).
static_assert(std::is_aggregate_v<tessvar::TpsOptions> && std::is_aggregate_v<tessvar::PartialOptions> &&
                  std::is_aggregate_v<tessvar::SemiNormOptions> && std::is_aggregate_v<tessvar::LowRankOptions>,
              "the options are aggregates");

using tessvar::ColumnMatch;
using tessvar::Matrix;
using tessvar::MatrixView;
using tessvar::VectorView;

// n scattered points in the unit square, a smooth response with noise, one
// covariate.
struct Data {
  Matrix x, cov;
  std::vector<double> y;
};

Data make_data(int n) {
  tt::Rng rng(11);
  Data d{Matrix(n, 2), Matrix(n, 1), std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    d.x(i, 0) = rng.uniform(0, 1), d.x(i, 1) = rng.uniform(0, 1);
    d.cov(i, 0) = rng.uniform(-1, 1);
    d.y[i] = std::sin(3.0 * d.x(i, 0)) * std::cos(2.0 * d.x(i, 1)) + 0.5 * d.cov(i, 0) + 0.1 * rng.normal();
  }
  return d;
}

// The matrix laid out row by row, as numpy's default order keeps it.
std::vector<double> row_major(const Matrix& m) {
  std::vector<double> r(static_cast<std::size_t>(m.rows()) * m.cols());
  for (int i = 0; i < m.rows(); ++i)
    for (int j = 0; j < m.cols(); ++j) r[static_cast<std::size_t>(i) * m.cols() + j] = m(i, j);
  return r;
}

void expect_same(const std::vector<double>& a, const std::vector<double>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << what << " entry " << i;
}

TEST(Views, RowMajorAndStridedInputsFitAsTheMatrix) {
  const Data d = make_data(60);
  const std::vector<double> xr = row_major(d.x);
  // The responses every other entry of a longer array, the covariate as a
  // column of a wider column-major array (leading dimension n + 3).
  std::vector<double> ys(2 * d.y.size(), -1e300);
  for (std::size_t i = 0; i < d.y.size(); ++i) ys[2 * i] = d.y[i];
  const int n = d.x.rows(), ld = n + 3;
  std::vector<double> covld(static_cast<std::size_t>(ld), 7e300);
  for (int i = 0; i < n; ++i) covld[i] = d.cov(i, 0);
  const MatrixView xv = MatrixView::strided(xr.data(), n, 2, 2, 1);
  const VectorView yv(ys.data(), d.y.size(), 2);
  const MatrixView cv(covld.data(), n, 1, ld);

  const tessvar::TpsFit a = tessvar::fit_tps(d.x, d.y, d.cov);
  const tessvar::TpsFit b = tessvar::fit_tps(xv, yv, cv);
  EXPECT_EQ(a.lambda, b.lambda);
  expect_same(a.coefs, b.coefs, "coefs");
  expect_same(a.fitted, b.fitted, "fitted");
  expect_same(a.hat, b.hat, "hat");
  expect_same(a.predict(d.x, d.cov), b.predict(xv, cv), "predictions");

  tessvar::LowRankOptions lo;
  lo.nknot = 25;
  const tessvar::LowRankFit la = tessvar::fit_tps_lowrank(d.x, d.y, d.cov, lo);
  const tessvar::LowRankFit lb = tessvar::fit_tps_lowrank(xv, yv, cv, lo);
  EXPECT_EQ(la.lambda, lb.lambda);
  expect_same(la.coefs, lb.coefs, "low-rank coefs");
  expect_same(la.fitted, lb.fitted, "low-rank fitted");

  // One column whose column stride says nothing (numpy gives a vector's
  // column view the stride of its rows): the rows are still read.
  const std::vector<double> x0 = d.x.col(0);
  lo.nknot = 12;
  const tessvar::LowRankFit oa = tessvar::fit_tps_lowrank(Matrix::column(x0), d.y, Matrix(), lo);
  const tessvar::LowRankFit ob = tessvar::fit_tps_lowrank(MatrixView::strided(x0.data(), n, 1, 1, 1), d.y,
                                                          MatrixView(), lo);
  expect_same(oa.coefs, ob.coefs, "one-column view coefs");
  expect_same(oa.predict(Matrix::column(x0)), ob.predict(MatrixView::strided(x0.data(), n, 1, 1, 1)),
              "one-column view predictions");

  // The semi-norm fit of the same design read through a transposed view.
  Matrix xs(n, 3);
  for (int i = 0; i < n; ++i) xs(i, 0) = 1.0, xs(i, 1) = d.x(i, 0), xs(i, 2) = d.x(i, 0) * d.x(i, 0);
  Matrix pen(3, 3);
  pen(2, 2) = 1.0;
  const std::vector<double> xsr = row_major(xs);
  const tessvar::SemiNormFit sa = tessvar::fit_seminorm(xs, d.y, pen, 2);
  const tessvar::SemiNormFit sb = tessvar::fit_seminorm(MatrixView::strided(xsr.data(), n, 3, 3, 1), d.y, pen, 2);
  expect_same(sa.coefs, sb.coefs, "semi-norm coefs");
  // X beta at the design rows is the fitted vector, to rounding.
  const std::vector<double> xb = sa.predict(xs);
  ASSERT_EQ(xb.size(), sa.fitted.size());
  for (std::size_t i = 0; i < xb.size(); ++i) EXPECT_NEAR(xb[i], sa.fitted[i], 1e-13) << "X beta entry " << i;
}

TEST(Names, FitsKeepNamesAndPredictionReadsThem) {
  const Data d = make_data(40);
  tessvar::TpsOptions o;
  o.names.points = {"x1", "x2"};
  o.names.covariates = {"z"};
  const tessvar::TpsFit fit = tessvar::fit_tps(d.x, d.y, d.cov, o);
  EXPECT_EQ(fit.names.points, o.names.points);
  EXPECT_EQ(fit.names.covariates, o.names.covariates);

  // Prediction data with the columns in another order and one more.
  const std::vector<std::string> names = {"z", "other", "x2", "x1"};
  Matrix data(3, 4);
  Matrix px(3, 2), pc(3, 1);
  for (int i = 0; i < 3; ++i) {
    px(i, 0) = 0.1 + 0.3 * i, px(i, 1) = 0.9 - 0.2 * i, pc(i, 0) = 0.5 - 0.4 * i;
    data(i, 0) = pc(i, 0), data(i, 1) = 99.0, data(i, 2) = px(i, 1), data(i, 3) = px(i, 0);
  }
  const tessvar::SelectedColumns sx = tessvar::select_columns(data, names, fit.names.points, 2, "coordinates");
  const tessvar::SelectedColumns sc = tessvar::select_columns(data, names, fit.names.covariates, 1, "covariates");
  EXPECT_EQ(sx.match, ColumnMatch::by_name);
  expect_same(fit.predict(sx.columns, sc.columns), fit.predict(px, pc), "by name");
}

TEST(Names, SelectColumnsCases) {
  Matrix data(2, 3);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) data(i, j) = 10.0 * i + j;
  const std::vector<std::string> abc = {"a", "b", "c"}, none;
  struct Case {
    const char* what;
    std::vector<std::string> data_names, fit_names;
    int ncol;
    ColumnMatch match;         // when it succeeds
    std::vector<int> columns;  // of data, in the fit's order
    const char* error;         // a word the error must have, or nullptr
  };
  const Case cases[] = {
      {"by name, reordered", abc, {"c", "a"}, 2, ColumnMatch::by_name, {2, 0}, nullptr},
      {"missing name", abc, {"a", "d"}, 2, ColumnMatch::by_name, {}, "'d'"},
      {"twice in the data", {"a", "b", "a"}, {"a"}, 1, ColumnMatch::by_name, {}, "two columns"},
      {"named fit, plain data", none, {"x", "y", "z"}, 3, ColumnMatch::by_position, {0, 1, 2}, nullptr},
      {"plain fit, named data", abc, none, 3, ColumnMatch::unnamed_fit, {0, 1, 2}, nullptr},
      {"plain fit, wrong width", none, none, 2, ColumnMatch::by_position, {}, "3 columns"},
      {"names for other columns", {"a", "b"}, none, 3, ColumnMatch::by_position, {}, "column names"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error) {
      try {
        tessvar::select_columns(data, c.data_names, c.fit_names, c.ncol, "coordinates");
        ADD_FAILURE() << "no error";
      } catch (const tessvar::InputError& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
      continue;
    }
    const tessvar::SelectedColumns s = tessvar::select_columns(data, c.data_names, c.fit_names, c.ncol, "coordinates");
    EXPECT_EQ(s.match, c.match);
    ASSERT_EQ(s.columns.cols(), static_cast<int>(c.columns.size()));
    for (std::size_t k = 0; k < c.columns.size(); ++k)
      for (int i = 0; i < 2; ++i) EXPECT_EQ(s.columns(i, static_cast<int>(k)), data(i, c.columns[k]));
  }
  EXPECT_NE(tessvar::unnamed_fit_warning("coordinates").find("by position"), std::string::npos);
}

TEST(Names, BadNamesAreRefusedBeforeTheFit) {
  const Data d = make_data(20);
  struct Case {
    const char* what;
    tessvar::ColumnNames names;
    const char* word;
  };
  const Case cases[] = {
      {"one name for two coordinates", {{"x1"}, {}, {}}, "1 names for 2 coordinates"},
      {"an empty name", {{"x1", ""}, {}, {}}, "empty"},
      {"a name twice across groups", {{"x1", "x2"}, {"x1"}, {}}, "'x1' is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tessvar::TpsOptions o;
    o.names = c.names;
    try {
      tessvar::fit_tps(d.x, d.y, d.cov, o);
      ADD_FAILURE() << "no error";
    } catch (const tessvar::InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.word), std::string::npos) << e.what();
    }
  }
}

TEST(Knots, TheKnotCountStopsAtTheDistinctPoints) {
  // Five points, two of them one rounding apart (one group of near
  // replicates) and two equal: three distinct points in the library's sense.
  const Matrix x = Matrix::from_rows({{0.0, 0.0}, {1.0, 1.0}, {1.0, 1.0 + 1e-15}, {0.5, 2.0}, {0.5, 2.0}});
  EXPECT_EQ(tessvar::count_distinct_points(x), 3);
  EXPECT_EQ(tessvar::knot_count(x, 200), 3);
  EXPECT_EQ(tessvar::knot_count(x, 2), 2);
  EXPECT_THROW(tessvar::knot_count(x, 0), tessvar::InputError);
}

}  // namespace
