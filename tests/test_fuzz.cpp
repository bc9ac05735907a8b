// Seeded random calls of the drivers, the low-rank pipeline and the
// work-taking stages: random sizes, leading dimensions, job digits and work
// lengths (the queried requirement, one less, zero, negative), and values
// from ordinary to non-finite.  Every array is exactly as long as the
// arguments claim, inside guard zones.  A call must stay inside its arrays
// and return a status code.
//
// On top of that an oracle for the results.  Every fit with finite inputs
// that reports success or a warning (which comes with complete results)
// must hold what any fit holds:
//   - RSS (dres(3)), every GCV value (xtab(1..3,2), gtab(1..ngrid,2)) and
//     every true loss >= 0 and not NaN;
//   - log10(n lambda-hat) = xtab(1,1) inside lnlim(1)..lnlim(2) as returned;
//   - with the hat digit, every hat value in [-1e-8, 1 + 1e-8] and their sum
//     over the observations (replicates included) equal to n - dres(4)
//     (= tr A) within 1e-8 n max(1, tr A);
//   - finite fitted values, coefficients and dres(1..4).  Beside an input
//     beyond 1e150 a sum of squares, a criterion and lambda (on the scale
//     of the squared design) may round to +Inf, and beside any input beyond
//     1e+-150 the coefficients and the penalty may round to +-Inf, their
//     exact values then lying beyond the range; NaN never.
// A generated subset of well-conditioned problems (random points in [0,1]^d
// with a smooth response; designs with orthonormal columns or rows and a
// diagonal penalty) runs on the fast path (TESSVAR_WORKSPACE_QUERY lengths)
// and on the minimal path (TESSVAR_WORKSPACE_QUERY_MINIMAL lengths): the
// same code, and lambda, RSS and fitted values that agree (tolerances at
// kFixedTol below).  A refusal that the header documents as writing nothing,
// and every workspace query, must leave the outputs as they were: they hold
// rogue values (a NaN with a payload) before the call, compared bit for bit.
//
// The test fails on any finding, with a count per kind and routine and the
// first cases of each, each with the line that reruns it alone.  The suite
// runs 14000 cases; for a longer run:
//   TESSVAR_FUZZ_CASES=1000000 TESSVAR_FUZZ_SEED=7 tests/test_fuzz
// (in a sanitizer build, which also catches reads past an array), and for
// one case, with its sizes and codes printed:
//   TESSVAR_FUZZ_SEED=7 TESSVAR_FUZZ_CASE=123 tests/test_fuzz
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

template <class... A>
std::string fmt(const char* f, A... a) {
  std::string out(static_cast<size_t>(std::snprintf(nullptr, 0, f, a...)), '\0');
  std::snprintf(&out[0], out.size() + 1, f, a...);
  return out;
}

// Sizes above this are only ever passed with leading dimensions that refuse
// them, so arrays stay small.
constexpr int kHuge = 4096;

// What an output holds before the call: a NaN with a payload of its own (so
// that an output left unwritten fails the checks on results, and a refusal
// that writes even a zero shows), and an integer no routine writes.
const double kRogue = [] {
  const uint64_t bits = 0x7ff80000000bad11ULL;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}();
constexpr int kRogueInt = -424242;

// The kinds of violation of the results oracle.
enum Kind { kNegative, kOutside, kHatRange, kHatSum, kNonFinite, kPaths, kRefusal, kKinds };
const char* const kKindNames[kKinds] = {
    "negative or NaN RSS/GCV/loss", "lambda-hat outside the interval", "hat value outside [0, 1]",
    "hat sum != n - dres(4)",       "non-finite output",               "fast and minimal paths disagree",
    "refusal or query wrote output"};

struct Violation {
  Kind kind;
  std::string figures;
};

// One case: either every argument consistent (sizes, leading dimensions,
// lengths at or above the queried requirement, finite values), or a case in
// which each argument may, with some chance, be bad in one of the ways
// callers get it wrong.
struct Gen {
  tt::Rng rng;
  bool bad;              // this case may hold bad arguments and values
  bool moderate = true;  // all values finite and of moderate size
  int info = -99;        // status of the call proper (not the query)
  bool checked = false;  // the results oracle ran
  bool extreme = false;  // the checked inputs hold a value beyond 1e+-150
  bool verbose = false;  // one case run alone: describe it
  std::string what;      // the case's sizes and codes, when described
  std::vector<Violation> violations;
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
  // Design points: uniform in the unit cube (layout 0), on a coarse grid
  // when replicates and collinear sets are wanted (1), or in clusters of
  // width 1e-7 about the corners of a grid (2), distinct points that make
  // the kernel matrices nearly singular.
  int layout() {
    const int u = pick(1, 100);
    return u <= 25 ? 1 : u <= 35 ? 2 : 0;
  }
  void points(D& a, int layout) {
    for (int i = 1; i <= a.size(); ++i)
      a(i) = layout == 1   ? pick(0, 3) / 3.0
             : layout == 2 ? pick(0, 2) / 2.0 + 1e-7 * rng.uniform(0.0, 1.0)
                           : (spoil() ? value() : rng.uniform(0.0, 1.0));
  }
  // The caller's search interval when the limits digit is on (sometimes a
  // single point, sometimes reversed); otherwise lnlim is an output and keeps
  // its rogue values.
  void interval(D& lnlim, bool caller) {
    if (!caller) return;
    const double lo = rng.uniform(-6.0, 2.0);
    const double hi = chance(10) ? lo : lo + rng.uniform(0.5, 8.0);
    lnlim(1) = spoil() ? hi + 1.0 : lo;
    lnlim(2) = hi;
  }
  // Records a violation: the first of each kind in a case.
  void violate(Kind k, const std::string& figures) {
    for (const Violation& v : violations)
      if (v.kind == k) return;
    violations.push_back({k, figures});
  }
  bool describe() const { return verbose || !violations.empty(); }
};

const char* const kLayouts[3] = {"", " coarse points", " clustered points"};

// Length of an array for the claimed sizes; a huge count of columns or rows
// is always refused by the routine, so a token length stands in for it.
int clamp(int v) { return std::min(std::max(v, 1), 64); }
int cells(int ld, int cols) { return clamp(ld) * std::min(clamp(cols), 64); }

// The inputs a call reads, scanned before it: all finite, and whether any
// is beyond 1e+-150 (where squares leave the range).
struct Inputs {
  bool finite = true, large = false, tiny = false;
  double smallest = INFINITY, largest = 0.0;  // nonzero magnitudes
  void scan(double v) {
    if (!std::isfinite(v)) {
      finite = false;
      return;
    }
    const double a = std::fabs(v);
    if (a > 1e150) large = true;
    if (a != 0.0 && a < 1e-150) tiny = true;
    if (a != 0.0) smallest = std::min(smallest, a), largest = std::max(largest, a);
  }
  std::string range() const {
    return large || tiny ? fmt(" |inputs| in [%g, %g]", smallest, largest) : std::string();
  }
  // Rows 1..rows of columns 1..cols with leading dimension ld, as far as
  // the array reaches (sizes may be bad; the call then refuses them).
  void add(D& a, long ld, long rows, long cols) {
    if (ld < 1 || rows < 1 || cols < 1) return;
    for (long j = 1; j <= cols; ++j)
      for (long i = 1; i <= std::min(rows, ld); ++i) {
        const long at = (j - 1) * ld + i;
        if (at > a.size()) return;
        scan(a(static_cast<int>(at)));
      }
  }
  void add(D& a, long count) { add(a, std::max(count, 1L), count, 1); }
  bool extreme() const { return large || tiny; }
};

// A copy of arrays and scalars, bit for bit, to tell afterwards whether a
// call wrote any of them.
class Snapshot {
 public:
  template <class T>
  Snapshot& add(const char* name, tt::Guarded<T>& a) {
    entries_.push_back({name, reinterpret_cast<const unsigned char*>(a.data()), sizeof(T),
                        static_cast<size_t>(std::max(a.size(), 0)), std::is_floating_point<T>::value, {}});
    entries_.back().take();
    return *this;
  }
  template <class T>
  Snapshot& scalar(const char* name, const T& v) {
    entries_.push_back({name, reinterpret_cast<const unsigned char*>(&v), sizeof(T), 1,
                        std::is_floating_point<T>::value, {}});
    entries_.back().take();
    return *this;
  }
  void retake() {
    for (Entry& e : entries_) e.take();
  }
  // The first element written since the snapshot, "name(i) = value", except
  // element `allow` of the array named `allowed`; "" when none was.
  std::string written(const char* allowed = "", int allow = 0) const {
    for (const Entry& e : entries_)
      for (size_t i = 0; i < e.count; ++i) {
        if (static_cast<int>(i) + 1 == allow && std::strcmp(e.name, allowed) == 0) continue;
        const unsigned char* now = e.p + i * e.size;
        if (std::memcmp(now, e.before.data() + i * e.size, e.size) == 0) continue;
        double dv = 0.0;
        int iv = 0;
        if (e.real) std::memcpy(&dv, now, sizeof dv);
        else std::memcpy(&iv, now, sizeof iv);
        return e.real ? fmt("%s(%d) = %.17g", e.name, static_cast<int>(i) + 1, dv)
                      : fmt("%s(%d) = %d", e.name, static_cast<int>(i) + 1, iv);
      }
    return "";
  }

 private:
  struct Entry {
    const char* name;
    const unsigned char* p;
    size_t size, count;
    bool real;
    std::vector<unsigned char> before;
    void take() { before.assign(p, p + size * count); }
  };
  std::vector<Entry> entries_;
};

void untouched(Gen& g, Snapshot& s, const std::string& when, const char* allowed = "", int allow = 0) {
  const std::string w = s.written(allowed, allow);
  if (w.empty()) return;
  g.violate(kRefusal, when + " wrote " + w);
  s.retake();
}

