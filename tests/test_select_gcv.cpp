// The criterion stages dgcv1_ (thin plate) and dgcv_ (semi-norm) on diagonal
// forms built by the test: status codes in the order of their checks, the
// job digits, the warnings with complete outputs, and every output against
// an independent dense computation at the chosen rho.
//
// Error model as in the stage tests: results of one orthogonal
// transformation and one product with U agree with the explicit A(rho) to
// c*n*eps*||y|| (c = 30); coefficients agree with a direct dense solve to
// c*n*eps*cond*||x||; the chosen criterion value is no larger than the
// smallest value of an independent dense scan, up to c*n*eps relative.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "test_select_forms.h"
#include "test_support.h"
#include "work_sizes.h"
#include "case_name.h"

namespace {

constexpr double kC = tt::kResidualRatio;
constexpr double kRogue = -9.5;

// The job digits of both stages, short for the tables below.
constexpr int kHat = TESSVAR_GCV_HAT, kLim = TESSVAR_GCV_LIMITS, kLoss = TESSVAR_GCV_LOSS;

using sel::diff_norm;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A record no stage writes on its own, to tell written fields from the rest.
const tessvar_gcvcom kSentinel{-1.0, -2.0, -3.0, -4, -5};

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_record(const tessvar_gcvcom& a, const tessvar_gcvcom& b) {
  return same_double(a.rssfix, b.rssfix) && same_double(a.rss, b.rss) &&
         same_double(a.trres, b.trres) && a.ntot == b.ntot && a.nnsp == b.nnsp;
}

using sel::cond_one;

std::vector<double> trace_of(const tt::Matrix& a) {
  std::vector<double> d(a.rows);
  for (int i = 1; i <= a.rows; ++i) d[i - 1] = a(i, i);
  return d;
}

// Inputs and outputs of one call of either stage.
struct StageRun {
  int ntot = 0, ngrid = 5, ldgtab = 6, lwork = 0, job = 0;
  int work_len = -1;  // length of the work array when it is not lwork (a query)
  double repss = 0.0;
  double lnlim[2] = {-2.0, 3.0};
  std::vector<double> resp, hatd, dres, coefs, gtab, xtab, work;
  int32_t info = 99;
  tessvar_gcvcom record{};
  bool guards = true;

