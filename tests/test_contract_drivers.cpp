// The calling contract of the four drivers (dtpss_, dptpss_, dsnsm_,
// dpred_), apart from the numbers they compute:
//  - the workspace query answers the documented formulas (work_sizes.h) and
//    writes nothing but work(1), iwork(1) and the status;
//  - one bad value of one argument gives the documented code and leaves
//    every array, guard zones included, bit for bit as it was (the result
//    counts the doc block names excepted);
//  - work and iwork of exactly the queried (or documented) length, between
//    guard zones, give a complete fit with the guards intact, and one element
//    less gives the documented code with nothing touched.
// Every array of a call is a guarded buffer filled with a recognisable value,
// so a write anywhere, inside or outside the documented extent, is seen.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "model_forms.h"
#include "test_support.h"
#include "work_sizes.h"
#include "case_name.h"

namespace {

using Bits = std::map<std::string, std::vector<unsigned char>>;

// A set of named guarded arrays: the arguments of one call.
class Arrays {
 public:
  double* d(const std::string& name, int64_t len, double fill = -3.5e33) {
    const int n = static_cast<int>(std::max<int64_t>(len, 1));
    auto it = dbl_.emplace(name, tt::Guarded<double>(n, fill));
    return it.first->second.data();
  }
  int32_t* i(const std::string& name, int64_t len, int32_t fill = -55555) {
    const int n = static_cast<int>(std::max<int64_t>(len, 1));
    auto it = int_.emplace(name, tt::Guarded<int>(n, fill));
    return it.first->second.data();
  }
  double* d(const std::string& name) { return dbl_.at(name).data(); }
  int32_t* i(const std::string& name) { return int_.at(name).data(); }
  Bits bits() const {
    Bits b;
    for (const auto& kv : dbl_) b[kv.first] = kv.second.bits();
    for (const auto& kv : int_) b[kv.first] = kv.second.bits();
    return b;
  }
  bool intact() const {
    for (const auto& kv : dbl_)
      if (!kv.second.intact()) return false;
    for (const auto& kv : int_)
      if (!kv.second.intact()) return false;
    return true;
  }

 private:
  std::map<std::string, tt::Guarded<double>> dbl_;
  std::map<std::string, tt::Guarded<int>> int_;
};

// The names of the arrays that differ between two snapshots, less `allowed`.
std::string changed(const Bits& before, const Bits& after, std::vector<std::string> allowed = {}) {
  std::string out;
  for (const auto& kv : before) {
    if (std::find(allowed.begin(), allowed.end(), kv.first) != allowed.end()) continue;
    if (after.at(kv.first) != kv.second) out += kv.first + " ";
  }
  return out;
}

// One row of a bad-argument table: the argument spoilt, the code expected,
// and the job the call is made with.
template <class Args>
struct Bad {
  const char* name;
  void (*bad)(Args&);
  int code;
  int job = 0;
};
template <class Args>
void PrintTo(const Bad<Args>& c, std::ostream* os) {
  *os << c.name;
}
template <class Shape>
void PrintShape(const Shape& c, std::ostream* os) {
  *os << c.name;
}

// Values of the result counts before a call.
constexpr int32_t kIresFill = -55555;

// The observation arrays of the thin plate drivers: n observations of
// `groups` distinct points in [0, 1]^d (groups = n: all distinct, in no
// sorted order), ncov key covariates constant on a point and nextra further
// ones that vary within a group, smooth responses with noise; hatd and the
// search interval beside them.
void fill_observations(Arrays& arr, int n, int d, int ncov, int nextra, int groups,
                       uint64_t seed) {
  tt::Rng rng(seed);
  const tt::Matrix gx = rng.matrix(groups, d), gc = rng.matrix(groups, std::max(ncov, 1));
  double* pts = arr.d("pts", int64_t(n) * d);
  double* cov = arr.d("cov", int64_t(n) * std::max(ncov + nextra, 1));
  double* resp = arr.d("resp", n);
  for (int i = 1; i <= n; ++i) {
    const int g = (i - 1) % groups + 1;
    double f = 0.0;
    for (int l = 1; l <= d; ++l) {
      pts[(i - 1) + (l - 1) * n] = 0.5 * (gx(g, l) + 1.0);
      f += std::sin(1.0 + 3.0 * l * pts[(i - 1) + (l - 1) * n]);
    }
    for (int c = 1; c <= ncov + nextra; ++c) {
      const double v = c <= ncov ? gc(g, c) : rng.uniform();
      cov[(i - 1) + (c - 1) * n] = v;
      f += 0.5 * v;
    }
    resp[i - 1] = f + 0.1 * rng.normal();
  }
  arr.d("hatd", n);
  double* lnlim = arr.d("lnlim", 2);
  lnlim[0] = -6.0;
  lnlim[1] = 2.0;
}

// ---------------------------------------------------------------------------
// dtpss_

struct TpssArgs {
  int32_t n, d, order, ncov, ldpts, ldcov, ngrid, ldgtab, lwork, liwork, job;
};

struct TpssCall {
  TpssArgs a;
  Arrays arr;
  int32_t info = -999;
  int k = 0;

