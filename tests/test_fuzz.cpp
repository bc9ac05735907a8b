// Seeded random calls of the drivers and the work-taking stages: random
// sizes, leading dimensions, job digits and work lengths (the queried
// requirement, one less, zero, negative), and values from ordinary to
// non-finite.  Every array is exactly as long as the arguments claim, inside
// guard zones.  A call must stay inside its arrays, return a status code and,
// when it reports success on finite moderate data, return finite results.
//
// The suite runs a few thousand cases; for a longer run:
//   TESSVAR_FUZZ_CASES=1000000 TESSVAR_FUZZ_SEED=7 tests/test_fuzz
// (in a sanitizer build, which also catches reads past an array).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tessvar.h"
#include "test_support.h"
#include "work_sizes.h"

// BLAS reports a bad argument through xerbla_; defined here, it takes the
// place of the BLAS library's own and records the report.
namespace {
int blas_argument_errors = 0;
}
extern "C" void xerbla_(const char*, const int*, size_t) { ++blas_argument_errors; }

namespace {

using D = tt::Guarded<double>;
using I = tt::Guarded<int>;

long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtol(v, nullptr, 10) : fallback;
}

// Sizes above this are only ever passed with leading dimensions that refuse
// them, so arrays stay small.
constexpr int kHuge = 4096;

// One case: either every argument consistent (sizes, leading dimensions,
// lengths at or above the queried requirement, finite values), or a case in
// which each argument may, with some chance, be bad in one of the ways
// callers get it wrong.
struct Gen {
  tt::Rng rng;
  bool bad;              // this case may hold bad arguments and values
  bool moderate = true;  // all values finite and of moderate size
  int info = -99;        // status of the call proper (not the query)
  explicit Gen(uint64_t seed) : rng(seed) { bad = chance(35); }
  int pick(int lo, int hi) { return lo + static_cast<int>(rng.g() % static_cast<uint64_t>(hi - lo + 1)); }
  bool chance(int percent) { return pick(1, 100) <= percent; }
  bool spoil() { return bad && chance(12); }
  // A size: in [lo, hi], or a bad one.
  int size(int lo, int hi) {
    if (spoil()) {
      const int wrong[] = {-1, 0, -2147483647 - 1, 2147483647, 1 << 30};
      return wrong[pick(0, 4)];
    }
    return pick(lo, hi);
  }
  // An order valid for d (2m > d), or sometimes not.
  int order(int d) {
    if (spoil()) {
      const int wrong[] = {0, -1, 14, 32, 1000000, 2147483647, std::max(d / 2, 0)};
      return wrong[pick(0, 6)];
    }
    return pick(std::max(1, d / 2 + 1), std::max(3, d / 2 + 1));
  }
  // A leading dimension for nrow rows: nrow or more, or less; always less
  // for a huge nrow (no array could hold it here).
  int ld(int nrow) {
    if (nrow > kHuge) return pick(1, 5);
    if (nrow < 1) return pick(-1, 1);
    if (spoil()) return std::max(nrow - pick(1, 2), -1);
    return std::max(nrow, 1) + (chance(20) ? pick(1, 3) : 0);
  }
  // A work length around the requirement need (from a query).
  int length(long need) {
    // A requirement no array here could meet: a short length, refused.
    if (need > kHuge * 64) return pick(0, 100);
    if (spoil()) {
      switch (pick(0, 2)) {
        case 0: return static_cast<int>(std::max(need - 1, 0L));
        case 1: return 0;
        default: return -3;
      }
    }
    return static_cast<int>(need + (chance(20) ? pick(1, 7) : 0));
  }
  double value() {
    if (spoil()) {
      moderate = false;
      const double wrong[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), 1e300, -1e300, 4.9e-324,
                              1e-300};
      return wrong[pick(0, 5)];
    }
    return chance(3) ? 0.0 : rng.normal();
  }
  void fill(D& a) {
    for (int i = 1; i <= a.size(); ++i) a(i) = value();
  }
  // Design points, on a coarse grid when replicates and collinear sets are
  // wanted.
  void points(D& a, bool coarse) {
    for (int i = 1; i <= a.size(); ++i)
      a(i) = coarse ? pick(0, 3) / 3.0 : (spoil() ? value() : rng.uniform(0.0, 1.0));
  }
};