// What a fit returned, for the oracle.
struct Results {
  const char* label = "";  // which of two runs, for the figures
  long nobs = 0;           // the observations the trace counts
  const double* dres = nullptr;
  const double* xtab = nullptr;  // (3, 3)
  const double* gtab = nullptr;
  int ldgtab = 1, ngrid = 0;
  const double* lnlim = nullptr;
  bool loss = false;  // true-loss columns filled
  struct Part {
    const char* name;
    const double* v;
    int n;
  };
  std::vector<Part> parts;       // fitted values, coefficients: finite
  const double* hatd = nullptr;  // with the hat digit: the observations' diagonal
  int nhat = 0;
  double hat_tol = 1e-8;  // kHatTol, or more for a hat pass through an ill-conditioned factor
};

// Tolerances of the oracle: a hat value may leave [0, 1] by kHatTol, and
// their sum may differ from tr A by kTraceTol n max(1, tr A) (both far
// above the n eps of a sound computation at these sizes, n <= 40).
constexpr double kHatTol = 1e-8;
constexpr double kTraceTol = 1e-8;
// Fast and minimal paths.  At a fixed lambda (a one-point interval) both
// compute one fit of a well-conditioned problem to rounding: lambda, RSS
// and the fitted values (relative to their largest magnitude) within
// kFixedTol (over 10^4 such problems at most 8.5e-12).  With lambda from
// the search they minimize two criteria that agree to rounding, delta
// relative, and the minimizer of a smooth function known to delta is known
// only to about sqrt(delta) in units of its curvature: lambda and RSS
// (which moves with lambda at first order) within kSearchTol, the fitted
// values within kSearchFitTol (over 10^4 problems at most 4.7e-6, 9.4e-6
// and 6.1e-7).
constexpr double kFixedTol = 1e-9;
constexpr double kSearchTol = 1e-4;
constexpr double kSearchFitTol = 1e-5;

void check_results(Gen& g, const Inputs& in, const Results& r) {
  g.checked = true;
  g.extreme = g.extreme || in.extreme();
  const std::string at = r.label;
  // Sums of squares and criteria.
  auto sumsq = [&](double v, const char* f, int i, int j) {
    if (!(v >= 0.0)) g.violate(kNegative, at + fmt(f, i, j) + fmt(" = %.17g", v));
    else if (std::isinf(v) && !in.large) g.violate(kNonFinite, at + fmt(f, i, j) + " = inf");
  };
  sumsq(r.dres[2], "dres(%d) (RSS)", 3, 0);
  for (int i = 1; i <= 3; ++i) sumsq(r.xtab[3 + i - 1], "xtab(%d,%d) (GCV)", i, 2);
  for (int j = 1; j <= r.ngrid; ++j) sumsq(r.gtab[(j - 1) + r.ldgtab], "gtab(%d,%d) (GCV)", j, 2);
  if (r.loss) {
    for (int i = 1; i <= 3; ++i) sumsq(r.xtab[6 + i - 1], "xtab(%d,%d) (loss)", i, 3);
    for (int j = 1; j <= r.ngrid; ++j) sumsq(r.gtab[(j - 1) + 2 * r.ldgtab], "gtab(%d,%d) (loss)", j, 3);
  }
  // Everything else finite.
  auto fin = [&](double v, const char* name, int i) {
    if (!std::isfinite(v)) g.violate(kNonFinite, at + fmt("%s(%d) = %g", name, i, v));
  };
  // lambda is on the scale of the squared singular values: it may round to
  // +Inf or 0 beside an input beyond 1e+-150 (a penalty of 1e-300 against
  // a design near 1).  The penalty scales like the square
  // of the coefficients: it may leave the range beside any input beyond
  // 1e+-150 (a response of 1e300 over kernel values of 1e-21 between points
  // 1e-7 apart).  The coefficients themselves are finite: a fit whose
  // coefficients lie beyond the range is refused (code 9).  NaN never.
  auto scaled = [&](double v, bool beyond, const char* name, int i) {
    if (std::isnan(v) || (std::isinf(v) && !beyond))
      g.violate(kNonFinite, at + fmt("%s(%d) = %g", name, i, v));
  };
  scaled(r.dres[0], in.extreme(), "dres", 1);
  scaled(r.dres[1], in.extreme(), "dres", 2);
  fin(r.dres[3], "dres", 4);
  fin(r.xtab[0], "xtab", 1);
  fin(r.lnlim[0], "lnlim", 1);
  fin(r.lnlim[1], "lnlim", 2);
  for (const Results::Part& p : r.parts) {
    for (int i = 1; i <= p.n; ++i) fin(p.v[i - 1], p.name, i);
  }
  // lambda-hat inside the interval that was searched.
  const double L = r.xtab[0], lo = r.lnlim[0], hi = r.lnlim[1];
  const double tol = 4.0 * DBL_EPSILON * std::max({1.0, std::fabs(lo), std::fabs(hi)});
  if (std::isfinite(L) && std::isfinite(lo) && std::isfinite(hi) && !(L >= lo - tol && L <= hi + tol)) {
    const double out = L < lo ? lo - L : L - hi;
    const double step = r.ngrid > 1 ? (hi - lo) / (r.ngrid - 1) : 0.0;
    g.violate(kOutside,
              at + fmt("log10(n lambda) = %.17g outside [%.17g, %.17g] by %.6g (grid step %.6g, ngrid %d)", L,
                       lo, hi, out, step, r.ngrid));
  }
  // The hat diagonal.
  if (r.hatd) {
    int outside = 0, worst = 0;
    double excess = 0.0, sum = 0.0;
    for (int i = 0; i < r.nhat; ++i) {
      const double h = r.hatd[i];
      sum += h;
      if (!std::isfinite(h)) g.violate(kNonFinite, at + fmt("hatd(%d) = %g", i + 1, h));
      const double e = h < 0.0 ? -h : h - 1.0;
      if (!(e <= r.hat_tol)) {
        ++outside;
        if (!(e <= excess)) excess = e, worst = i;
      }
    }
    if (outside > 0)
      g.violate(kHatRange, at + fmt("hatd(%d) = %.17g (%d of %d outside [-%.3g, 1 + %.3g])", worst + 1,
                                    r.hatd[worst], outside, r.nhat, r.hat_tol, r.hat_tol));
    const double trace = static_cast<double>(r.nobs) - r.dres[3];
    const double trace_tol = std::max(kTraceTol, r.hat_tol);
    if (!(std::fabs(sum - trace) <= trace_tol * r.nobs * std::max(1.0, std::fabs(trace))))
      g.violate(kHatSum,
                at + fmt("sum of hatd = %.17g, n - dres(4) = %.17g (n %ld, dres(4) = %.17g, difference %.3g)",
                         sum, trace, r.nobs, r.dres[3], sum - trace));
  }
}

// The outcome of one run of a well-conditioned problem.
struct PathFit {
  int info = -99;
  double lambda = 0.0, rss = 0.0;
  std::vector<double> fit;
};

double rel_gap(double a, double b) {
  const double s = std::max(std::fabs(a), std::fabs(b));
  return s > 0.0 ? std::fabs(a - b) / s : 0.0;
}

void compare_paths(Gen& g, const PathFit& fast, const PathFit& minimal, bool fixed) {
  if (fast.info != minimal.info) {
    g.violate(kPaths, fmt("info fast %d, minimal %d (lambda %.17g, %.17g)", fast.info, minimal.info,
                          fast.lambda, minimal.lambda));
    return;
  }
  if (fast.info > 0) return;
  double scale = 0.0, gap = 0.0;
  for (size_t i = 0; i < fast.fit.size(); ++i) {
    scale = std::max({scale, std::fabs(fast.fit[i]), std::fabs(minimal.fit[i])});
    gap = std::max(gap, std::fabs(fast.fit[i] - minimal.fit[i]));
  }
  const double rl = rel_gap(fast.lambda, minimal.lambda), rr = rel_gap(fast.rss, minimal.rss),
               rf = scale > 0.0 ? gap / scale : 0.0;
  const double lam_tol = fixed ? kFixedTol : kSearchTol, fit_tol = fixed ? kFixedTol : kSearchFitTol;
  if (!(rl <= lam_tol && rr <= lam_tol && rf <= fit_tol))
    g.violate(kPaths, fmt("lambda %.17g vs %.17g (rel %.3g), RSS %.17g vs %.17g (rel %.3g), "
                          "fitted values max gap %.3g of %.3g (rel %.3g); info %d",
                          fast.lambda, minimal.lambda, rl, fast.rss, minimal.rss, rr, gap, scale, rf,
                          fast.info));
}

// What went wrong in one call's use of memory or status, or "".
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

// The guards of the arrays ds, then is, named in order by the words of
// names.
Finding guard_finding(const char* names, std::initializer_list<D*> ds, std::initializer_list<I*> is) {
  std::istringstream words(names);
  std::string name;
  for (D* a : ds)
    if (words >> name, !a->intact()) return "write past the array " + name;
  for (I* a : is)
    if (words >> name, !a->intact()) return "write past the integer array " + name;
  return "";
}

bool has(int job, int digit) { return tt::job_has(job, digit); }

// The results of a completed thin plate fit (dtpss_, dptpss_) for the
// oracle: the fitted values, the coefficients (ires(2) of them), the hat
// diagonal with the hat digit.
Results thin_plate_results(int n, int ngrid, int ldgtab, bool loss, bool hat, D& resp, D& hatd,
                           D& lnlim, D& dres, D& coefs, D& gtab, D& xtab, I& ires) {
  Results r;
  r.nobs = n;
  r.dres = dres.data(), r.xtab = xtab.data(), r.gtab = gtab.data(), r.ldgtab = ldgtab, r.ngrid = ngrid;
  r.lnlim = lnlim.data(), r.loss = loss;
  r.parts = std::vector<Results::Part>{
      {"resp", resp.data(), n}, {"coefs", coefs.data(), std::min(std::max(ires(2), 0), coefs.size())}};
  if (hat) r.hatd = hatd.data(), r.nhat = n;
  return r;
}

