// Fits with a library of aborting decompositions preloaded into the process
// (see abort_linalg.c; the test sets LD_PRELOAD).  dtpss_ and dsnsm_ reach
// the QR, Cholesky, SVD and triangular routines only through the library's
// own calls, which bind inside libtessvar: the fits must succeed, while the
// same symbols looked up from outside the library are the aborting ones.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frame/jobcode.h"
#include "tessvar.h"
#include "work_sizes.h"

namespace {

// The preload is in effect: its marker is visible, and dqrdc_ as the
// process resolves it is not libtessvar's.
TEST(Preload, AbortingDecompositionsComeFirst) {
  EXPECT_NE(dlsym(RTLD_DEFAULT, "tessvar_preload_marker"), nullptr)
      << "LD_PRELOAD of the aborting library is not in effect";
  Dl_info library{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&dtpss_), &library), 0);
  for (const char* name : {"dqrdc_", "dqrsl_", "dchdc_", "dsvdc_", "dtrsl_", "dtrco_"}) {
    void* outside = dlsym(RTLD_DEFAULT, name);
    ASSERT_NE(outside, nullptr) << name;
    Dl_info where{};
    ASSERT_NE(dladdr(outside, &where), 0) << name;
    EXPECT_NE(where.dli_fbase, library.dli_fbase)
        << name << " resolved into " << where.dli_fname << ", the library itself";
  }
}

TEST(PreloadDeathTest, OutsideCallsReachTheAbortingCopy) {
  double x = 1.0, qraux = 0.0, work = 0.0;
  int32_t ld = 1, n = 1, p = 1, job = tessvar_impl::job::kQrdcNoPivot, jpvt = 0;
  EXPECT_DEATH(dqrdc_(&x, &ld, &n, &p, &qraux, &jpvt, &work, &job), "");
}

TEST(Preload, ThinPlateFitUsesTheLibrarysOwnDecompositions) {
  const int32_t n = 12, d = 1, order = 2, ncov = 0, ngrid = 5, ldgtab = 5, job = TESSVAR_TPSS_HAT;
  const int32_t k = tt::monomial_count(d, order), ldpts = n, ldcov = 1;
  std::vector<double> pts(n), resp(n), hatd(n), lnlim(2), dres(5), coefs(n + k), sv(n),
      gtab(3 * ldgtab), xtab(9), cov(1);
  for (int i = 0; i < n; ++i) {
    pts[i] = (i + 0.5) / n;
    resp[i] = std::sin(6.0 * pts[i]) + 0.1 * std::cos(37.0 * i);
  }
  // The minimal lengths: the fit runs the library's own decompositions only.
  const tt::Query q =
      tt::query_dtpss(n, d, order, ncov, job, ngrid, ldgtab, 0, 0, TESSVAR_WORKSPACE_QUERY_MINIMAL);
  ASSERT_EQ(q.info, 0);
  const int32_t lwork = static_cast<int32_t>(q.lwork), liwork = static_cast<int32_t>(q.liwork);
  std::vector<double> work(lwork);
  std::vector<int32_t> iwork(liwork), ires(4);
  int32_t info = -99;
  dtpss_(pts.data(), &ldpts, &n, &d, &order, cov.data(), &ldcov, &ncov, resp.data(), &ngrid,
         hatd.data(), lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
         &ldgtab, xtab.data(), work.data(), &lwork, iwork.data(), &liwork, &job, &info);
  EXPECT_LE(info, 0);
  EXPECT_GE(info, -2);
  EXPECT_EQ(ires[0], n - k);
  EXPECT_GT(dres[0], 0.0);
  double trace = 0.0;
  for (double h : hatd) trace += h;
  EXPECT_NEAR(n - trace, dres[3], 1e-10 * n);
}

TEST(Preload, SemiNormFitUsesTheLibrarysOwnDecompositions) {
  // A cubic polynomial design with a penalty on the two highest powers.
  const int32_t n = 10, nprm = 4, ngrid = 5, ldgtab = 5, job = TESSVAR_SNSM_HAT;
  int32_t nnsp = 2;
  const int32_t ldx = n, ldpen = nprm;
  std::vector<double> x(ldx * nprm), pen(ldpen * nprm, 0.0), resp(n), hatd(n), lnlim(2),
      dres(5), coefs(nprm), sv(nprm), gtab(3 * ldgtab), xtab(9);
  for (int i = 0; i < n; ++i) {
    const double t = (i + 0.5) / n;
    for (int j = 0; j < nprm; ++j) x[i + j * ldx] = std::pow(t, j);
    resp[i] = std::exp(t) + 0.05 * std::cos(17.0 * i);
  }
  pen[2 + 2 * ldpen] = 1.0;
  pen[3 + 3 * ldpen] = 1.0;
  const double trtol = 0.0;
  const int32_t r = nprm - nnsp;
  const tt::Query q = tt::query_dsnsm(n, nprm, nnsp, job, ngrid, ldgtab, trtol, ldx, ldpen,
                                      TESSVAR_WORKSPACE_QUERY_MINIMAL);
  ASSERT_EQ(q.info, 0);
  const int32_t lwork = static_cast<int32_t>(q.lwork), liwork = static_cast<int32_t>(q.liwork);
  std::vector<double> work(lwork);
  std::vector<int32_t> iwork(liwork), ires(3);
  int32_t info = -99;
  dsnsm_(x.data(), &ldx, resp.data(), pen.data(), &ldpen, &n, &nprm, &nnsp, hatd.data(), &trtol,
         lnlim.data(), &ngrid, dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
         &ldgtab, xtab.data(), iwork.data(), &liwork, work.data(), &lwork, &job, &info);
  EXPECT_LE(info, 0);
  EXPECT_GE(info, -2);
  EXPECT_EQ(ires[0], r);
  EXPECT_EQ(dres[4], 1.0);
  double trace = 0.0;
  for (double h : hatd) trace += h;
  EXPECT_NEAR(n - trace, dres[3], 1e-10 * n);
}

}  // namespace