// Length of an array for the claimed sizes; a huge count of columns or rows
// is always refused by the routine, so a token length stands in for it.
int clamp(int v) { return std::min(std::max(v, 1), 64); }
int cells(int ld, int cols) { return clamp(ld) * std::min(clamp(cols), 64); }

bool finite(D& a, int n) {
  for (int i = 1; i <= n; ++i)
    if (!std::isfinite(a(i))) return false;
  return true;
}

// What went wrong in one call, or "".
using Finding = std::string;

// The verdict on a workspace query: it writes work(1) and iwork(1) only,
// and answers 0 or the code of a bad size.
Finding query_finding(D& q, I& iq, int info, std::initializer_list<int> codes) {
  if (!q.intact() || !iq.intact()) return "query wrote past work(1)";
  for (int c : codes)
    if (info == c) return "";
  return "query info " + std::to_string(info);
}

// Work arrays of lengths around the queried requirement (token lengths when
// the query refused the sizes).
struct Work {
  int lwork, liwork;
  D work;
  I iwork;
  Work(Gen& g, D& q, I& iq, int info)
      : lwork(g.length(info == 0 ? static_cast<long>(q(1)) : 50)),
        liwork(g.length(info == 0 ? iq(1) : 20)),
        work(std::max(lwork, 0)),
        iwork(std::max(liwork, 0)) {}
};

// The verdict on a call that stayed inside its arrays: success on finite
// moderate data must come with finite results (results_finite() is asked
// only then, when the sizes are known good).  Records the status.
template <class Check>
Finding outcome(Gen& g, int info, Check results_finite) {
  g.info = info;
  if (info == 0 && g.moderate && !results_finite()) return "status 0 with non-finite results";
  return "";
}

Finding guard_finding(std::initializer_list<D*> ds, std::initializer_list<I*> is) {
  for (D* a : ds)
    if (!a->intact()) return "write past an array";
  for (I* a : is)
    if (!a->intact()) return "write past an integer array";
  return "";
}

Finding fuzz_tpss(Gen& g) {
  int n = g.size(1, 24), d = g.size(1, 3), order = g.order(d), ncov = g.spoil() ? -1 : g.pick(0, 2);
  const int ldpts = g.ld(n), ldcov = g.ld(n), ngrid = g.pick(0, 6), ldgtab = std::max(ngrid, 1);
  int job = TESSVAR_TPSS_COLLAPSE * g.pick(0, 1) + TESSVAR_TPSS_HAT * g.pick(0, 1) +
            TESSVAR_TPSS_LOSS * g.pick(0, 1);
  const bool coarse = g.chance(25);
  const int nn = clamp(n);
  D pts(cells(ldpts, d)), cov(cells(ldcov, ncov)), resp(nn), hatd(nn), lnlim(2), dres(5),
      coefs(nn + 64), sv(nn), gtab(ldgtab * 3), xtab(9);
  I ires(4);
  g.points(pts, coarse);
  g.fill(cov), g.fill(resp), g.fill(hatd);
  int lq = -1, liq = -1, info = -99;
  D q(1);
  I iq(1);
  dtpss_(pts.data(), &ldpts, &n, &d, &order, cov.data(), &ldcov, &ncov, resp.data(), &ngrid,
         hatd.data(), lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
         &ldgtab, xtab.data(), q.data(), &lq, iq.data(), &liq, &job, &info);
  if (Finding f = query_finding(q, iq, info, {0, 1}); !f.empty()) return f;
  Work w(g, q, iq, info);
  dtpss_(pts.data(), &ldpts, &n, &d, &order, cov.data(), &ldcov, &ncov, resp.data(), &ngrid,
         hatd.data(), lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
         &ldgtab, xtab.data(), w.work.data(), &w.lwork, w.iwork.data(), &w.liwork, &job, &info);
  if (Finding f = guard_finding({&pts, &cov, &resp, &hatd, &lnlim, &dres, &coefs, &sv, &gtab, &xtab, &w.work},
                                {&ires, &w.iwork});
      !f.empty())
    return f;
  if (info == -99) return "info not set";
  return outcome(g, info, [&] { return finite(dres, 4) && finite(resp, n); });
}