Finding fuzz_tpss(Gen& g) {
  int n = g.size(1, 24), d = g.size(1, 3), order = g.order(d), ncov = g.spoil() ? -1 : g.pick(0, 2);
  const int ldpts = g.ld(n), ldcov = g.ld(n), ngrid = g.pick(0, 6), ldgtab = std::max(ngrid, 1);
  int job = TESSVAR_TPSS_COLLAPSE * g.pick(0, 1) + TESSVAR_TPSS_HAT * g.pick(0, 1) +
            TESSVAR_TPSS_LOSS * g.pick(0, 1) + TESSVAR_TPSS_LIMITS * g.pick(0, 1);
  const int layout = g.layout();
  const bool hat = has(job, TESSVAR_TPSS_HAT), loss = has(job, TESSVAR_TPSS_LOSS),
             limits = has(job, TESSVAR_TPSS_LIMITS);
  const int nn = clamp(n);
  D pts(cells(ldpts, d)), cov(cells(ldcov, ncov)), resp(nn), hatd(nn), lnlim(2, kRogue), dres(5, kRogue),
      coefs(nn + 64, kRogue), sv(nn, kRogue), gtab(ldgtab * 3, kRogue), xtab(9, kRogue);
  I ires(4, kRogueInt);
  g.points(pts, layout);
  g.fill(cov), g.fill(resp), g.fill(hatd);
  g.interval(lnlim, limits);
  Inputs in;
  in.add(pts, ldpts, n, d);
  if (ncov > 0) in.add(cov, ldcov, n, ncov);
  in.add(resp, n);
  if (loss) in.add(hatd, n);
  if (limits) in.add(lnlim, 2);
  Snapshot out;
  out.add("pts", pts).add("cov", cov).add("resp", resp).add("hatd", hatd).add("lnlim", lnlim);
  out.add("dres", dres)
      .add("ires", ires)
      .add("coefs", coefs)
      .add("sv", sv)
      .add("gtab", gtab)
      .add("xtab", xtab);
  int lq = -1, liq = -1, info = -99;
  D q(1);
  I iq(1);
  dtpss_(pts.data(), &ldpts, &n, &d, &order, cov.data(), &ldcov, &ncov, resp.data(), &ngrid,
         hatd.data(), lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
         &ldgtab, xtab.data(), q.data(), &lq, iq.data(), &liq, &job, &info);
  if (Finding f = query_finding(q, iq, info, {0, 1}); !f.empty()) return f;
  untouched(g, out, fmt("query (info %d)", info), "ires", info == 1 ? 3 : 0);
  Work w(g, q, iq, info);
  Snapshot scratch;
  scratch.add("work", w.work).add("iwork", w.iwork);
  dtpss_(pts.data(), &ldpts, &n, &d, &order, cov.data(), &ldcov, &ncov, resp.data(), &ngrid,
         hatd.data(), lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
         &ldgtab, xtab.data(), w.work.data(), &w.lwork, w.iwork.data(), &w.liwork, &job, &info);
  if (Finding f = guard_finding("pts cov resp hatd lnlim dres coefs sv gtab xtab work ires iwork",
                                {&pts, &cov, &resp, &hatd, &lnlim, &dres, &coefs, &sv, &gtab, &xtab, &w.work},
                                {&ires, &w.iwork});
      !f.empty())
    return f;
  if (info == -99) return "info not set";
  g.info = info;
  // Code 1: only ires(3) written.
  if (info == 1) {
    untouched(g, out, "code 1", "ires", 3);
    untouched(g, scratch, "code 1");
  }
  if (info <= 0 && in.finite) {
    check_results(g, in,
                  thin_plate_results(n, ngrid, ldgtab, loss, hat, resp, hatd, lnlim, dres, coefs, gtab,
                                     xtab, ires));
  }
  if (g.describe())
    g.what = fmt("dtpss n=%d d=%d order=%d ncov=%d ldpts=%d ldcov=%d ngrid=%d job=%d lnlim in=%d "
                 "lwork=%d liwork=%d info=%d ires=(%d,%d,%d,%d)%s%s",
                 n, d, order, ncov, ldpts, ldcov, ngrid, job, limits, w.lwork, w.liwork, info, ires(1),
                 ires(2), ires(3), ires(4), kLayouts[layout], in.range().c_str());
  return "";
}

Finding fuzz_ptpss(Gen& g) {
  int n = g.size(1, 24), d = g.size(1, 3), order = g.order(d), ncov = g.pick(0, 1),
      nextra = g.spoil() ? -1 : g.pick(0, 2);
  const int ldpts = g.ld(n), ldcov = g.ld(n), ngrid = g.pick(0, 6), ldgtab = std::max(ngrid, 1);
  int job = TESSVAR_PTPSS_HAT * g.pick(0, 1) + TESSVAR_PTPSS_LIMITS * g.pick(0, 1) +
            TESSVAR_PTPSS_LOSS * g.pick(0, 1);
  const bool hat = has(job, TESSVAR_PTPSS_HAT), loss = has(job, TESSVAR_PTPSS_LOSS),
             limits = has(job, TESSVAR_PTPSS_LIMITS);
  const int layout = g.layout();
  const int nn = clamp(n);
  D pts(cells(ldpts, d)), cov(cells(ldcov, ncov + nextra)), resp(nn), hatd(nn), lnlim(2, kRogue),
      dres(4, kRogue), coefs(nn + 64, kRogue), sv(nn + 64, kRogue), gtab(ldgtab * 3, kRogue), xtab(9, kRogue);
  I ires(4, kRogueInt);
  g.points(pts, layout);
  g.fill(cov), g.fill(resp), g.fill(hatd);
  g.interval(lnlim, limits);
  Inputs in;
  in.add(pts, ldpts, n, d);
  if (ncov + nextra > 0) in.add(cov, ldcov, n, ncov + nextra);
  in.add(resp, n);
  if (loss) in.add(hatd, n);
  if (limits) in.add(lnlim, 2);
  // The results, and the inputs that come back in their order.
  Snapshot results, given, counts;
  results.add("resp", resp).add("hatd", hatd).add("lnlim", lnlim).add("dres", dres).add("coefs", coefs);
  results.add("sv", sv).add("gtab", gtab).add("xtab", xtab);
  given.add("pts", pts).add("cov", cov);
  counts.add("ires", ires);
  int lq = -1, liq = -1, info = -99;
  D q(1);
  I iq(1);
  dptpss_(pts.data(), &ldpts, &n, &d, &order, cov.data(), &ldcov, &ncov, &nextra, resp.data(),
          &ngrid, hatd.data(), lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(),
          gtab.data(), &ldgtab, xtab.data(), q.data(), &lq, iq.data(), &liq, &job, &info);
  if (Finding f = query_finding(q, iq, info, {0, 1}); !f.empty()) return f;
  {
    const std::string when = fmt("query (info %d)", info);
    untouched(g, results, when);
    untouched(g, given, when);
    untouched(g, counts, when, "ires", info == 1 ? 3 : 0);
  }
  Work w(g, q, iq, info);
  Snapshot scratch;
  scratch.add("work", w.work);
  dptpss_(pts.data(), &ldpts, &n, &d, &order, cov.data(), &ldcov, &ncov, &nextra, resp.data(),
          &ngrid, hatd.data(), lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(),
          gtab.data(), &ldgtab, xtab.data(), w.work.data(), &w.lwork, w.iwork.data(), &w.liwork, &job,
          &info);
  if (Finding f = guard_finding("pts cov resp hatd lnlim dres coefs sv gtab xtab work ires iwork",
                                {&pts, &cov, &resp, &hatd, &lnlim, &dres, &coefs, &sv, &gtab, &xtab, &w.work},
                                {&ires, &w.iwork});
      !f.empty())
    return f;
  g.info = info;
  // Codes reported before the problem is built: work, resp, hatd and the
  // results untouched; pts and cov as given (codes 1, 3, 4, 1001, 1003);
  // code 1 writes only ires(3).
  if ((info >= 1 && info <= 4) || info == 1001 || info == 1003 || info == 1101) {
    const std::string when = fmt("code %d", info);
    untouched(g, results, when);
    untouched(g, scratch, when);
    if (info != 2 && info != 1101) untouched(g, given, when);
    if (info == 1) untouched(g, counts, when, "ires", 3);
  }
  if (info <= 0 && in.finite) {
    check_results(g, in,
                  thin_plate_results(n, ngrid, ldgtab, loss, hat, resp, hatd, lnlim, dres, coefs, gtab,
                                     xtab, ires));
  }
  if (g.describe())
    g.what = fmt("dptpss n=%d d=%d order=%d ncov=%d nextra=%d ldpts=%d ldcov=%d ngrid=%d job=%d "
                 "lwork=%d liwork=%d info=%d ires=(%d,%d,%d,%d)%s%s",
                 n, d, order, ncov, nextra, ldpts, ldcov, ngrid, job, w.lwork, w.liwork, info, ires(1),
                 ires(2), ires(3), ires(4), kLayouts[layout], in.range().c_str());
  return "";
}

