// The fast path (LAPACK's blocked routines, selected by work arrays of at
// least the optimal lengths) against the minimal path (the documented
// lengths) on the same problems: the same smoothing parameter, the same fit
// to rounding, the same status codes, guard zones intact at exactly the
// queried lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tessvar.h"
#include "test_support.h"
#include "work_sizes.h"

namespace {

struct TpssProblem {
  std::string name;
  int n, d, m, ncov, job;
  int duplicates;  // observations that repeat an earlier design point
};

void PrintTo(const TpssProblem& p, std::ostream* os) { *os << p.name; }

struct TpssResult {
  int info = -99;
  std::vector<double> resp, hatd, coefs, sv, dres, lnlim;
  std::vector<int> ires;
  bool guards = false;
};

TpssResult run_tpss(const TpssProblem& p, int kind) {
  tt::Rng rng(41 + p.n);
  const int n = p.n, d = p.d, ld = n, ngrid = 12, ldgtab = 12;
  tt::Matrix pts(n, d), cov(n, std::max(p.ncov, 1));
  std::vector<double> y(n), truth(n);
  for (int i = 1; i <= n; ++i) {
    const int src = i > n - p.duplicates ? i - (n - p.duplicates) : i;
    for (int l = 1; l <= d; ++l) pts(i, l) = src == i ? rng.uniform(0.0, 1.0) : pts(src, l);
    double f = 0.0;
    for (int l = 1; l <= d; ++l) f += std::sin(3.0 * l * pts(i, l));
    for (int c = 1; c <= p.ncov; ++c) cov(i, c) = src == i ? rng.normal() : cov(src, c);
    truth[i - 1] = f + (p.ncov > 0 ? 0.5 * cov(i, 1) : 0.0);
    y[i - 1] = truth[i - 1] + 0.2 * rng.normal();
  }
  const tt::Query q = tt::query_dtpss(n, d, p.m, p.ncov, p.job, ngrid, ldgtab, 0, 0, kind);
  TpssResult r;
  if (q.info != 0) {  // refused before any array is used
    r.info = q.info;
    r.guards = true;
    return r;
  }
  tt::Guarded<double> work(static_cast<int>(q.lwork)), hatd(n), coefs(n + 64), sv(n), gtab(3 * ldgtab),
      xtab(9), dres(5), lnlim(2), resp(n);
  tt::Guarded<int> iwork(static_cast<int>(q.liwork)), ires(4);
  for (int i = 1; i <= n; ++i) {
    resp(i) = y[i - 1];
    hatd(i) = truth[i - 1];
  }
  int nn = n, dd = d, m = p.m, nc = p.ncov, ng = ngrid, lg = ldgtab, lw = static_cast<int>(q.lwork),
      liw = static_cast<int>(q.liwork), job = p.job, ldp = ld;
  dtpss_(pts.data(), &ldp, &nn, &dd, &m, cov.data(), &ldp, &nc, resp.data(), &ng, hatd.data(),
         lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &lg,
         xtab.data(), work.data(), &lw, iwork.data(), &liw, &job, &r.info);
  r.guards = work.intact() && iwork.intact() && hatd.intact() && coefs.intact() && sv.intact() &&
             gtab.intact() && xtab.intact() && resp.intact() && ires.intact();
  for (int i = 1; i <= 4; ++i) r.ires.push_back(ires(i));
  for (int i = 1; i <= 5; ++i) r.dres.push_back(dres(i));
  for (int i = 1; i <= 2; ++i) r.lnlim.push_back(lnlim(i));
  for (int i = 1; i <= n; ++i) {
    r.resp.push_back(resp(i));
    r.hatd.push_back(hatd(i));
  }
  if (r.info <= 0) {
    for (int i = 1; i <= ires(2); ++i) r.coefs.push_back(coefs(i));
    for (int i = 1; i <= ires(1); ++i) r.sv.push_back(sv(i));
  }
  return r;
}

double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

class TpssPaths : public ::testing::TestWithParam<TpssProblem> {};

TEST_P(TpssPaths, AgreeToRounding) {
  const TpssProblem& p = GetParam();
  const TpssResult slow = run_tpss(p, TESSVAR_WORKSPACE_QUERY_MINIMAL);
  const TpssResult fast = run_tpss(p, TESSVAR_WORKSPACE_QUERY);
  ASSERT_EQ(slow.info, fast.info);
  EXPECT_TRUE(slow.guards);
  EXPECT_TRUE(fast.guards);
  EXPECT_EQ(slow.ires, fast.ires);
  if (slow.info > 0) return;
  // The same lambda.  The criterion is flat to rounding within about
  // sqrt(eps) of its minimum, so the golden-section steps may part there,
  // and both decompositions give the eigenvalues of the projected kernel to
  // eps times the largest: log10(n lambda), the criterion and the fit agree
  // to 1e-7.
  const double tol = 1e-7;
  EXPECT_NEAR(std::log10(p.n * fast.dres[0]), std::log10(p.n * slow.dres[0]), tol);
  auto gcv = [&](const TpssResult& r) { return p.n * r.dres[2] / (r.dres[3] * r.dres[3]); };
  EXPECT_NEAR(gcv(fast), gcv(slow), tol * gcv(slow));
  EXPECT_LE(tt::max_abs_diff(fast.resp, slow.resp), tol * max_abs(slow.resp));
  EXPECT_LE(tt::max_abs_diff(fast.coefs, slow.coefs), tol * max_abs(slow.coefs));
  EXPECT_LE(tt::max_abs_diff(fast.sv, slow.sv), 1e-10 * max_abs(slow.sv));
  if (p.job / 10 % 10 != 0) {
    EXPECT_LE(tt::max_abs_diff(fast.hatd, slow.hatd), tol);
  }
  EXPECT_NEAR(fast.dres[3], slow.dres[3], tol * p.n);  // tr(I - A)
  EXPECT_EQ(fast.dres[4], slow.dres[4]);               // pure-error SS: same arithmetic
}

INSTANTIATE_TEST_SUITE_P(
    Problems, TpssPaths,
    ::testing::Values(
        TpssProblem{"Plane60", 60, 2, 2, 0, TESSVAR_TPSS_HAT, 0},
        TpssProblem{"Line40Cubic", 40, 1, 3, 0, TESSVAR_TPSS_HAT, 0},
        TpssProblem{"Space50WithCovariate", 50, 3, 2, 1, TESSVAR_TPSS_HAT, 0},
        TpssProblem{"ReplicatesCollapsed", 70, 2, 2, 0,
                    TESSVAR_TPSS_COLLAPSE + TESSVAR_TPSS_HAT + TESSVAR_TPSS_LOSS, 15},
        TpssProblem{"LossWithoutHat", 45, 2, 2, 0, TESSVAR_TPSS_LOSS, 0},
        // Coinciding points without collapsing: not positive definite (102).
        TpssProblem{"DuplicatesNotCollapsed", 30, 2, 2, 0, TESSVAR_TPSS_HAT, 4},
        // Three distinct points for three null-space columns (201).
        TpssProblem{"TooFewDistinctPoints", 9, 2, 2, 0, TESSVAR_TPSS_COLLAPSE, 6},
        // A bad order: refused before either path is chosen (1).
        TpssProblem{"OrderTooLow", 20, 3, 1, 0, 0, 0}),
    [](const ::testing::TestParamInfo<TpssProblem>& i) { return i.param.name; });

}  // namespace