Finding fuzz_ptpss(Gen& g) {
  int n = g.size(1, 24), d = g.size(1, 3), order = g.order(d), ncov = g.pick(0, 1),
      nextra = g.spoil() ? -1 : g.pick(0, 2);
  const int ldpts = g.ld(n), ldcov = g.ld(n), ngrid = g.pick(0, 6), ldgtab = std::max(ngrid, 1);
  int job = TESSVAR_PTPSS_HAT * g.pick(0, 1) + TESSVAR_PTPSS_LIMITS * g.pick(0, 1);
  const int nn = clamp(n);
  D pts(cells(ldpts, d)), cov(cells(ldcov, ncov + nextra)), resp(nn), hatd(nn), lnlim(2), dres(4),
      coefs(nn + 64), sv(nn + 64), gtab(ldgtab * 3), xtab(9);
  I ires(4);
  g.points(pts, g.chance(25));
  g.fill(cov), g.fill(resp), g.fill(hatd);
  int lq = -1, liq = -1, info = -99;
  D q(1);
  I iq(1);
  dptpss_(pts.data(), &ldpts, &n, &d, &order, cov.data(), &ldcov, &ncov, &nextra, resp.data(),
          &ngrid, hatd.data(), lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(),
          gtab.data(), &ldgtab, xtab.data(), q.data(), &lq, iq.data(), &liq, &job, &info);
  if (Finding f = query_finding(q, iq, info, {0, 1}); !f.empty()) return f;
  Work w(g, q, iq, info);
  dptpss_(pts.data(), &ldpts, &n, &d, &order, cov.data(), &ldcov, &ncov, &nextra, resp.data(),
          &ngrid, hatd.data(), lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(),
          gtab.data(), &ldgtab, xtab.data(), w.work.data(), &w.lwork, w.iwork.data(), &w.liwork, &job,
          &info);
  if (Finding f = guard_finding({&pts, &cov, &resp, &hatd, &lnlim, &dres, &coefs, &sv, &gtab, &xtab, &w.work},
                                {&ires, &w.iwork});
      !f.empty())
    return f;
  return outcome(g, info, [&] { return finite(dres, 4) && finite(resp, n); });
}