// dsnsm_, or dsnsmc_ with the rows standing for ntot >= n observations.
Finding fuzz_seminorm(Gen& g, bool compressed) {
  int n = g.size(2, 14), nprm = g.size(1, 10), nnsp = g.spoil() ? -1 : g.pick(0, 3);
  if (!g.bad) nnsp = std::min(nnsp, std::min(nprm, n) - 1);
  const int ldx = g.ld(std::max(n, nprm)), ldpen = g.ld(nprm);
  const int ngrid = g.pick(0, 6), ldgtab = std::max(ngrid, 1);
  int job = TESSVAR_SNSM_HAT * g.pick(0, 1) + TESSVAR_SNSM_LIMITS * g.pick(0, 1) +
            TESSVAR_SNSM_TRUNCATE * g.pick(0, 1);
  double trtol = g.spoil() ? -1.0 : g.pick(0, 100);
  const int np = clamp(nprm), nr = clamp(n);
  D x(cells(ldx, nprm)), resp(nr), pen(cells(ldpen, nprm)), hatd(nr), lnlim(2, kRogue), dres(5, kRogue),
      coefs(np, kRogue), sv(np, kRogue), gtab(ldgtab * 3, kRogue), xtab(9, kRogue);
  I ires(3, kRogueInt);
  g.fill(x), g.fill(resp), g.fill(hatd);
  // Sometimes a design of deficient rank: one column copied into another.
  int copied = 0;
  if (g.chance(10) && nprm >= 2 && n >= 1 && ldx >= n && static_cast<long>(ldx) * nprm <= x.size()) {
    const int from = g.pick(1, nprm), to = 1 + (from + g.pick(0, nprm - 2)) % nprm;
    for (int i = 1; i <= n; ++i) x((to - 1) * ldx + i) = x((from - 1) * ldx + i);
    copied = to;
  }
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
  // The compressed form: more observations than rows, and a fixed residual.
  int ntot = n;
  double repss = 0.0;
  if (compressed) {
    if (n >= 1 && n <= kHuge) ntot = g.spoil() ? n - 1 : n + g.pick(0, 12);
    repss = g.spoil() ? (g.chance(50) ? -1.0 : std::numeric_limits<double>::quiet_NaN())
                      : (g.chance(20) ? 0.0 : g.rng.uniform(0.0, ntot));
  }
  const bool hat = has(job, TESSVAR_SNSM_HAT), limits = has(job, TESSVAR_SNSM_LIMITS);
  g.interval(lnlim, limits);
  Inputs in;
  in.add(x, ldx, n, nprm);
  in.add(resp, n);
  // The upper triangle of the penalty.
  if (ldpen >= 1)
    for (int j = 1; j <= np; ++j)
      for (int i = 1; i <= std::min(j, lp); ++i)
        if ((j - 1) * lp + i <= pen.size()) in.scan(pen((j - 1) * lp + i));
  in.scan(repss);
  if (limits) in.add(lnlim, 2);
  Snapshot out;
  out.add("xmat", x).add("resp", resp).add("penmat", pen).add("hatd", hatd).add("lnlim", lnlim);
  out.add("dres", dres)
      .add("ires", ires)
      .add("coefs", coefs)
      .add("sv", sv)
      .add("gtab", gtab)
      .add("xtab", xtab);
  out.scalar("nnsp", nnsp);
  int lq = -1, liq = -1, info = -99;
  D q(1);
  I iq(1);
  if (compressed)
    dsnsmc_(x.data(), &ldx, resp.data(), pen.data(), &ldpen, &n, &ntot, &repss, &nprm, &nnsp, hatd.data(),
            &trtol, lnlim.data(), &ngrid, dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
            &ldgtab, xtab.data(), iq.data(), &liq, q.data(), &lq, &job, &info);
  else
    dsnsm_(x.data(), &ldx, resp.data(), pen.data(), &ldpen, &n, &nprm, &nnsp, hatd.data(), &trtol,
           lnlim.data(), &ngrid, dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
           &ldgtab, xtab.data(), iq.data(), &liq, q.data(), &lq, &job, &info);
  if (Finding f = query_finding(q, iq, info, {0, 1, 4}); !f.empty()) return f;
  untouched(g, out, fmt("query (info %d)", info), "ires", info != 0 ? 2 : 0);
  Work w(g, q, iq, info);
  Snapshot scratch;
  scratch.add("work", w.work).add("iwork", w.iwork);
  if (compressed)
    dsnsmc_(x.data(), &ldx, resp.data(), pen.data(), &ldpen, &n, &ntot, &repss, &nprm, &nnsp, hatd.data(),
            &trtol, lnlim.data(), &ngrid, dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
            &ldgtab, xtab.data(), w.iwork.data(), &w.liwork, w.work.data(), &w.lwork, &job, &info);
  else
    dsnsm_(x.data(), &ldx, resp.data(), pen.data(), &ldpen, &n, &nprm, &nnsp, hatd.data(), &trtol,
           lnlim.data(), &ngrid, dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
           &ldgtab, xtab.data(), w.iwork.data(), &w.liwork, w.work.data(), &w.lwork, &job, &info);
  if (Finding f = guard_finding("x resp pen hatd lnlim dres coefs sv gtab xtab work ires iwork",
                                {&x, &resp, &pen, &hatd, &lnlim, &dres, &coefs, &sv, &gtab, &xtab, &w.work},
                                {&ires, &w.iwork});
      !f.empty())
    return f;
  g.info = info;
  // Codes 1 to 4: only ires(2) written.
  if (info >= 1 && info <= 4) {
    const std::string when = fmt("code %d", info);
    untouched(g, out, when, "ires", 2);
    untouched(g, scratch, when);
  }
  if (info <= 0 && in.finite) {
    Results r;
    r.nobs = ntot;
    r.dres = dres.data(), r.xtab = xtab.data(), r.gtab = gtab.data(), r.ldgtab = ldgtab, r.ngrid = ngrid;
    r.lnlim = lnlim.data();
    r.parts = std::vector<Results::Part>{{"resp", resp.data(), n}, {"coefs", coefs.data(), nprm}};
    if (hat) r.hatd = hatd.data(), r.nhat = n;
    check_results(g, in, r);
  }
  if (g.describe())
    g.what = fmt("%s n=%d%s nprm=%d nnsp=%d (after) rank(S)=%d ldx=%d ldpen=%d ngrid=%d job=%d trtol=%g "
                 "lwork=%d liwork=%d info=%d ires=(%d,%d,%d)%s%s",
                 compressed ? "dsnsmc" : "dsnsm", n,
                 compressed ? fmt(" ntot=%d repss=%.6g", ntot, repss).c_str() : "", nprm, nnsp, rank, ldx,
                 ldpen, ngrid, job, trtol, w.lwork, w.liwork, info, ires(1), ires(2), ires(3),
                 copied ? fmt(" (column %d a copy of another)", copied).c_str() : "", in.range().c_str());
  return "";
}

Finding fuzz_snsm(Gen& g) { return fuzz_seminorm(g, false); }
Finding fuzz_snsmc(Gen& g) { return fuzz_seminorm(g, true); }

