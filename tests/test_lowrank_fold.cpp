// The streamed fold of blocks of rows into a triangular factor (dqrfd_) and
// the second pass giving fitted values and hat diagonal (dlrhd_).
//
// Error model: the fold is a sequence of Householder reflections applied to
// the rows, backward stable, so the factor agrees with the R of LAPACK's QR
// of all rows at once (up to the signs of its rows) to n eps ||A||, and so
// does the residual norm in its last diagonal entry.  The hat pass is one
// triangular solve per row: relative error p eps kappa(G) in G^-T x_i,
// against a dense normal-equations solve whose own error is p eps kappa^2.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"
#include "work_sizes.h"
#include "case_name.h"

namespace {

constexpr double kRatio = tt::kResidualRatio;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// How a test sizes the fold's work: the fast query's answer, the minimal
// query's, or a length between them that runs block reflectors of 5 columns.
enum class Work { fast, minimal, between };

int fold_lwork(int ncol, Work w) {
  if (w == Work::between) return 2 * 5 * ncol + 3;
  const tt::Query q = tt::query_dqrfd(
      ncol, w == Work::fast ? TESSVAR_WORKSPACE_QUERY : TESSVAR_WORKSPACE_QUERY_MINIMAL);
  EXPECT_EQ(q.info, 0);
  return static_cast<int>(q.lwork);
}

// A running factor: ncol columns, two padding rows, NaN in the strictly
// lower triangle and the padding (never referenced), zero upper triangle.
tt::Matrix zero_factor(int ncol) {
  tt::Matrix r(ncol, ncol, ncol + 2, kNaN);
  for (int j = 1; j <= ncol; ++j)
    for (int i = 1; i <= j; ++i) r(i, j) = 0.0;
  return r;
}

bool unreferenced_part_intact(const tt::Matrix& r) {
  for (int j = 1; j <= r.cols; ++j)
    for (int i = j + 1; i <= r.ld; ++i)
      if (!std::isnan(r(i, j))) return false;
  return true;
}

// Folds rows first..first+nb-1 of a into r through a copy whose padding
// rows hold NaN (never referenced), with work of exactly lwork elements.
void fold_rows(const tt::Matrix& a, int first, int nb, tt::Matrix& r, int& nobs, int lwork) {
  const int ncol = a.cols;
  tt::Matrix b(nb, ncol, nb + 3, kNaN);
  for (int j = 1; j <= ncol; ++j)
    for (int i = 1; i <= nb; ++i) b(i, j) = a(first + i - 1, j);
  tt::Guarded<double> work(lwork);
  int ldx = b.ld, qn = nb, qc = ncol, ldr = r.ld, lw = lwork, info = -1;
  dqrfd_(b.data(), &ldx, &qn, &qc, r.data(), &ldr, &nobs, work.data(), &lw, &info);
  EXPECT_EQ(info, 0);
  EXPECT_TRUE(work.intact());
}

// R of LAPACK's QR of all rows of a, ncol by ncol (rows beyond the row
// count zero).
tt::Matrix lapack_r(tt::Matrix a) {
  int m = a.rows, n = a.cols, lda = a.ld, info = 0;
  std::vector<double> tau(std::min(m, n));
  const int lwork = tt::lapack_lwork([&](double* w, int* lw) {
    dgeqrf_(&m, &n, a.data(), &lda, tau.data(), w, lw, &info);
  });
  std::vector<double> w(lwork);
  dgeqrf_(&m, &n, a.data(), &lda, tau.data(), w.data(), &lwork, &info);
  tt::Matrix r(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= std::min(j, m); ++i) r(i, j) = a(i, j);
  return r;
}

// Largest difference of the upper triangles of r and s, each row of s taken
// with the sign that matches its diagonal to r's.
double triangle_diff(const tt::Matrix& r, const tt::Matrix& s) {
  double d = 0.0;
  for (int i = 1; i <= r.cols; ++i) {
    const double sign = r(i, i) * s(i, i) < 0.0 ? -1.0 : 1.0;
    for (int j = i; j <= r.cols; ++j) d = std::max(d, std::fabs(r(i, j) - sign * s(i, j)));
  }
  return d;
}

// Residual sum of squares of the least squares fit of the last column of a
// on the others, by LAPACK's dgels.
double lapack_rss(const tt::Matrix& a) {
  const int p = a.cols - 1;
  int m = a.rows, n = p, nrhs = 1, info = 0;
  if (p == 0) return std::pow(tt::norm_fro(a), 2);
  if (m <= p) return 0.0;
  tt::Matrix x = tt::block(a, 1, 1, m, p);
  std::vector<double> y(m);
  for (int i = 1; i <= m; ++i) y[i - 1] = a(i, a.cols);
  int lda = x.ld, ldb = m;
  const int lwork = tt::lapack_lwork([&](double* w, int* lw) {
    dgels_("N", &m, &n, &nrhs, x.data(), &lda, y.data(), &ldb, w, lw, &info, 1);
  });
  std::vector<double> w(lwork);
  dgels_("N", &m, &n, &nrhs, x.data(), &lda, y.data(), &ldb, w.data(), &lwork, &info, 1);
  double rss = 0.0;
  for (int i = p; i < m; ++i) rss += y[i] * y[i];
  return rss;
}

// ---------------------------------------------------------------------------
// The fold against LAPACK.

struct FoldCase {
  const char* name;
  int n, ncol, block;
  Work work;
};

class Fold : public ::testing::TestWithParam<FoldCase> {};

// Blocks of [X | y] folded in order and in reverse order both give the R of
// one QR of all rows, and r^2 in the last diagonal entry is the residual
// sum of squares of the least squares fit.
TEST_P(Fold, EqualsQrOfAllRowsInEitherOrder) {
  const FoldCase c = GetParam();
  tt::Rng rng(1000 + 31 * c.n + c.ncol + c.block);
  const tt::Matrix a = rng.matrix(c.n, c.ncol);
  const tt::Matrix ref = lapack_r(a);
  const double scale = c.n * tt::kEps * tt::norm_fro(a);
  const int lwork = fold_lwork(c.ncol, c.work);
  std::vector<int> starts;
  for (int s = 1; s <= c.n; s += c.block) starts.push_back(s);
  for (bool reverse : {false, true}) {
    tt::Matrix r = zero_factor(c.ncol);
    int nobs = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
      const int s = reverse ? starts[starts.size() - 1 - k] : starts[k];
      fold_rows(a, s, std::min(c.block, c.n - s + 1), r, nobs, lwork);
    }
    EXPECT_EQ(nobs, c.n);
    EXPECT_TRUE(unreferenced_part_intact(r));
    EXPECT_LT(triangle_diff(r, ref) / scale, kRatio) << (reverse ? "reverse" : "forward");
    const double rn = r(c.ncol, c.ncol);
    EXPECT_LT(std::fabs(rn * rn - lapack_rss(a)) / (scale * tt::norm_fro(a)), kRatio)
        << (reverse ? "reverse" : "forward");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Fold,
    ::testing::Values(FoldCase{"Rows1", 150, 12, 1, Work::fast},
                      FoldCase{"Rows7", 150, 12, 7, Work::fast},
                      FoldCase{"Rows64", 150, 12, 64, Work::fast},
                      FoldCase{"AllAtOnce", 150, 12, 150, Work::fast},
                      FoldCase{"Rows7MinimalWork", 150, 12, 7, Work::minimal},
                      FoldCase{"Rows7WorkBetween", 150, 12, 7, Work::between},
                      FoldCase{"WiderThanOneReflectorBlock", 300, 40, 64, Work::fast},
                      FoldCase{"WideMinimalWork", 300, 40, 33, Work::minimal},
                      FoldCase{"ResponseOnly", 50, 1, 7, Work::fast},
                      FoldCase{"FewerRowsThanColumns", 5, 12, 2, Work::fast}),
    tt::CaseName());

// Two factors of disjoint rows combine by folding one triangle, as a block
// of ncol rows, into the other: the R of all rows.
TEST(FoldTriangle, CombinesTwoFactors) {
  for (int ncol : {3, 12, 40}) {
    const int n1 = 90, n2 = 57, n = n1 + n2;
    tt::Rng rng(77 + ncol);
    const tt::Matrix a = rng.matrix(n, ncol);
    const int lwork = fold_lwork(ncol, Work::fast);
    tt::Matrix r1 = zero_factor(ncol), r2 = zero_factor(ncol);
    int nobs1 = 0, nobs2 = 0;
    fold_rows(a, 1, n1, r1, nobs1, lwork);
    fold_rows(a, n1 + 1, n2, r2, nobs2, lwork);
    tt::Matrix tri(ncol, ncol);
    for (int j = 1; j <= ncol; ++j)
      for (int i = 1; i <= j; ++i) tri(i, j) = r2(i, j);
    fold_rows(tri, 1, ncol, r1, nobs1, lwork);
    EXPECT_EQ(nobs1, n1 + ncol);
    const double scale = n * tt::kEps * tt::norm_fro(a);
    EXPECT_LT(triangle_diff(r1, lapack_r(a)) / scale, kRatio) << "ncol " << ncol;
    EXPECT_TRUE(unreferenced_part_intact(r1));
  }
}

// ---------------------------------------------------------------------------
// Workspace query.

class FoldQuery : public ::testing::TestWithParam<int> {};

// Both queries answer their length (2 min(ncol, 32) ncol and 2 ncol) in
// work(1) and touch nothing else.
TEST_P(FoldQuery, AnswersLengthTouchingNothingElse) {
  const int ncol = GetParam();
  for (int kind : {TESSVAR_WORKSPACE_QUERY, TESSVAR_WORKSPACE_QUERY_MINIMAL}) {
    const int nb = 3, ldx = nb, ldr = ncol;
    tt::Guarded<double> x(ldx * ncol, 0.5), r(ldr * ncol, 0.25), work(4, 9.0);
    tt::Guarded<int> nobs(1, 11);
    const auto xb = x.bits(), rb = r.bits(), nb0 = nobs.bits();
    int qn = nb, qc = ncol, lx = ldx, lr = ldr, lw = kind, info = -1;
    dqrfd_(x.data(), &lx, &qn, &qc, r.data(), &lr, nobs.data(), work.data(), &lw, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(work(1), static_cast<double>(
                           tt::dqrfd_lwork(ncol, kind == TESSVAR_WORKSPACE_QUERY)));
    EXPECT_EQ(work(2), 9.0);
    EXPECT_TRUE(work.intact());
    EXPECT_EQ(x.bits(), xb);
    EXPECT_EQ(r.bits(), rb);
    EXPECT_EQ(nobs.bits(), nb0);
  }
}

INSTANTIATE_TEST_SUITE_P(Columns, FoldQuery, ::testing::Values(1, 7, 32, 33, 90));

// A query is answered after the size checks: a bad size gives code 1 and
// no answer.
TEST(FoldQuery, BadSizeGivesItsCode) {
  double x[4] = {0}, r[4] = {0}, work[1] = {-5.0};
  int nb = 2, ncol = 2, ldx = 1, ldr = 2, nobs = 0, lw = TESSVAR_WORKSPACE_QUERY, info = -1;
  dqrfd_(x, &ldx, &nb, &ncol, r, &ldr, &nobs, work, &lw, &info);
  EXPECT_EQ(info, 1);
  EXPECT_EQ(work[0], -5.0);
}

// ---------------------------------------------------------------------------
// Status codes of the fold: each one leaves every argument as it was.

struct FoldCodeCase {
  const char* name;
  int nb, ncol, ldx, ldr, nobs, lwork;
  int bad_row, bad_col;  // an entry set to bad_value (0: none)
  double bad_value;
  int expect;
};

class FoldCode : public ::testing::TestWithParam<FoldCodeCase> {};

TEST_P(FoldCode, WritesNothing) {
  const FoldCodeCase c = GetParam();
  tt::Rng rng(5);
  tt::Guarded<double> x(64), r(64), work(std::max(c.lwork, 1));
  for (int i = 1; i <= 64; ++i) x(i) = rng.uniform(), r(i) = rng.uniform();
  for (int i = 1; i <= work.size(); ++i) work(i) = rng.uniform();
  if (c.bad_row > 0) x(c.bad_row + (c.bad_col - 1) * c.ldx) = c.bad_value;
  tt::Guarded<int> nobs(1, c.nobs);
  const auto xb = x.bits(), rb = r.bits(), wb = work.bits(), nb0 = nobs.bits();
  int nb = c.nb, ncol = c.ncol, ldx = c.ldx, ldr = c.ldr, lw = c.lwork, info = -1;
  dqrfd_(x.data(), &ldx, &nb, &ncol, r.data(), &ldr, nobs.data(), work.data(), &lw, &info);
  EXPECT_EQ(info, c.expect);
  EXPECT_EQ(x.bits(), xb);
  EXPECT_EQ(r.bits(), rb);
  EXPECT_EQ(work.bits(), wb);
  EXPECT_EQ(nobs.bits(), nb0);
}

// Base: a 4 by 5 block in a leading dimension of 6, ldr 5, nobs 10, the
// minimal work 10.
INSTANTIATE_TEST_SUITE_P(
    Codes, FoldCode,
    ::testing::Values(
        FoldCodeCase{"NegativeRows", -1, 5, 6, 5, 10, 10, 0, 0, 0, 1},
        FoldCodeCase{"NoColumns", 4, 0, 6, 5, 10, 10, 0, 0, 0, 1},
        FoldCodeCase{"LdxBelowRows", 4, 5, 3, 5, 10, 10, 0, 0, 0, 1},
        FoldCodeCase{"LdxZeroForEmptyBlock", 0, 5, 0, 5, 10, 10, 0, 0, 0, 1},
        FoldCodeCase{"LdrBelowColumns", 4, 5, 6, 4, 10, 10, 0, 0, 0, 1},
        FoldCodeCase{"NegativeCount", 4, 5, 6, 5, -1, 10, 0, 0, 0, 1},
        FoldCodeCase{"SizeBeforeNaN", 4, 5, 6, 4, 10, 10, 4, 5, kNaN, 1},
        FoldCodeCase{"WorkOneShort", 4, 5, 6, 5, 10, 9, 0, 0, 0, 2},
        FoldCodeCase{"WorkShortOnEmptyBlock", 0, 5, 1, 5, 10, 9, 0, 0, 0, 2},
        FoldCodeCase{"WorkBeforeOverflow", 4, 5, 6, 5, INT_MAX - 3, 9, 0, 0, 0, 2},
        FoldCodeCase{"CountOverflows", 4, 5, 6, 5, INT_MAX - 3, 10, 0, 0, 0, 3},
        FoldCodeCase{"CountOverflowsAtMaximum", 1, 5, 6, 5, INT_MAX, 10, 0, 0, 0, 3},
        FoldCodeCase{"OverflowBeforeNaN", 4, 5, 6, 5, INT_MAX, 10, 1, 1, kNaN, 3},
        FoldCodeCase{"NaNLastEntry", 4, 5, 6, 5, 10, 10, 4, 5, kNaN, 4},
        FoldCodeCase{"InfFirstEntry", 4, 5, 6, 5, 10, 10, 1, 1, kInf, 4},
        FoldCodeCase{"MinusInfInside", 4, 5, 6, 5, 10, 64, 2, 3, -kInf, 4},
        FoldCodeCase{"EmptyBlock", 0, 5, 1, 5, 10, 10, 0, 0, 0, 0},
        FoldCodeCase{"EmptyBlockAtMaximumCount", 0, 5, 1, 5, INT_MAX, 10, 0, 0, 0, 0}),
    tt::CaseName());

// The boundaries that are no error: the count reaching exactly the largest
// 32-bit value, and a non-finite entry in a padding row (not part of the
// block).
TEST(FoldCode, CountAtMaximumAndPaddingNaNAreAccepted) {
  tt::Rng rng(9);
  tt::Matrix b(4, 5, 6, kNaN);
  for (int j = 1; j <= 5; ++j)
    for (int i = 1; i <= 4; ++i) b(i, j) = rng.uniform();
  const tt::Matrix ref = lapack_r(tt::block(b, 1, 1, 4, 5));
  tt::Matrix r = zero_factor(5);
  tt::Guarded<double> work(10);
  int nb = 4, ncol = 5, ldx = 6, ldr = r.ld, nobs = INT_MAX - 4, lw = 10, info = -1;
  dqrfd_(b.data(), &ldx, &nb, &ncol, r.data(), &ldr, &nobs, work.data(), &lw, &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(nobs, INT_MAX);
  EXPECT_TRUE(work.intact());
  EXPECT_LT(triangle_diff(r, ref) / (4 * tt::kEps * tt::norm_fro(ref)), kRatio);
}

// ---------------------------------------------------------------------------
// The hat pass.

// A well conditioned upper triangle G (diagonal of magnitude 1..2), NaN in
// the strict lower triangle and the padding rows.
tt::Matrix make_g(int p, int ld, tt::Rng& rng) {
  tt::Matrix g(p, p, ld, kNaN);
  for (int j = 1; j <= p; ++j) {
    for (int i = 1; i < j; ++i) g(i, j) = rng.uniform() / std::sqrt(double(p));
    g(j, j) = (rng.uniform() < 0 ? -1.0 : 1.0) * rng.uniform(1.0, 2.0);
  }
  return g;
}

tt::Matrix dense_upper(const tt::Matrix& g) {
  tt::Matrix d(g.cols, g.cols);
  for (int j = 1; j <= g.cols; ++j)
    for (int i = 1; i <= j; ++i) d(i, j) = g(i, j);
  return d;
}

struct HatCase {
  const char* name;
  int nb, p;
};

class Hat : public ::testing::TestWithParam<HatCase> {};

// fit = X beta and hatd_i = x_i'(G'G)^-1 x_i by a dense solve; the response
// column behind the design (NaN here) is not referenced.
TEST_P(Hat, EqualsDenseNormalEquations) {
  const HatCase c = GetParam();
  tt::Rng rng(300 + 7 * c.nb + c.p);
  const tt::Matrix g = make_g(c.p, c.p + 1, rng);
  const tt::Matrix gd = dense_upper(g);
  const tt::Matrix gtg = tt::multiply(tt::transpose(gd), gd);
  const std::vector<double> sv = tt::lapack_singular_values(gd);
  const double kappa = sv.front() / sv.back();
  tt::Matrix x(c.nb, c.p + 1, c.nb + 2, kNaN);
  for (int j = 1; j <= c.p; ++j)
    for (int i = 1; i <= c.nb; ++i) x(i, j) = rng.uniform();
  const tt::Matrix x0 = x;
  const std::vector<double> beta = rng.vector(c.p);
  tt::Guarded<double> fit(c.nb), hatd(c.nb);
  int ldx = x.ld, nb = c.nb, p = c.p, ldg = g.ld, info = -1;
  dlrhd_(x.data(), &ldx, &nb, &p, beta.data(), g.data(), &ldg, fit.data(), hatd.data(), &info);
  ASSERT_EQ(info, 0);
  EXPECT_TRUE(fit.intact());
  EXPECT_TRUE(hatd.intact());
  // Z = (G'G)^-1 X' by one dense solve with nb right-hand sides.
  tt::Matrix z = tt::transpose(tt::block(x0, 1, 1, c.nb, c.p));
  tt::Matrix m = gtg;
  std::vector<int> ipiv(c.p);
  int ldm = m.ld, ldz = z.ld, lapack_info = -1;
  dgesv_(&p, &nb, m.data(), &ldm, ipiv.data(), z.data(), &ldz, &lapack_info);
  ASSERT_EQ(lapack_info, 0);
  for (int i = 1; i <= c.nb; ++i) {
    EXPECT_TRUE(std::isnan(x(i, c.p + 1)));
    double f = 0.0, fs = 0.0, h = 0.0;
    for (int j = 1; j <= c.p; ++j) {
      f += x0(i, j) * beta[j - 1];
      fs += std::fabs(x0(i, j) * beta[j - 1]);
      h += x0(i, j) * z(j, i);
    }
    EXPECT_LT(std::fabs(fit(i) - f) / (c.p * tt::kEps * fs), kRatio) << "row " << i;
    EXPECT_LT(std::fabs(hatd(i) - h) / (c.p * tt::kEps * kappa * kappa * h), kRatio)
        << "row " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Hat,
    ::testing::Values(HatCase{"OneByOne", 1, 1}, HatCase{"NineRowsSix", 9, 6},
                      HatCase{"FiftyRowsForty", 50, 40}, HatCase{"FewRowsMany", 3, 33}),
    tt::CaseName());

// With G the R of the folded rows themselves (no penalty), the second pass
// over the same rows in blocks gives the leverages: each in [0, 1], summing
// to p, and the fitted values X beta.
TEST(HatOfFoldedRows, LeveragesSumToColumnCount) {
  const int n = 120, p = 10, ncol = p + 1;
  tt::Rng rng(42);
  const tt::Matrix a = rng.matrix(n, ncol);
  tt::Matrix r = zero_factor(ncol);
  int nobs = 0;
  const int lwork = fold_lwork(ncol, Work::fast);
  for (int s = 1; s <= n; s += 16) fold_rows(a, s, std::min(16, n - s + 1), r, nobs, lwork);
  const std::vector<double> beta = rng.vector(p);
  double sum = 0.0;
  for (int s = 1; s <= n; s += 25) {
    const int nb = std::min(25, n - s + 1);
    tt::Matrix x = tt::block(a, s, 1, nb, ncol);
    int ldx = x.ld, qn = nb, qp = p, ldg = r.ld, info = -1;
    tt::Guarded<double> fit(nb), hatd(nb);
    dlrhd_(x.data(), &ldx, &qn, &qp, beta.data(), r.data(), &ldg, fit.data(), hatd.data(),
           &info);
    ASSERT_EQ(info, 0);
    EXPECT_TRUE(fit.intact() && hatd.intact());
    for (int i = 1; i <= nb; ++i) {
      EXPECT_GE(hatd(i), 0.0);
      EXPECT_LE(hatd(i), 1.0);
      sum += hatd(i);
      double f = 0.0, fs = 0.0;
      for (int j = 1; j <= p; ++j) {
        f += a(s + i - 1, j) * beta[j - 1];
        fs += std::fabs(a(s + i - 1, j) * beta[j - 1]);
      }
      EXPECT_LT(std::fabs(fit(i) - f) / (p * tt::kEps * fs), kRatio);
    }
  }
  const std::vector<double> sv = tt::lapack_singular_values(tt::block(a, 1, 1, n, p));
  const double kappa = sv.front() / sv.back();
  EXPECT_LT(std::fabs(sum - p) / (n * p * tt::kEps * kappa), kRatio);
}

struct HatCodeCase {
  const char* name;
  int nb, p, ldx, ldg;
  int zero_diag;  // index of a diagonal entry of G set to zero_value (0: none)
  double zero_value;
  int expect;
};

class HatCode : public ::testing::TestWithParam<HatCodeCase> {};

TEST_P(HatCode, WritesNothing) {
  const HatCodeCase c = GetParam();
  tt::Rng rng(8);
  tt::Guarded<double> x(64), g(64), fit(8, 3.0), hatd(8, 4.0);
  for (int i = 1; i <= 64; ++i) x(i) = rng.uniform(), g(i) = rng.uniform(1.0, 2.0);
  if (c.zero_diag > 0) g(c.zero_diag + (c.zero_diag - 1) * c.ldg) = c.zero_value;
  const std::vector<double> beta = rng.vector(8);
  const auto xb = x.bits(), gb = g.bits(), fb = fit.bits(), hb = hatd.bits();
  int nb = c.nb, p = c.p, ldx = c.ldx, ldg = c.ldg, info = -1;
  dlrhd_(x.data(), &ldx, &nb, &p, beta.data(), g.data(), &ldg, fit.data(), hatd.data(), &info);
  EXPECT_EQ(info, c.expect);
  EXPECT_EQ(x.bits(), xb);
  EXPECT_EQ(g.bits(), gb);
  EXPECT_EQ(fit.bits(), fb);
  EXPECT_EQ(hatd.bits(), hb);
}

// Base: 5 rows in a leading dimension of 6, p = 4, ldg = 5.
INSTANTIATE_TEST_SUITE_P(
    Codes, HatCode,
    ::testing::Values(HatCodeCase{"NegativeRows", -1, 4, 6, 5, 0, 0.0, 1},
                      HatCodeCase{"NoColumns", 5, 0, 6, 5, 0, 0.0, 1},
                      HatCodeCase{"LdxBelowRows", 5, 4, 4, 5, 0, 0.0, 1},
                      HatCodeCase{"LdxZeroForEmptyBlock", 0, 4, 0, 5, 0, 0.0, 1},
                      HatCodeCase{"LdgBelowColumns", 5, 4, 6, 3, 0, 0.0, 1},
                      HatCodeCase{"SizeBeforeZeroDiagonal", 5, 4, 6, 3, 1, 0.0, 1},
                      HatCodeCase{"ZeroFirstDiagonal", 5, 4, 6, 5, 1, 0.0, 2},
                      HatCodeCase{"ZeroLastDiagonal", 5, 4, 6, 5, 4, 0.0, 2},
                      HatCodeCase{"NegativeZeroDiagonal", 5, 4, 6, 5, 2, -0.0, 2},
                      HatCodeCase{"ZeroDiagonalEmptyBlock", 0, 4, 1, 5, 3, 0.0, 2},
                      HatCodeCase{"EmptyBlock", 0, 4, 1, 5, 0, 0.0, 0}),
    tt::CaseName());

}  // namespace