Finding fuzz_snsm(Gen& g) {
  int n = g.size(2, 14), nprm = g.size(1, 10), nnsp = g.spoil() ? -1 : g.pick(0, 3);
  if (!g.bad) nnsp = std::min(nnsp, std::min(nprm, n) - 1);
  const int ldx = g.ld(std::max(n, nprm)), ldpen = g.ld(nprm);
  const int ngrid = g.pick(0, 6), ldgtab = std::max(ngrid, 1);
  int job = TESSVAR_SNSM_HAT * g.pick(0, 1) + TESSVAR_SNSM_LIMITS * g.pick(0, 1) +
            TESSVAR_SNSM_TRUNCATE * g.pick(0, 1);
  double trtol = g.spoil() ? -1.0 : g.pick(0, 100);
  const int np = clamp(nprm), nr = clamp(n);
  D x(cells(ldx, nprm)), resp(nr), pen(cells(ldpen, nprm)), hatd(nr), lnlim(2), dres(5),
      coefs(np), sv(np), gtab(ldgtab * 3), xtab(9);
  I ires(3);
  g.fill(x), g.fill(resp), g.fill(hatd);
  // A nonnegative definite penalty of random rank, sometimes with bad values.
  const int rank = g.bad ? g.pick(0, np) : np - std::max(nnsp, 0);
  tt::Matrix f(np, rank > 0 ? rank : 1);
  for (int j = 1; j <= rank; ++j)
    for (int i = 1; i <= np; ++i) f(i, j) = g.rng.normal();
  const int lp = std::max(ldpen, 1);
  for (int j = 1; j <= np && (j - 1) * lp < pen.size(); ++j)
    for (int i = 1; i <= std::min(np, lp); ++i) {
      double s = 0.0;
      for (int l = 1; l <= rank; ++l) s += f(i, l) * f(j, l);
      if ((j - 1) * lp + i <= pen.size()) pen((j - 1) * lp + i) = g.chance(1) ? g.value() : s;
    }
  int lq = -1, liq = -1, info = -99;
  D q(1);
  I iq(1);
  dsnsm_(x.data(), &ldx, resp.data(), pen.data(), &ldpen, &n, &nprm, &nnsp, hatd.data(), &trtol,
         lnlim.data(), &ngrid, dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
         &ldgtab, xtab.data(), iq.data(), &liq, q.data(), &lq, &job, &info);
  if (Finding f = query_finding(q, iq, info, {0, 1, 4}); !f.empty()) return f;
  Work w(g, q, iq, info);
  dsnsm_(x.data(), &ldx, resp.data(), pen.data(), &ldpen, &n, &nprm, &nnsp, hatd.data(), &trtol,
         lnlim.data(), &ngrid, dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
         &ldgtab, xtab.data(), w.iwork.data(), &w.liwork, w.work.data(), &w.lwork, &job, &info);
  if (Finding f = guard_finding({&x, &resp, &pen, &hatd, &lnlim, &dres, &coefs, &sv, &gtab, &xtab, &w.work},
                                {&ires, &w.iwork});
      !f.empty())
    return f;
  return outcome(g, info, [&] { return finite(dres, 4) && finite(resp, n); });
}

Finding fuzz_pred(Gen& g) {
  int npred = g.size(0, 6), d = g.size(1, 3), order = g.order(d), npts = g.size(1, 6),
      ncov = g.spoil() ? -1 : g.pick(0, 1), nextra = g.pick(0, 1);
  const int ldppts = g.ld(npred), ldpts = g.ld(npts), ldpcov = g.ld(npred);
  const int nmono = order >= 1 && order <= TESSVAR_MAX_ORDER && d >= 1 && d <= 3 ? mkpoly_(&order, &d) : 0;
  int ncoef = g.spoil() ? g.pick(1, 40) : std::max(clamp(npts) + nmono + ncov + nextra, 1);
  D ppts(cells(ldppts, d)), pts(cells(ldpts, d)), pcov(cells(ldpcov, ncov + nextra)),
      coefs(ncoef), pred(clamp(npred));
  I iwork(std::min(clamp(d), 64));
  g.points(ppts, false), g.points(pts, false), g.fill(pcov), g.fill(coefs);
  int lq = -1, info = -99;
  D q(1);
  dpred_(ppts.data(), &ldppts, &npred, &d, &order, pts.data(), &ldpts, &npts, pcov.data(), &ldpcov,
         &ncov, &nextra, coefs.data(), &ncoef, pred.data(), q.data(), &lq, iwork.data(), &info);
  if (!q.intact()) return "query wrote past work(1)";
  const long need = info == 0 ? static_cast<long>(q(1)) : 20;
  int lwork = g.length(need);
  D work(std::max(lwork, 0));
  dpred_(ppts.data(), &ldppts, &npred, &d, &order, pts.data(), &ldpts, &npts, pcov.data(), &ldpcov,
         &ncov, &nextra, coefs.data(), &ncoef, pred.data(), work.data(), &lwork, iwork.data(), &info);
  if (Finding f = guard_finding({&ppts, &pts, &pcov, &coefs, &pred, &work}, {&iwork}); !f.empty())
    return f;
  return outcome(g, info, [&] { return finite(pred, npred); });
}