// The low-rank pipeline: knots (dknot_), the knot basis (dtpkn_), the rows
// block by block (dtpxb_, dqrfd_), the fit (dtplr_) and, with the hat digit,
// the second pass for the fitted values and hat diagonal (dtpxb_, dlrhd_).
Finding fuzz_lowrank(Gen& g) {
  int n = g.size(1, 30), d = g.size(1, 3), order = g.order(d), ncov = g.spoil() ? -1 : g.pick(0, 1);
  // dtpxb_ sees one block of rows at a time, and checks the leading
  // dimensions against the block: the covariates' holds every row.
  const int ldpts = g.ld(n), ldcov = n <= kHuge ? std::max(g.ld(n), n) : g.ld(n), nn = clamp(n);
  const int layout = g.layout();
  D pts(cells(ldpts, d)), cov(cells(ldcov, ncov)), resp(nn);
  g.points(pts, layout);
  g.fill(cov), g.fill(resp);
  const bool valid = d >= 1 && d <= 3 && order >= 1 && order <= TESSVAR_MAX_ORDER && 2 * order > d;
  const int nmono = valid ? mkpoly_(&order, &d) : 1;
  const int kmax = std::max(1, std::min(nn, 16));
  int nknot = g.spoil() ? g.pick(-1, kmax + 2) : g.pick(std::min(nmono + 1, kmax), kmax);
  const int ldknot = g.ld(nknot);
  int info = -99, stage_info = 0;
  std::string stage = "dknot";
  Inputs in;
  in.add(pts, ldpts, n, d);
  if (ncov > 0) in.add(cov, ldcov, n, ncov);
  in.add(resp, n);
  auto describe = [&] {
    if (g.describe())
      g.what =
          fmt("lowrank n=%d d=%d order=%d ncov=%d nknot=%d ldpts=%d ldcov=%d: %s info=%d%s%s", n, d, order,
              ncov, nknot, ldpts, ldcov, stage.c_str(), stage_info, kLayouts[layout], in.range().c_str());
  };
  // Knots.
  D knots(cells(ldknot, d), kRogue);
  I kidx(clamp(nknot));
  {
    D q(1);
    int lq = TESSVAR_WORKSPACE_QUERY;
    dknot_(pts.data(), &ldpts, &n, &d, &nknot, knots.data(), &ldknot, kidx.data(), q.data(), &lq, &info);
    if (!q.intact()) return "dknot_ query wrote past work(1)";
    int lwork = g.length(info == 0 ? static_cast<long>(q(1)) : 20);
    D work(std::max(lwork, 0));
    Snapshot s;
    s.add("knots", knots);
    dknot_(pts.data(), &ldpts, &n, &d, &nknot, knots.data(), &ldknot, kidx.data(), work.data(), &lwork,
           &info);
    if (Finding f = guard_finding("pts knots work kidx", {&pts, &knots, &work}, {&kidx});
        !f.empty())
      return "dknot_: " + f;
    g.info = stage_info = info;
    if (info != 0) {
      untouched(g, s, fmt("dknot_ code %d", info));
      describe();
      return "";
    }
  }
  // The knot basis.
  const int nr = std::max(nknot - nmono, 1), ldtq = g.ld(nknot), ldpen = g.ld(nr);
  D tq(cells(ldtq, nmono)), qraux(clamp(nmono)), pen(cells(ldpen, nr));
  {
    stage = "dtpkn";
    I iw(clamp(d));
    D q(1);
    int lq = TESSVAR_WORKSPACE_QUERY;
    dtpkn_(knots.data(), &ldknot, &nknot, &d, &order, tq.data(), &ldtq, qraux.data(), pen.data(), &ldpen,
           q.data(), &lq, iw.data(), &info);
    if (!q.intact()) return "dtpkn_ query wrote past work(1)";
    int lwork = g.length(info == 0 ? static_cast<long>(q(1)) : 20);
    D work(std::max(lwork, 0));
    dtpkn_(knots.data(), &ldknot, &nknot, &d, &order, tq.data(), &ldtq, qraux.data(), pen.data(), &ldpen,
           work.data(), &lwork, iw.data(), &info);
    if (Finding f =
            guard_finding("knots tq qraux pen work iw", {&knots, &tq, &qraux, &pen, &work}, {&iw});
        !f.empty())
      return "dtpkn_: " + f;
    g.info = stage_info = info;
    if (info != 0) {
      describe();
      return "";
    }
  }
  // The rows, folded block by block.
  stage = "fold";
  int p = nknot + ncov, ncol = p + 1;
  const int ldr = g.ld(ncol);
  D rfac(cells(ldr, ncol), 0.0);
  int nobs = 0;
  // The blocks, the same in both passes.
  std::vector<int> starts;
  for (int r0 = 0; r0 < n; r0 += g.pick(1, n - r0)) starts.push_back(r0);
  starts.push_back(n);
  auto block = [&](size_t b, D& xblk, int& ldx, int& nb) {
    const int r0 = starts[b];
    nb = starts[b + 1] - r0;
    I iw(clamp(d));
    dtpxb_(pts.data() + r0, &ldpts, &nb, &d, cov.data() + (ncov > 0 ? r0 : 0), &ldcov, &ncov,
           resp.data() + r0, knots.data(), &ldknot, &nknot, &order, tq.data(), &ldtq, qraux.data(),
           xblk.data(), &ldx, iw.data(), &info);
    return iw.intact();
  };
  {
    D q(1);
    D unsized(1);
    int lq = TESSVAR_WORKSPACE_QUERY, one = 1, zero = 0, nobs0 = 0;
    dqrfd_(unsized.data(), &one, &zero, &ncol, rfac.data(), &ldr, &nobs0, q.data(), &lq, &info);
    if (!q.intact()) return "dqrfd_ query wrote past work(1)";
    int lwork = g.length(info == 0 ? static_cast<long>(q(1)) : 20);
    D work(std::max(lwork, 0));
    for (size_t b = 0; b + 1 < starts.size(); ++b) {
      int ldx = std::max(starts[b + 1] - starts[b], 1) + (g.chance(20) ? 1 : 0), nb = 0;
      D xblk(cells(ldx, ncol), kRogue);
      Snapshot s;
      s.add("xblk", xblk);
      if (!block(b, xblk, ldx, nb)) return "dtpxb_: write past an integer array";
      if (!xblk.intact()) return "dtpxb_: write past an array";
      g.info = stage_info = info;
      stage = "dtpxb";
      if (info != 0) {
        if (info == 2) untouched(g, s, "dtpxb_ code 2");
        describe();
        return "";
      }
      Snapshot fs;
      fs.add("xblk", xblk).add("rfac", rfac).add("work", work).scalar("nobs", nobs);
      dqrfd_(xblk.data(), &ldx, &nb, &ncol, rfac.data(), &ldr, &nobs, work.data(), &lwork, &info);
      if (Finding f = guard_finding("xblk rfac work", {&xblk, &rfac, &work}, {}); !f.empty())
        return "dqrfd_: " + f;
      g.info = stage_info = info;
      stage = "dqrfd";
      if (info != 0) {
        untouched(g, fs, fmt("dqrfd_ code %d", info));
        describe();
        return "";
      }
    }
  }
  // The fit.
  stage = "dtplr";
  const int ngrid = g.pick(0, 6), ldgtab = std::max(ngrid, 1), ldg = g.ld(p);
  int job = TESSVAR_SNSM_HAT * g.pick(0, 1) + TESSVAR_SNSM_LIMITS * g.pick(0, 1);
  const bool hat = has(job, TESSVAR_SNSM_HAT), limits = has(job, TESSVAR_SNSM_LIMITS);
  const int nc = clamp(nmono + ncov + nknot), npc = clamp(p);
  D lnlim(2, kRogue), dres(5, kRogue), coefs(nc, kRogue), beta(npc, kRogue), gtab(ldgtab * 3, kRogue),
      xtab(9, kRogue), gfac(cells(ldg, p), kRogue);
  I ires(3, kRogueInt);
  g.interval(lnlim, limits);
  if (limits) in.add(lnlim, 2);
  D q(1);
  I iq(1);
  int lq = TESSVAR_WORKSPACE_QUERY;
  dtplr_(rfac.data(), &ldr, &nobs, &nknot, &d, &order, &ncov, tq.data(), &ldtq, qraux.data(), pen.data(),
         &ldpen, lnlim.data(), &ngrid, dres.data(), ires.data(), coefs.data(), beta.data(), gtab.data(),
         &ldgtab, xtab.data(), gfac.data(), &ldg, iq.data(), &lq, q.data(), &lq, &job, &info);
  if (Finding f = query_finding(q, iq, info, {0, 1, 4}); !f.empty()) return "dtplr_ " + f;
  Work w(g, q, iq, info);
  dtplr_(rfac.data(), &ldr, &nobs, &nknot, &d, &order, &ncov, tq.data(), &ldtq, qraux.data(), pen.data(),
         &ldpen, lnlim.data(), &ngrid, dres.data(), ires.data(), coefs.data(), beta.data(), gtab.data(),
         &ldgtab, xtab.data(), gfac.data(), &ldg, w.iwork.data(), &w.liwork, w.work.data(), &w.lwork, &job,
         &info);
  if (Finding f = guard_finding(
          "rfac tq qraux pen lnlim dres coefs beta gtab xtab gfac work ires iwork",
          {&rfac, &tq, &qraux, &pen, &lnlim, &dres, &coefs, &beta, &gtab, &xtab, &gfac, &w.work},
          {&ires, &w.iwork});
      !f.empty())
    return "dtplr_: " + f;
  g.info = stage_info = info;
  if (info > 0 || !in.finite) {
    describe();
    return "";
  }
  Results r;
  r.nobs = nobs;
  r.dres = dres.data(), r.xtab = xtab.data(), r.gtab = gtab.data(), r.ldgtab = ldgtab, r.ngrid = ngrid;
  r.lnlim = lnlim.data();
  r.parts =
      std::vector<Results::Part>{{"coefs", coefs.data(), nmono + ncov + nknot}, {"beta", beta.data(), p}};
  // The second pass: fitted values and hat diagonal of every observation.
  std::vector<double> fit(n, kRogue), hatd(n, kRogue);
  if (hat) {
    stage = "dlrhd";
    for (size_t b = 0; b + 1 < starts.size(); ++b) {
      int ldx = std::max(starts[b + 1] - starts[b], 1), nb = 0;
      D xblk(cells(ldx, ncol));
      if (!block(b, xblk, ldx, nb) || !xblk.intact()) return "dtpxb_ (second pass): write past an array";
      if (info != 0) return fmt("dtpxb_ info %d on rows it took before", info);
      D bfit(nb, kRogue), bhat(nb, kRogue);
      dlrhd_(xblk.data(), &ldx, &nb, &p, beta.data(), gfac.data(), &ldg, bfit.data(), bhat.data(), &info);
      if (Finding f = guard_finding("xblk bfit bhat beta gfac", {&xblk, &bfit, &bhat, &beta, &gfac}, {});
          !f.empty())
        return "dlrhd_: " + f;
      if (info != 0) {
        stage_info = info;
        g.violate(kNonFinite, fmt("dlrhd_ info %d after dtplr_ info %d: no hat diagonal", info, g.info));
        describe();
        return "";
      }
      for (int i = 1; i <= nb; ++i) fit[starts[b] + i - 1] = bfit(i), hatd[starts[b] + i - 1] = bhat(i);
    }
    r.parts.push_back({"fit", fit.data(), n});
    r.hatd = hatd.data(), r.nhat = n;
    // Each hat value is formed by a solve with G, with an error of about
    // cond(G) eps (dlrhd_'s doc block): near 1 for a nearly interpolating
    // fit on clustered knots it may pass 1 by that much.
    std::vector<double> tw(3 * static_cast<size_t>(p));
    std::vector<int> tiw(p);
    double rcond = 0.0;
    int tinfo = 0;
    dtrcon_("1", "U", "N", &p, gfac.data(), &ldg, &rcond, tw.data(), tiw.data(), &tinfo, 1, 1, 1);
    if (rcond > 0.0) r.hat_tol = std::max(kHatTol, 10.0 * DBL_EPSILON / rcond);
  }
  check_results(g, in, r);
  describe();
  if (g.describe())
    g.what += fmt(" (dtplr info %d, nobs %d, p %d, ngrid %d, job %d, lwork %d, liwork %d, ires (%d,%d,%d))",
                  g.info, nobs, p, ngrid, job, w.lwork, w.liwork, ires(1), ires(2), ires(3));
  return "";
}