  TpssCall(int n, int d, int m, int ncov, int groups, int64_t lwork, int64_t liwork, int job,
           uint64_t seed = 7) {
    k = tt::monomial_count(d, m) + ncov;
    a = TpssArgs{n, d, m, ncov, n, n, 6, 6, static_cast<int32_t>(lwork),
                 static_cast<int32_t>(liwork), job};
    fill_observations(arr, n, d, ncov, 0, groups, seed);
    arr.d("dres", 5);
    arr.i("ires", 4, kIresFill);
    arr.d("coefs", k + n);
    arr.d("sv", n);
    arr.d("gtab", 3 * 6);
    arr.d("xtab", 9);
    arr.d("work", lwork);
    arr.i("iwork", liwork);
  }
  void run() {
    dtpss_(arr.d("pts"), &a.ldpts, &a.n, &a.d, &a.order, arr.d("cov"), &a.ldcov, &a.ncov,
           arr.d("resp"), &a.ngrid, arr.d("hatd"), arr.d("lnlim"), arr.d("dres"), arr.i("ires"),
           arr.d("coefs"), arr.d("sv"), arr.d("gtab"), &a.ldgtab, arr.d("xtab"), arr.d("work"),
           &a.lwork, arr.i("iwork"), &a.liwork, &a.job, &info);
  }
  int32_t ires(int j) { return arr.i("ires")[j - 1]; }
};

using TpssBad = Bad<TpssArgs>;

class DtpssBadArgument : public ::testing::TestWithParam<TpssBad> {};

// A valid problem of 10 distinct points in 2 dimensions with one covariate,
// with the queried lengths, then one argument spoilt.
TEST_P(DtpssBadArgument, GivesItsCodeAndTouchesNothing) {
  const TpssBad c = GetParam();
  const int n = 10, d = 2, m = 2, ncov = 1;
  const tt::Query q =
      tt::query_dtpss(n, d, m, ncov, c.job, 6, 6, 0, 0, TESSVAR_WORKSPACE_QUERY_MINIMAL);
  ASSERT_EQ(q.info, 0);
  TpssCall call(n, d, m, ncov, n, q.lwork, q.liwork, c.job);
  c.bad(call.a);
  const Bits before = call.arr.bits();
  call.run();
  EXPECT_EQ(call.info, c.code);
  // Code 1 writes only ires(3) = k; codes 3 and 4 also ires(2), ires(4).
  EXPECT_EQ(changed(before, call.arr.bits(), {"ires"}), "");
  EXPECT_EQ(call.ires(1), kIresFill);
  if (c.code == 1) {
    EXPECT_EQ(call.ires(2), kIresFill);
    EXPECT_EQ(call.ires(4), kIresFill);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DtpssBadArgument,
    ::testing::Values(
        TpssBad{"LdptsBelowN", [](TpssArgs& a) { a.ldpts = a.n - 1; }, 1, 0},
        TpssBad{"NZero", [](TpssArgs& a) { a.n = 0; }, 1, 0},
        TpssBad{"DZero", [](TpssArgs& a) { a.d = 0; }, 1, 0},
        TpssBad{"OrderZero", [](TpssArgs& a) { a.order = 0; }, 1, 0},
        TpssBad{"OrderAboveMax", [](TpssArgs& a) { a.order = TESSVAR_MAX_ORDER + 1; }, 1, 0},
        TpssBad{"OrderTooLowForD", [](TpssArgs& a) { a.order = 1; }, 1, 0},
        TpssBad{"LdcovBelowN", [](TpssArgs& a) { a.ldcov = a.n - 1; }, 1, 0},
        TpssBad{"NcovNegative", [](TpssArgs& a) { a.ncov = -1; }, 1, 0},
        TpssBad{"NgridNegative", [](TpssArgs& a) { a.ngrid = -1; }, 1, 0},
        TpssBad{"NgridAboveLdgtab", [](TpssArgs& a) { a.ngrid = a.ldgtab + 1; }, 1, 0},
        TpssBad{"LworkShort", [](TpssArgs& a) { --a.lwork; }, 3, 0},
        TpssBad{"LiworkShort", [](TpssArgs& a) { --a.liwork; }, 4, 0},
        TpssBad{"CollapseLworkBelowN",
                [](TpssArgs& a) { a.lwork = static_cast<int32_t>(tt::replicate_stage_lwork(a.n)) - 1; },
                3, TESSVAR_TPSS_COLLAPSE},
        TpssBad{"CollapseLiworkBelow2N",
                [](TpssArgs& a) { a.liwork = static_cast<int32_t>(tt::replicate_stage_liwork(a.n)) - 1; },
                4, TESSVAR_TPSS_COLLAPSE}),
    tt::CaseName());

// An order of 2 in 4 dimensions (2m = d) and 3 in 6 are refused, the check
// 2m > d made without overflow for a huge order.
TEST(DtpssBadArgument, OrderNotAboveHalfTheDimension) {
  for (int d : {4, 6}) {
    TpssCall call(10, 2, 2, 0, 10, 200, 100, 0);
    call.a.d = d;
    call.a.order = d / 2;
    const Bits before = call.arr.bits();
    call.run();
    EXPECT_EQ(call.info, 1) << d;
    EXPECT_EQ(changed(before, call.arr.bits(), {"ires"}), "");
  }
  TpssCall call(10, 2, 2, 0, 10, 200, 100, 0);
  call.a.order = INT32_MAX;
  call.run();
  EXPECT_EQ(call.info, 1);
}

struct TpssShape {
  const char* name;
  int n, d, m, ncov, groups, job;
};

void PrintTo(const TpssShape& c, std::ostream* os) { PrintShape(c, os); }

class DtpssExactWork : public ::testing::TestWithParam<TpssShape> {};

// Lengths for u = the number of distinct points: exactly those pass with
// every guard intact, one less of either is refused with nothing but the
// result counts written.
TEST_P(DtpssExactWork, DocumentedLengthsAreExact) {
  const TpssShape s = GetParam();
  const int k = tt::monomial_count(s.d, s.m) + s.ncov;
  const int u = tt::job_has(s.job, TESSVAR_TPSS_COLLAPSE) ? s.groups : s.n;
  const int64_t lw = tt::dtpss_lwork(s.n, u, k), liw = tt::dtpss_liwork(s.n, s.d, u, k);
  if (u == s.n) {
    const tt::Query q = tt::query_dtpss(s.n, s.d, s.m, s.ncov, s.job, 6, 6, 0, 0,
                                        TESSVAR_WORKSPACE_QUERY_MINIMAL);
    ASSERT_EQ(q.info, 0);
    EXPECT_EQ(q.lwork, lw);
    EXPECT_EQ(q.liwork, liw);
  }
  {
    TpssCall call(s.n, s.d, s.m, s.ncov, s.groups, lw, liw, s.job);
    call.run();
    EXPECT_LE(call.info, 0);
    EXPECT_GE(call.info, -2);
    EXPECT_TRUE(call.arr.intact());
    EXPECT_EQ(call.ires(4), u);
    EXPECT_EQ(call.ires(1), u - k);
  }
  for (int which : {3, 4}) {
    TpssCall call(s.n, s.d, s.m, s.ncov, s.groups, lw - (which == 3), liw - (which == 4), s.job);
    const Bits before = call.arr.bits();
    call.run();
    EXPECT_EQ(call.info, which);
    // With collapsing the points and covariates come back sorted and
    // compacted; nothing else is written.
    std::vector<std::string> allowed = {"ires"};
    if (u < s.n) allowed.insert(allowed.end(), {"pts", "cov", "work", "iwork"});
    EXPECT_EQ(changed(before, call.arr.bits(), allowed), "") << "short " << which;
    EXPECT_TRUE(call.arr.intact());
    EXPECT_EQ(call.ires(2), k + u);
    EXPECT_EQ(call.ires(4), u);
    EXPECT_EQ(call.ires(1), kIresFill);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DtpssExactWork,
    ::testing::Values(
        TpssShape{"CubicSpline1d", 12, 1, 2, 0, 12, TESSVAR_TPSS_HAT},
        TpssShape{"Plate2dWithCovariate", 15, 2, 2, 1, 15, TESSVAR_TPSS_HAT},
        // k < u < 2k: the criterion stage's scratch sets the length.
        TpssShape{"FivePointsCriterionScratch", 5, 2, 2, 0, 5, 0},
        // u - k < d: the basis pointers set the integer length.
        TpssShape{"SixPointsIn3d", 6, 3, 2, 0, 6, 0},
        TpssShape{"CollapsedReplicates", 24, 2, 2, 0, 12,
                  TESSVAR_TPSS_COLLAPSE + TESSVAR_TPSS_HAT}),
    tt::CaseName());

// The query: either length set to TESSVAR_WORKSPACE_QUERY (the optimal
// lengths) or TESSVAR_WORKSPACE_QUERY_MINIMAL answers both at u = n, writing
// only work(1), iwork(1), info (and ires(3) = k, first of all); a bad size
// argument still gives its own code.
TEST(DtpssQuery, EitherLengthAsksAndNothingElseIsWritten) {
  const int n = 9, d = 2, m = 2, ncov = 1, k = 4;
  for (int kind : {TESSVAR_WORKSPACE_QUERY, TESSVAR_WORKSPACE_QUERY_MINIMAL}) {
    for (int which : {0, 1}) {
      TpssCall call(n, d, m, ncov, n, 4, 4, TESSVAR_TPSS_COLLAPSE);
      (which == 0 ? call.a.lwork : call.a.liwork) = kind;
      Bits before = call.arr.bits();
      call.run();
      EXPECT_EQ(call.info, 0);
      const bool fast = kind == TESSVAR_WORKSPACE_QUERY;
      EXPECT_EQ(call.arr.d("work")[0],
                static_cast<double>(fast ? tt::dtpss_fast_lwork(n, n, k) : tt::dtpss_lwork(n, n, k)));
      EXPECT_EQ(call.arr.i("iwork")[0],
                fast ? tt::dtpss_fast_liwork(n, d, n, k) : tt::dtpss_liwork(n, d, n, k));
      EXPECT_EQ(changed(before, call.arr.bits(), {"work", "iwork", "ires"}), "");
      EXPECT_EQ(call.arr.d("work")[1], -3.5e33);
      EXPECT_EQ(call.arr.i("iwork")[1], -55555);
      EXPECT_EQ(call.ires(1), kIresFill);
      EXPECT_EQ(call.ires(2), kIresFill);
      EXPECT_EQ(call.ires(4), kIresFill);
    }
  }
  TpssCall bad(n, d, m, ncov, n, 4, 4, 0);
  bad.a.lwork = TESSVAR_WORKSPACE_QUERY;
  bad.a.ngrid = -1;
  const Bits before = bad.arr.bits();
  bad.run();
  EXPECT_EQ(bad.info, 1);
  EXPECT_EQ(changed(before, bad.arr.bits(), {"ires"}), "");
}

// The answer at u = n for shapes on either side of each term of the
// formulas: the criterion stage's scratch (k < n < 2k), the basis pointers
// (n - k < d), fewer points than null-space columns (n < k).
TEST(DtpssQuery, AnswersTheFormulasAtUEqualN) {
  struct Shape {
    int n, d, m, ncov;
  };
  for (const Shape s : {Shape{12, 1, 2, 0}, Shape{5, 2, 2, 0}, Shape{6, 3, 2, 0}, Shape{2, 2, 2, 0},
                        Shape{9, 2, 2, 1}, Shape{30, 3, 3, 2}}) {
    const int k = tt::monomial_count(s.d, s.m) + s.ncov;
    const tt::Query q =
        tt::query_dtpss(s.n, s.d, s.m, s.ncov, 0, 0, 1, 0, 0, TESSVAR_WORKSPACE_QUERY_MINIMAL);
    EXPECT_EQ(q.info, 0);
    EXPECT_EQ(q.lwork, tt::dtpss_lwork(s.n, s.n, k)) << s.n << " " << s.d << " " << s.m;
    EXPECT_EQ(q.liwork, tt::dtpss_liwork(s.n, s.d, s.n, k)) << s.n << " " << s.d << " " << s.m;
    const tt::Query f = tt::query_dtpss(s.n, s.d, s.m, s.ncov);
    EXPECT_EQ(f.info, 0);
    EXPECT_EQ(f.lwork, tt::dtpss_fast_lwork(s.n, s.n, k)) << s.n << " " << s.d << " " << s.m;
    EXPECT_EQ(f.liwork, tt::dtpss_fast_liwork(s.n, s.d, s.n, k)) << s.n << " " << s.d;
  }
}

// ---------------------------------------------------------------------------
// dsnsm_

struct SnsmArgs {
  int32_t ldxmat, ldpen, n, nprm, nnsp, ngrid, ldgtab, liwork, lwork, job;
  double trtol;
};

// A random n by nprm design and a penalty of exact rank nprm - nnsp.
struct SnsmCall {
  SnsmArgs a;
  Arrays arr;
  int32_t info = -999;

  SnsmCall(int n, int nprm, int nnsp, int64_t lwork, int64_t liwork, int job, uint64_t seed = 3) {
    const int ldx = std::max(n, nprm);
    a = SnsmArgs{ldx, nprm, n, nprm, nnsp, 6, 6, static_cast<int32_t>(liwork),
                 static_cast<int32_t>(lwork), job, 0.0};
    tt::Rng rng(seed);
    const tt::Matrix x = rng.matrix(n, nprm);
    const tt::Matrix s = tt::penalty_of_rank(nprm, nprm - nnsp, rng);
    double* xm = arr.d("xmat", int64_t(ldx) * nprm);
    for (int j = 1; j <= nprm; ++j)
      for (int i = 1; i <= n; ++i) xm[(i - 1) + (j - 1) * ldx] = x(i, j);
    double* pm = arr.d("penmat", int64_t(nprm) * nprm);
    for (int j = 1; j <= nprm; ++j)
      for (int i = 1; i <= nprm; ++i) pm[(i - 1) + (j - 1) * nprm] = s(i, j);
    double* resp = arr.d("resp", n);
    for (int i = 0; i < n; ++i) resp[i] = std::cos(0.7 * i) + 0.1 * rng.normal();
    arr.d("hatd", n);
    double* lnlim = arr.d("lnlim", 2);
    lnlim[0] = -6.0;
    lnlim[1] = 2.0;
    arr.d("dres", 5);
    arr.i("ires", 3, kIresFill);
    arr.d("coefs", nprm);
    arr.d("sv", nprm);
    arr.d("gtab", 3 * 6);
    arr.d("xtab", 9);
    arr.i("iwork", liwork);
    arr.d("work", lwork);
  }
  void run() {
    dsnsm_(arr.d("xmat"), &a.ldxmat, arr.d("resp"), arr.d("penmat"), &a.ldpen, &a.n, &a.nprm,
           &a.nnsp, arr.d("hatd"), &a.trtol, arr.d("lnlim"), &a.ngrid, arr.d("dres"),
           arr.i("ires"), arr.d("coefs"), arr.d("sv"), arr.d("gtab"), &a.ldgtab, arr.d("xtab"),
           arr.i("iwork"), &a.liwork, arr.d("work"), &a.lwork, &a.job, &info);
  }
  int32_t ires(int j) { return arr.i("ires")[j - 1]; }
};

using SnsmBad = Bad<SnsmArgs>;

class DsnsmBadArgument : public ::testing::TestWithParam<SnsmBad> {};

// A valid tall problem (n = 10, nprm = 4, nnsp = 2), then one argument
// spoilt: only ires(2) = nprm is written.
TEST_P(DsnsmBadArgument, GivesItsCodeAndTouchesNothing) {
  const SnsmBad c = GetParam();
  const tt::Query q = tt::query_dsnsm(10, 4, 2, 0, 6, 6, 0.0, 0, 0, TESSVAR_WORKSPACE_QUERY_MINIMAL);
  ASSERT_EQ(q.info, 0);
  SnsmCall call(10, 4, 2, q.lwork, q.liwork, 0);
  c.bad(call.a);
  const int32_t nnsp = call.a.nnsp;
  const Bits before = call.arr.bits();
  call.run();
  EXPECT_EQ(call.info, c.code);
  EXPECT_EQ(changed(before, call.arr.bits(), {"ires"}), "");
  EXPECT_EQ(call.a.nnsp, nnsp);
  EXPECT_EQ(call.ires(1), kIresFill);
  EXPECT_EQ(call.ires(3), kIresFill);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DsnsmBadArgument,
    ::testing::Values(
        SnsmBad{"NZero", [](SnsmArgs& a) { a.n = 0; }, 1},
        SnsmBad{"NprmZero", [](SnsmArgs& a) { a.nprm = 0; }, 1},
        SnsmBad{"NnspNegative", [](SnsmArgs& a) { a.nnsp = -1; }, 1},
        SnsmBad{"NnspLeavesNothingPenalized", [](SnsmArgs& a) { a.nnsp = a.nprm; }, 1},
        SnsmBad{"NgridNegative", [](SnsmArgs& a) { a.ngrid = -1; }, 4},
        SnsmBad{"NgridAboveLdgtab", [](SnsmArgs& a) { a.ngrid = a.ldgtab + 1; }, 4},
        SnsmBad{"TrtolNegative", [](SnsmArgs& a) { a.trtol = -1.0; }, 4},
        SnsmBad{"LiworkShort", [](SnsmArgs& a) { --a.liwork; }, 3},
        SnsmBad{"LworkShort", [](SnsmArgs& a) { --a.lwork; }, 2}),
    tt::CaseName());

// Leading dimensions below n and nprm are refused by the decomposition's
// size check (101) before anything but ires(1) and ires(3) is written.
TEST(DsnsmLeadingDimensions, AreRefusedByTheDecompositionBeforeAnyWork) {
  const tt::Query q = tt::query_dsnsm(10, 4, 2, 0, 6, 6);
  ASSERT_EQ(q.info, 0);
  for (int which = 0; which < 2; ++which) {
    SnsmCall call(10, 4, 2, q.lwork, q.liwork, 0);
    if (which == 0) --call.a.ldxmat;
    if (which == 1) --call.a.ldpen;
    const Bits before = call.arr.bits();
    call.run();
    EXPECT_EQ(call.info, 101) << which;
    EXPECT_EQ(changed(before, call.arr.bits(), {"ires"}), "") << which;
  }
}

struct SnsmShape {
  const char* name;
  int n, nprm, nnsp, job;
};

void PrintTo(const SnsmShape& c, std::ostream* os) { PrintShape(c, os); }

class DsnsmExactWork : public ::testing::TestWithParam<SnsmShape> {};

// The queried lengths are the formulas; exactly those pass with the guards
// intact; one less gives 2 (lwork) or 3 (liwork) with nothing touched.
TEST_P(DsnsmExactWork, QueriedLengthsAreExact) {
  const SnsmShape s = GetParam();
  const tt::Query q = tt::query_dsnsm(s.n, s.nprm, s.nnsp, s.job, 6, 6, 0.0, 0, 0,
                                      TESSVAR_WORKSPACE_QUERY_MINIMAL);
  ASSERT_EQ(q.info, 0);
  EXPECT_EQ(q.lwork, tt::dsnsm_lwork(s.n, s.nprm, s.nnsp));
  EXPECT_EQ(q.liwork, tt::dsnsm_liwork(s.nprm, s.nnsp));
  {
    SnsmCall call(s.n, s.nprm, s.nnsp, q.lwork, q.liwork, s.job);
    call.run();
    EXPECT_LE(call.info, 0);
    EXPECT_GE(call.info, -3);
    EXPECT_TRUE(call.arr.intact());
    EXPECT_EQ(call.ires(2), s.nprm);
  }
  for (int which : {2, 3}) {
    SnsmCall call(s.n, s.nprm, s.nnsp, q.lwork - (which == 2), q.liwork - (which == 3), s.job);
    const Bits before = call.arr.bits();
    call.run();
    EXPECT_EQ(call.info, which);
    EXPECT_EQ(changed(before, call.arr.bits(), {"ires"}), "") << "short " << which;
    EXPECT_EQ(call.ires(2), s.nprm);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DsnsmExactWork,
    ::testing::Values(SnsmShape{"Tall", 10, 4, 2, TESSVAR_SNSM_HAT},
                      SnsmShape{"TallTruncated", 12, 6, 1,
                                TESSVAR_SNSM_TRUNCATE + TESSVAR_SNSM_HAT},
                      SnsmShape{"EveryCoefficientPenalized", 9, 5, 0, 0},
                      // r > m: more penalized coefficients than residual
                      // degrees of freedom.
                      SnsmShape{"Wide8By14", 8, 14, 2, TESSVAR_SNSM_HAT},
                      SnsmShape{"Wide3By5", 3, 5, 1, 0},
                      SnsmShape{"WideTruncated", 8, 14, 2, TESSVAR_SNSM_TRUNCATE}),
    tt::CaseName());

TEST(DsnsmQuery, EitherLengthAsksAfterTheSizeChecks) {
  for (int kind : {TESSVAR_WORKSPACE_QUERY, TESSVAR_WORKSPACE_QUERY_MINIMAL}) {
    const bool fast = kind == TESSVAR_WORKSPACE_QUERY;
    for (int which : {0, 1}) {
      SnsmCall call(8, 14, 2, 4, 4, 0);
      (which == 0 ? call.a.lwork : call.a.liwork) = kind;
      const Bits before = call.arr.bits();
      call.run();
      EXPECT_EQ(call.info, 0);
      EXPECT_EQ(call.arr.d("work")[0], static_cast<double>(tt::dsnsm_lwork(8, 14, 2, fast)));
      EXPECT_EQ(call.arr.i("iwork")[0], tt::dsnsm_liwork(14, 2, fast));
      EXPECT_EQ(changed(before, call.arr.bits(), {"work", "iwork", "ires"}), "");
      EXPECT_EQ(call.arr.d("work")[1], -3.5e33);
    }
  }
  // Codes 1 and 4 come before the answer.
  for (int code : {1, 4}) {
    SnsmCall call(8, 14, 2, 4, 4, 0);
    call.a.lwork = TESSVAR_WORKSPACE_QUERY;
    (code == 1 ? call.a.nnsp : call.a.ngrid) = -1;
    const Bits before = call.arr.bits();
    call.run();
    EXPECT_EQ(call.info, code);
    EXPECT_EQ(changed(before, call.arr.bits(), {"ires"}), "");
  }
}

// ---------------------------------------------------------------------------
// dptpss_

struct PtpssArgs {
  int32_t n, d, order, ncov, nextra, ldpts, ldcov, ngrid, ldgtab, lwork, liwork, job;
};

struct PtpssCall {
  PtpssArgs a;
  Arrays arr;
  int32_t info = -999;

  PtpssCall(int n, int d, int m, int ncov, int nextra, int groups, int64_t lwork, int64_t liwork,
            int job, uint64_t seed = 11) {
    const int nt = tt::monomial_count(d, m) + ncov;
    a = PtpssArgs{n, d, m, ncov, nextra, n, n, 6, 6, static_cast<int32_t>(lwork),
                  static_cast<int32_t>(liwork), job};
    fill_observations(arr, n, d, ncov, nextra, groups, seed);
    arr.d("dres", 4);
    arr.i("ires", 4, kIresFill);
    arr.d("coefs", nt + nextra + n);
    arr.d("sv", n);
    arr.d("gtab", 3 * 6);
    arr.d("xtab", 9);
    arr.d("work", lwork);
    arr.i("iwork", liwork);
  }
  void run() {
    dptpss_(arr.d("pts"), &a.ldpts, &a.n, &a.d, &a.order, arr.d("cov"), &a.ldcov, &a.ncov,
            &a.nextra, arr.d("resp"), &a.ngrid, arr.d("hatd"), arr.d("lnlim"), arr.d("dres"),
            arr.i("ires"), arr.d("coefs"), arr.d("sv"), arr.d("gtab"), &a.ldgtab, arr.d("xtab"),
            arr.d("work"), &a.lwork, arr.i("iwork"), &a.liwork, &a.job, &info);
  }
  int32_t ires(int j) { return arr.i("ires")[j - 1]; }
};

using PtpssBad = Bad<PtpssArgs>;

class DptpssBadArgument : public ::testing::TestWithParam<PtpssBad> {};

// A valid problem of 10 distinct points in 2 dimensions with one key and one
// further covariate, then one argument spoilt.  The replicate stage sorts
// and restores pts and cov, which leaves them bit for bit as given.
TEST_P(DptpssBadArgument, GivesItsCodeAndTouchesNothing) {
  const PtpssBad c = GetParam();
  const int n = 10, d = 2, m = 2, ncov = 1, nextra = 1;
  const tt::Query q =
      tt::query_dptpss(n, d, m, ncov, nextra, 0, 6, 6, TESSVAR_WORKSPACE_QUERY_MINIMAL);
  ASSERT_EQ(q.info, 0);
  PtpssCall call(n, d, m, ncov, nextra, n, q.lwork, q.liwork, 0);
  c.bad(call.a);
  const Bits before = call.arr.bits();
  call.run();
  EXPECT_EQ(call.info, c.code);
  // The replicate stage's permutation and flags may be left in iwork.
  std::vector<std::string> allowed = {"ires"};
  if (c.code != 1) allowed.push_back("iwork");
  EXPECT_EQ(changed(before, call.arr.bits(), allowed), "");
  EXPECT_EQ(call.ires(1), kIresFill);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DptpssBadArgument,
    ::testing::Values(
        PtpssBad{"LdptsBelowN", [](PtpssArgs& a) { a.ldpts = a.n - 1; }, 1},
        PtpssBad{"NZero", [](PtpssArgs& a) { a.n = 0; }, 1},
        PtpssBad{"DZero", [](PtpssArgs& a) { a.d = 0; }, 1},
        PtpssBad{"OrderZero", [](PtpssArgs& a) { a.order = 0; }, 1},
        PtpssBad{"OrderAboveMax", [](PtpssArgs& a) { a.order = TESSVAR_MAX_ORDER + 1; }, 1},
        PtpssBad{"OrderTooLowForD", [](PtpssArgs& a) { a.order = 1; }, 1},
        PtpssBad{"LdcovBelowN", [](PtpssArgs& a) { a.ldcov = a.n - 1; }, 1},
        PtpssBad{"NcovNegative", [](PtpssArgs& a) { a.ncov = -1; }, 1},
        PtpssBad{"NextraNegative", [](PtpssArgs& a) { a.nextra = -1; }, 1},
        PtpssBad{"NgridNegative", [](PtpssArgs& a) { a.ngrid = -1; }, 1},
        PtpssBad{"NgridAboveLdgtab", [](PtpssArgs& a) { a.ngrid = a.ldgtab + 1; }, 1},
        PtpssBad{"LworkShort", [](PtpssArgs& a) { --a.lwork; }, 3},
        PtpssBad{"LiworkBelow2N",
                 [](PtpssArgs& a) { a.liwork = static_cast<int32_t>(tt::replicate_stage_liwork(a.n)) - 1; },
                 4},
        // The driver's own requirement with nt = M + ncov, less one.
        PtpssBad{"LiworkBelowDriversOwn",
                 [](PtpssArgs& a) {
                   const int nt = tt::monomial_count(a.d, a.order) + a.ncov;
                   a.liwork = static_cast<int32_t>(tt::dptpss_liwork_own(a.n, nt)) - 1;
                 },
                 4},
        PtpssBad{"LiworkShortForTheSemiNormPivots", [](PtpssArgs& a) { --a.liwork; }, 1003}),
    tt::CaseName());

// Seven points for a plane with a covariate (nt = 4) but only four distinct:
// nuniq <= nt, reported as 1001 before anything is built.
TEST(DptpssBadArgument, TooFewDistinctPoints) {
  PtpssCall call(7, 2, 2, 1, 0, 4, 2000, 100, 0);
  const Bits before = call.arr.bits();
  call.run();
  EXPECT_EQ(call.info, 1001);
  EXPECT_EQ(changed(before, call.arr.bits(), {"ires", "iwork"}), "");
  EXPECT_EQ(call.ires(4), 4);
}

struct PtpssShape {
  const char* name;
  int n, d, m, ncov, nextra, groups, job;
};

void PrintTo(const PtpssShape& c, std::ostream* os) { PrintShape(c, os); }

class DptpssExactWork : public ::testing::TestWithParam<PtpssShape> {};

// Lengths for nuniq = the number of distinct points: exactly those pass
// with every guard intact; one double less gives 3, one integer less the
// code of the larger of the two integer requirements, with nothing but the
// replicate stage's integers written.
TEST_P(DptpssExactWork, DocumentedLengthsAreExact) {
  const PtpssShape s = GetParam();
  const int nt = tt::monomial_count(s.d, s.m) + s.ncov;
  const int64_t lw = tt::dptpss_lwork(s.n, s.groups, nt, s.nextra);
  const int64_t liw = tt::dptpss_liwork(s.n, s.groups, nt, s.nextra);
  if (s.groups == s.n) {
    const tt::Query q = tt::query_dptpss(s.n, s.d, s.m, s.ncov, s.nextra, s.job, 6, 6,
                                         TESSVAR_WORKSPACE_QUERY_MINIMAL);
    ASSERT_EQ(q.info, 0);
    EXPECT_EQ(q.lwork, lw);
    EXPECT_EQ(q.liwork, liw);
  }
  {
    PtpssCall call(s.n, s.d, s.m, s.ncov, s.nextra, s.groups, lw, liw, s.job);
    call.run();
    EXPECT_LE(call.info, 0);
    EXPECT_GE(call.info, -2);
    EXPECT_TRUE(call.arr.intact());
    EXPECT_EQ(call.ires(4), s.groups);
    EXPECT_EQ(call.ires(2), nt + s.nextra + s.groups);
  }
  // The driver's own integers, or the semi-norm driver's pivots behind the
  // replicate stage's: the larger sets the code of one integer less.
  const int np = s.nextra + s.groups;
  const int icode = tt::dptpss_liwork_own(s.n, nt) >=
                            tt::replicate_stage_liwork(s.n) + tt::dsnsm_liwork(np, nt + s.nextra)
                        ? 4
                        : 1003;
  for (int which : {3, icode}) {
    PtpssCall call(s.n, s.d, s.m, s.ncov, s.nextra, s.groups, lw - (which == 3),
                   liw - (which != 3), s.job);
    const Bits before = call.arr.bits();
    call.run();
    EXPECT_EQ(call.info, which);
    EXPECT_EQ(changed(before, call.arr.bits(), {"ires", "iwork"}), "") << "short " << which;
    EXPECT_TRUE(call.arr.intact());
    EXPECT_EQ(call.ires(4), s.groups);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DptpssExactWork,
    ::testing::Values(
        PtpssShape{"Spline1dOneExtra", 12, 1, 2, 0, 1, 12, TESSVAR_PTPSS_HAT},
        PtpssShape{"Plate2dKeyAndExtra", 15, 2, 2, 1, 1, 15, TESSVAR_PTPSS_HAT},
        // Heavy replication: np < n and 3n - nt the binding integer figure.
        PtpssShape{"Replicates", 20, 2, 2, 0, 1, 8, TESSVAR_PTPSS_HAT},
        PtpssShape{"OrderOne", 10, 1, 1, 0, 1, 10, 0},
        // np = nextra + nuniq > n: the semi-norm problem is wide.
        PtpssShape{"WideSemiNorm", 8, 1, 2, 0, 3, 8, TESSVAR_PTPSS_HAT},
        PtpssShape{"WideTruncated", 8, 1, 2, 0, 3, 8, TESSVAR_PTPSS_TRUNCATE}),
    tt::CaseName());

TEST(DptpssQuery, EitherLengthAsksAndNothingElseIsWritten) {
  const int n = 9, d = 2, m = 2, ncov = 1, nextra = 2, nt = 4;
  for (int kind : {TESSVAR_WORKSPACE_QUERY, TESSVAR_WORKSPACE_QUERY_MINIMAL}) {
    const bool fast = kind == TESSVAR_WORKSPACE_QUERY;
    for (int which : {0, 1}) {
      PtpssCall call(n, d, m, ncov, nextra, n, 4, 4, 0);
      (which == 0 ? call.a.lwork : call.a.liwork) = kind;
      const Bits before = call.arr.bits();
      call.run();
      EXPECT_EQ(call.info, 0);
      EXPECT_EQ(call.arr.d("work")[0],
                static_cast<double>(tt::dptpss_lwork(n, n, nt, nextra, fast)));
      EXPECT_EQ(call.arr.i("iwork")[0], tt::dptpss_liwork(n, n, nt, nextra, fast));
      EXPECT_EQ(changed(before, call.arr.bits(), {"work", "iwork", "ires"}), "");
      EXPECT_EQ(call.arr.d("work")[1], -3.5e33);
      EXPECT_EQ(call.ires(1), kIresFill);
    }
  }
}

// The answer at nuniq = n, tall and wide semi-norm problems, and problems
// the semi-norm driver never runs (n <= nn).
TEST(DptpssQuery, AnswersTheFormulasAtNuniqEqualN) {
  struct Shape {
    int n, d, m, ncov, nextra;
  };
  for (const Shape s : {Shape{12, 1, 2, 0, 1}, Shape{8, 1, 2, 0, 3}, Shape{15, 2, 2, 1, 1},
                        Shape{6, 2, 2, 0, 40}, Shape{10, 1, 1, 0, 0}}) {
    const int nt = tt::monomial_count(s.d, s.m) + s.ncov;
    for (int kind : {TESSVAR_WORKSPACE_QUERY, TESSVAR_WORKSPACE_QUERY_MINIMAL}) {
      const bool fast = kind == TESSVAR_WORKSPACE_QUERY;
      const tt::Query q = tt::query_dptpss(s.n, s.d, s.m, s.ncov, s.nextra, 0, 0, 1, kind);
      EXPECT_EQ(q.info, 0);
      EXPECT_EQ(q.lwork, tt::dptpss_lwork(s.n, s.n, nt, s.nextra, fast)) << s.n << " " << s.nextra;
      EXPECT_EQ(q.liwork, tt::dptpss_liwork(s.n, s.n, nt, s.nextra, fast)) << s.n << " " << s.nextra;
    }
  }
}

// ---------------------------------------------------------------------------
// dpred_

struct PredArgs {
  int32_t ldppts, npred, d, order, ldpts, npts, ldpcov, ncov, nextra, ncoef, lwork;
};

struct PredCall {
  PredArgs a;
  Arrays arr;
  int32_t info = -999;

  PredCall(int npred, int d, int m, int npts, int nc, int64_t lwork) {
    const int ncoef = npts + tt::monomial_count(d, m) + nc;
    a = PredArgs{npred, npred, d, m, npts, npts, npred, nc, 0, ncoef,
                 static_cast<int32_t>(lwork)};
    tt::Rng rng(5);
    double* pp = arr.d("ppts", int64_t(npred) * d);
    for (int i = 0; i < npred * d; ++i) pp[i] = rng.uniform();
    double* p = arr.d("pts", int64_t(npts) * d);
    for (int i = 0; i < npts * d; ++i) p[i] = rng.uniform();
    double* pc = arr.d("pcov", int64_t(npred) * std::max(nc, 1));
    for (int i = 0; i < npred * nc; ++i) pc[i] = rng.uniform();
    double* c = arr.d("coefs", ncoef);
    for (int i = 0; i < ncoef; ++i) c[i] = rng.uniform();
    arr.d("pred", npred);
    arr.d("work", lwork);
    arr.i("iwork", d);
  }
  void run() {
    dpred_(arr.d("ppts"), &a.ldppts, &a.npred, &a.d, &a.order, arr.d("pts"), &a.ldpts, &a.npts,
           arr.d("pcov"), &a.ldpcov, &a.ncov, &a.nextra, arr.d("coefs"), &a.ncoef, arr.d("pred"),
           arr.d("work"), &a.lwork, arr.i("iwork"), &info);
  }
};

using PredBad = Bad<PredArgs>;

class DpredBadArgument : public ::testing::TestWithParam<PredBad> {};

TEST_P(DpredBadArgument, GivesItsCodeAndTouchesNothing) {
  const PredBad c = GetParam();
  const tt::Query q = tt::query_dpred(7, 2, 2, 9, 1, 0);
  ASSERT_EQ(q.info, 0);
  PredCall call(7, 2, 2, 9, 1, q.lwork);
  c.bad(call.a);
  const Bits before = call.arr.bits();
  call.run();
  EXPECT_EQ(call.info, c.code);
  EXPECT_EQ(changed(before, call.arr.bits()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DpredBadArgument,
    ::testing::Values(
        PredBad{"LdpptsBelowNpred", [](PredArgs& a) { a.ldppts = a.npred - 1; }, 1},
        PredBad{"NpredNegative", [](PredArgs& a) { a.npred = -1; }, 1},
        PredBad{"DZero", [](PredArgs& a) { a.d = 0; }, 1},
        PredBad{"OrderZero", [](PredArgs& a) { a.order = 0; }, 1},
        PredBad{"OrderAboveMax", [](PredArgs& a) { a.order = TESSVAR_MAX_ORDER + 1; }, 1},
        PredBad{"OrderTooLowForD", [](PredArgs& a) { a.order = 1; }, 1},
        PredBad{"LdptsBelowNpts", [](PredArgs& a) { a.ldpts = a.npts - 1; }, 1},
        PredBad{"NptsZero", [](PredArgs& a) { a.npts = 0; }, 1},
        PredBad{"LdpcovBelowNpred", [](PredArgs& a) { a.ldpcov = a.npred - 1; }, 1},
        PredBad{"NcovNegative", [](PredArgs& a) { a.ncov = -1; }, 1},
        PredBad{"NextraNegative", [](PredArgs& a) { a.nextra = -1; }, 1},
        PredBad{"NcoefOneShort", [](PredArgs& a) { --a.ncoef; }, 2},
        PredBad{"LworkShort", [](PredArgs& a) { --a.lwork; }, 3}),
    tt::CaseName());

// The query answers (npts + M) npred and writes nothing but work(1) and
// info; exactly that length evaluates with the guards intact.
TEST(DpredQuery, AnswersTheFormulaAndThatLengthIsExact) {
  for (int nc : {0, 2}) {
    const tt::Query q = tt::query_dpred(7, 2, 2, 9, nc, 0);
    ASSERT_EQ(q.info, 0);
    EXPECT_EQ(q.lwork, tt::dpred_lwork(9, 3, 7));
    PredCall ask(7, 2, 2, 9, nc, 4);
    ask.a.lwork = TESSVAR_WORKSPACE_QUERY;
    const Bits before = ask.arr.bits();
    ask.run();
    EXPECT_EQ(ask.info, 0);
    EXPECT_EQ(ask.arr.d("work")[0], static_cast<double>(q.lwork));
    EXPECT_EQ(changed(before, ask.arr.bits(), {"work"}), "");
    EXPECT_EQ(ask.arr.d("work")[1], -3.5e33);
    PredCall call(7, 2, 2, 9, nc, q.lwork);
    call.run();
    EXPECT_EQ(call.info, 0);
    EXPECT_TRUE(call.arr.intact());
  }
  // No points to predict: the requirement is 0.
  const tt::Query z = tt::query_dpred(0, 2, 2, 9, 0, 0);
  EXPECT_EQ(z.info, 0);
  EXPECT_EQ(z.lwork, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// The stages that check a work length answer the query with the formulas of
// work_sizes.h, writing work(1) and iwork(1) only: TESSVAR_WORKSPACE_QUERY
// the lengths of the fast path where the stage has one,
// TESSVAR_WORKSPACE_QUERY_MINIMAL the minimum.

namespace {

struct StageQuery {
  const char* name;
  // Asks the stage with the query value q; returns its status and fills
  // work(1), iwork(1).
  int (*ask)(double* work, int32_t* iwork, int32_t q);
  int64_t lwork, liwork;          // answers to TESSVAR_WORKSPACE_QUERY
  int64_t min_lwork, min_liwork;  // to _MINIMAL; -1: the stage has no such length
};

void PrintTo(const StageQuery& c, std::ostream* os) { *os << c.name; }

int ask_dsgdc1(double* w, int32_t*, int32_t q) {
  int32_t p = 5, ld = 5, info = -9, jpvt[1];
  double a[1] = {0}, sv[1];
  dsgdc1_(a, &ld, &p, sv, jpvt, w, &q, &info);
  return info;
}

template <int N, int P, int K>
int ask_ddcom(double* w, int32_t* iw, int32_t q) {
  // ncmp is not looked at before the answer: a one-element stand-in.
  const int32_t n = N, p = P, ldx = std::max(N, P), ldp = P, ncmp = 1, job = TESSVAR_DCOM_FULL;
  int32_t k = K, nsv = 0, ipiv[1], info = -9;
  const double trtol = 0.0;
  double a[1] = {0}, dropss = 0.0;
  ddcom_(a, &ldx, a, &ldp, &n, &p, &k, &trtol, &nsv, a, ipiv, a, &ncmp, &dropss, w, &q, iw, &q,
         &job, &info);
  return info;
}

int ask_dzdc(double* w, int32_t* iw, int32_t q) {
  const int32_t n = 10, p = 5, r = 3, ld = 10, ldr = 3, liw = 3, job = TESSVAR_ZDC_FULL;
  const double trtol = 0.0;
  int32_t nsv = 0, info = -9;
  double a[1] = {0}, dropss = 0.0;
  dzdc_(a, &ld, &n, &p, &r, &trtol, a, a, &nsv, a, &ldr, &dropss, w, &q, iw, &liw, &job, &info);
  return info;
}

template <int Job>
int ask_dtsvdc(double* w, int32_t* iw, int32_t q) {
  const int32_t nrow = 8, ncol = 5, ld = 8, ldr = 5, job = Job;
  const double tol = 0.0;
  int32_t nsv = 0, info = -9;
  double a[1] = {0}, dropss = 0.0;
  dtsvdc_(a, &ld, &nrow, &ncol, &tol, &nsv, a, a, &ld, a, &ldr, &dropss, w, &q, iw, &q, &job,
          &info);
  return info;
}

int ask_dgcv1(double* w, int32_t*, int32_t q) {
  // 7 rows of 12 observations, 3 null-space columns.
  const int32_t n = 7, ntot = 12, k = 3, ld = 7, ngrid = 0, ldg = 1, job = 0;
  int32_t info = -9;
  double a[1] = {0}, lnlim[2] = {0, 0}, repss = 0.0;
  dgcv1_(a, &ld, a, &n, &ntot, a, &ld, &k, a, a, a, lnlim, &repss, &ngrid, a, a, a, &ldg, a, w,
         &q, &job, &info);
  return info;
}

int ask_dgcv(double* w, int32_t*, int32_t q) {
  // 9 observations, 6 coefficients of which 2 unpenalized, and their store.
  const int32_t n = 9, p = 6, k = 2, ld = 9, lds = 6, ngrid = 0, ldg = 1, job = 0;
  const int32_t ncmp = static_cast<int32_t>(tt::ddcom_ncmp(p, k));
  int32_t info = -9, ipiv[1];
  double a[1] = {0}, lnlim[2] = {0, 0};
  dgcv_(a, &ld, a, a, &lds, &n, &p, &k, ipiv, a, &ncmp, a, lnlim, &ngrid, a, a, a, &ldg, a, w,
        &q, &job, &info);
  return info;
}

class StageWorkspaceQuery : public ::testing::TestWithParam<StageQuery> {};

TEST_P(StageWorkspaceQuery, AnswersTheFormula) {
  const StageQuery c = GetParam();
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "minimal");
    tt::Guarded<double> work(4, -1.25);
    tt::Guarded<int> iwork(4, -17);
    const int64_t lwork = fast ? c.lwork : c.min_lwork, liwork = fast ? c.liwork : c.min_liwork;
    EXPECT_EQ(c.ask(work.data(), iwork.data(),
                    fast ? TESSVAR_WORKSPACE_QUERY : TESSVAR_WORKSPACE_QUERY_MINIMAL),
              0);
    EXPECT_EQ(work(1), static_cast<double>(lwork));
    if (liwork >= 0) EXPECT_EQ(iwork(1), liwork);
    else EXPECT_EQ(iwork(1), -17);
    for (int i = 2; i <= 4; ++i) {
      EXPECT_EQ(work(i), -1.25);
      EXPECT_EQ(iwork(i), -17);
    }
    EXPECT_TRUE(work.intact());
    EXPECT_TRUE(iwork.intact());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, StageWorkspaceQuery,
    ::testing::Values(
        StageQuery{"Dsgdc1", ask_dsgdc1, tt::dsgdc1_lwork(5), -1, tt::dsgdc1_lwork(5), -1},
        StageQuery{"DdcomTall", ask_ddcom<10, 4, 2>, tt::ddcom_fast_lwork(10, 4, 2),
                   tt::ddcom_fast_liwork(4, 2), tt::ddcom_lwork(10, 4, 2), tt::ddcom_liwork(4, 2)},
        StageQuery{"DdcomWide", ask_ddcom<8, 14, 2>, tt::ddcom_fast_lwork(8, 14, 2),
                   tt::ddcom_fast_liwork(14, 2), tt::ddcom_lwork(8, 14, 2),
                   tt::ddcom_liwork(14, 2)},
        StageQuery{"Dzdc", ask_dzdc, tt::dzdc_fast_lwork(10, 3), tt::dzdc_fast_liwork(3),
                   tt::dzdc_lwork(10, 3), -1},
        StageQuery{"Dgcv1", ask_dgcv1, tt::dgcv1_lwork(7, 12, 3), -1, tt::dgcv1_lwork(7, 12, 3), -1},
        StageQuery{"Dgcv", ask_dgcv, tt::dgcv_lwork(9, 6, 2), -1, tt::dgcv_lwork(9, 6, 2), -1},
        StageQuery{"DtsvdcLeftVectors", ask_dtsvdc<TESSVAR_TSVDC_LEFT + TESSVAR_TSVDC_RIGHT>,
                   tt::dtsvdc_lwork(8, 5, TESSVAR_TSVDC_LEFT + TESSVAR_TSVDC_RIGHT),
                   tt::dtsvdc_liwork(5),
                   tt::dtsvdc_lwork(8, 5, TESSVAR_TSVDC_LEFT + TESSVAR_TSVDC_RIGHT),
                   tt::dtsvdc_liwork(5)},
        StageQuery{"DtsvdcNoLeftVectors", ask_dtsvdc<TESSVAR_TSVDC_RIGHT>,
                   tt::dtsvdc_lwork(8, 5, TESSVAR_TSVDC_RIGHT), tt::dtsvdc_liwork(5),
                   tt::dtsvdc_lwork(8, 5, TESSVAR_TSVDC_RIGHT), tt::dtsvdc_liwork(5)}),
    tt::CaseName());

}  // namespace