  double lhat() const { return xtab[0]; }
  double rho() const { return std::pow(10.0, lhat()); }
  // Everything a call may write, for comparisons between calls.
  std::vector<double> outputs() const {
    std::vector<double> v(resp);
    for (const auto* w : {&hatd, &dres, &coefs, &gtab, &xtab}) v.insert(v.end(), w->begin(), w->end());
    v.push_back(lnlim[0]);
    v.push_back(lnlim[1]);
    return v;
  }
};

// Fills every output with a rogue value, calls fn with guarded work and
// coefficient arrays of exactly their documented lengths, and records what
// came back.
template <class Fn>
void call_stage(StageRun& r, int ncoef, Fn fn) {
  if (r.hatd.empty()) r.hatd.assign(r.resp.size(), kRogue);
  r.dres.assign(5, kRogue);
  r.gtab.assign(static_cast<size_t>(std::max(r.ldgtab, 1)) * 3, kRogue);
  r.xtab.assign(9, kRogue);
  const int len = r.work_len >= 0 ? r.work_len : r.lwork;
  tt::Guarded<double> work(len, kRogue), coefs(ncoef, kRogue);
  r.info = 99;
  fn(work.data(), coefs.data());
  r.guards = work.intact() && coefs.intact();
  r.work.assign(work.data(), work.data() + std::max(len, 0));
  r.coefs.assign(coefs.data(), coefs.data() + ncoef);
  r.record = gcvcom_;
}

// dgcv1_ on a thin plate form; sv gets m entries, zero past q.
void run_dgcv1(sel::ThinPlateForm& f, StageRun& r, std::vector<double> sv = {}) {
  if (sv.empty()) {
    sv = f.sv;
    sv.resize(f.m, 0.0);
  }
  if (r.resp.empty()) r.resp = f.y;
  int32_t ldk = f.kdec.ld, n = f.n, nt = r.ntot, ldt = f.tq.ld, k = f.k, ng = r.ngrid,
          ldg = r.ldgtab, lw = r.lwork, job = r.job;
  call_stage(r, f.k + f.n, [&](double* work, double* coefs) {
    dgcv1_(f.kdec.data(), &ldk, r.resp.data(), &n, &nt, f.tqp(), &ldt, &k, f.qraux.data(),
           sv.data(), r.hatd.data(), r.lnlim, &r.repss, &ng, r.dres.data(), coefs,
           r.gtab.data(), &ldg, r.xtab.data(), work, &lw, &job, &r.info);
  });
}

// dgcv_ on a semi-norm form.
void run_dgcv(sel::SemiNormForm& f, StageRun& r) {
  if (r.resp.empty()) r.resp = f.y;
  int32_t ldx = f.xdec.ld, lds = f.sdec.ld, nt = f.nobs, p = f.p, k = f.k,
          ncmp = static_cast<int32_t>(f.dcmp.size()), ng = r.ngrid, ldg = r.ldgtab,
          lw = r.lwork, job = r.job;
  call_stage(r, f.p, [&](double* work, double* coefs) {
    dgcv_(f.xdec.data(), &ldx, r.resp.data(), f.sdec.data(), &lds, &nt, &p, &k, f.ipiv.data(),
          f.dcmp.data(), &ncmp, r.hatd.data(), r.lnlim, &ng, r.dres.data(), coefs,
          r.gtab.data(), &ldg, r.xtab.data(), work, &lw, &job, &r.info);
  });
}

// V(rho) = N*(||(I - A)y||^2 + repss)/(N - tr A)^2 from the explicit A.
double v_explicit(const tt::Matrix& a, const std::vector<double>& y, int ntot, double repss) {
  const std::vector<double> fit = sel::matvec(a, y);
  const double d = diff_norm(fit, y);
  double tr = 0;
  for (int i = 1; i <= a.rows; ++i) tr += a(i, i);
  return ntot * (d * d + repss) / ((ntot - tr) * (ntot - tr));
}

// Checks every output of a completed thin plate stage against the explicit
// influence matrix and the direct solve at the returned rho.
void check_thin_plate_fit(sel::ThinPlateForm& f, const StageRun& r, const std::vector<double>& ftrue) {
  const double rho = r.rho();
  const tt::Matrix a = f.hat(rho);
  const double tol = kC * f.n * tt::kEps;
  const double ny = tt::norm2(f.y);
  EXPECT_TRUE(r.guards);
  EXPECT_EQ(r.dres[0], rho / r.ntot);
  EXPECT_EQ(r.dres[2], r.record.rss);
  EXPECT_EQ(r.dres[3], r.record.trres);
  EXPECT_EQ(r.dres[4], kRogue);
  const std::vector<double> ay = sel::matvec(a, f.y);
  EXPECT_LE(diff_norm(r.resp, ay), tol * ny);
  const double res = diff_norm(ay, f.y);
  EXPECT_NEAR(r.dres[2], res * res + r.repss, tol * (ny * ny + r.repss));
  double tra = 0;
  for (int i = 1; i <= f.n; ++i) tra += a(i, i);
  EXPECT_NEAR(r.dres[3], r.ntot - tra, tol * r.ntot);
  // V = N*RSS/TR^2 with RSS formed from sums of squares of size ||y||^2 by
  // a subtraction: its error is c*n*eps*N*(||y||^2 + repss)/TR^2.
  EXPECT_NEAR(r.xtab[3], v_explicit(a, f.y, r.ntot, r.repss),
              tol * r.ntot * (ny * ny + r.repss) / (r.dres[3] * r.dres[3]));
  // Coefficients: T d + K c is the fit, and the penalty is c'Kc.
  const std::vector<double> d(r.coefs.begin(), r.coefs.begin() + f.k);
  const std::vector<double> c(r.coefs.begin() + f.k, r.coefs.end());
  std::vector<double> fit = sel::matvec(f.t, d);
  const std::vector<double> kc = sel::matvec(f.kmat, c);
  for (int i = 0; i < f.n; ++i) fit[i] += kc[i];
  const double scale = tt::norm_fro(f.t) * tt::norm2(d) + tt::norm_fro(f.kmat) * tt::norm2(c) + ny;
  EXPECT_LE(diff_norm(fit, r.resp), tol * scale);
  EXPECT_NEAR(r.dres[1], sel::dotv(c, kc), tol * tt::norm_fro(f.kmat) * sel::dotv(c, c));
  if (tt::job_has(r.job, kHat)) {
    const std::vector<double> diag = trace_of(a);
    EXPECT_LE(diff_norm(r.hatd, diag), tol * std::sqrt(f.n));
  }
  if (r.job / kLoss != 0) {
    // The loss columns against ||A(rho)y - f||^2/N.
    const double lt = kC * f.n * tt::kEps * std::pow(ny + tt::norm2(ftrue), 2) / r.ntot;
    for (int j = 1; j <= r.ngrid; ++j) {
      const double lj = r.gtab[(j - 1) + 2 * r.ldgtab];
      const std::vector<double> fj = sel::matvec(f.hat(std::pow(10.0, r.gtab[j - 1])), f.y);
      const double e = diff_norm(fj, ftrue);
      EXPECT_NEAR(lj, e * e / r.ntot, lt) << "grid row " << j;
    }
    const double e = diff_norm(ay, ftrue);
    EXPECT_NEAR(r.xtab[6], e * e / r.ntot, lt);
    if (!tt::job_has(r.job, kHat)) {
      // Without the hat diagonal, hatd is left holding Q'f.
      EXPECT_LE(diff_norm(r.hatd, f.qt(ftrue)), tol * tt::norm2(ftrue));
    }
  } else {
    for (int i = 0; i < r.ldgtab; ++i) EXPECT_EQ(r.gtab[i + 2 * r.ldgtab], kRogue);
    for (int i = 6; i < 9; ++i) EXPECT_EQ(r.xtab[i], kRogue);
  }
}

// --------------------------------------------------------------------------
// dgcv1

TEST(SelectDgcv1, FullStageAgainstTheExplicitFit) {
  struct Case { int n, k, q, pad, extra; double repss; int job, ngrid; };
  const Case cases[] = {
      {12, 3, 9, 0, 0, 0.0, kLoss + kLim + kHat, 5}, {12, 3, 9, 2, 4, 0.7, kLoss + kHat, 0},
      {20, 3, 10, 0, 0, 0.0, kHat, 1},               {7, 1, 6, 1, 2, 0.2, kLoss + kLim, 6},
      {30, 6, 24, 0, 5, 1.5, kLoss, 3},              {6, 3, 3, 0, 0, 0.0, kLim + kHat, 2},
  };
  for (const Case& c : cases) {
    sel::ThinPlateForm f(c.n, c.k, c.q, 900 + c.n + c.q, c.pad);
    f.smooth_response(920 + c.n, 1.0);
    tt::Rng rng(950 + c.n);
    const std::vector<double> ftrue = rng.vector(c.n);
    StageRun r;
    r.ntot = c.n + c.extra;
    r.repss = c.repss;
    r.job = c.job;
    r.ngrid = c.ngrid;
    // The length the stage checks for these q usable singular values.
    r.lwork = static_cast<int>(tt::dgcv1_lwork_at(c.n, r.ntot, c.k, c.q));
    if (c.job / kLoss != 0) r.hatd = ftrue;
    const std::vector<double> hatd0 = r.hatd;
    run_dgcv1(f, r);
    ASSERT_EQ(r.info, 0) << "n=" << c.n << " job=" << c.job;
    check_thin_plate_fit(f, r, ftrue);
    // Search interval: the caller's (tens digit) or the default, written back.
    const bool caller = tt::job_has(c.job, kLim);
    const double lo = caller ? -2.0 : 2 * std::log10(f.sv.back()) - 2;
    const double hi = caller ? 3.0 : 2 * std::log10(f.sv.front()) + 2;
    EXPECT_EQ(r.lnlim[0], lo);
    EXPECT_EQ(r.lnlim[1], hi);
    // No worse than a dense scan of the explicit criterion.
    double vmin = INFINITY;
    for (int i = 0; i <= 200; ++i)
      vmin = std::min(vmin, v_explicit(f.hat(std::pow(10.0, lo + (hi - lo) * i / 200)), f.y,
                                       r.ntot, r.repss));
    EXPECT_LE(r.xtab[3], vmin * (1 + kC * c.n * tt::kEps));
    // Direct solve of the penalized system when U spans the complement.
    if (c.q == c.n - c.k && c.extra == 0) {
      const double rho = r.rho();
      const int nn = f.n + f.k;
      const tt::Matrix sys = f.bordered(rho);
      const std::vector<double> x = f.bordered_solution(rho);
      std::vector<double> ours(r.coefs.begin() + f.k, r.coefs.end());
      ours.insert(ours.end(), r.coefs.begin(), r.coefs.begin() + f.k);
      EXPECT_LE(diff_norm(ours, x), kC * nn * tt::kEps * cond_one(sys) * tt::norm2(x));
    }
    if (!tt::job_has(c.job, kHat) && c.job / kLoss == 0) {
      EXPECT_TRUE(same_bits(r.hatd, hatd0));
    }
  }
}

TEST(SelectDgcv1, JobDigitsTwoToNineActLikeOne) {
  sel::ThinPlateForm f(10, 2, 8, 1001);
  tt::Rng rng(1002);
  const std::vector<double> ftrue = rng.vector(10);
  auto run = [&](int job) {
    StageRun r;
    r.ntot = 13;
    r.repss = 0.3;
    r.job = job;
    r.lwork = static_cast<int>(tt::dgcv1_lwork(10, r.ntot, 2));
    r.hatd = ftrue;
    run_dgcv1(f, r);
    EXPECT_LE(r.info, 0);
    return r.outputs();
  };
  // Each named code with the codes that must act like it: those are the
  // inputs under test.
  const std::pair<int, std::vector<int>> groups[] = {
      {kLoss + kLim + kHat, {222, 999, 515, 1111}},
      {kLoss + kHat, {909, 201}},
      {kLim + kHat, {99, 27}},
      {kLim, {90, 40}},
      {kHat, {9, 3}},
      {kLoss, {900, 300, 1000}}};
  for (const auto& g : groups) {
    const std::vector<double> base = run(g.first);
    for (int job : g.second) EXPECT_TRUE(same_bits(run(job), base)) << g.first << " vs " << job;
  }
}

TEST(SelectDgcv1, StatusCodesInTheOrderOfTheChecks) {
  sel::ThinPlateForm f(9, 2, 7, 1101);
  struct Case { int n, k, ngrid, ldgtab, lwork, job; double lo, hi; int32_t info; };
  // N = n = 9, k = 2, q = 7: lw is the n + q rule, which exceeds N + k
  // (nk, the requirement with no usable singular value).
  const int lw = static_cast<int>(tt::dgcv1_lwork_at(9, 9, 2, 7));
  const int nk = static_cast<int>(tt::dgcv1_lwork_at(9, 9, 2, 0));
  const Case cases[] = {
      {0, 2, 5, 6, lw, 0, 0, 0, 1},          {9, 0, 5, 6, lw, 0, 0, 0, 1},
      {2, 2, 5, 6, lw, 0, 0, 0, 1},          {9, 2, -1, 6, lw, 0, 0, 0, 2},
      {9, 2, 7, 6, lw, 0, 0, 0, 2},          {9, 2, 5, 6, lw - 1, 0, 0, 0, 3},
      {9, 2, 5, 6, nk, 0, 0, 0, 3},          {9, 2, 5, 6, lw, kLim, 2, 1, 4},
      {9, 2, 5, 6, nk - 1, kLim, 2, 1, 3},   {9, 2, 8, 6, nk - 1, kLim, 2, 1, 2},
  };
  for (const Case& c : cases) {
    StageRun r;
    r.ntot = 9;
    r.ngrid = c.ngrid;
    r.ldgtab = c.ldgtab;
    r.lwork = c.lwork;
    r.job = c.job;
    r.lnlim[0] = c.lo;
    r.lnlim[1] = c.hi;
    gcvcom_ = kSentinel;
    // The stage reads n and k from its arguments; the form stays 9 by 2.
    std::vector<double> sv(f.sv);
    sv.resize(f.m, 0.0);
    r.resp = f.y;
    int32_t ldk = f.kdec.ld, n = c.n, nt = r.ntot, ldt = f.tq.ld, k = c.k, ng = r.ngrid,
            ldg = r.ldgtab, lw = r.lwork, job = r.job;
    call_stage(r, f.k + f.n, [&](double* work, double* coefs) {
      dgcv1_(f.kdec.data(), &ldk, r.resp.data(), &n, &nt, f.tqp(), &ldt, &k, f.qraux.data(),
             sv.data(), r.hatd.data(), r.lnlim, &r.repss, &ng, r.dres.data(), coefs,
             r.gtab.data(), &ldg, r.xtab.data(), work, &lw, &job, &r.info);
    });
    EXPECT_EQ(r.info, c.info) << "n=" << c.n << " k=" << c.k << " ngrid=" << c.ngrid
                              << " lwork=" << c.lwork;
    // Nothing but info is written.
    EXPECT_TRUE(same_bits(r.resp, f.y));
    EXPECT_EQ(r.lnlim[0], c.lo);
    EXPECT_EQ(r.lnlim[1], c.hi);
    for (const auto* v : {&r.hatd, &r.dres, &r.coefs, &r.gtab, &r.xtab, &r.work})
      for (double x : *v) EXPECT_EQ(x, kRogue);
    // gcvcom_ untouched: the search never started.
    EXPECT_TRUE(same_record(r.record, kSentinel));
  }
  // ngrid = ldgtab and lwork = max(N + k, n + q) are accepted.
  f.smooth_response(1102, 1.0);
  StageRun r;
  r.ntot = 9;
  r.ngrid = r.ldgtab = 6;
  r.lwork = lw;
  run_dgcv1(f, r);
  EXPECT_EQ(r.info, 0);
  EXPECT_TRUE(r.guards);
}

TEST(SelectDgcv1, SearchAndCoefficientFailures) {
  // 11: every singular value zero.  resp holds Q'y and the record N, k, R0.
  {
    sel::ThinPlateForm f(8, 2, 6, 1201);
    StageRun r;
    r.ntot = 10;
    r.repss = 0.4;
    r.lwork = static_cast<int>(tt::dgcv1_lwork(8, r.ntot, 2));
    run_dgcv1(f, r, std::vector<double>(6, 0.0));
    EXPECT_EQ(r.info, 11);
    const std::vector<double> qty = f.qt(f.y);
    EXPECT_LE(diff_norm(r.resp, qty), kC * 8 * tt::kEps * tt::norm2(f.y));
    double r0 = 0.4;
    for (int i = 2; i < 8; ++i) r0 += qty[i] * qty[i];
    EXPECT_EQ(r.record.ntot, 10);
    EXPECT_EQ(r.record.nnsp, 2);
    EXPECT_NEAR(r.record.rssfix, r0, kC * 8 * tt::kEps * r0);
    EXPECT_EQ(r.lnlim[0], -2.0);
    for (double x : r.coefs) EXPECT_EQ(x, kRogue);
  }
  // 12: a negative singular value at the last usable position.
  {
    sel::ThinPlateForm f(8, 2, 6, 1203);
    std::vector<double> sv = f.sv;
    sv.back() = -sv.back();
    StageRun r;
    r.ntot = 8;
    r.lwork = static_cast<int>(tt::dgcv1_lwork(8, r.ntot, 2));
    run_dgcv1(f, r, sv);
    EXPECT_EQ(r.info, 12);
  }
  // 21: parallel columns of T.  The search results are written; resp holds
  // Q'y with z scaled; no fitted values.
  {
    sel::ThinPlateForm f(10, 3, 7, 1205, 0, true);
    StageRun r;
    r.ntot = 10;
    r.lwork = static_cast<int>(tt::dgcv1_lwork(10, r.ntot, 3));
    r.job = kHat;
    run_dgcv1(f, r);
    EXPECT_EQ(r.info, 21);
    EXPECT_EQ(r.dres[0], r.rho() / 10);
    EXPECT_EQ(r.dres[2], r.record.rss);
    EXPECT_NE(r.dres[1], kRogue);
    EXPECT_NE(r.xtab[3], kRogue);
    std::vector<double> qty = f.qt(f.y);
    for (int l = 0; l < f.q; ++l) {
      double z = 0;
      for (int i = 1; i <= f.m; ++i) z += f.u(i, l + 1) * qty[f.k + i - 1];
      const double s = f.sv[l];
      EXPECT_NEAR(r.resp[f.k + l], s * z / (s * s + r.rho()), kC * 10 * tt::kEps);
    }
    for (double x : r.hatd) EXPECT_EQ(x, kRogue);
  }
  // 20 + j: a zero diagonal entry of R1 whose condition estimate is not a
  // number (a NaN above it) reaches the solve, which reports j = 2.
  {
    sel::ThinPlateForm f(8, 2, 6, 1207);
    f.tq(1, 2) = sel::kNaN;
    f.tq(2, 2) = 0.0;
    StageRun r;
    r.ntot = 8;
    r.lwork = static_cast<int>(tt::dgcv1_lwork(8, r.ntot, 2));
    run_dgcv1(f, r);
    EXPECT_EQ(r.info, 22);
  }
}

TEST(SelectDgcv1, WarningsComeWithCompleteOutputs) {
  // A caller interval above the GCV minimum: the search ends at lnlim(1),
  // inside the interval, info -1, and the fit is completed there; below the
  // minimum: -2; with a grid or without.
  sel::ThinPlateForm f(12, 3, 9, 1301);
  f.smooth_response(1302, 1.0);
  StageRun base;
  base.ntot = 12;
  base.lwork = static_cast<int>(tt::dgcv1_lwork(12, base.ntot, 3));
  base.job = kHat;
  run_dgcv1(f, base);
  ASSERT_EQ(base.info, 0);
  const double lmin = base.lhat();
  struct Case { double lo, hi; int ngrid; int32_t info; };
  const Case cases[] = {{lmin + 2, lmin + 4, 5, -1}, {lmin - 4, lmin - 2, 5, -2},
                        {lmin + 2, lmin + 4, 1, -1}, {lmin - 4, lmin - 2, 0, -2},
                        {lmin + 1, lmin + 1, 3, -1}};
  for (const Case& c : cases) {
    StageRun r;
    r.ntot = 12;
    r.lwork = base.lwork;
    r.job = kLim + kHat;
    r.ngrid = c.ngrid;
    r.lnlim[0] = c.lo;
    r.lnlim[1] = c.hi;
    run_dgcv1(f, r);
    EXPECT_EQ(r.info, c.info) << "lo=" << c.lo << " ngrid=" << c.ngrid;
    // Within the final bracket of the end, (hi - lo) c2^50 wide at most.
    const double w = (c.hi - c.lo) * 1e-10;
    EXPECT_GE(r.lhat(), c.lo);
    EXPECT_LE(r.lhat(), c.hi);
    if (c.info == -1) {
      EXPECT_LE(r.lhat(), c.lo + w);
    } else {
      EXPECT_GE(r.lhat(), c.hi - w);
    }
    check_thin_plate_fit(f, r, {});
  }
}

// --------------------------------------------------------------------------
// dgcv

void check_semi_norm_fit(sel::SemiNormForm& f, const StageRun& r) {
  const double rho = r.rho();
  const tt::Matrix a = f.hat(rho);
  const double tol = kC * f.nobs * tt::kEps;
  const double ny = tt::norm2(f.y);
  EXPECT_TRUE(r.guards);
  EXPECT_EQ(r.dres[0], rho / f.nobs);
  EXPECT_EQ(r.dres[2], r.record.rss);
  EXPECT_EQ(r.dres[3], r.record.trres);
  const std::vector<double> ay = sel::matvec(a, f.y);
  EXPECT_LE(diff_norm(r.resp, ay), tol * ny);
  const double res = diff_norm(ay, f.y);
  EXPECT_NEAR(r.dres[2], res * res, tol * ny * ny);
  EXPECT_NEAR(r.xtab[3], v_explicit(a, f.y, f.nobs, 0.0),
              tol * f.nobs * ny * ny / (r.dres[3] * r.dres[3]));
  // beta against the penalized normal equations, solved by LAPACK.
  const std::vector<double> beta = f.direct(rho, f.y);
  tt::Matrix normal = tt::multiply(tt::transpose(f.xmat), f.xmat);
  for (int i = 1; i <= f.p; ++i)
    for (int j = 1; j <= f.p; ++j) normal(i, j) += rho * f.smat(i, j);
  EXPECT_LE(diff_norm(r.coefs, beta), kC * f.p * tt::kEps * cond_one(normal) * tt::norm2(beta));
  const std::vector<double> sb = sel::matvec(f.smat, r.coefs);
  EXPECT_NEAR(r.dres[1], sel::dotv(r.coefs, sb),
              kC * f.p * tt::kEps * tt::norm_fro(f.smat) * sel::dotv(r.coefs, r.coefs));
  if (tt::job_has(r.job, kHat)) {
    EXPECT_LE(diff_norm(r.hatd, trace_of(a)), tol * std::sqrt(f.nobs));
  }
}

TEST(SelectDgcv, FullStageAgainstTheDirectSolve) {
  struct Case { int nobs, p, k, pad, job, ngrid; };
  const Case cases[] = {{15, 6, 2, 0, kLoss + kLim + kHat, 5}, {12, 5, 0, 1, kHat, 0},
                        {8, 10, 2, 0, kLoss + kHat, 4},        {20, 8, 3, 2, 0, 3},
                        {30, 12, 4, 0, kLim + kHat, 6}};
  for (const Case& c : cases) {
    sel::SemiNormForm f(c.nobs, c.p, c.k, 1400 + c.nobs + c.p, c.pad);
    f.smooth_response(1420 + c.nobs, 0.3);
    tt::Rng rng(1450 + c.nobs);
    const std::vector<double> ftrue = rng.vector(c.nobs);
    const std::vector<int32_t> ipiv0 = f.ipiv;
    StageRun r;
    r.job = c.job;
    r.ngrid = c.ngrid;
    r.lwork = static_cast<int>(tt::dgcv_lwork(c.nobs, c.p, c.k));
    if (c.job / kLoss != 0) r.hatd = ftrue;
    run_dgcv(f, r);
    ASSERT_EQ(r.info, 0) << "N=" << c.nobs << " p=" << c.p << " k=" << c.k;
    check_semi_norm_fit(f, r);
    EXPECT_EQ(f.ipiv, ipiv0);
    if (c.job / kLoss != 0) {
      const std::vector<double> ay = sel::matvec(f.hat(r.rho()), f.y);
      const double e = diff_norm(ay, ftrue);
      EXPECT_NEAR(r.xtab[6], e * e / c.nobs,
                  kC * c.nobs * tt::kEps * std::pow(tt::norm2(f.y) + tt::norm2(ftrue), 2));
    }
    if (!tt::job_has(c.job, kLim)) {
      EXPECT_EQ(r.lnlim[0], 2 * std::log10(f.sv[f.q - 1]) - 2);
      EXPECT_EQ(r.lnlim[1], 2 * std::log10(f.sv[0]) + 2);
    }
  }
}

TEST(SelectDgcv, JobDigitsTwoToNineActLikeOne) {
  sel::SemiNormForm f(14, 6, 2, 1501);
  tt::Rng rng(1502);
  const std::vector<double> ftrue = rng.vector(14);
  auto run = [&](int job) {
    StageRun r;
    r.job = job;
    r.lwork = static_cast<int>(tt::dgcv_lwork(14, 6, 2));
    r.hatd = ftrue;
    run_dgcv(f, r);
    EXPECT_LE(r.info, 0);
    return r.outputs();
  };
  // Each named code with the codes that must act like it (the inputs under
  // test).
  const std::pair<int, std::vector<int>> groups[] = {
      {kLoss + kLim + kHat, {222, 999, 1111}}, {kLim + kHat, {99}}, {kHat, {5}}, {kLoss, {800}}};
  for (const auto& g : groups) {
    const std::vector<double> base = run(g.first);
    for (int job : g.second) EXPECT_TRUE(same_bits(run(job), base)) << g.first << " vs " << job;
  }
}

TEST(SelectDgcv, StatusCodesInTheOrderOfTheChecks) {
  // N = 10, p = 6, k = 2: the decomposition store nc and the work length lw
  // are exact, one less of either is refused.
  sel::SemiNormForm f(10, 6, 2, 1601);
  const int nc = static_cast<int>(tt::ddcom_ncmp(6, 2)), lw = static_cast<int>(tt::dgcv_lwork(10, 6, 2));
  struct Case { int nobs, p, k, ngrid, ncmp, lwork, job; double lo, hi; int32_t info; };
  const Case cases[] = {
      {0, 6, 2, 5, nc, lw, 0, 0, 0, 1},               {10, 0, 2, 5, nc, lw, 0, 0, 0, 1},
      {10, 6, -1, 5, nc, lw, 0, 0, 0, 1},             {10, 6, 6, 5, nc, lw, 0, 0, 0, 1},
      {10, 6, 2, -1, nc, lw, 0, 0, 0, 2},             {10, 6, 2, 7, nc, lw, 0, 0, 0, 2},
      {10, 6, 2, 5, nc - 1, lw, 0, 0, 0, 3},          {10, 6, 2, 5, nc, lw - 1, 0, 0, 0, 4},
      {10, 6, 2, 5, nc, lw, kLim, 2, 1, 5},           {10, 6, 2, 5, nc - 1, lw - 1, kLim, 2, 1, 3},
  };
  for (const Case& c : cases) {
    StageRun r;
    r.ngrid = c.ngrid;
    r.lwork = c.lwork;
    r.job = c.job;
    r.lnlim[0] = c.lo;
    r.lnlim[1] = c.hi;
    r.resp = f.y;
    gcvcom_ = kSentinel;
    const std::vector<double> xdec0 = f.xdec.a;
    int32_t ldx = f.xdec.ld, lds = f.sdec.ld, nt = c.nobs, p = c.p, k = c.k, ncmp = c.ncmp,
            ng = r.ngrid, ldg = r.ldgtab, lw = r.lwork, job = r.job;
    call_stage(r, f.p, [&](double* work, double* coefs) {
      dgcv_(f.xdec.data(), &ldx, r.resp.data(), f.sdec.data(), &lds, &nt, &p, &k,
            f.ipiv.data(), f.dcmp.data(), &ncmp, r.hatd.data(), r.lnlim, &ng, r.dres.data(),
            coefs, r.gtab.data(), &ldg, r.xtab.data(), work, &lw, &job, &r.info);
    });
    EXPECT_EQ(r.info, c.info) << "N=" << c.nobs << " p=" << c.p << " k=" << c.k;
    EXPECT_TRUE(same_bits(r.resp, f.y));
    EXPECT_TRUE(same_bits(f.xdec.a, xdec0));
    EXPECT_EQ(r.lnlim[0], c.lo);
    EXPECT_EQ(r.lnlim[1], c.hi);
    for (const auto* v : {&r.hatd, &r.dres, &r.coefs, &r.gtab, &r.xtab, &r.work})
      for (double x : *v) EXPECT_EQ(x, kRogue);
    EXPECT_TRUE(same_record(r.record, kSentinel));
  }
}

TEST(SelectDgcv, SearchAndCoefficientFailures) {
  // 11: every singular value zero.
  {
    sel::SemiNormForm f(10, 6, 2, 1701);
    for (int i = 0; i < f.r; ++i) f.dcmp[f.p + i] = 0.0;
    StageRun r;
    r.lwork = static_cast<int>(tt::dgcv_lwork(10, 6, 2));
    run_dgcv(f, r);
    EXPECT_EQ(r.info, 11);
    EXPECT_EQ(r.record.ntot, 10);
    EXPECT_EQ(r.record.nnsp, 2);
  }
  // Zero singular values past the first are not used (a truncated
  // decomposition); the last usable one negative gives 12.
  {
    sel::SemiNormForm f(10, 6, 2, 1703);
    f.dcmp[f.p + f.q - 1] = -f.dcmp[f.p + f.q - 1];
    StageRun r;
    r.lwork = static_cast<int>(tt::dgcv_lwork(10, 6, 2));
    run_dgcv(f, r);
    EXPECT_EQ(r.info, 12);
  }
  // 21: parallel unpenalized columns; 22: R2 with a zero diagonal entry.
  {
    sel::SemiNormForm f(12, 6, 3, 1705, 0, true);
    StageRun r;
    r.lwork = static_cast<int>(tt::dgcv_lwork(12, 6, 3));
    run_dgcv(f, r);
    EXPECT_EQ(r.info, 21);
    EXPECT_NE(r.xtab[0], kRogue);
    EXPECT_EQ(r.dres[2], r.record.rss);
  }
  {
    sel::SemiNormForm f(12, 6, 2, 1707);
    f.sdec(3, 3) = 0.0;
    StageRun r;
    r.lwork = static_cast<int>(tt::dgcv_lwork(12, 6, 2));
    r.job = kHat;
    run_dgcv(f, r);
    EXPECT_EQ(r.info, 22);
    for (double x : r.hatd) EXPECT_EQ(x, kRogue);
  }
}

TEST(SelectDgcv, WarningsComeWithCompleteOutputs) {
  sel::SemiNormForm f(16, 7, 2, 1801);
  f.smooth_response(1802, 0.3);
  StageRun base;
  base.lwork = static_cast<int>(tt::dgcv_lwork(16, 7, 2));
  run_dgcv(f, base);
  ASSERT_EQ(base.info, 0);
  const double lmin = base.lhat();
  for (auto c : {std::make_pair(lmin + 2, -1), std::make_pair(lmin - 4, -2)}) {
    StageRun r;
    r.lwork = base.lwork;
    r.job = kLim + kHat;
    r.lnlim[0] = c.first;
    r.lnlim[1] = c.first + 2;
    run_dgcv(f, r);
    EXPECT_EQ(r.info, c.second);
    check_semi_norm_fit(f, r);
  }
}

// --------------------------------------------------------------------------
// Work length of both stages: the workspace query, a run at exactly the
// queried length, one element less.

enum class Stage { kThinPlate, kSemiNorm };

struct WorkCase {
  const char* name;
  Stage stage;
  int a, b, c;        // thin plate: n, k, q; semi-norm: N, p, k
  int ntot;           // thin plate: N
  double repss;       // thin plate: pure-error sum of squares
  int64_t want;       // the answer of the query
  int32_t short_info; // status at the queried length minus one (0: accepted)
};

// One stage call on the case's problem (rebuilt from its seed every time, so
// that every call sees the same inputs), job 101: true loss, default
// interval, hat diagonal.  y and f are the inputs, for "nothing written".
struct WorkRun {
  StageRun r;
  std::vector<double> y, f;
};

WorkRun run_work_case(const WorkCase& c, int lwork, int work_len = -1) {
  WorkRun w;
  w.r.lwork = lwork;
  w.r.work_len = work_len;
  w.r.job = kLoss + kHat;
  gcvcom_ = kSentinel;
  if (c.stage == Stage::kThinPlate) {
    sel::ThinPlateForm f(c.a, c.b, c.c, 2100 + c.a + c.c);
    f.smooth_response(2150 + c.a, 1.0);
    w.f = tt::Rng(2170 + c.a).vector(c.a);
    w.y = f.y;
    w.r.ntot = c.ntot;
    w.r.repss = c.repss;
    w.r.hatd = w.f;
    run_dgcv1(f, w.r);
  } else {
    sel::SemiNormForm f(c.a, c.b, c.c, 2200 + c.a + c.b);
    f.smooth_response(2250 + c.a, 0.3);
    w.f = tt::Rng(2270 + c.a).vector(c.a);
    w.y = f.y;
    w.r.hatd = w.f;
    run_dgcv(f, w.r);
  }
  return w;
}

// Nothing but info (and, for a query, work(1)) was written.
void expect_nothing_written(const WorkRun& w, bool query) {
  const StageRun& r = w.r;
  EXPECT_TRUE(same_bits(r.resp, w.y));
  EXPECT_TRUE(same_bits(r.hatd, w.f));
  EXPECT_EQ(r.lnlim[0], -2.0);
  EXPECT_EQ(r.lnlim[1], 3.0);
  for (const auto* v : {&r.dres, &r.coefs, &r.gtab, &r.xtab})
    for (double x : *v) EXPECT_EQ(x, kRogue);
  for (size_t i = query ? 1 : 0; i < r.work.size(); ++i) EXPECT_EQ(r.work[i], kRogue);
  EXPECT_TRUE(r.guards);
  EXPECT_TRUE(same_record(r.record, kSentinel));
}

void PrintTo(const WorkCase& c, std::ostream* os) { *os << c.name; }

class SelectStageWork : public ::testing::TestWithParam<WorkCase> {};

TEST_P(SelectStageWork, QueryThenExactLengthThenOneLess) {
  const WorkCase& c = GetParam();
  // The query, on a work array of one element: the length, info 0, nothing
  // else written (gcvcom_ included).
  const WorkRun q = run_work_case(c, TESSVAR_WORKSPACE_QUERY, 1);
  EXPECT_EQ(q.r.info, 0);
  ASSERT_EQ(q.r.work.size(), 1u);
  EXPECT_EQ(q.r.work[0], static_cast<double>(c.want));
  expect_nothing_written(q, true);

  // Exactly the queried length, guarded on both sides: the same results as
  // with room to spare.
  const int len = static_cast<int>(q.r.work[0]);
  const WorkRun exact = run_work_case(c, len);
  EXPECT_LE(exact.r.info, 0);  // complete, possibly with a search warning
  EXPECT_TRUE(exact.r.guards);
  const WorkRun roomy = run_work_case(c, len + 7);
  EXPECT_EQ(exact.r.info, roomy.r.info);
  EXPECT_TRUE(same_bits(exact.r.outputs(), roomy.r.outputs()));
  EXPECT_TRUE(same_record(exact.r.record, roomy.r.record));

  // One element less: the stage's work code with nothing written, unless the
  // query covers more singular values than the problem has usable ones.
  const WorkRun less = run_work_case(c, len - 1);
  if (c.short_info > 0) {
    EXPECT_EQ(less.r.info, c.short_info);
    expect_nothing_written(less, false);
  } else {
    EXPECT_EQ(less.r.info, exact.r.info);
    EXPECT_TRUE(less.r.guards);
    EXPECT_TRUE(same_bits(less.r.outputs(), exact.r.outputs()));
  }
}

// dgcv1: max(N + k, 2n - k); 2n - k = n + m covers n + q for every q.
// dgcv: N + p - k.
const WorkCase kWorkCases[] = {
    {"ThinFewReplicates", Stage::kThinPlate, 9, 2, 7, 9, 0.0, tt::dgcv1_lwork(9, 9, 2), 3},
    {"ThinManyReplicates", Stage::kThinPlate, 8, 3, 5, 20, 0.5, tt::dgcv1_lwork(8, 20, 3), 3},
    {"ThinBothRulesEqual", Stage::kThinPlate, 7, 2, 5, 10, 0.0, tt::dgcv1_lwork(7, 10, 2), 3},
    {"ThinTruncatedSpectrum", Stage::kThinPlate, 10, 2, 5, 10, 0.0, tt::dgcv1_lwork(10, 10, 2), 0},
    {"SemiTall", Stage::kSemiNorm, 15, 6, 2, 0, 0.0, tt::dgcv_lwork(15, 6, 2), 4},
    {"SemiNoNullSpace", Stage::kSemiNorm, 12, 5, 0, 0, 0.0, tt::dgcv_lwork(12, 5, 0), 4},
    {"SemiWide", Stage::kSemiNorm, 8, 10, 2, 0, 0.0, tt::dgcv_lwork(8, 10, 2), 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, SelectStageWork, ::testing::ValuesIn(kWorkCases),
                         tt::CaseName());

// The query reads no array: every array argument but work is a null
// pointer.  Lengths past the 32-bit range come back exact, as doubles; a bad
// size before the work length gives its code and leaves work(1) alone; the
// caller's interval, checked after the work length, is not looked at.
struct QueryCase {
  const char* name;
  Stage stage;
  int32_t a, b, c;  // thin plate: n, k, N; semi-norm: N, p, k
  int32_t ngrid, ncmp, job;
  int32_t info;
  double want;      // work(1) on return (kRogue: untouched)
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class SelectStageQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(SelectStageQuery, AnswersFromTheSizesAlone) {
  const QueryCase& c = GetParam();
  tt::Guarded<double> work(1, kRogue);
  int32_t ld = 1, ldgtab = 6, lwork = TESSVAR_WORKSPACE_QUERY, info = 99;
  gcvcom_ = kSentinel;
  if (c.stage == Stage::kThinPlate) {
    const double repss = 0.0;
    dgcv1_(nullptr, &ld, nullptr, &c.a, &c.c, nullptr, &ld, &c.b, nullptr, nullptr, nullptr,
           nullptr, &repss, &c.ngrid, nullptr, nullptr, nullptr, &ldgtab, nullptr, work.data(),
           &lwork, &c.job, &info);
  } else {
    dgcv_(nullptr, &ld, nullptr, nullptr, &ld, &c.a, &c.b, &c.c, nullptr, nullptr, &c.ncmp,
          nullptr, nullptr, &c.ngrid, nullptr, nullptr, nullptr, &ldgtab, nullptr, work.data(),
          &lwork, &c.job, &info);
  }
  EXPECT_EQ(info, c.info);
  EXPECT_EQ(work(1), c.want);
  EXPECT_TRUE(work.intact());
  EXPECT_TRUE(same_record(gcvcom_, kSentinel));
}

// The answers past the 32-bit range are written out as values, so that no
// formula evaluated in 32 bits on either side can pass.
const QueryCase kQueryCases[] = {
    {"ThinRowsPast32Bits", Stage::kThinPlate, 2000000000, 1, 2000000000, 5, 0, 0, 0,
     3999999999.0},
    {"ThinTotalPast32Bits", Stage::kThinPlate, 10, 3, 2147483647, 5, 0, 0, 0,
     2147483650.0},
    {"ThinCallerIntervalNotRead", Stage::kThinPlate, 9, 2, 9, 5, 0, kLoss + kLim + kHat, 0,
     static_cast<double>(tt::dgcv1_lwork(9, 9, 2))},
    {"ThinNoRowsFirst", Stage::kThinPlate, 0, 2, 9, 5, 0, 0, 1, kRogue},
    {"ThinNoResidualSpace", Stage::kThinPlate, 3, 3, 9, 5, 0, 0, 1, kRogue},
    {"ThinGridPastTable", Stage::kThinPlate, 9, 2, 9, 7, 0, 0, 2, kRogue},
    {"SemiTotalPast32Bits", Stage::kSemiNorm, 2147483000, 1000, 2, 5,
     static_cast<int32_t>(tt::ddcom_ncmp(1000, 2)), 0, 0,
     2147483998.0},
    {"SemiCallerIntervalNotRead", Stage::kSemiNorm, 10, 6, 2, 5,
     static_cast<int32_t>(tt::ddcom_ncmp(6, 2)), kLoss + kLim + kHat, 0,
     static_cast<double>(tt::dgcv_lwork(10, 6, 2))},
    {"SemiNegativeNullSpace", Stage::kSemiNorm, 10, 6, -1, 5,
     static_cast<int32_t>(tt::ddcom_ncmp(6, 2)), 0, 1, kRogue},
    {"SemiGridPastTable", Stage::kSemiNorm, 10, 6, 2, 7,
     static_cast<int32_t>(tt::ddcom_ncmp(6, 2)), 0, 2, kRogue},
    {"SemiShortStore", Stage::kSemiNorm, 10, 6, 2, 5,
     static_cast<int32_t>(tt::ddcom_ncmp(6, 2)) - 1, 0, 3, kRogue},
};

INSTANTIATE_TEST_SUITE_P(Cases, SelectStageQuery, ::testing::ValuesIn(kQueryCases),
                         tt::CaseName());

// --------------------------------------------------------------------------
// What gcvcom_ holds after a stage: nothing new after a size error; N, k and
// R0 (with repss) once the search has started, even when it stops at once;
// and RSS and TR at the chosen parameter (equal to dres(3..4)) once it has
// run, whatever follows.

enum class Breakage {
  kNone,           // a complete fit
  kGrid,           // ngrid = ldgtab + 1: code 2
  kInterval,       // caller interval reversed: code 4 / 5
  kZeroSpectrum,   // every singular value zero: 11
  kNegativeLast,   // the last usable singular value negative: 12
  kParallel,       // numerically singular R1: 21
  kAboveMinimum,   // caller interval above the minimum: warning -1
};

struct RecordCase {
  const char* name;
  Stage stage;
  Breakage breakage;
  int32_t info;
  bool params, eval;  // which halves of the record the stage writes
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class SelectStageRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(SelectStageRecord, HoldsExactlyTheDocumentedFields) {
  const RecordCase& c = GetParam();
  StageRun r;
  r.lwork = 30;
  if (c.breakage == Breakage::kGrid) r.ngrid = r.ldgtab + 1;
  if (c.breakage == Breakage::kInterval) {
    r.job = kLim;
    r.lnlim[0] = 3.0;
    r.lnlim[1] = -2.0;
  }
  int32_t nrec = 0, krec = 0;
  double r0 = 0.0;
  if (c.stage == Stage::kThinPlate) {
    const int n = 10, k = 3, q = 7;
    sel::ThinPlateForm f(n, k, q, 2301, 0, c.breakage == Breakage::kParallel);
    f.smooth_response(2302, 1.0);
    std::vector<double> sv = f.sv;
    sv.resize(f.m, 0.0);
    if (c.breakage == Breakage::kZeroSpectrum) sv.assign(f.m, 0.0);
    if (c.breakage == Breakage::kNegativeLast) sv[q - 1] = -sv[q - 1];
    r.ntot = 13;
    r.repss = 0.4;
    nrec = r.ntot;
    krec = k;
    // R0 as the stage forms it: drsap_ on a copy of y, plus repss.
    {
      std::vector<double> y = f.y, w(q);
      int32_t ldt = f.tq.ld, nn = n, kk = k, ldu = f.kdec.ld, m = f.m,
              qq = c.breakage == Breakage::kZeroSpectrum ? 0 : q;
      double rinf = 0.0;
      drsap_(f.tqp(), &ldt, &nn, &kk, f.qraux.data(), f.umat(), &ldu, &m, &qq, y.data(), &rinf,
             &r0, w.data());
      r0 = r0 + r.repss;
    }
    if (c.breakage == Breakage::kAboveMinimum) {
      StageRun base;
      base.ntot = r.ntot;
      base.repss = r.repss;
      base.lwork = r.lwork;
      run_dgcv1(f, base, sv);
      ASSERT_EQ(base.info, 0);
      r.job = kLim;
      r.lnlim[0] = base.lhat() + 2;
      r.lnlim[1] = base.lhat() + 4;
    }
    gcvcom_ = kSentinel;
    run_dgcv1(f, r, sv);
  } else {
    const int nobs = 12, p = 6, k = 3;
    sel::SemiNormForm f(nobs, p, k, 2401, 0, c.breakage == Breakage::kParallel);
    f.smooth_response(2402, 0.3);
    if (c.breakage == Breakage::kZeroSpectrum)
      for (int i = 0; i < f.r; ++i) f.dcmp[f.p + i] = 0.0;
    if (c.breakage == Breakage::kNegativeLast) f.dcmp[f.p + f.q - 1] = -f.dcmp[f.p + f.q - 1];
    nrec = nobs;
    krec = k;
    {
      std::vector<double> y = f.y, w(f.q);
      int32_t ld = f.xdec.ld, nn = nobs, kk = k, m = f.m,
              qq = c.breakage == Breakage::kZeroSpectrum ? 0 : f.q;
      double rinf = 0.0;
      drsap_(f.tq(), &ld, &nn, &kk, f.dcmp.data() + f.r, f.umat(), &ld, &m, &qq, y.data(), &rinf,
             &r0, w.data());
    }
    if (c.breakage == Breakage::kAboveMinimum) {
      StageRun base;
      base.lwork = r.lwork;
      run_dgcv(f, base);
      ASSERT_EQ(base.info, 0);
      r.job = kLim;
      r.lnlim[0] = base.lhat() + 2;
      r.lnlim[1] = base.lhat() + 4;
    }
    gcvcom_ = kSentinel;
    run_dgcv(f, r);
  }
  EXPECT_EQ(r.info, c.info);
  tessvar_gcvcom want = kSentinel;
  if (c.params) {
    want.rssfix = r0;
    want.ntot = nrec;
    want.nnsp = krec;
  }
  if (c.eval) {
    // dres(3..4) are rsstr of the search: RSS and TR at the chosen L.
    want.rss = r.dres[2];
    want.trres = r.dres[3];
    EXPECT_NE(r.dres[2], kRogue);
  }
  EXPECT_TRUE(same_record(r.record, want))
      << "rssfix " << r.record.rssfix << " vs " << want.rssfix << ", rss " << r.record.rss
      << " vs " << want.rss << ", trres " << r.record.trres << " vs " << want.trres
      << ", ntot " << r.record.ntot << ", nnsp " << r.record.nnsp;
}

const RecordCase kRecordCases[] = {
    {"ThinComplete", Stage::kThinPlate, Breakage::kNone, 0, true, true},
    {"ThinGridError", Stage::kThinPlate, Breakage::kGrid, 2, false, false},
    {"ThinIntervalError", Stage::kThinPlate, Breakage::kInterval, 4, false, false},
    {"ThinZeroSpectrum", Stage::kThinPlate, Breakage::kZeroSpectrum, 11, true, false},
    {"ThinNegativeLast", Stage::kThinPlate, Breakage::kNegativeLast, 12, true, false},
    {"ThinSingularNullSpace", Stage::kThinPlate, Breakage::kParallel, 21, true, true},
    {"ThinWarning", Stage::kThinPlate, Breakage::kAboveMinimum, -1, true, true},
    {"SemiComplete", Stage::kSemiNorm, Breakage::kNone, 0, true, true},
    {"SemiGridError", Stage::kSemiNorm, Breakage::kGrid, 2, false, false},
    {"SemiIntervalError", Stage::kSemiNorm, Breakage::kInterval, 5, false, false},
    {"SemiZeroSpectrum", Stage::kSemiNorm, Breakage::kZeroSpectrum, 11, true, false},
    {"SemiNegativeLast", Stage::kSemiNorm, Breakage::kNegativeLast, 12, true, false},
    {"SemiSingularNullSpace", Stage::kSemiNorm, Breakage::kParallel, 21, true, true},
    {"SemiWarning", Stage::kSemiNorm, Breakage::kAboveMinimum, -1, true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SelectStageRecord, ::testing::ValuesIn(kRecordCases),
                         tt::CaseName());

}  // namespace