Finding fuzz_pred(Gen& g) {
  int npred = g.size(0, 6), d = g.size(1, 3), order = g.order(d), npts = g.size(1, 6),
      ncov = g.spoil() ? -1 : g.pick(0, 1), nextra = g.pick(0, 1);
  const int ldppts = g.ld(npred), ldpts = g.ld(npts), ldpcov = g.ld(npred);
  const int nmono = order >= 1 && order <= TESSVAR_MAX_ORDER && d >= 1 && d <= 3 ? mkpoly_(&order, &d) : 0;
  int ncoef = g.spoil() ? g.pick(1, 40) : std::max(clamp(npts) + nmono + ncov + nextra, 1);
  D ppts(cells(ldppts, d)), pts(cells(ldpts, d)), pcov(cells(ldpcov, ncov + nextra)),
      coefs(ncoef), pred(clamp(npred), kRogue);
  I iwork(std::min(clamp(d), 64));
  g.points(ppts, 0), g.points(pts, 0), g.fill(pcov), g.fill(coefs);
  Snapshot out;
  out.add("pred", pred).add("iwork", iwork);
  int lq = -1, info = -99;
  D q(1);
  dpred_(ppts.data(), &ldppts, &npred, &d, &order, pts.data(), &ldpts, &npts, pcov.data(), &ldpcov,
         &ncov, &nextra, coefs.data(), &ncoef, pred.data(), q.data(), &lq, iwork.data(), &info);
  if (!q.intact()) return "query wrote past work(1)";
  untouched(g, out, fmt("query (info %d)", info));
  const long need = info == 0 ? static_cast<long>(q(1)) : 20;
  int lwork = g.length(need);
  D work(std::max(lwork, 0));
  out.add("work", work);
  dpred_(ppts.data(), &ldppts, &npred, &d, &order, pts.data(), &ldpts, &npts, pcov.data(), &ldpcov,
         &ncov, &nextra, coefs.data(), &ncoef, pred.data(), work.data(), &lwork, iwork.data(), &info);
  if (Finding f = guard_finding("ppts pts pcov coefs pred work iwork",
                                {&ppts, &pts, &pcov, &coefs, &pred, &work}, {&iwork});
      !f.empty())
    return f;
  g.info = info;
  // Codes 1 to 3: nothing written but info.
  if (info >= 1 && info <= 3) untouched(g, out, fmt("code %d", info));
  // A value of the spline may lie beyond the range for huge inputs: moderate
  // ones only.
  if (info == 0 && g.moderate) {
    g.checked = true;
    for (int i = 1; i <= npred; ++i)
      if (!std::isfinite(pred(i))) g.violate(kNonFinite, fmt("pred(%d) = %g", i, pred(i)));
  }
  if (g.describe())
    g.what = fmt("dpred npred=%d d=%d order=%d npts=%d ncov=%d nextra=%d ncoef=%d lwork=%d info=%d", npred, d,
                 order, npts, ncov, nextra, ncoef, lwork, info);
  return "";
}

Finding fuzz_tsvdc(Gen& g) {
  // Tens digit 0, 1 (all left vectors) or 2 (the first nsv), units digit the
  // right vectors.
  int nrow = g.size(1, 9), ncol = g.size(0, 6),
      job = TESSVAR_TSVDC_LEFT_ALL * g.pick(0, 2) + TESSVAR_TSVDC_RIGHT * g.pick(0, 1);
  if (!g.bad) ncol = std::min(ncol, nrow);
  const int lda = std::min(std::max({nrow, ncol, 1}), 64) + g.pick(0, 1);
  double tol = g.chance(50) ? 0.0 : std::pow(10.0, -g.pick(1, 12));
  D a(cells(lda, std::max(nrow, ncol))), sv(clamp(ncol), kRogue), rsv(cells(clamp(ncol), ncol), kRogue);
  g.fill(a);
  int lq = -1, liq = -1, nsv = kRogueInt, info = -99, ldr = clamp(ncol);
  double dropss = kRogue;
  D q(1);
  I iq(1);
  Snapshot out;
  out.add("a", a).add("sv", sv).add("rsv", rsv).scalar("nsv", nsv).scalar("dropss", dropss);
  dtsvdc_(a.data(), &lda, &nrow, &ncol, &tol, &nsv, sv.data(), a.data(), &lda, rsv.data(), &ldr,
          &dropss, q.data(), &lq, iq.data(), &liq, &job, &info);
  if (Finding f = query_finding(q, iq, info, {0}); !f.empty()) return f;
  untouched(g, out, "query");
  Work w(g, q, iq, info);
  out.add("work", w.work).add("iwork", w.iwork);
  dtsvdc_(a.data(), &lda, &nrow, &ncol, &tol, &nsv, sv.data(), a.data(), &lda, rsv.data(), &ldr,
          &dropss, w.work.data(), &w.lwork, w.iwork.data(), &w.liwork, &job, &info);
  if (Finding f =
          guard_finding("a sv rsv work iwork", {&a, &sv, &rsv, &w.work}, {&w.iwork});
      !f.empty())
    return f;
  g.info = info;
  // Refused with nothing written: ncol + 1 to ncol + 4 (above any status
  // of the SVD).
  if (ncol >= 1 && info >= ncol + 1 && info <= ncol + 4) untouched(g, out, fmt("code %d", info));
  if (info == 0 && g.moderate) {
    g.checked = true;
    for (int i = 1; i <= ncol; ++i)
      if (!std::isfinite(sv(i))) g.violate(kNonFinite, fmt("sv(%d) = %g", i, sv(i)));
  }
  if (g.describe())
    g.what = fmt("dtsvdc nrow=%d ncol=%d lda=%d tol=%g job=%d lwork=%d liwork=%d info=%d nsv=%d", nrow, ncol,
                 lda, tol, job, w.lwork, w.liwork, info, nsv);
  return "";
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
  D x(cells(ldx, nprm)), pen(cells(ldpen, nprm)), sv(r, kRogue),
      dcmp(static_cast<int>(tt::ddcom_ncmp(np, nroom)) + nroom + 4, kRogue);
  I ipiv(np, kRogueInt);
  g.fill(x);
  for (int j = 1; j <= np; ++j) {
    const int at = (j - 1) * std::max(ldpen, 1) + j;
    if (at <= pen.size()) pen(at) = j > nnsp ? 1.0 + g.rng.uniform(0, 1) : 0.0;
  }
  int ncmp = dcmp.size(), lq = -1, liq = -1, nsv = kRogueInt, info = -99;
  double dropss = kRogue;
  D q(1);
  I iq(1);
  Snapshot out;
  out.add("xmat", x).add("penmat", pen).add("sv", sv).add("dcmp", dcmp).add("ipiv", ipiv);
  out.scalar("nnsp", nnsp).scalar("nsv", nsv).scalar("dropss", dropss);
  ddcom_(x.data(), &ldx, pen.data(), &ldpen, &n, &nprm, &nnsp, &trtol, &nsv, sv.data(), ipiv.data(),
         dcmp.data(), &ncmp, &dropss, q.data(), &lq, iq.data(), &liq, &job, &info);
  if (Finding f = query_finding(q, iq, info, {0, 1}); !f.empty()) return f;
  untouched(g, out, fmt("query (info %d)", info));
  Work w(g, q, iq, info);
  out.add("work", w.work).add("iwork", w.iwork);
  ddcom_(x.data(), &ldx, pen.data(), &ldpen, &n, &nprm, &nnsp, &trtol, &nsv, sv.data(), ipiv.data(),
         dcmp.data(), &ncmp, &dropss, w.work.data(), &w.lwork, w.iwork.data(), &w.liwork, &job, &info);
  if (Finding f =
          guard_finding("x pen sv dcmp work ipiv iwork", {&x, &pen, &sv, &dcmp, &w.work}, {&ipiv, &w.iwork});
      !f.empty())
    return f;
  g.info = info;
  // Codes 1 (from the size checks, not the late one after the rank test) to
  // 4 write nothing.
  const bool sizes_bad = n <= 0 || nprm <= 0 || nnsp < 0 || nprm - nnsp <= 0 || n <= nnsp ||
                         ldx < std::max(n, nprm) || ldpen < nprm || trtol < 0.0;
  if ((info == 1 && sizes_bad) || (info >= 2 && info <= 4)) untouched(g, out, fmt("code %d", info));
  if (g.describe())
    g.what =
        fmt("ddcom n=%d nprm=%d nnsp=%d ldx=%d ldpen=%d trtol=%g job=%d ncmp=%d lwork=%d liwork=%d info=%d",
            n, nprm, nnsp, ldx, ldpen, trtol, job, ncmp, w.lwork, w.liwork, info);
  return "";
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
  D x(cells(ldx, nprm)), nulaux(clamp(nprm), kRogue), sv(clamp(nrng), kRogue), rsv(cells(ldr, nrng), kRogue);
  g.fill(x);
  int lq = -1, liq = -1, nsv = kRogueInt, info = -99;
  double dropss = kRogue;
  D q(1);
  I iq(1);
  Snapshot out;
  out.add("xmat", x)
      .add("nulaux", nulaux)
      .add("sv", sv)
      .add("rsv", rsv)
      .scalar("nsv", nsv)
      .scalar("dropss", dropss);
  dzdc_(x.data(), &ldx, &n, &nprm, &nrng, &trtol, nulaux.data(), sv.data(), &nsv, rsv.data(), &ldr,
        &dropss, q.data(), &lq, iq.data(), &liq, &job, &info);
  if (Finding f = query_finding(q, iq, info, {0, 2}); !f.empty()) return f;
  untouched(g, out, fmt("query (info %d)", info));
  Work w(g, q, iq, info);
  out.add("work", w.work).add("iwork", w.iwork);
  dzdc_(x.data(), &ldx, &n, &nprm, &nrng, &trtol, nulaux.data(), sv.data(), &nsv, rsv.data(), &ldr,
        &dropss, w.work.data(), &w.lwork, w.iwork.data(), &w.liwork, &job, &info);
  if (Finding f =
          guard_finding("x nulaux sv rsv work iwork", {&x, &nulaux, &sv, &rsv, &w.work}, {&w.iwork});
      !f.empty())
    return f;
  g.info = info;
  // After 1, 2 and 8 nothing has been written.
  if (info == 1 || info == 2 || info == 8) untouched(g, out, fmt("code %d", info));
  if (info == 0 && g.moderate) {
    g.checked = true;
    for (int i = 1; i <= std::min(nsv, sv.size()); ++i)
      if (!std::isfinite(sv(i))) g.violate(kNonFinite, fmt("sv(%d) = %g", i, sv(i)));
  }
  if (g.describe())
    g.what =
        fmt("dzdc n=%d nprm=%d nrng=%d ldx=%d ldrsv=%d trtol=%g job=%d lwork=%d liwork=%d info=%d nsv=%d", n,
            nprm, nrng, ldx, ldr, trtol, job, w.lwork, w.liwork, info, nsv);
  return "";
}