Finding fuzz_tsvdc(Gen& g) {
  // Tens digit 0, 1 (all left vectors) or 2 (the first nsv), units digit the
  // right vectors.
  int nrow = g.size(1, 9), ncol = g.size(0, 6),
      job = TESSVAR_TSVDC_LEFT_ALL * g.pick(0, 2) + TESSVAR_TSVDC_RIGHT * g.pick(0, 1);
  if (!g.bad) ncol = std::min(ncol, nrow);
  const int lda = std::min(std::max({nrow, ncol, 1}), 64) + g.pick(0, 1);
  double tol = g.chance(50) ? 0.0 : std::pow(10.0, -g.pick(1, 12));
  D a(cells(lda, std::max(nrow, ncol))), sv(clamp(ncol)), rsv(cells(clamp(ncol), ncol));
  g.fill(a);
  int lq = -1, liq = -1, nsv = 0, info = -99, ldr = clamp(ncol);
  double dropss = 0.0;
  D q(1);
  I iq(1);
  dtsvdc_(a.data(), &lda, &nrow, &ncol, &tol, &nsv, sv.data(), a.data(), &lda, rsv.data(), &ldr,
          &dropss, q.data(), &lq, iq.data(), &liq, &job, &info);
  if (Finding f = query_finding(q, iq, info, {0}); !f.empty()) return f;
  Work w(g, q, iq, info);
  dtsvdc_(a.data(), &lda, &nrow, &ncol, &tol, &nsv, sv.data(), a.data(), &lda, rsv.data(), &ldr,
          &dropss, w.work.data(), &w.lwork, w.iwork.data(), &w.liwork, &job, &info);
  if (Finding f = guard_finding({&a, &sv, &rsv, &w.work}, {&w.iwork}); !f.empty()) return f;
  return outcome(g, info, [&] { return finite(sv, ncol); });
}

Finding fuzz_dcom(Gen& g) {
  int n = g.size(2, 10), nprm = g.size(1, 9), nnsp = g.pick(0, 3),
      job = TESSVAR_DCOM_TRUNCATE * g.pick(0, 1);
  if (!g.bad) nnsp = std::min(nnsp, std::min(nprm, n) - 1);
  const int ldx = g.ld(std::max(n, nprm)), ldpen = g.ld(nprm);
  double trtol = g.pick(0, 10);
  const int np = clamp(nprm), r = clamp(static_cast<int>(std::max<long>(static_cast<long>(nprm) - nnsp, 1)));
  // The decomposition store for r penalized of np coefficients, with room
  // for a null space of any size up to np - r and a few cells more.
  const int nroom = np - r;
  D x(cells(ldx, nprm)), pen(cells(ldpen, nprm)), sv(r),
      dcmp(static_cast<int>(tt::ddcom_ncmp(np, nroom)) + nroom + 4);
  I ipiv(np);
  g.fill(x);
  for (int j = 1; j <= np; ++j) {
    const int at = (j - 1) * std::max(ldpen, 1) + j;
    if (at <= pen.size()) pen(at) = j > nnsp ? 1.0 + g.rng.uniform(0, 1) : 0.0;
  }
  int ncmp = dcmp.size(), lq = -1, liq = -1, nsv = 0, info = -99;
  double dropss = 0.0;
  D q(1);
  I iq(1);
  ddcom_(x.data(), &ldx, pen.data(), &ldpen, &n, &nprm, &nnsp, &trtol, &nsv, sv.data(), ipiv.data(),
         dcmp.data(), &ncmp, &dropss, q.data(), &lq, iq.data(), &liq, &job, &info);
  if (Finding f = query_finding(q, iq, info, {0, 1}); !f.empty()) return f;
  Work w(g, q, iq, info);
  ddcom_(x.data(), &ldx, pen.data(), &ldpen, &n, &nprm, &nnsp, &trtol, &nsv, sv.data(), ipiv.data(),
         dcmp.data(), &ncmp, &dropss, w.work.data(), &w.lwork, w.iwork.data(), &w.liwork, &job, &info);
  if (Finding f = guard_finding({&x, &pen, &sv, &dcmp, &w.work}, {&ipiv, &w.iwork}); !f.empty())
    return f;
  return outcome(g, info, [] { return true; });
}

