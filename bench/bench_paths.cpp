// The minimal path against the fast path of the drivers, and both against
// LAPACK alone on the dominant operation, in one run with one BLAS.
//
// Thin plate spline, d = 2, m = 2, n distinct points: dtpss_ with the
// minimal lengths (n <= 2000), with the optimal lengths, with the optimal
// lengths and the hat diagonal, and LAPACK's dsyevd alone on the same
// projected kernel block Q2'KQ2 (p = n - 3, from dsetup_).  Semi-norm
// model, n = 100000 rows, nprm = 400: dsnsm_ on its fast path against
// dgeqrf alone on X.  With R and mgcv installed (TESSVAR_BENCH_MGCV=1), the
// full-rank thin plate fit of mgcv by GCV on the same data, n <= 1000.
//
// The machine may be shared: every fast-path and LAPACK time is the median
// of TESSVAR_BENCH_REPEATS runs (3 unless set), taken in turn so that a
// burst of load falls on both sides of a ratio; the minimal path and mgcv
// run once.
//
// Run: OPENBLAS_NUM_THREADS=1 build/bench/bench_paths  (and with all threads)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tessvar.h"
#include "test_support.h"

extern "C" {
void dsyevd_(const char*, const char*, const int*, double*, const int*, double*, double*,
             const int*, int*, const int*, int*, size_t, size_t);
void dgeqrf_(const int*, const int*, double*, const int*, double*, double*, const int*, int*);
}

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

int repeats() {
  const char* r = std::getenv("TESSVAR_BENCH_REPEATS");
  const int k = r ? std::atoi(r) : 3;
  return k > 0 ? k : 1;
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  const size_t h = t.size() / 2;
  return t.size() % 2 ? t[h] : 0.5 * (t[h - 1] + t[h]);
}

struct Surface {
  int n;
  std::vector<double> pts, y;
};

Surface surface(int n) {
  tt::Rng rng(1234 + n);
  Surface s{n, std::vector<double>(2 * static_cast<size_t>(n)), std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    s.pts[i] = rng.uniform(0.0, 1.0);
    s.pts[n + i] = rng.uniform(0.0, 1.0);
    s.y[i] = std::sin(6.0 * s.pts[i]) * std::cos(3.0 * s.pts[n + i]) + 0.1 * rng.normal();
  }
  return s;
}

// One dtpss_ fit with the lengths the given query asks; seconds, and log10(n lambda).
double tpss(const Surface& s, int kind, int job, double& lognl) {
  int n = s.n, d = 2, m = 2, ncov = 0, ngrid = 20, ldg = 20, info = 0, ires[4];
  std::vector<double> pts = s.pts, y = s.y, hatd(n), coefs(n + 3), sv(n), gtab(60);
  double cov[1] = {0}, lnlim[2], dres[5], xtab[9], wq = 0;
  int iq = 0, lw = kind, liw = kind;
  dtpss_(pts.data(), &n, &n, &d, &m, cov, &n, &ncov, y.data(), &ngrid, hatd.data(), lnlim, dres,
         ires, coefs.data(), sv.data(), gtab.data(), &ldg, xtab, &wq, &lw, &iq, &liw, &job, &info);
  lw = static_cast<int>(wq);
  liw = iq;
  std::vector<double> work(lw);
  std::vector<int> iwork(liw);
  const auto t0 = Clock::now();
  dtpss_(pts.data(), &n, &n, &d, &m, cov, &n, &ncov, y.data(), &ngrid, hatd.data(), lnlim, dres,
         ires, coefs.data(), sv.data(), gtab.data(), &ldg, xtab, work.data(), &lw, iwork.data(),
         &liw, &job, &info);
  const double t = since(t0);
  if (info > 0) std::printf("  dtpss_ info %d\n", info);
  lognl = std::log10(n * dres[0]);
  return t;
}

// dsyevd alone on the projected kernel block of the same points.
double syevd_alone(const Surface& s) {
  int n = s.n, d = 2, m = 2, ncov = 0, nnsp = 0, info = 0;
  std::vector<double> pts = s.pts, tq(static_cast<size_t>(n) * 3), kq(static_cast<size_t>(n) * n),
                      qraux(3), work(n);
  std::vector<int> iwork(std::max(d, n));
  double cov[1] = {0}, rwt[1] = {0};
  dsetup_(pts.data(), &n, cov, &n, &d, &m, &ncov, &n, rwt, tq.data(), &n, &nnsp, qraux.data(),
          kq.data(), &n, work.data(), iwork.data(), &info);
  int p = n - nnsp;
  std::vector<double> b(static_cast<size_t>(p) * p), w(p);
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < p; ++i) b[i + static_cast<size_t>(j) * p] = kq[(nnsp + i) + static_cast<size_t>(nnsp + j) * n];
  int lw = -1, liw = -1, iq = 0;
  double wq = 0;
  dsyevd_("V", "U", &p, b.data(), &p, w.data(), &wq, &lw, &iq, &liw, &info, 1, 1);
  lw = static_cast<int>(wq);
  liw = iq;
  std::vector<double> ws(lw);
  std::vector<int> iws(liw);
  const auto t0 = Clock::now();
  dsyevd_("V", "U", &p, b.data(), &p, w.data(), ws.data(), &lw, iws.data(), &liw, &info, 1, 1);
  return since(t0);
}