// ---------------------------------------------------------------------------
// Well-conditioned problems on both paths.

// A smooth function of the point x (d coordinates) for the responses.
double smooth(const double* x, int d, int ld) {
  double f = std::sin(6.0 * x[0]);
  if (d > 1) f += std::cos(3.0 * x[ld]);
  if (d > 2) f += x[2 * ld] * x[2 * ld];
  return f;
}

// Orthonormal columns of a (rows >= cols) by modified Gram-Schmidt, twice.
void orthonormalize(tt::Matrix& a) {
  for (int pass = 0; pass < 2; ++pass)
    for (int j = 1; j <= a.cols; ++j) {
      for (int l = 1; l < j; ++l) {
        double s = 0.0;
        for (int i = 1; i <= a.rows; ++i) s += a(i, l) * a(i, j);
        for (int i = 1; i <= a.rows; ++i) a(i, j) -= s * a(i, l);
      }
      double s = 0.0;
      for (int i = 1; i <= a.rows; ++i) s += a(i, j) * a(i, j);
      s = std::sqrt(s);
      for (int i = 1; i <= a.rows; ++i) a(i, j) /= s;
    }
}

// Runs a problem with the lengths of one query (fast or minimal) and
// checks its results.  call(query, work, lwork, iwork, liwork, info) is the
// driver with its other arguments bound.
template <class Call, class Collect>
Finding run_path(int32_t query, Call call, Collect collect) {
  D q(1);
  I iq(1);
  int info = -99, lq = query;
  call(q.data(), lq, iq.data(), lq, info);
  if (info != 0 || !q.intact() || !iq.intact()) return fmt("query %d: info %d", query, info);
  const int lwork = static_cast<int>(q(1)), liwork = iq(1);
  D work(lwork);
  I iwork(liwork);
  call(work.data(), lwork, iwork.data(), liwork, info);
  if (!work.intact() || !iwork.intact()) return fmt("query %d lengths: write past the work arrays", query);
  return collect(info);
}

// One path's fit of a thin plate driver (dtpss_ or dptpss_): the guards of
// its arrays a = (pts, cov, resp, hatd, lnlim, dres, coefs, sv, gtab, xtab),
// its figures for the comparison of the paths, and the results oracle.
Finding collect_thin_plate_path(Gen& g, const Inputs& in, int p, int info, int n, int ngrid,
                                int ldgtab, bool hat, std::initializer_list<D*> a, I& ires,
                                PathFit& fit) {
  D* const* v = a.begin();
  D &resp = *v[2], &hatd = *v[3], &lnlim = *v[4], &dres = *v[5], &coefs = *v[6], &gtab = *v[8],
    &xtab = *v[9];
  if (Finding f = guard_finding("pts cov resp hatd lnlim dres coefs sv gtab xtab ires", a, {&ires});
      !f.empty())
    return f;
  fit.info = info, fit.lambda = dres(1), fit.rss = dres(3);
  fit.fit.assign(resp.data(), resp.data() + n);
  if (info > 0) return "";
  Results r = thin_plate_results(n, ngrid, ldgtab, false, hat, resp, hatd, lnlim, dres, coefs, gtab,
                                 xtab, ires);
  r.label = p == 0 ? "fast path: " : "minimal path: ";
  check_results(g, in, r);
  return "";
}

Finding paths_tpss(Gen& g) {
  int d = g.pick(1, 3), order = g.pick(d / 2 + 1, d / 2 + 2), ncov = g.pick(0, 1);
  const int k = mkpoly_(&order, &d) + ncov;
  int n = g.pick(k + 3, std::max(k + 3, 16));
  int job = TESSVAR_TPSS_COLLAPSE * g.pick(0, 1) + TESSVAR_TPSS_HAT * g.pick(0, 1);
  const bool hat = has(job, TESSVAR_TPSS_HAT);
  const bool fixed = g.chance(50);
  const double lfix = g.rng.uniform(-6.0, 0.0);
  if (fixed) job += TESSVAR_TPSS_LIMITS;
  int ngrid = g.pick(0, 8), ldgtab = std::max(ngrid, 1), ldpts = n, ldcov = n;
  tt::Matrix pts0(n, d), cov0(n, 1);
  std::vector<double> y0(n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= d; ++j) pts0(i, j) = g.rng.uniform(0.0, 1.0);
    cov0(i, 1) = g.rng.normal();
    y0[i - 1] = smooth(&pts0(i, 1), d, n) + (ncov ? 0.5 * cov0(i, 1) : 0.0) + 0.1 * g.rng.normal();
  }
  const Inputs in;
  PathFit fits[2];
  const int32_t queries[2] = {TESSVAR_WORKSPACE_QUERY, TESSVAR_WORKSPACE_QUERY_MINIMAL};
  for (int p = 0; p < 2; ++p) {
    D pts(n * d), cov(n), resp(n), hatd(n), lnlim(2, kRogue), dres(5, kRogue), coefs(n + k, kRogue),
        sv(n, kRogue), gtab(ldgtab * 3, kRogue), xtab(9, kRogue);
    I ires(4, kRogueInt);
    if (fixed) lnlim(1) = lnlim(2) = lfix;
    for (int i = 1; i <= n * d; ++i) pts(i) = pts0.a[i - 1];
    for (int i = 1; i <= n; ++i) cov(i) = cov0(i, 1), resp(i) = y0[i - 1];
    auto call = [&](double* work, int lwork, int* iwork, int liwork, int& info) {
      dtpss_(pts.data(), &ldpts, &n, &d, &order, cov.data(), &ldcov, &ncov, resp.data(), &ngrid, hatd.data(),
             lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &ldgtab,
             xtab.data(), work, &lwork, iwork, &liwork, &job, &info);
    };
    auto collect = [&](int info) {
      return collect_thin_plate_path(g, in, p, info, n, ngrid, ldgtab, hat, {&pts, &cov, &resp, &hatd,
                                     &lnlim, &dres, &coefs, &sv, &gtab, &xtab}, ires, fits[p]);
    };
    if (Finding f = run_path(queries[p], call, collect); !f.empty()) return "dtpss " + f;
  }
  g.info = fits[0].info;
  compare_paths(g, fits[0], fits[1], fixed);
  if (g.describe())
    g.what = fmt("dtpss paths: n=%d d=%d order=%d ncov=%d ngrid=%d job=%d%s info=%d,%d", n, d, order, ncov,
                 ngrid, job, fixed ? fmt(" log10(n lambda) fixed at %.17g", lfix).c_str() : "", fits[0].info,
                 fits[1].info);
  return "";
}

Finding paths_ptpss(Gen& g) {
  int d = g.pick(1, 3), order = g.pick(d / 2 + 1, d / 2 + 2), ncov = g.pick(0, 1), nextra = g.pick(0, 1);
  const int nt = mkpoly_(&order, &d) + ncov;
  int n = g.pick(nt + nextra + 3, std::max(nt + nextra + 3, 14));
  int job = TESSVAR_PTPSS_HAT * g.pick(0, 1);
  const bool hat = has(job, TESSVAR_PTPSS_HAT);
  const bool fixed = g.chance(50);
  const double lfix = g.rng.uniform(-6.0, 0.0);
  if (fixed) job += TESSVAR_PTPSS_LIMITS;
  int ngrid = g.pick(0, 8), ldgtab = std::max(ngrid, 1), ldpts = n, ldcov = n;
  const int nc = std::max(ncov + nextra, 1);
  tt::Matrix pts0(n, d), cov0(n, nc);
  std::vector<double> y0(n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= d; ++j) pts0(i, j) = g.rng.uniform(0.0, 1.0);
    for (int j = 1; j <= nc; ++j) cov0(i, j) = g.rng.normal();
    y0[i - 1] = smooth(&pts0(i, 1), d, n) + 0.5 * cov0(i, 1) * (ncov + nextra) + 0.1 * g.rng.normal();
  }
  const Inputs in;
  PathFit fits[2];
  const int32_t queries[2] = {TESSVAR_WORKSPACE_QUERY, TESSVAR_WORKSPACE_QUERY_MINIMAL};
  for (int p = 0; p < 2; ++p) {
    D pts(n * d), cov(n * nc), resp(n), hatd(n), lnlim(2, kRogue), dres(4, kRogue),
        coefs(2 * n + nt + 2, kRogue), sv(n + 2, kRogue), gtab(ldgtab * 3, kRogue), xtab(9, kRogue);
    I ires(4, kRogueInt);
    if (fixed) lnlim(1) = lnlim(2) = lfix;
    for (int i = 1; i <= n * d; ++i) pts(i) = pts0.a[i - 1];
    for (int i = 1; i <= n * nc; ++i) cov(i) = cov0.a[i - 1];
    for (int i = 1; i <= n; ++i) resp(i) = y0[i - 1];
    auto call = [&](double* work, int lwork, int* iwork, int liwork, int& info) {
      dptpss_(pts.data(), &ldpts, &n, &d, &order, cov.data(), &ldcov, &ncov, &nextra, resp.data(), &ngrid,
              hatd.data(), lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(),
              &ldgtab, xtab.data(), work, &lwork, iwork, &liwork, &job, &info);
    };
    auto collect = [&](int info) {
      return collect_thin_plate_path(g, in, p, info, n, ngrid, ldgtab, hat, {&pts, &cov, &resp, &hatd,
                                     &lnlim, &dres, &coefs, &sv, &gtab, &xtab}, ires, fits[p]);
    };
    if (Finding f = run_path(queries[p], call, collect); !f.empty()) return "dptpss " + f;
  }
  g.info = fits[0].info;
  compare_paths(g, fits[0], fits[1], fixed);
  if (g.describe())
    g.what =
        fmt("dptpss paths: n=%d d=%d order=%d ncov=%d nextra=%d ngrid=%d job=%d%s info=%d,%d", n, d, order,
            ncov, nextra, ngrid, job, fixed ? fmt(" log10(n lambda) fixed at %.17g", lfix).c_str() : "",
            fits[0].info, fits[1].info);
  return "";
}

