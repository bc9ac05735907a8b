// Cost of the thin plate smoothing spline fit by stage.
//
// For n = 250, 500, 1000, 2000 distinct points in the unit square (d = 2,
// m = 2) the stages dsetup_ (T, K, QR of T, Q'KQ), dsgdc1_ (pivoted
// Cholesky and SVD of the projected semi-kernel) and dgcv1_ (criterion
// search, coefficients, fitted values; with job 10 also the hat diagonal)
// are timed one by one in the driver's work layout, then the whole dtpss_.
// A last case puts 2000 observations on 500 unique points: collapsing the
// replicates (job 1) costs about what the 500-point fit costs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Data {
  int n = 0;
  std::vector<double> pts, y;
};

// n observations at `unique` random points (observation i at point i mod
// unique), responses a smooth surface plus noise.
Data make_data(int n, int unique, uint64_t seed) {
  tt::Rng rng(seed);
  std::vector<double> ux(unique), uy(unique);
  for (int g = 0; g < unique; ++g) {
    ux[g] = rng.uniform(0.0, 1.0);
    uy[g] = rng.uniform(0.0, 1.0);
  }
  Data dt;
  dt.n = n;
  dt.pts.resize(2 * static_cast<size_t>(n));
  dt.y.resize(n);
  for (int i = 0; i < n; ++i) {
    const int g = i % unique;
    dt.pts[i] = ux[g];
    dt.pts[n + i] = uy[g];
    dt.y[i] = std::sin(6.0 * ux[g]) * std::cos(3.0 * uy[g]) + 0.1 * rng.normal();
  }
  return dt;
}

constexpr int kD = 2, kOrder = 2, kNgrid = 20;

// Documented sizes for u = n unique points.
int64_t lwork_for(int n, int k) {
  const int64_t a = static_cast<int64_t>(n + k + 2) * n + std::max(n, k);
  const int64_t b = static_cast<int64_t>(n) * n + static_cast<int64_t>(n) * k + n + 2 * k + n;
  return std::max(a, b);
}
int64_t liwork_for(int n, int k) { return 2 * static_cast<int64_t>(n) + std::max(kD, n - k); }

struct StageTimes {
  double setup = 0, decomp = 0, criterion = 0;
  int info = 0;
};

// The stages of a fit without replicate handling, in dtpss's layout.
StageTimes time_stages(const Data& dt, int job) {
  const int n = dt.n, u = n, ncov = 0, ldcov = 1;
  const int k = mkpoly_(&kOrder, &kD);
  const int64_t lwork = lwork_for(n, k);
  std::vector<double> work(lwork), pts(dt.pts), resp(dt.y), hatd(n), coefs(n + k), sv(n);
  std::vector<double> gtab(3 * kNgrid), xtab(9), dres(5), lnlim(2);
  std::vector<int> iwork(liwork_for(n, k));
  double cov = 0.0;
  // Segments: weights (u), T (u*k), K (u*u), qraux (k), scratch.
  double* rwt = work.data();
  double* tmat = rwt + u;
  double* kmat = tmat + static_cast<int64_t>(u) * k;
  double* qraux = kmat + static_cast<int64_t>(u) * u;
  double* scratch = qraux + k;
  const int scratch_len = static_cast<int>(lwork - (static_cast<int64_t>(u) * u + u * k + u + k));
  int* iscratch = iwork.data() + 2 * n;
  rwt[0] = 0.0;

  StageTimes st;
  int nnsp = 0, status = 0;
  auto t0 = Clock::now();
  dsetup_(pts.data(), &n, &cov, &ldcov, &kD, &kOrder, &ncov, &u, rwt, tmat, &u, &nnsp, qraux, kmat,
          &u, scratch, iscratch, &status);
  st.setup = seconds_since(t0);
  int p = u - k;
  t0 = Clock::now();
  dsgdc1_(kmat + static_cast<int64_t>(k) * u + k, &u, &p, sv.data(), iscratch, scratch,
          &scratch_len, &status);
  st.decomp = seconds_since(t0);
  const double repss = 0.0;
  const int stage_job = job / 10, ldg = kNgrid;
  t0 = Clock::now();
  dgcv1_(kmat, &u, resp.data(), &u, &n, tmat, &u, &k, qraux, sv.data(), hatd.data(), lnlim.data(),
         &repss, &kNgrid, dres.data(), coefs.data(), gtab.data(), &ldg, xtab.data(), scratch,
         &scratch_len, &stage_job, &status);
  st.criterion = seconds_since(t0);
  st.info = status;
  return st;
}

