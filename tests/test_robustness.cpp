// Inputs that once crashed a routine, wrote past an array or passed as a
// good result: each is refused with its documented code before any array is
// touched (every array is compared bit for bit with its state before the
// call, guard zones included), or computed correctly.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tessvar.h"
#include "dense_jobs.h"
#include "test_support.h"
#include "work_sizes.h"
#include "case_name.h"

namespace {

// A double or int array with guard zones whose every element, guards
// included, can be compared with a snapshot.
template <class T>
struct Watched {
  tt::Guarded<T> a;
  std::vector<T> before;
  explicit Watched(int n, T fill) : a(n, fill) {}
  T* data() { return a.data(); }
  void snap() { before.assign(a.data() - tt::Guarded<T>::kGuard, a.data() + a.size() + tt::Guarded<T>::kGuard); }
  bool untouched() {
    return std::memcmp(before.data(), a.data() - tt::Guarded<T>::kGuard, before.size() * sizeof(T)) == 0;
  }
};

// A thin plate problem in d dimensions with every array of dtpss_ watched.
struct TpssCall {
  int ldpts, n, d, order, ldcov, ncov, ngrid = 5, ldgtab = 5, lwork, liwork, job = 0;
  Watched<double> pts, cov, resp, hatd, lnlim, dres, coefs, sv, gtab, xtab, work;
  Watched<int> ires, iwork;
  TpssCall(int n_, int d_, int order_, int ncov_, int ldpts_, int ldcov_, int lwork_, int liwork_,
           int pts_len, int cov_len)
      : ldpts(ldpts_), n(n_), d(d_), order(order_), ldcov(ldcov_), ncov(ncov_), lwork(lwork_),
        liwork(liwork_), pts(pts_len, 0.0), cov(cov_len, 0.5), resp(n_, 1.0), hatd(n_, 0.0),
        lnlim(2, 0.0), dres(5, -3.0), coefs(64, -3.0), sv(64, -3.0), gtab(15, -3.0),
        xtab(9, -3.0), work(std::max(lwork_, 0), -3.0), ires(4, -3), iwork(std::max(liwork_, 0), -3) {
    tt::Rng rng(17);
    for (int i = 0; i < pts_len; ++i) pts.a[i] = rng.uniform(0.0, 1.0);
    for (int i = 0; i < n_; ++i) resp.a[i] = rng.normal();
  }
  int run() {
    for (auto* w : {&pts, &cov, &resp, &hatd, &lnlim, &dres, &coefs, &sv, &gtab, &xtab, &work}) w->snap();
    ires.snap();
    iwork.snap();
    int info = -99;
    dtpss_(pts.data(), &ldpts, &n, &d, &order, cov.data(), &ldcov, &ncov, resp.data(), &ngrid,
           hatd.data(), lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(),
           gtab.data(), &ldgtab, xtab.data(), work.data(), &lwork, iwork.data(), &liwork, &job,
           &info);
    return info;
  }
  // Everything but ires(3), which the driver reports first of all.
  bool untouched_but_k() {
    bool ok = true;
    for (auto* w : {&pts, &cov, &resp, &hatd, &lnlim, &dres, &coefs, &sv, &gtab, &xtab, &work})
      ok = ok && w->untouched();
    return ok && iwork.untouched() && ires.a(1) == -3 && ires.a(2) == -3 && ires.a(4) == -3 &&
           ires.a.intact();
  }
};

struct TpssCase {
  std::string name;
  int n, d, order, ncov, ldpts, ldcov, job;
};

class DtpssRefuses : public ::testing::TestWithParam<TpssCase> {};

TEST_P(DtpssRefuses, WithCodeOneBeforeTouchingAnything) {
  const TpssCase& c = GetParam();
  // Arrays exactly as long as the leading dimensions say, lengths generous.
  TpssCall call(c.n, c.d, c.order, c.ncov, c.ldpts, c.ldcov, 4000, 400,
                std::max(c.ldpts, 1) * std::max(c.d, 1), std::max(c.ldcov, 1) * std::max(c.ncov, 1));
  call.job = c.job;
  EXPECT_EQ(call.run(), 1);
  EXPECT_TRUE(call.untouched_but_k());
}

INSTANTIATE_TEST_SUITE_P(
    Reproducers, DtpssRefuses,
    ::testing::Values(TpssCase{"LdptsBelowNWithCollapsing", 4, 2, 2, 0, 3, 4, TESSVAR_TPSS_COLLAPSE},
                      TpssCase{"LdcovBelowN", 16, 2, 2, 1, 16, 15, 0},
                      TpssCase{"OrderAtIntMax", 10, 2, 2147483647, 0, 10, 10, 0},
                      TpssCase{"OrderTwoToThe30", 10, 2, 1 << 30, 0, 10, 10, 0},
                      TpssCase{"OrderAboveTheKernelLimit", 10, 1, 14, 0, 10, 10, 0},
                      TpssCase{"NegativeCovariateCount", 16, 3, 2, -1, 16, 16, 0}),
    tt::CaseName());

// The near-replicate test divides the squared distances by the squared
// bounding box; with one point at 2e154 that square overflows.  Computed on
// scaled coordinates, the 29 points of the unit square are still near
// replicates of each other at that scale (their squared distances are some
// 1e-310 of the box), the far point is not: two groups, the criterion stage
// refuses u <= k, and the replicate weights are sqrt(29) and 1.
TEST(Dreps, NearReplicateTestDoesNotOverflow) {
  const int n = 30, d = 2, ld = 30, ncov = 0, nextra = 0, job = TESSVAR_REPS_WEIGHTS;
  tt::Rng rng(5);
  std::vector<double> pts(2 * n);
  for (int i = 0; i < n - 1; ++i) {
    pts[i] = rng.uniform(0.0, 1.0);
    pts[n + i] = rng.uniform(0.0, 1.0);
  }
  pts[n - 1] = 2e154;
  pts[2 * n - 1] = 0.5;
  std::vector<double> cov(1), rwt(n);
  std::vector<int> perm(n), dup(n);
  int nuniq = 0, info = -1;
  dreps_(pts.data(), &ld, &n, &d, cov.data(), &ld, &ncov, &nextra, rwt.data(), perm.data(), &nuniq,
         dup.data(), &job, &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(nuniq, 2);
  EXPECT_EQ(rwt[0], std::sqrt(29.0));
  EXPECT_EQ(rwt[1], 1.0);
  // Small coordinates (1e-170) underflow the same squares: the rule still
  // tells near replicates from distinct points.
  std::vector<double> tiny = {0.0, 1e-170, 1e-170 * (1 + 1e-9), 0.0, 0.0, 0.0};
  const int n3 = 3, ld3 = 3;
  dreps_(tiny.data(), &ld3, &n3, &d, cov.data(), &ld3, &ncov, &nextra, rwt.data(), perm.data(),
         &nuniq, dup.data(), &job, &info);
  EXPECT_EQ(nuniq, 2);
}

// dtsvdc refuses a wide matrix, short work arrays and leading dimensions
// below the rows they hold with codes above any failure code of the SVD,
// each with its own code, writing nothing.
TEST(Dtsvdc, RefusalsTouchNothing) {
  struct Case {
    const char* what;
    int nrow, ncol, job, lwork, liwork;
    int amat_short, lsv_short, rsv_short;  // taken off the leading dimensions
    int code;
  };
  constexpr int kLeftAll = TESSVAR_TSVDC_LEFT_ALL, kLeft = TESSVAR_TSVDC_LEFT,
                kRight = TESSVAR_TSVDC_RIGHT;
  // The lengths of a 3 by 2 problem with and without left vectors.
  const int lw_left = static_cast<int>(tt::dtsvdc_lwork(3, 2, kLeftAll + kRight)),
            lw_right = static_cast<int>(tt::dtsvdc_lwork(3, 2, kRight)),
            liw = static_cast<int>(tt::dtsvdc_liwork(2));
  const Case cases[] = {
      {"wide", 1, 2, kLeft + kRight, 100, 10, 0, 0, 0, 3},
      {"wide with a short ldrsv", 1, 2, kLeft + kRight, 100, 10, 0, 0, 1, 3},
      {"lwork one short with left vectors", 3, 2, kLeftAll + kRight, lw_left - 1, liw, 0, 0, 0, 4},
      {"lwork zero", 3, 2, kLeftAll + kRight, 0, liw, 0, 0, 0, 4},
      {"lwork one short without left vectors", 3, 2, kRight, lw_right - 1, liw, 0, 0, 0, 4},
      {"liwork short", 3, 2, kLeftAll + kRight, lw_left, liw - 1, 0, 0, 0, 5},
      {"ldamat below nrow", 3, 2, kLeft + kRight, lw_left, liw, 1, 0, 0, 6},
      {"ldamat below nrow without vectors", 3, 2, 0, lw_right, liw, 1, 0, 0, 6},
      {"ldlsv below nrow with left vectors", 3, 2, kLeft, lw_left, liw, 0, 1, 0, 6},
      {"ldrsv below ncol with right vectors", 3, 2, kRight, lw_right, liw, 0, 0, 2, 6},
      {"ldrsv short and lwork short", 3, 2, kRight, lw_right - 1, liw, 0, 0, 2, 6},
  };
  for (const Case& c : cases) {
    const int ld = std::max(c.nrow, c.ncol);
    Watched<double> a(ld * std::max(c.nrow, c.ncol), 1.5), sv(c.ncol, -3.0), rsv(ld * c.ncol, -3.0),
        work(c.lwork, -3.0);
    Watched<int> iwork(c.liwork, -3);
    tt::Rng rng(3);
    for (int i = 0; i < a.a.size(); ++i) a.a[i] = rng.normal();
    a.snap(), sv.snap(), rsv.snap(), work.snap(), iwork.snap();
    int nsv = -5, info = -99;
    double tol = 0.1, dropss = -5.0;
    int nrow = c.nrow, ncol = c.ncol, job = c.job, lwork = c.lwork, liwork = c.liwork;
    const int lda = ld - c.amat_short, ldl = ld - c.lsv_short, ldr = ld - c.rsv_short;
    dtsvdc_(a.data(), &lda, &nrow, &ncol, &tol, &nsv, sv.data(), a.data(), &ldl, rsv.data(), &ldr,
            &dropss, work.data(), &lwork, iwork.data(), &liwork, &job, &info);
    EXPECT_EQ(info, c.code) << c.what;
    EXPECT_EQ(nsv, -5) << c.what;
    EXPECT_EQ(dropss, -5.0) << c.what;
    EXPECT_TRUE(a.untouched() && sv.untouched() && rsv.untouched() && work.untouched() &&
                iwork.untouched())
        << c.what;
  }
}

// The wide semi-norm case (more penalized coefficients than residual rows)
// needs the square r by r scratch beyond the decomposition store; the tall
// figure, and the wide one less one, are refused up front, before the
// penalty is overwritten.
class DsnsmWideShort : public ::testing::TestWithParam<bool> {};

TEST_P(DsnsmWideShort, IsRefusedUpFront) {
  int n = 3, nprm = 5, nnsp = 1, ldx = 5, ldpen = 5, ngrid = 4, ldgtab = 4, job = 0;
  const bool tall_figure = GetParam();
  int lwork = static_cast<int>(tall_figure ? tt::dsnsm_lwork_tall(n, nprm, nnsp)
                                           : tt::dsnsm_lwork(n, nprm, nnsp) - 1);
  int liwork = static_cast<int>(tt::dsnsm_liwork(nprm, nnsp)), info = -99;
  ASSERT_LT(lwork, tt::dsnsm_lwork(n, nprm, nnsp));
  double trtol = 0.0;
  tt::Rng rng(9);
  Watched<double> x(ldx * nprm, 0.0), y(n, 0.0), pen(ldpen * nprm, 0.0), hatd(n, 0.0),
      lnlim(2, 0.0), dres(5, -3.0), coefs(nprm, -3.0), sv(nprm, -3.0), gtab(12, -3.0),
      xtab(9, -3.0), work(lwork, -3.0);
  Watched<int> ires(3, -3), iwork(liwork, -3);
  for (int i = 0; i < ldx * nprm; ++i) x.a[i] = rng.normal();
  for (int i = 0; i < n; ++i) y.a[i] = rng.normal();
  for (int j = 2; j <= nprm; ++j) pen.a[(j - 1) * ldpen + j - 1] = 1.0;
  for (auto* w : {&x, &y, &pen, &hatd, &lnlim, &dres, &coefs, &sv, &gtab, &xtab, &work}) w->snap();
  iwork.snap();
  dsnsm_(x.data(), &ldx, y.data(), pen.data(), &ldpen, &n, &nprm, &nnsp, hatd.data(), &trtol,
         lnlim.data(), &ngrid, dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
         &ldgtab, xtab.data(), iwork.data(), &liwork, work.data(), &lwork, &job, &info);
  EXPECT_EQ(info, 2);
  for (auto* w : {&x, &y, &pen, &hatd, &lnlim, &dres, &coefs, &sv, &gtab, &xtab, &work})
    EXPECT_TRUE(w->untouched());
  EXPECT_TRUE(iwork.untouched());
  EXPECT_EQ(nnsp, 1);
  lwork = static_cast<int>(tt::dsnsm_lwork(n, nprm, nnsp));
  tt::Guarded<double> enough(lwork, 0.0);
  dsnsm_(x.data(), &ldx, y.data(), pen.data(), &ldpen, &n, &nprm, &nnsp, hatd.data(), &trtol,
         lnlim.data(), &ngrid, dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
         &ldgtab, xtab.data(), iwork.data(), &liwork, enough.data(), &lwork, &job, &info);
  EXPECT_LE(info, 0);
  EXPECT_TRUE(enough.intact());
}

INSTANTIATE_TEST_SUITE_P(Lengths, DsnsmWideShort, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "TallFigure" : "OneShort");
                         });

