// The fast path (LAPACK's blocked routines, selected by work arrays of at
// least the optimal lengths) against the minimal path (the documented
// lengths) on the same problems: the same smoothing parameter, the same fit
// to rounding, the same status codes, guard zones intact at exactly the
// queried lengths.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>
#include <vector>

#include "tessvar.h"
#include "test_support.h"
#include "work_sizes.h"
#include "case_name.h"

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

// The observations of a thin plate problem: design points, covariates,
// responses and the true values.
struct TpssData {
  int n = 0, d = 0, ncov = 0;
  tt::Matrix pts, cov;
  std::vector<double> y, truth;
};

TpssData make_tpss_data(const TpssProblem& p) {
  tt::Rng rng(41 + p.n);
  TpssData s;
  const int n = p.n, d = p.d;
  s.n = n;
  s.d = d;
  s.ncov = p.ncov;
  s.pts = tt::Matrix(n, d);
  s.cov = tt::Matrix(n, std::max(p.ncov, 1));
  s.y.resize(n);
  s.truth.resize(n);
  for (int i = 1; i <= n; ++i) {
    const int src = i > n - p.duplicates ? i - (n - p.duplicates) : i;
    for (int l = 1; l <= d; ++l) s.pts(i, l) = src == i ? rng.uniform(0.0, 1.0) : s.pts(src, l);
    double f = 0.0;
    for (int l = 1; l <= d; ++l) f += std::sin(3.0 * l * s.pts(i, l));
    for (int c = 1; c <= p.ncov; ++c) s.cov(i, c) = src == i ? rng.normal() : s.cov(src, c);
    s.truth[i - 1] = f + (p.ncov > 0 ? 0.5 * s.cov(i, 1) : 0.0);
    s.y[i - 1] = s.truth[i - 1] + 0.2 * rng.normal();
  }
  return s;
}