double mgcv_fit(const Surface& s) {
  const std::string csv = "/tmp/tessvar_bench_mgcv.csv";
  FILE* f = std::fopen(csv.c_str(), "w");
  if (!f) return -1;
  std::fprintf(f, "x1,x2,y\n");
  for (int i = 0; i < s.n; ++i) std::fprintf(f, "%.17g,%.17g,%.17g\n", s.pts[i], s.pts[s.n + i], s.y[i]);
  std::fclose(f);
  const std::string cmd =
      "Rscript -e 'suppressMessages(library(mgcv)); d <- read.csv(\"" + csv +
      "\"); n <- nrow(d); t <- system.time(gam(y ~ s(x1, x2, bs = \"tp\", k = n, xt = "
      "list(max.knots = n)), data = d, method = \"GCV.Cp\"))[[\"elapsed\"]]; cat(t)' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  double t = -1;
  if (std::fscanf(p, "%lf", &t) != 1) t = -1;
  pclose(p);
  return t;
}

}  // namespace

int main() {
  const char* threads = std::getenv("OPENBLAS_NUM_THREADS");
  std::printf("BLAS: the system's libblas.so.3/liblapack.so.3; OPENBLAS_NUM_THREADS=%s\n",
              threads ? threads : "(unset: all)");
  const bool with_mgcv = std::getenv("TESSVAR_BENCH_MGCV") != nullptr;
  std::printf("\nthin plate, d = 2, m = 2 (seconds; ratios against dsyevd alone)\n");
  std::printf("%6s %9s %9s %9s %9s %7s %7s %7s %10s %9s\n", "n", "minimal", "fast", "fast+hat",
              "dsyevd", "min/ev", "fast/ev", "hat/ev", "dlog10nl", "mgcv");
  double prev_fast = 0;
  for (int n : {500, 1000, 2000, 4000}) {
    const Surface s = surface(n);
    double lf = 0, lm = 0, lh = 0;
    const double tmin = n <= 2000 ? tpss(s, TESSVAR_WORKSPACE_QUERY_MINIMAL, 0, lm) : -1;
    std::vector<double> fast, hat, ev;
    for (int k = 0; k < repeats(); ++k) {
      fast.push_back(tpss(s, TESSVAR_WORKSPACE_QUERY, 0, lf));
      hat.push_back(tpss(s, TESSVAR_WORKSPACE_QUERY, TESSVAR_TPSS_HAT, lh));
      ev.push_back(syevd_alone(s));
    }
    const double tfast = median(fast), thf = median(hat), tev = median(ev);
    const double tg = with_mgcv && n <= 1000 ? mgcv_fit(s) : -1;
    std::printf("%6d %9.3f %9.3f %9.3f %9.3f %7.2f %7.2f %7.2f %10.2e %9.3f\n", n, tmin, tfast, thf,
                tev, tmin > 0 ? tmin / tev : -1, tfast / tev, thf / tev, tmin > 0 ? std::fabs(lf - lm) : -1,
                tg);
    if (prev_fast > 0) std::printf("       fast path growth from n/2: %.2f x\n", tfast / prev_fast);
    prev_fast = tfast;
  }

  std::printf("\nsemi-norm model, n = 100000, nprm = 400, nnsp = 2 (seconds)\n");
  {
    int n = 100000, p = 400, nnsp = 2, ngrid = 20, ldg = 20, info = 0, ires[3], job = 0;
    tt::Rng rng(77);
    std::vector<double> x(static_cast<size_t>(n) * p), s(static_cast<size_t>(p) * p), y(n), hatd(n),
        coefs(p), sv(p), gtab(60);
    for (double& v : x) v = rng.normal();
    for (int j = nnsp; j < p; ++j) s[j + static_cast<size_t>(j) * p] = 1.0 + j;
    for (double& v : y) v = rng.normal();
    double lnlim[2], dres[5], xtab[9], trtol = 0, wq = 0;
    int iq = 0, lw = TESSVAR_WORKSPACE_QUERY, liw = TESSVAR_WORKSPACE_QUERY;
    dsnsm_(x.data(), &n, y.data(), s.data(), &p, &n, &p, &nnsp, hatd.data(), &trtol, lnlim, &ngrid,
           dres, ires, coefs.data(), sv.data(), gtab.data(), &ldg, xtab, &iq, &liw, &wq, &lw, &job,
           &info);
    lw = static_cast<int>(wq);
    liw = iq;
    std::vector<double> work(lw);
    std::vector<int> iwork(liw);
    std::vector<double> tau(p);
    int lq = -1;
    dgeqrf_(&n, &p, x.data(), &n, tau.data(), &wq, &lq, &info);
    lq = static_cast<int>(wq);
    std::vector<double> wqr(lq);
    // Both routines overwrite their matrices: each run gets fresh copies.
    std::vector<double> sn, qr;
    for (int k = 0; k < repeats(); ++k) {
      std::vector<double> xk = x, sk = s, yk = y;
      auto t0 = Clock::now();
      dsnsm_(xk.data(), &n, yk.data(), sk.data(), &p, &n, &p, &nnsp, hatd.data(), &trtol, lnlim,
             &ngrid, dres, ires, coefs.data(), sv.data(), gtab.data(), &ldg, xtab, iwork.data(),
             &liw, work.data(), &lw, &job, &info);
      sn.push_back(since(t0));
      if (info > 0) std::printf("  dsnsm_ info %d\n", info);
      xk = x;
      t0 = Clock::now();
      dgeqrf_(&n, &p, xk.data(), &n, tau.data(), wqr.data(), &lq, &info);
      qr.push_back(since(t0));
    }
    const double tsn = median(sn), tqr = median(qr);
    std::printf("dsnsm_ fast %.3f   dgeqrf alone %.3f   ratio %.2f\n", tsn, tqr, tsn / tqr);
  }
  return 0;
}