// A NaN truncation tolerance fails every comparison, so a check written as
// trtol < 0 let it through to the fit.  It is refused like a negative one,
// in the fit and in both workspace queries, with or without the truncation
// digit, by the two semi-norm drivers (code 4) and by the decomposition
// stages called directly (ddcom_ 1, dzdc_ 2); nothing is written but ires(2)
// of the drivers, which holds nprm before the call here.
TEST(Trtol, NaNIsRefusedLikeANegativeTolerance) {
  enum Routine { kSnsm, kSnsmc, kDcom, kZdc };
  struct Case {
    const char* what;
    Routine routine;
    int truncate_job;  // the truncation digit of the routine's job
    int code;          // that of a negative tolerance
  };
  const Case cases[] = {{"dsnsm_", kSnsm, TESSVAR_SNSM_TRUNCATE, 4},
                        {"dsnsmc_", kSnsmc, TESSVAR_SNSM_TRUNCATE, 4},
                        {"ddcom_", kDcom, TESSVAR_DCOM_TRUNCATE, 1},
                        {"dzdc_", kZdc, TESSVAR_ZDC_TRUNCATE, 2}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tolerances[] = {nan, -nan, -1.0};
  // Ample lengths for the fit, and the two query kinds.
  const int lengths[] = {4000, TESSVAR_WORKSPACE_QUERY, TESSVAR_WORKSPACE_QUERY_MINIMAL};
  const int n = 10, nprm = 5, nnsp0 = 2, nrng = nprm - nnsp0, ldx = 10, ldpen = 5;
  for (const Case& c : cases)
    for (double trtol : tolerances)
      for (int length : lengths)
        for (int job : {0, c.truncate_job}) {
          const std::string what = std::string(c.what) + " trtol " + std::to_string(trtol) +
                                   " lwork " + std::to_string(length) + " job " +
                                   std::to_string(job);
          tt::Rng rng(5);
          Watched<double> x(ldx * nprm, 0.0), pen(ldpen * nprm, 0.0), y(n, 0.0), hatd(n, 0.0),
              lnlim(2, 0.0), dres(5, -3.0), coefs(nprm, -3.0), sv(nprm, -3.0), gtab(30, -3.0),
              xtab(9, -3.0), work(length > 0 ? length : 1, -3.0), dcmp(64, -3.0),
              nulaux(nnsp0, -3.0), rsv(nrng * nrng, -3.0), dropss(1, -3.0);
          const int liwork = length > 0 ? 400 : length;
          Watched<int> ires(3, -3), iwork(400, -3), ipiv(nprm, -3), nsv(1, -3), nnsp(1, nnsp0);
          for (int i = 0; i < ldx * nprm; ++i) x.a[i] = rng.normal();
          for (int i = 0; i < n; ++i) y.a[i] = rng.normal();
          for (int j = nnsp0 + 1; j <= nprm; ++j) pen.a[(j - 1) * ldpen + j - 1] = 1.0;
          ires.a[1] = nprm;
          std::vector<Watched<double>*> doubles = {&x,    &pen,  &y,    &hatd, &lnlim,
                                                   &dres, &coefs, &sv,  &gtab, &xtab,
                                                   &work, &dcmp, &nulaux, &rsv, &dropss};
          std::vector<Watched<int>*> ints = {&ires, &iwork, &ipiv, &nsv, &nnsp};
          for (auto* w : doubles) w->snap();
          for (auto* w : ints) w->snap();
          int info = -99, ngrid = 10, ldgtab = 10, lwork = length, ncmp = 64, ntot = n,
              nrow = n, p = nprm, nn = n, nr = nrng, ldrsv = nrng;
          double repss = 0.0;
          switch (c.routine) {
            case kSnsm:
              dsnsm_(x.data(), &ldx, y.data(), pen.data(), &ldpen, &nn, &p, nnsp.data(),
                     hatd.data(), &trtol, lnlim.data(), &ngrid, dres.data(), ires.data(),
                     coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab.data(), iwork.data(),
                     &liwork, work.data(), &lwork, &job, &info);
              break;
            case kSnsmc:
              dsnsmc_(x.data(), &ldx, y.data(), pen.data(), &ldpen, &nrow, &ntot, &repss, &p,
                      nnsp.data(), hatd.data(), &trtol, lnlim.data(), &ngrid, dres.data(),
                      ires.data(), coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab.data(),
                      iwork.data(), &liwork, work.data(), &lwork, &job, &info);
              break;
            case kDcom:
              ddcom_(x.data(), &ldx, pen.data(), &ldpen, &nn, &p, nnsp.data(), &trtol, nsv.data(),
                     sv.data(), ipiv.data(), dcmp.data(), &ncmp, dropss.data(), work.data(),
                     &lwork, iwork.data(), &liwork, &job, &info);
              break;
            case kZdc:
              dzdc_(x.data(), &ldx, &nn, &p, &nr, &trtol, nulaux.data(), sv.data(), nsv.data(),
                    rsv.data(), &ldrsv, dropss.data(), work.data(), &lwork, iwork.data(), &liwork,
                    &job, &info);
              break;
          }
          EXPECT_EQ(info, c.code) << what;
          for (auto* w : doubles) EXPECT_TRUE(w->untouched()) << what;
          for (auto* w : ints) EXPECT_TRUE(w->untouched()) << what;
        }
}

// Order 4 in two dimensions has 10 monomials; three points of which two
// coincide leave two distinct points: no penalized coefficient (1001), not a
// work shortfall, whatever lwork the problem's own sizes give.
TEST(Dptpss, TooFewDistinctPointsBeforeTheWorkCheck) {
  int n = 3, d = 2, order = 4, ld = 3, ncov = 0, nextra = 0, ngrid = 4, ldgtab = 4, job = 0;
  const int nuniq = 2, nt = tt::monomial_count(d, order) + ncov;
  int lwork = static_cast<int>(tt::dptpss_lwork(n, nuniq, nt, nextra));
  int liwork = static_cast<int>(tt::dptpss_liwork(n, nuniq, nt, nextra)), info = -99;
  std::vector<double> pts = {0.1, 0.1, 0.7, 0.2, 0.2, 0.9}, cov(1), y = {1, 2, 3}, hatd(3),
                      lnlim(2), dres(4), coefs(16), sv(16), gtab(12), xtab(9);
  std::vector<int> ires(4);
  tt::Guarded<double> work(lwork, 0.0);
  tt::Guarded<int> iwork(liwork, 0);
  dptpss_(pts.data(), &ld, &n, &d, &order, cov.data(), &ld, &ncov, &nextra, y.data(), &ngrid,
          hatd.data(), lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
          &ldgtab, xtab.data(), work.data(), &lwork, iwork.data(), &liwork, &job, &info);
  EXPECT_EQ(info, 1001);
  EXPECT_EQ(ires[3], 2);
  EXPECT_TRUE(work.intact() && iwork.intact());
}

// Singular values of scaled matrices are the scaled singular values: the
// plane rotations of the iteration are built without overflow or underflow
// whatever BLAS is linked (a BLAS rotation that overflows beyond about
// 1e154 once gave info 2 with NaN, or s = inf).
TEST(Dsvdc, ScaledMatricesGiveScaledSingularValues) {
  struct Case {
    const char* what;
    int n, p;
    double scale;
  };
  const Case cases[] = {{"2 by 2 times 1e-200", 2, 2, 1e-200},
                        {"6 by 4 times 1e154", 6, 4, 1e154},
                        {"6 by 4 times 1e-160", 6, 4, 1e-160},
                        {"5 by 5 times 1e300", 5, 5, 1e300}};
  for (const Case& c : cases) {
    tt::Rng rng(21);
    tt::Matrix x0(c.n, c.p);
    for (int j = 1; j <= c.p; ++j)
      for (int i = 1; i <= c.n; ++i) x0(i, j) = c.n == 2 ? 1.0 + (i - 1) * 2 + (j - 1) : rng.normal();
    auto singular_values = [&](double scale) {
      tt::Matrix x = x0;
      for (double& v : x.a) v *= scale;
      std::vector<double> sv(c.p + 1), e(c.p), work(c.n);
      int ld = x.ld, job = tt::job::kSvdcNone, info = -1, one = 1;
      double dummy = 0.0;
      dsvdc_(x.data(), &ld, &c.n, &c.p, sv.data(), e.data(), &dummy, &one, &dummy, &one,
             work.data(), &job, &info);
      EXPECT_EQ(info, 0) << c.what;
      return sv;
    };
    const std::vector<double> ref = singular_values(1.0), got = singular_values(c.scale);
    for (int i = 0; i < std::min(c.n, c.p); ++i)
      EXPECT_NEAR(got[i] / c.scale, ref[i], tt::kResidualRatio * c.n * tt::kEps * ref[0]) << c.what << " " << i;
  }
}

// A column of subnormal entries: the reflection is scaled by division, not
// by the reciprocal of its norm (which overflows), so qraux stays in [1, 2].
TEST(Dqrdc, SubnormalColumnGivesAProperReflection) {
  double x[2] = {3e-310, 4e-310}, qraux[1] = {-1.0}, work[1] = {0.0};
  int jpvt[1] = {0}, ld = 2, n = 2, p = 1, job = tt::job::kQrdcNoPivot;
  dqrdc_(x, &ld, &n, &p, qraux, jpvt, work, &job);
  EXPECT_GE(qraux[0], 1.0);
  EXPECT_LE(qraux[0], 2.0);
  EXPECT_NEAR(x[0], -5e-310, 1e-323);
}

// dpred_ reproducers: orders whose kernel constant is not representable
// (32 in one dimension), an order whose 2m - d and monomial count overflow
// (10^6 in four dimensions), a covariate array shorter than the prediction
// points (whose product a BLAS rejects, silently dropping the covariate
// term), and a negative count of prediction points: each code 1, nothing
// written.
TEST(Dpred, ReproducersAreRefusedWithCodeOne) {
  struct Case {
    const char* what;
    int npred, d, order, ldppts, ldpcov, ncov;
  };
  const Case cases[] = {{"order 32, d 1", 2, 1, 32, 2, 2, 0},
                        {"order 10^6, d 4", 2, 4, 1000000, 2, 2, 0},
                        {"ldpcov 1 < npred 2", 2, 2, 2, 2, 1, 1},
                        {"ldppts 1 < npred 2", 2, 2, 2, 1, 2, 0},
                        {"npred -1", -1, 2, 2, 2, 2, 0}};
  for (const Case& c : cases) {
    int npts = 3, ldpts = 3, nextra = 0, ncoef = 40, lwork = 200, info = -99;
    int npred = c.npred, d = c.d, order = c.order, ldppts = c.ldppts, ldpcov = c.ldpcov, ncov = c.ncov;
    Watched<double> ppts(std::max(ldppts, 1) * d, 0.25), pts(ldpts * d, 0.5), pcov(4, 6.0),
        coefs(ncoef, 1.0), pred(4, -3.0), work(lwork, -3.0);
    Watched<int> iwork(std::max(d, 1), -3);
    for (int i = 0; i < pts.a.size(); ++i) pts.a[i] = 0.1 * (i + 1);
    for (auto* w : {&ppts, &pts, &pcov, &coefs, &pred, &work}) w->snap();
    iwork.snap();
    dpred_(ppts.data(), &ldppts, &npred, &d, &order, pts.data(), &ldpts, &npts, pcov.data(), &ldpcov,
           &ncov, &nextra, coefs.data(), &ncoef, pred.data(), work.data(), &lwork, iwork.data(), &info);
    EXPECT_EQ(info, 1) << c.what;
    for (auto* w : {&ppts, &pts, &pcov, &coefs, &pred, &work}) EXPECT_TRUE(w->untouched()) << c.what;
    EXPECT_TRUE(iwork.untouched()) << c.what;
  }
}

}  // namespace