// One call of dtpss_ on a copy of the data with work arrays of exactly
// lwork and liwork elements, every output in a guarded array.
TpssResult call_tpss(TpssData s, int m, int job, int lwork, int liwork, int ngrid = 12) {
  const int n = s.n, ldgtab = std::max(ngrid, 1);
  TpssResult r;
  tt::Guarded<double> work(lwork), hatd(n), coefs(n + 64), sv(n), gtab(3 * ldgtab), xtab(9),
      dres(5), lnlim(2), resp(n);
  tt::Guarded<int> iwork(liwork), ires(4);
  for (int i = 1; i <= n; ++i) {
    resp(i) = s.y[i - 1];
    hatd(i) = s.truth[i - 1];
  }
  int nn = n, dd = s.d, mm = m, nc = s.ncov, ng = ngrid, lg = ldgtab, lw = lwork, liw = liwork,
      jb = job, ldp = n;
  dtpss_(s.pts.data(), &ldp, &nn, &dd, &mm, s.cov.data(), &ldp, &nc, resp.data(), &ng,
         hatd.data(), lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(),
         gtab.data(), &lg, xtab.data(), work.data(), &lw, iwork.data(), &liw, &jb, &r.info);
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

TpssResult run_tpss(const TpssProblem& p, int kind) {
  const int ngrid = 12;
  const tt::Query q = tt::query_dtpss(p.n, p.d, p.m, p.ncov, p.job, ngrid, ngrid, 0, 0, kind);
  if (q.info != 0) {  // refused before any array is used
    TpssResult r;
    r.info = q.info;
    r.guards = true;
    return r;
  }
  return call_tpss(make_tpss_data(p), p.m, p.job, static_cast<int>(q.lwork),
                   static_cast<int>(q.liwork), ngrid);
}

// Every output of two calls, bit for bit.
bool same_bits(const TpssResult& a, const TpssResult& b) {
  return a.info == b.info && a.ires == b.ires && a.dres == b.dres && a.lnlim == b.lnlim &&
         a.resp == b.resp && a.hatd == b.hatd && a.coefs == b.coefs && a.sv == b.sv;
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
  if (tt::job_has(p.job, TESSVAR_TPSS_HAT)) {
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
    tt::CaseName());

// The path is chosen by the lengths for u = n, which the workspace query
// answers, not by those for the u distinct points the replicate stage finds:
// with 15 distinct points among 100 observations the minimal query's
// lengths, or one element less than the fast query's in either array, run
// the minimal path bit for bit; the fast query's run the fast path, which
// differs from it in the last bits.
TEST(TpssPaths, ShorterThanTheFastQueryRunsTheMinimalPath) {
  const TpssProblem p{"FewDistinct", 100, 2, 2, 0, TESSVAR_TPSS_COLLAPSE + TESSVAR_TPSS_HAT, 85};
  const TpssData data = make_tpss_data(p);
  const tt::Query lo = tt::query_dtpss(p.n, p.d, p.m, p.ncov, p.job, 12, 12, 0, 0,
                                       TESSVAR_WORKSPACE_QUERY_MINIMAL);
  const tt::Query hi = tt::query_dtpss(p.n, p.d, p.m, p.ncov, p.job, 12, 12);
  ASSERT_EQ(lo.info, 0);
  ASSERT_EQ(hi.info, 0);
  const int lw0 = static_cast<int>(lo.lwork), liw0 = static_cast<int>(lo.liwork);
  const int lw1 = static_cast<int>(hi.lwork), liw1 = static_cast<int>(hi.liwork);
  ASSERT_LT(lw0, lw1);
  ASSERT_LT(liw0, liw1);
  // Clearly minimal: iwork of 2n + u - k, too short for the fast path at
  // any u.
  const int u = 15, k = 3;
  const TpssResult minimal = call_tpss(data, p.m, p.job, lw0, 2 * p.n + u - k);
  ASSERT_EQ(minimal.info, 0);
  ASSERT_EQ(minimal.ires[3], u);
  EXPECT_TRUE(minimal.guards);
  struct Lengths {
    const char* name;
    int lwork, liwork;
  };
  for (const Lengths l : {Lengths{"the minimal query's", lw0, liw0},
                          Lengths{"minimal work, fast iwork", lw0, liw1},
                          Lengths{"fast work, minimal iwork", lw1, liw0},
                          Lengths{"work one short", lw1 - 1, liw1},
                          Lengths{"iwork one short", lw1, liw1 - 1}}) {
    SCOPED_TRACE(l.name);
    const TpssResult r = call_tpss(data, p.m, p.job, l.lwork, l.liwork);
    EXPECT_TRUE(r.guards);
    EXPECT_TRUE(same_bits(r, minimal));
  }
  const TpssResult fast = call_tpss(data, p.m, p.job, lw1, liw1);
  EXPECT_TRUE(fast.guards);
  ASSERT_EQ(fast.info, 0);
  EXPECT_FALSE(same_bits(fast, minimal));
  EXPECT_LE(tt::max_abs_diff(fast.resp, minimal.resp), 1e-7 * max_abs(minimal.resp));
  EXPECT_LE(tt::max_abs_diff(fast.hatd, minimal.hatd), 1e-7);
}

// ---------------------------------------------------------------------------
// Ill-conditioned one-dimensional problems, whose projected kernel has
// eigenvalues down to the rounding level: points spread over decades or in
// tight clusters.  Where the fast path keeps its decomposition (the smallest
// eigenvalue above 1000 eps times the largest) the two paths agree to
// sqrt(eps kappa), kappa = (sv(1)/sv(p))^2, in log10(n lambda), the
// criterion and the fitted values (relative to the largest), and so does
// the fast path under another BLAS thread count; below that floor the fast
// path leaves the decomposition to the minimal path and gives its code and
// its bits.

struct IllProblem {
  std::string name;
  int n, m;
  int layout;     // 0: x = exp(a t), t on a uniform grid; 1: clusters of ten
                  //    points 10^-a apart, one unit between clusters; 2: a
                  //    bulk in (0, 1) and a fifth of the points in (0, a)
  double a;
  double noise;
  uint64_t seed;
};

void PrintTo(const IllProblem& p, std::ostream* os) { *os << p.name; }

TpssData make_ill_data(const IllProblem& p) {
  tt::Rng rng(p.seed);
  TpssData s;
  const int n = p.n;
  s.n = n;
  s.d = 1;
  s.pts = tt::Matrix(n, 1);
  s.cov = tt::Matrix(n, 1);
  s.y.resize(n);
  s.truth.resize(n);
  for (int i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i - 1) / (n - 1);
    double x = 0.0;
    if (p.layout == 0) {
      x = std::exp(p.a * t);
    } else if (p.layout == 1) {
      x = (i - 1) / 10 + std::pow(10.0, -p.a) * ((i - 1) % 10);
    } else {
      const double v = rng.uniform(0.0, 1.0);
      x = v < 0.2 ? rng.uniform(0.0, p.a) : rng.uniform(0.0, 1.0);
    }
    s.pts(i, 1) = x;
  }
  double lo = s.pts(1, 1), hi = s.pts(1, 1);
  for (int i = 1; i <= n; ++i) {
    lo = std::min(lo, s.pts(i, 1));
    hi = std::max(hi, s.pts(i, 1));
  }
  for (int i = 1; i <= n; ++i) {
    const double u = std::log1p(s.pts(i, 1) - lo) / std::log1p(hi - lo);
    s.truth[i - 1] = std::sin(6.0 * u) + u * u;
    s.y[i - 1] = s.truth[i - 1] + p.noise * rng.normal();
  }
  return s;
}

// OpenBLAS's thread count, when the BLAS in the process is OpenBLAS.
using SetThreads = void (*)(int);
SetThreads openblas_threads() {
  return reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
}

class TpssIllConditioned : public ::testing::TestWithParam<IllProblem> {};

TEST_P(TpssIllConditioned, PathsAgreeWithinTheConditionedTolerance) {
  const IllProblem& p = GetParam();
  const TpssData data = make_ill_data(p);
  const int job = TESSVAR_TPSS_HAT, ngrid = 20;
  const tt::Query lo = tt::query_dtpss(p.n, 1, p.m, 0, job, ngrid, ngrid, 0, 0,
                                       TESSVAR_WORKSPACE_QUERY_MINIMAL);
  const tt::Query hi = tt::query_dtpss(p.n, 1, p.m, 0, job, ngrid, ngrid);
  ASSERT_EQ(lo.info, 0);
  ASSERT_EQ(hi.info, 0);
  // Both paths at one BLAS thread and, with OpenBLAS, at four.
  std::vector<TpssResult> slow, fast;
  const SetThreads set_threads = openblas_threads();
  for (int threads : {1, 4}) {
    if (threads > 1 && set_threads == nullptr) break;
    if (set_threads != nullptr) set_threads(threads);
    slow.push_back(call_tpss(data, p.m, job, static_cast<int>(lo.lwork),
                             static_cast<int>(lo.liwork), ngrid));
    fast.push_back(call_tpss(data, p.m, job, static_cast<int>(hi.lwork),
                             static_cast<int>(hi.liwork), ngrid));
  }
  if (set_threads != nullptr) set_threads(1);
  const TpssResult& ref = slow[0];
  auto gcv = [&](const TpssResult& r) { return p.n * r.dres[2] / (r.dres[3] * r.dres[3]); };
  for (size_t t = 0; t < fast.size(); ++t) {
    SCOPED_TRACE(t == 0 ? "one thread" : "four threads");
    EXPECT_TRUE(slow[t].guards && fast[t].guards);
    ASSERT_EQ(slow[t].info, ref.info);
    ASSERT_EQ(fast[t].info, ref.info);
    EXPECT_EQ(fast[t].ires, ref.ires);
    if (ref.info > 0) continue;
    const double ratio = ref.sv.front() / ref.sv.back();
    if (ratio * ratio * 1000.0 * tt::kEps >= 1.0) {
      // At the rounding floor: the minimal path's own computation.
      EXPECT_TRUE(same_bits(fast[t], slow[t]));
      continue;
    }
    // Against the minimal path at one thread, and the fast path at four
    // threads against itself at one.
    const double tol = ratio * std::sqrt(tt::kEps);
    for (const TpssResult* other : {&ref, static_cast<const TpssResult*>(&fast[0])}) {
      const TpssResult& f = fast[t];
      EXPECT_NEAR(std::log10(p.n * f.dres[0]), std::log10(p.n * other->dres[0]), tol);
      EXPECT_NEAR(gcv(f), gcv(*other), tol * gcv(*other));
      EXPECT_LE(tt::max_abs_diff(f.resp, other->resp), tol * max_abs(other->resp));
      EXPECT_LE(tt::max_abs_diff(f.hatd, other->hatd), tol);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Problems, TpssIllConditioned,
    ::testing::Values(
        // At or near the rounding floor; before the fast path left those
        // below it to the minimal path they parted by up to 0.6 in
        // log10(n lambda) and 15 % in the criterion, or gave 0 where the
        // minimal path gave 102.
        IllProblem{"Spread50Noisy", 50, 2, 0, 10.0, 0.1, 2},
        IllProblem{"Spread50", 50, 2, 0, 10.0, 1e-3, 1},
        IllProblem{"Spread120", 120, 2, 0, 8.0, 1e-3, 1},
        IllProblem{"Spread120AtTheLowerEnd", 120, 2, 0, 8.0, 1e-3, 2},
        IllProblem{"Spread300Refused", 300, 2, 0, 8.0, 0.1, 1},
        IllProblem{"Spread500", 500, 2, 0, 6.0, 1e-3, 2},
        IllProblem{"Spread120Cubic", 120, 3, 0, 4.0, 1e-3, 2},
        IllProblem{"Clusters500", 500, 2, 1, 3.0, 1e-3, 1},
        // Above the floor: the fast path's own decomposition.
        IllProblem{"Spread50Kept", 50, 2, 0, 4.0, 0.1, 1},
        IllProblem{"Clusters50Kept", 50, 2, 1, 3.0, 1e-3, 2},
        IllProblem{"Clusters50CubicKept", 50, 3, 1, 2.0, 1e-3, 2},
        IllProblem{"Tail50Kept", 50, 2, 2, 30.0, 0.1, 2}),
    tt::CaseName());

// ---------------------------------------------------------------------------
// The semi-norm driver: the fast change of coordinates and tall SVD; the
// truncated and wide decompositions keep their one form on both paths.

struct SnsmProblem {
  std::string name;
  int n, nprm, nnsp, rank, job;  // rank of the penalty (< nprm - nnsp: warning -3)
  double spread = 1.0;  // below 1: the penalized columns are the first of them plus
                        // spread times noise
  double lambda_tol = 1e-6;  // |difference of log10(n lambda)| under the search
};

struct SnsmResult {
  int info = -99, nnsp = 0;
  std::vector<double> resp, hatd, coefs, sv, dres;
  std::vector<int> ires;
  bool guards = false;
  double orthogonality = -1;  // max |U'U - I| of the full tall decomposition
};

SnsmResult run_snsm(const SnsmProblem& p, int kind) {
  tt::Rng rng(7 + p.n + p.nprm);
  const int n = p.n, np = p.nprm, ldx = std::max(n, np), ngrid = 12, ldgtab = 12;
  tt::Matrix x(n, np, ldx), s(np, np);
  std::vector<double> y(n);
  for (int j = 1; j <= np; ++j)
    for (int i = 1; i <= n; ++i) x(i, j) = rng.normal();
  if (p.spread < 1.0)
    for (int j = p.nnsp + 2; j <= np; ++j)
      for (int i = 1; i <= n; ++i) x(i, j) = x(i, p.nnsp + 1) + p.spread * x(i, j);
  // A penalty of the given rank on the last nprm - nnsp coefficients.
  tt::Matrix f(np, std::max(p.rank, 1));
  for (int l = 1; l <= p.rank; ++l)
    for (int i = p.nnsp + 1; i <= np; ++i) f(i, l) = rng.normal();
  for (int j = 1; j <= np; ++j)
    for (int i = 1; i <= np; ++i)
      for (int l = 1; l <= p.rank; ++l) s(i, j) += f(i, l) * f(j, l);
  for (int i = 1; i <= n; ++i) y[i - 1] = x(i, 1) + 0.5 * x(i, np) + 0.3 * rng.normal();
  const tt::Query q = tt::query_dsnsm(n, np, p.nnsp, p.job, ngrid, ldgtab, 1.0, ldx, np, kind);
  SnsmResult r;
  if (q.info != 0) {
    r.info = q.info;
    r.guards = true;
    return r;
  }
  tt::Guarded<double> work(static_cast<int>(q.lwork)), hatd(n), coefs(np), sv(np), gtab(3 * ldgtab),
      xtab(9), dres(5), lnlim(2), resp(n);
  tt::Guarded<int> iwork(static_cast<int>(q.liwork)), ires(3);
  for (int i = 1; i <= n; ++i) resp(i) = y[i - 1];
  int nn = n, nprm = np, lx = ldx, lp = np, ng = ngrid, lg = ldgtab, job = p.job,
      lw = static_cast<int>(q.lwork), liw = static_cast<int>(q.liwork);
  double trtol = 1.0;
  r.nnsp = p.nnsp;
  dsnsm_(x.data(), &lx, resp.data(), s.data(), &lp, &nn, &nprm, &r.nnsp, hatd.data(), &trtol,
         lnlim.data(), &ng, dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &lg,
         xtab.data(), iwork.data(), &liw, work.data(), &lw, &job, &r.info);
  r.guards = work.intact() && iwork.intact() && hatd.intact() && coefs.intact() && sv.intact() &&
             gtab.intact() && xtab.intact() && resp.intact() && ires.intact();
  for (int i = 1; i <= 3; ++i) r.ires.push_back(ires(i));
  for (int i = 1; i <= 5; ++i) r.dres.push_back(dres(i));
  for (int i = 1; i <= n; ++i) {
    r.resp.push_back(resp(i));
    r.hatd.push_back(hatd(i));
  }
  for (int i = 1; i <= np; ++i) r.coefs.push_back(coefs(i));
  for (int i = 1; i <= ires(1) && r.info <= 0; ++i) r.sv.push_back(sv(i));
  // The left singular vectors U, rows nnsp+1..n of columns 1..r of xmat.
  const int k = r.nnsp, nr = np - k;
  if (r.info <= 0 && !tt::job_has(p.job, TESSVAR_SNSM_TRUNCATE) && nr <= n - k) {
    r.orthogonality = 0;
    for (int a = 1; a <= nr; ++a)
      for (int b = 1; b <= nr; ++b) {
        double t = a == b ? -1.0 : 0.0;
        for (int i = k + 1; i <= n; ++i) t += x(i, a) * x(i, b);
        r.orthogonality = std::max(r.orthogonality, std::abs(t));
      }
  }
  return r;
}

void PrintTo(const SnsmProblem& p, std::ostream* os) { *os << p.name; }

class SnsmPaths : public ::testing::TestWithParam<SnsmProblem> {};

TEST_P(SnsmPaths, AgreeToRounding) {
  const SnsmProblem& p = GetParam();
  const SnsmResult slow = run_snsm(p, TESSVAR_WORKSPACE_QUERY_MINIMAL);
  const SnsmResult fast = run_snsm(p, TESSVAR_WORKSPACE_QUERY);
  ASSERT_EQ(slow.info, fast.info);
  EXPECT_TRUE(slow.guards);
  EXPECT_TRUE(fast.guards);
  EXPECT_EQ(slow.ires, fast.ires);
  EXPECT_EQ(slow.nnsp, fast.nnsp);
  if (slow.info > 0) return;
  // These small random designs have flat criteria: the two searches may
  // part by a few 1e-7 in log10(n lambda) at equal criterion values.
  const double tol = 1e-7;
  EXPECT_NEAR(std::log10(p.n * fast.dres[0]), std::log10(p.n * slow.dres[0]), p.lambda_tol);
  auto gcv = [&](const SnsmResult& r) { return p.n * r.dres[2] / (r.dres[3] * r.dres[3]); };
  EXPECT_NEAR(gcv(fast), gcv(slow), 1e-10 * gcv(slow));
  EXPECT_LE(tt::max_abs_diff(fast.resp, slow.resp), tol * max_abs(slow.resp));
  EXPECT_LE(tt::max_abs_diff(fast.coefs, slow.coefs), tol * max_abs(slow.coefs));
  EXPECT_LE(tt::max_abs_diff(fast.sv, slow.sv), 1e-10 * max_abs(slow.sv));
  if (tt::job_has(p.job, TESSVAR_SNSM_HAT)) {
    EXPECT_LE(tt::max_abs_diff(fast.hatd, slow.hatd), tol);
  }
  EXPECT_NEAR(fast.dres[3], slow.dres[3], tol * p.n);
  // The fast path's vectors are orthonormal to rounding, whichever QR made
  // them (Cholesky QR for the well-conditioned designs, Householder for the
  // nearly collinear one).
  if (fast.orthogonality >= 0) {
    const double eps = std::numeric_limits<double>::epsilon();
    EXPECT_LE(fast.orthogonality, tt::kResidualRatio * p.n * eps);
    EXPECT_LE(slow.orthogonality, tt::kResidualRatio * p.n * eps);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Problems, SnsmPaths,
    ::testing::Values(SnsmProblem{"Tall", 80, 12, 2, 10, TESSVAR_SNSM_HAT},
                      SnsmProblem{"TallNoNullSpace", 60, 9, 0, 9, TESSVAR_SNSM_HAT},
                      SnsmProblem{"TallLoss", 70, 8, 3, 5, TESSVAR_SNSM_LOSS},
                      // Penalized columns of condition about 1e8: the fast path's
                      // Householder QR.  The criterion is flat to 1e-15 over
                      // 1e-6 in log10(n lambda): reversing the order of the rows
                      // moves the minimal path's own lambda by 9e-7.
                      SnsmProblem{"TallNearlyCollinear", 90, 10, 2, 8, TESSVAR_SNSM_HAT, 1e-8, 3e-6},
                      // Condition about 1e6: Cholesky succeeds, but too far from
                      // orthogonal for Cholesky QR; Householder again.
                      SnsmProblem{"TallIllConditioned", 90, 10, 2, 8, TESSVAR_SNSM_HAT, 1e-6},
                      // A penalty of lower rank: nnsp raised, warning -3.
                      SnsmProblem{"RankDeficientPenalty", 50, 10, 2, 6, TESSVAR_SNSM_HAT},
                      SnsmProblem{"Truncated", 60, 10, 2, 8, TESSVAR_SNSM_TRUNCATE + TESSVAR_SNSM_HAT},
                      SnsmProblem{"Wide", 8, 14, 2, 12, TESSVAR_SNSM_HAT},
                      // Nothing penalized: refused (1) on both paths.
                      SnsmProblem{"NothingPenalized", 20, 4, 4, 0, 0}),
    tt::CaseName());

// ---------------------------------------------------------------------------
// The partial thin plate driver reaches the fast semi-norm path through its
// own scratch.

TEST(PtpssPaths, AgreeToRounding) {
  struct Case {
    const char* name;
    int n, nextra, duplicates;
  };
  for (const Case c : {Case{"Replicated", 60, 2, 12}, Case{"Distinct", 40, 1, 0}}) {
    tt::Rng rng(99 + c.n);
    const int n = c.n, d = 2, m = 2, ncov = 0, ngrid = 12, ldgtab = 12;
    tt::Matrix pts(n, d), cov(n, c.nextra);
    std::vector<double> y(n);
    for (int i = 1; i <= n; ++i) {
      const int src = i > n - c.duplicates ? i - (n - c.duplicates) : i;
      for (int l = 1; l <= d; ++l) pts(i, l) = src == i ? rng.uniform(0.0, 1.0) : pts(src, l);
      for (int e = 1; e <= c.nextra; ++e) cov(i, e) = rng.normal();
      y[i - 1] = std::sin(4 * pts(i, 1)) + pts(i, 2) + 0.3 * cov(i, 1) + 0.2 * rng.normal();
    }
    std::vector<std::vector<double>> fits;
    for (int kind : {TESSVAR_WORKSPACE_QUERY_MINIMAL, TESSVAR_WORKSPACE_QUERY}) {
      const tt::Query q = tt::query_dptpss(n, d, m, ncov, c.nextra, TESSVAR_PTPSS_HAT, ngrid,
                                           ldgtab, kind);
      ASSERT_EQ(q.info, 0);
      tt::Matrix p2 = pts, c2 = cov;
      std::vector<double> resp = y, hatd(n), coefs(3 + c.nextra + n), sv(n + c.nextra),
                          gtab(3 * ldgtab), xtab(9), dres(4), lnlim(2);
      std::vector<int> ires(4);
      tt::Guarded<double> work(static_cast<int>(q.lwork));
      tt::Guarded<int> iwork(static_cast<int>(q.liwork));
      int nn = n, dd = d, mm = m, nc = ncov, ne = c.nextra, ng = ngrid, lg = ldgtab,
          lw = static_cast<int>(q.lwork), liw = static_cast<int>(q.liwork), job = TESSVAR_PTPSS_HAT,
          info = -99, ld = n;
      dptpss_(p2.data(), &ld, &nn, &dd, &mm, c2.data(), &ld, &nc, &ne, resp.data(), &ng,
              hatd.data(), lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(),
              gtab.data(), &lg, xtab.data(), work.data(), &lw, iwork.data(), &liw, &job, &info);
      EXPECT_LE(info, 0) << c.name;
      EXPECT_TRUE(work.intact() && iwork.intact()) << c.name;
      resp.insert(resp.end(), hatd.begin(), hatd.end());
      fits.push_back(resp);
    }
    EXPECT_LE(tt::max_abs_diff(fits[0], fits[1]), 1e-7 * max_abs(fits[0])) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The decomposition stages called directly: ddcom_ and dzdc_ select their
// fast path by the same rule, and the decomposition agrees with the minimal
// path's to rounding, each pair of singular vectors up to one sign.

struct StageResult {
  int info = -99, nnsp = 0, nsv = 0;
  double dropss = -1;
  tt::Matrix x;             // xmat on return
  std::vector<double> sv;   // singular values
  tt::Matrix w;             // right singular vectors
  bool guards = false;
};

// Column j of the fast path's u (rows r0..r1) and w against the minimal
// path's, after the sign that best aligns u: the largest difference.
double vector_difference(const StageResult& fast, const StageResult& slow, int r0, int r1,
                         int nrng) {
  double diff = 0.0;
  for (int j = 1; j <= slow.nsv; ++j) {
    double dot = 0.0;
    for (int i = r0; i <= r1; ++i) dot += fast.x(i, j) * slow.x(i, j);
    const double sign = dot < 0 ? -1.0 : 1.0;
    for (int i = r0; i <= r1; ++i) diff = std::max(diff, std::fabs(sign * fast.x(i, j) - slow.x(i, j)));
    for (int i = 1; i <= nrng; ++i)
      diff = std::max(diff, std::fabs(sign * fast.w(i, j) - slow.w(i, j)));
  }
  return diff;
}

struct StageProblem {
  std::string name;
  int n, nprm, nnsp, job;
};

void PrintTo(const StageProblem& p, std::ostream* os) { *os << p.name; }

// ddcom_ on X (n by nprm) and a full-rank penalty on the last nprm - nnsp
// coefficients, with the lengths of the given query, in guarded arrays.
StageResult run_ddcom(const StageProblem& p, int kind) {
  tt::Rng rng(300 + p.n + p.nprm);
  const int n = p.n, np = p.nprm, ldx = std::max(n, np), r = np - p.nnsp;
  StageResult res;
  res.x = tt::Matrix(n, np, ldx);
  tt::Matrix s(np, np), f = rng.matrix(np, r);
  for (int j = 1; j <= np; ++j)
    for (int i = 1; i <= n; ++i) res.x(i, j) = rng.normal();
  for (int j = p.nnsp + 1; j <= np; ++j)
    for (int i = p.nnsp + 1; i <= np; ++i)
      for (int l = 1; l <= r; ++l) s(i, j) += f(i, l) * f(j, l);
  int32_t nn = n, nprm = np, lx = ldx, lp = np, job = p.job, nnsp = p.nnsp, nsv = 0, info = -9;
  const double trtol = 1.0;
  double wq = 0, dropss = 0;
  int32_t iq = 0, q = kind;
  const int32_t ncmp = static_cast<int32_t>(tt::ddcom_ncmp(np, p.nnsp));
  ddcom_(res.x.data(), &lx, s.data(), &lp, &nn, &nprm, &nnsp, &trtol, &nsv, nullptr, nullptr,
         nullptr, &ncmp, &dropss, &wq, &q, &iq, &q, &job, &info);
  EXPECT_EQ(info, 0);
  tt::Guarded<double> work(static_cast<int>(wq)), dcmp(ncmp), sv(np);
  tt::Guarded<int> iwork(iq), ipiv(np);
  int32_t lw = static_cast<int32_t>(wq), liw = iq;
  ddcom_(res.x.data(), &lx, s.data(), &lp, &nn, &nprm, &nnsp, &trtol, &nsv, sv.data(), ipiv.data(),
         dcmp.data(), &ncmp, &dropss, work.data(), &lw, iwork.data(), &liw, &job, &res.info);
  res.guards = work.intact() && iwork.intact() && dcmp.intact() && sv.intact() && ipiv.intact();
  res.nnsp = nnsp;
  res.nsv = nsv;
  res.dropss = dropss;
  const int rr = np - nnsp;
  for (int i = 1; i <= nsv && res.info <= 0; ++i) res.sv.push_back(sv(i));
  res.w = tt::Matrix(rr, rr);
  for (int j = 1; j <= rr && res.info <= 0; ++j)
    for (int i = 1; i <= rr; ++i) res.w(i, j) = dcmp(np + rr + i + (j - 1) * rr);
  return res;
}

class DdcomPaths : public ::testing::TestWithParam<StageProblem> {};

TEST_P(DdcomPaths, AgreeToRounding) {
  const StageProblem& p = GetParam();
  const StageResult slow = run_ddcom(p, TESSVAR_WORKSPACE_QUERY_MINIMAL);
  const StageResult fast = run_ddcom(p, TESSVAR_WORKSPACE_QUERY);
  ASSERT_EQ(fast.info, slow.info);
  EXPECT_TRUE(slow.guards);
  EXPECT_TRUE(fast.guards);
  ASSERT_EQ(fast.nsv, slow.nsv);
  EXPECT_EQ(fast.nnsp, slow.nnsp);
  EXPECT_NEAR(fast.dropss, slow.dropss, 1e-10 * (1.0 + slow.dropss));
  EXPECT_LE(tt::max_abs_diff(fast.sv, slow.sv), 1e-12 * max_abs(slow.sv));
  const int k = slow.nnsp, r = p.nprm - k;
  // B, the unpenalized columns' QR, and the singular vectors.
  double bdiff = 0.0;
  for (int j = 1; j <= p.nprm; ++j)
    for (int i = 1; i <= (j <= r ? k : p.n); ++i)
      bdiff = std::max(bdiff, std::fabs(fast.x(i, j) - slow.x(i, j)));
  EXPECT_LE(bdiff, 1e-12 * p.n);
  EXPECT_LE(vector_difference(fast, slow, k + 1, p.n, r), 1e-10);
  // A different computation ran: the rounding differs somewhere.
  EXPECT_GT(tt::max_abs_diff(fast.x.a, slow.x.a), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Problems, DdcomPaths,
    ::testing::Values(StageProblem{"Tall", 40, 8, 2, TESSVAR_DCOM_FULL},
                      StageProblem{"TallNoNullSpace", 30, 6, 0, TESSVAR_DCOM_FULL},
                      // The truncated and the wide decompositions have one form;
                      // the fast change of coordinates comes before them.
                      StageProblem{"Truncated", 40, 8, 2, TESSVAR_DCOM_TRUNCATE},
                      StageProblem{"Wide", 6, 12, 2, TESSVAR_DCOM_FULL}),
    tt::CaseName());

// dzdc_ on a given matrix: the tall full decomposition on the fast path
// agrees to rounding; the truncated and the wide ones have one form, so the
// fast lengths give the minimal path's bits.
TEST(DzdcPaths, SelectedByTheLengths) {
  struct Case {
    const char* name;
    int n, nprm, nrng, job;
    bool one_form;
  };
  for (const Case c : {Case{"Tall", 30, 6, 4, TESSVAR_ZDC_FULL, false},
                       Case{"Truncated", 30, 6, 4, TESSVAR_ZDC_TRUNCATE, true},
                       Case{"Wide", 5, 8, 6, TESSVAR_ZDC_FULL, true}}) {
    SCOPED_TRACE(c.name);
    tt::Rng rng(77 + c.n + c.job);
    const tt::Matrix x0 = rng.matrix(c.n, c.nprm, std::max(c.n, c.nprm));
    std::vector<StageResult> out;
    for (int kind : {TESSVAR_WORKSPACE_QUERY_MINIMAL, TESSVAR_WORKSPACE_QUERY}) {
      int32_t n = c.n, np = c.nprm, r = c.nrng, ld = x0.ld, ldr = c.nrng, job = c.job, nsv = 0,
              info = -9, q = kind, iq = 0;
      const double trtol = 1.0;
      double wq = 0, dropss = 0;
      StageResult res;
      res.x = x0;
      dzdc_(res.x.data(), &ld, &n, &np, &r, &trtol, nullptr, nullptr, &nsv, nullptr, &ldr, &dropss,
            &wq, &q, &iq, &q, &job, &info);
      ASSERT_EQ(info, 0);
      // The minimal query leaves iwork alone: the truncated form's pivots.
      const int liw = kind == TESSVAR_WORKSPACE_QUERY ? iq : std::min(c.n - c.nprm + c.nrng, c.nrng);
      tt::Guarded<double> work(static_cast<int>(wq)), nulaux(c.nprm), sv(c.nrng), rsv(c.nrng * c.nrng);
      tt::Guarded<int> iwork(liw);
      int32_t lw = static_cast<int32_t>(wq), li = liw;
      dzdc_(res.x.data(), &ld, &n, &np, &r, &trtol, nulaux.data(), sv.data(), &nsv, rsv.data(), &ldr,
            &dropss, work.data(), &lw, iwork.data(), &li, &job, &res.info);
      res.guards = work.intact() && iwork.intact() && nulaux.intact() && sv.intact() && rsv.intact();
      res.nsv = nsv;
      res.dropss = dropss;
      for (int i = 1; i <= nsv; ++i) res.sv.push_back(sv(i));
      res.w = tt::Matrix(c.nrng, c.nrng);
      for (int j = 1; j <= c.nrng; ++j)
        for (int i = 1; i <= c.nrng; ++i) res.w(i, j) = rsv(i + (j - 1) * c.nrng);
      out.push_back(res);
    }
    const StageResult &slow = out[0], &fast = out[1];
    EXPECT_EQ(fast.info, slow.info);
    EXPECT_TRUE(slow.guards && fast.guards);
    ASSERT_EQ(fast.nsv, slow.nsv);
    if (c.one_form) {
      EXPECT_EQ(fast.x.a, slow.x.a);
      EXPECT_EQ(fast.sv, slow.sv);
      EXPECT_EQ(fast.dropss, slow.dropss);
    } else {
      const int k = c.nprm - c.nrng;
      EXPECT_LE(tt::max_abs_diff(fast.sv, slow.sv), 1e-12 * max_abs(slow.sv));
      EXPECT_LE(vector_difference(fast, slow, k + 1, c.n, c.nrng), 1e-10);
      EXPECT_GT(tt::max_abs_diff(fast.x.a, slow.x.a), 0.0);
    }
  }
}

}  // namespace