Finding paths_snsm(Gen& g) {
  // Wide problems with three residual degrees of freedom at least: with
  // one, GCV is the same for every lambda.
  int nprm = g.pick(1, 10), nnsp0 = g.pick(0, std::min(3, nprm - 1));
  const bool wide = nprm - nnsp0 >= 4 && g.chance(25);
  int n = wide ? g.pick(nnsp0 + 3, nprm - 1) : g.pick(nprm + 1, nprm + 8);
  int job = TESSVAR_SNSM_HAT * g.pick(0, 1) + (g.chance(30) ? TESSVAR_SNSM_TRUNCATE : 0);
  double trtol = g.pick(0, 100);
  const bool fixed = g.chance(50);
  const double lfix = g.rng.uniform(-6.0, 0.0);
  if (fixed) job += TESSVAR_SNSM_LIMITS;
  int ngrid = g.pick(0, 8), ldgtab = std::max(ngrid, 1), ldx = std::max(n, nprm), ldpen = nprm;
  // Orthonormal columns (tall) or rows (wide), a diagonal penalty with the
  // null space first, responses from decaying coefficients plus noise.
  tt::Matrix x0(ldx, nprm), pen0(nprm, nprm);
  {
    tt::Matrix a = g.rng.matrix(std::max(n, nprm), std::min(n, nprm));
    orthonormalize(a);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= nprm; ++j) x0(i, j) = wide ? a(j, i) : a(i, j);
  }
  for (int j = nnsp0 + 1; j <= nprm; ++j) pen0(j, j) = std::pow(10.0, g.rng.uniform(-1.0, 1.0));
  std::vector<double> y0(n);
  std::vector<double> beta(nprm);
  for (int j = 1; j <= nprm; ++j) beta[j - 1] = g.rng.normal() / j;
  for (int i = 1; i <= n; ++i) {
    double s = 0.0;
    for (int j = 1; j <= nprm; ++j) s += x0(i, j) * beta[j - 1];
    y0[i - 1] = s + 0.1 * g.rng.normal();
  }
  const Inputs in;
  PathFit fits[2];
  const int32_t queries[2] = {TESSVAR_WORKSPACE_QUERY, TESSVAR_WORKSPACE_QUERY_MINIMAL};
  for (int p = 0; p < 2; ++p) {
    D x(ldx * nprm), resp(n), pen(nprm * nprm), hatd(n), lnlim(2, kRogue), dres(5, kRogue),
        coefs(nprm, kRogue), sv(nprm, kRogue), gtab(ldgtab * 3, kRogue), xtab(9, kRogue);
    I ires(3, kRogueInt);
    if (fixed) lnlim(1) = lnlim(2) = lfix;
    for (int i = 1; i <= ldx * nprm; ++i) x(i) = x0.a[i - 1];
    for (int i = 1; i <= nprm * nprm; ++i) pen(i) = pen0.a[i - 1];
    for (int i = 1; i <= n; ++i) resp(i) = y0[i - 1];
    int nnsp = nnsp0;
    auto call = [&](double* work, int lwork, int* iwork, int liwork, int& info) {
      dsnsm_(x.data(), &ldx, resp.data(), pen.data(), &ldpen, &n, &nprm, &nnsp, hatd.data(), &trtol,
             lnlim.data(), &ngrid, dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &ldgtab,
             xtab.data(), iwork, &liwork, work, &lwork, &job, &info);
    };
    auto collect = [&](int info) -> Finding {
      if (Finding f =
              guard_finding("x resp pen hatd lnlim dres coefs sv gtab xtab ires",
                            {&x, &resp, &pen, &hatd, &lnlim, &dres, &coefs, &sv, &gtab, &xtab}, {&ires});
          !f.empty())
        return f;
      fits[p].info = info, fits[p].lambda = dres(1), fits[p].rss = dres(3);
      fits[p].fit.assign(resp.data(), resp.data() + n);
      if (info > 0) return "";
      Results r;
      r.label = p == 0 ? "fast path: " : "minimal path: ";
      r.nobs = n;
      r.dres = dres.data(), r.xtab = xtab.data(), r.gtab = gtab.data(), r.ldgtab = ldgtab, r.ngrid = ngrid;
      r.lnlim = lnlim.data();
      r.parts = std::vector<Results::Part>{{"resp", resp.data(), n}, {"coefs", coefs.data(), nprm}};
      if (has(job, TESSVAR_SNSM_HAT)) r.hatd = hatd.data(), r.nhat = n;
      check_results(g, in, r);
      return "";
    };
    if (Finding f = run_path(queries[p], call, collect); !f.empty()) return "dsnsm " + f;
  }
  g.info = fits[0].info;
  compare_paths(g, fits[0], fits[1], fixed);
  if (g.describe())
    g.what =
        fmt("dsnsm paths: n=%d nprm=%d nnsp=%d%s ngrid=%d job=%d trtol=%g%s info=%d,%d", n, nprm, nnsp0,
            wide ? " (wide)" : "", ngrid, job, trtol,
            fixed ? fmt(" log10(n lambda) fixed at %.17g", lfix).c_str() : "", fits[0].info, fits[1].info);
  return "";
}

TEST(Fuzz, CallsStayInsideTheirArraysAndTheirResultsHold) {
  const long cases = env_long("TESSVAR_FUZZ_CASES", 14000);
  const uint64_t seed = static_cast<uint64_t>(env_long("TESSVAR_FUZZ_SEED", 20261222));
  const long only = env_long("TESSVAR_FUZZ_CASE", -1);
  struct Routine {
    const char* name;
    Finding (*run)(Gen&);
  };
  const Routine routines[] = {
      {"dtpss", fuzz_tpss},        {"dptpss", fuzz_ptpss},        {"dsnsm", fuzz_snsm},
      {"dsnsmc", fuzz_snsmc},      {"lowrank", fuzz_lowrank},     {"dpred", fuzz_pred},
      {"dtsvdc", fuzz_tsvdc},      {"ddcom", fuzz_dcom},          {"dzdc", fuzz_zdc},
      {"dtpss/paths", paths_tpss}, {"dptpss/paths", paths_ptpss}, {"dsnsm/paths", paths_snsm}};
  constexpr int kRoutines = sizeof routines / sizeof routines[0];
  // Nine slots for the routines called with any arguments, one shared in
  // turn by the three well-conditioned problems on both paths.
  constexpr int kSlots = kRoutines - 2;
  int findings = 0;
  long completed[kRoutines] = {}, refused[kRoutines] = {}, checked[kRoutines] = {};
  long count[kKinds][kRoutines] = {}, extreme[kKinds][kRoutines] = {}, violations = 0;
  std::vector<std::string> examples[kKinds][kRoutines];
  const long first = only >= 0 ? only : 0, last = only >= 0 ? only + 1 : cases;
  for (long c = first; c < last; ++c) {
    Gen g(seed + static_cast<uint64_t>(c));
    g.verbose = only >= 0;
    const int slot = static_cast<int>(c % kSlots);
    const int which = slot < kSlots - 1 ? slot : slot + static_cast<int>((c / kSlots) % 3);
    // A call that never returns is caught by the test runner's time limit.
    const int blas_before = blas_argument_errors;
    Finding f = routines[which].run(g);
    if (f.empty() && blas_argument_errors != blas_before) f = "BLAS rejected an argument";
    if (!f.empty() && ++findings <= 20)
      ADD_FAILURE() << routines[which].name << " case " << c << " (seed " << seed + c << "): " << f;
    ++(g.info <= 0 ? completed : refused)[which];
    if (g.checked) ++checked[which];
    for (const Violation& v : g.violations) {
      ++violations;
      ++count[v.kind][which];
      if (g.extreme) ++extreme[v.kind][which];
      if (examples[v.kind][which].size() < 2)
        examples[v.kind][which].push_back(
            fmt("case %ld: %s\n        %s\n        rerun: TESSVAR_FUZZ_SEED=%llu TESSVAR_FUZZ_CASE=%ld "
                "tests/test_fuzz",
                c, v.figures.c_str(), g.what.c_str(), static_cast<unsigned long long>(seed), c));
    }
    if (only >= 0) {
      std::printf("case %ld (seed %llu): %s\n  %s; info %d, results %s\n", c,
                  static_cast<unsigned long long>(seed), routines[which].name, g.what.c_str(), g.info,
                  g.checked ? "checked" : "not checked");
      for (const Violation& v : g.violations)
        std::printf("  %s: %s\n", kKindNames[v.kind], v.figures.c_str());
    }
  }
  EXPECT_EQ(findings, 0);
  // The violations of the results oracle: a count per kind and routine (of
  // which with an input beyond 1e+-150), then the first cases of each.
  std::ostringstream s;
  s << "results oracle: " << violations << " violations\n";
  for (int k = 0; k < kKinds; ++k)
    for (int r = 0; r < kRoutines; ++r)
      if (count[k][r] > 0)
        s << fmt("  %-32s %-13s %7ld (%ld with inputs beyond 1e+-150)\n", kKindNames[k], routines[r].name,
                 count[k][r], extreme[k][r]);
  for (int k = 0; k < kKinds; ++k)
    for (int r = 0; r < kRoutines; ++r)
      for (const std::string& e : examples[k][r])
        s << "  [" << kKindNames[k] << "] " << routines[r].name << " " << e << "\n";
  if (violations > 0) ADD_FAILURE() << s.str();
  else std::printf("%s", s.str().c_str());
  // The mix must reach the computations, not only the checks.
  for (int r = 0; r < kRoutines; ++r) {
    std::printf("%-13s %ld completed, %ld refused, %ld results checked\n", routines[r].name, completed[r],
                refused[r], checked[r]);
    if (only < 0) {
      EXPECT_GT(completed[r], cases / 100) << routines[r].name;
    }
  }
}

}  // namespace