Finding fuzz_zdc(Gen& g) {
  int n = g.size(2, 10), nprm = g.size(1, 9), nrng = g.size(1, 9),
      job = TESSVAR_ZDC_TRUNCATE * g.pick(0, 1);
  if (!g.bad) {
    nrng = std::min(nrng, nprm);
    n = std::max(n, nprm - nrng + 1);
  }
  const int ldx = g.ld(std::max(n, nprm)), ldr = g.ld(nrng);
  const double trtol = g.spoil() ? -1.0 : g.pick(0, 10);
  D x(cells(ldx, nprm)), nulaux(clamp(nprm)), sv(clamp(nrng)), rsv(cells(ldr, nrng));
  g.fill(x);
  int lq = -1, liq = -1, nsv = 0, info = -99;
  double dropss = 0.0;
  D q(1);
  I iq(1);
  dzdc_(x.data(), &ldx, &n, &nprm, &nrng, &trtol, nulaux.data(), sv.data(), &nsv, rsv.data(), &ldr,
        &dropss, q.data(), &lq, iq.data(), &liq, &job, &info);
  if (Finding f = query_finding(q, iq, info, {0, 2}); !f.empty()) return f;
  Work w(g, q, iq, info);
  dzdc_(x.data(), &ldx, &n, &nprm, &nrng, &trtol, nulaux.data(), sv.data(), &nsv, rsv.data(), &ldr,
        &dropss, w.work.data(), &w.lwork, w.iwork.data(), &w.liwork, &job, &info);
  if (Finding f = guard_finding({&x, &nulaux, &sv, &rsv, &w.work}, {&w.iwork}); !f.empty())
    return f;
  return outcome(g, info, [&] { return finite(sv, std::min(nsv, sv.size())); });
}

TEST(Fuzz, CallsStayInsideTheirArraysAndReportAStatus) {
  const long cases = env_long("TESSVAR_FUZZ_CASES", 20000);
  const uint64_t seed = static_cast<uint64_t>(env_long("TESSVAR_FUZZ_SEED", 20261222));
  Finding (*const routines[])(Gen&) = {fuzz_tpss,  fuzz_ptpss, fuzz_snsm, fuzz_pred,
                                       fuzz_tsvdc, fuzz_dcom,  fuzz_zdc};
  const char* names[] = {"dtpss", "dptpss", "dsnsm", "dpred", "dtsvdc", "ddcom", "dzdc"};
  constexpr int kRoutines = 7;
  int findings = 0;
  long completed[kRoutines] = {}, refused[kRoutines] = {};
  for (long c = 0; c < cases; ++c) {
    Gen g(seed + static_cast<uint64_t>(c));
    const int which = static_cast<int>(c % kRoutines);
    // A call that never returns is caught by the test runner's time limit.
    const int blas_before = blas_argument_errors;
    Finding f = routines[which](g);
    if (f.empty() && blas_argument_errors != blas_before) f = "BLAS rejected an argument";
    if (!f.empty() && ++findings <= 20)
      ADD_FAILURE() << names[which] << " case " << c << " (seed " << seed + c << "): " << f;
    ++(g.info <= 0 ? completed : refused)[which];
  }
  EXPECT_EQ(findings, 0);
  // The mix must reach the computations, not only the checks.
  for (int r = 0; r < kRoutines; ++r) {
    std::printf("%-7s %ld completed, %ld refused\n", names[r], completed[r], refused[r]);
    EXPECT_GT(completed[r], cases / 60) << names[r];
  }
}

}  // namespace