struct Whole {
  double seconds = 0;
  int info = 0, u = 0;
};

Whole time_dtpss(const Data& dt, int job) {
  const int n = dt.n, ncov = 0, ldcov = 1;
  const int k = mkpoly_(&kOrder, &kD);
  const int lwork = static_cast<int>(lwork_for(n, k)), liwork = static_cast<int>(liwork_for(n, k));
  std::vector<double> work(lwork), pts(dt.pts), resp(dt.y), hatd(n), coefs(n + k), sv(n);
  std::vector<double> gtab(3 * kNgrid), xtab(9), dres(5), lnlim(2);
  std::vector<int> iwork(liwork), ires(4);
  double cov = 0.0;
  Whole w;
  const int ldg = kNgrid;
  const auto t0 = Clock::now();
  dtpss_(pts.data(), &n, &n, &kD, &kOrder, &cov, &ldcov, &ncov, resp.data(), &kNgrid, hatd.data(),
         lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &ldg,
         xtab.data(), work.data(), &lwork, iwork.data(), &liwork, &job, &w.info);
  w.seconds = seconds_since(t0);
  w.u = ires[3];
  return w;
}

}  // namespace

int main() {
  const int k = mkpoly_(&kOrder, &kD);
  std::printf("dtpss, d = %d, m = %d, k = %d, ngrid = %d, distinct points\n", kD, kOrder, k, kNgrid);
  std::printf("%6s %4s %12s %10s %9s %9s %9s %9s %9s\n", "n", "job", "lwork", "liwork", "dsetup",
              "dsgdc1", "dgcv1", "stages", "dtpss");
  for (int n : {250, 500, 1000, 2000}) {
    const Data dt = make_data(n, n, 42 + n);
    for (int job : {0, 10}) {
      const StageTimes st = time_stages(dt, job);
      const Whole w = time_dtpss(dt, job);
      std::printf("%6d %4d %12lld %10lld %8.3fs %8.3fs %8.3fs %8.3fs %8.3fs%s\n", n, job,
                  static_cast<long long>(lwork_for(n, k)), static_cast<long long>(liwork_for(n, k)),
                  st.setup, st.decomp, st.criterion, st.setup + st.decomp + st.criterion, w.seconds,
                  (st.info > 0 || w.info > 0) ? "  (failed)" : "");
    }
  }

  // Replicates: 2000 observations on 500 unique points, collapsed.
  std::printf("\nreplicates: n = 2000 observations on u = 500 unique points\n");
  const Data rep = make_data(2000, 500, 7);
  const Whole c = time_dtpss(rep, 1), ch = time_dtpss(rep, 11);
  const Data d500 = make_data(500, 500, 7);
  const Whole f500 = time_dtpss(d500, 0);
  std::printf("  job 1  (collapsed)             u = %4d  %8.3fs  info %d\n", c.u, c.seconds, c.info);
  std::printf("  job 11 (collapsed, hat diag)   u = %4d  %8.3fs  info %d\n", ch.u, ch.seconds,
              ch.info);
  std::printf("  job 0 on 500 distinct points   u = %4d  %8.3fs  info %d\n", f500.u, f500.seconds,
              f500.info);
  return 0;
}
