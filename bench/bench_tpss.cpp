// Cost of the thin plate smoothing spline fit by stage.
//
// For n = 250, 500, 1000, 2000 distinct points in the unit square (d = 2,
// m = 2) the stages dsetup_ (T, K, QR of T, Q'KQ), dsgdc1_ (pivoted
// Cholesky and SVD of the projected semi-kernel) and dgcv1_ (criterion
// search, coefficients, fitted values; with the hat digit also the hat
// diagonal) are timed one by one, each on arrays of its own, then the whole
// dtpss_.  Every work array is as long as its routine's workspace query
// asks.  A last case puts 2000 observations on 500 unique points: collapsing
// the replicates costs about what the 500-point fit costs.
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
constexpr int kQuery = TESSVAR_WORKSPACE_QUERY;

// A length written into work(1) by a workspace query.
int length(double answer) { return static_cast<int>(answer); }

struct StageTimes {
  double setup = 0, decomp = 0, criterion = 0;
  int info = 0;
};

// The stages of a fit without replicate handling, with the hat digit of
// dtpss_ (TESSVAR_TPSS_HAT) or not.
StageTimes time_stages(const Data& dt, bool hat) {
  const int n = dt.n, u = n, ncov = 0, ldcov = 1;
  const int k = mkpoly_(&kOrder, &kD);
  // The arrays of dsetup_: weights (rwt(1) = 0: no weighting), T (u by k),
  // K (u by u), the QR auxiliary vector, a row buffer and column pointers.
  std::vector<double> pts(dt.pts), rwt(u, 0.0), tmat(static_cast<size_t>(u) * k), kmat(static_cast<size_t>(u) * u);
  std::vector<double> qraux(k), row(u);
  std::vector<int> cols(kD);
  std::vector<double> resp(dt.y), hatd(n), coefs(n + k), sv(n);
  std::vector<double> gtab(3 * kNgrid), xtab(9), dres(5), lnlim(2);
  double cov = 0.0;

  StageTimes st;
  int nnsp = 0, status = 0;
  auto t0 = Clock::now();
  dsetup_(pts.data(), &n, &cov, &ldcov, &kD, &kOrder, &ncov, &u, rwt.data(), tmat.data(), &u, &nnsp, qraux.data(),
          kmat.data(), &u, row.data(), cols.data(), &status);
  st.setup = seconds_since(t0);

  // The decomposition works on the trailing block of Q'KQ, element (k+1, k+1).
  int p = u - k;
  double* kblk = kmat.data() + static_cast<size_t>(k) * u + k;
  std::vector<int> jpvt(p);
  double answer = 0.0;
  dsgdc1_(kblk, &u, &p, sv.data(), jpvt.data(), &answer, &kQuery, &status);
  std::vector<double> dwork(length(answer));
  const int ldwork = length(answer);
  t0 = Clock::now();
  dsgdc1_(kblk, &u, &p, sv.data(), jpvt.data(), dwork.data(), &ldwork, &status);
  st.decomp = seconds_since(t0);

  const double repss = 0.0;
  const int stage_job = hat ? TESSVAR_GCV_HAT : 0, ldg = kNgrid;
  dgcv1_(kmat.data(), &u, resp.data(), &u, &n, tmat.data(), &u, &k, qraux.data(), sv.data(), hatd.data(),
         lnlim.data(), &repss, &kNgrid, dres.data(), coefs.data(), gtab.data(), &ldg, xtab.data(), &answer, &kQuery,
         &stage_job, &status);
  std::vector<double> cwork(length(answer));
  const int lcwork = length(answer);
  t0 = Clock::now();
  dgcv1_(kmat.data(), &u, resp.data(), &u, &n, tmat.data(), &u, &k, qraux.data(), sv.data(), hatd.data(),
         lnlim.data(), &repss, &kNgrid, dres.data(), coefs.data(), gtab.data(), &ldg, xtab.data(), cwork.data(),
         &lcwork, &stage_job, &status);
  st.criterion = seconds_since(t0);
  st.info = status;
  return st;
}

struct Whole {
  double seconds = 0;
  int info = 0, u = 0, lwork = 0, liwork = 0;
};

Whole time_dtpss(const Data& dt, int job) {
  const int n = dt.n, ncov = 0, ldcov = 1;
  const int k = mkpoly_(&kOrder, &kD);
  std::vector<double> pts(dt.pts), resp(dt.y), hatd(n), coefs(n + k), sv(n);
  std::vector<double> gtab(3 * kNgrid), xtab(9), dres(5), lnlim(2);
  std::vector<int> ires(4);
  double cov = 0.0;
  Whole w;
  const int ldg = kNgrid;
  double answer = 0.0;
  int ianswer = 0;
  dtpss_(pts.data(), &n, &n, &kD, &kOrder, &cov, &ldcov, &ncov, resp.data(), &kNgrid, hatd.data(), lnlim.data(),
         dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &ldg, xtab.data(), &answer, &kQuery,
         &ianswer, &kQuery, &job, &w.info);
  w.lwork = length(answer);
  w.liwork = ianswer;
  std::vector<double> work(w.lwork);
  std::vector<int> iwork(w.liwork);
  const auto t0 = Clock::now();
  dtpss_(pts.data(), &n, &n, &kD, &kOrder, &cov, &ldcov, &ncov, resp.data(), &kNgrid, hatd.data(),
         lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &ldg,
         xtab.data(), work.data(), &w.lwork, iwork.data(), &w.liwork, &job, &w.info);
  w.seconds = seconds_since(t0);
  w.u = ires[3];
  return w;
}

}  // namespace

int main() {
  const int k = mkpoly_(&kOrder, &kD);
  std::printf("dtpss, d = %d, m = %d, k = %d, ngrid = %d, distinct points\n", kD, kOrder, k, kNgrid);
  std::printf("%6s %4s %12s %10s %9s %9s %9s %9s %9s\n", "n", "hat", "lwork", "liwork", "dsetup",
              "dsgdc1", "dgcv1", "stages", "dtpss");
  for (int n : {250, 500, 1000, 2000}) {
    const Data dt = make_data(n, n, 42 + n);
    for (bool hat : {false, true}) {
      const StageTimes st = time_stages(dt, hat);
      const Whole w = time_dtpss(dt, hat ? TESSVAR_TPSS_HAT : 0);
      std::printf("%6d %4s %12d %10d %8.3fs %8.3fs %8.3fs %8.3fs %8.3fs%s\n", n, hat ? "yes" : "no", w.lwork,
                  w.liwork, st.setup, st.decomp, st.criterion, st.setup + st.decomp + st.criterion, w.seconds,
                  (st.info > 0 || w.info > 0) ? "  (failed)" : "");
    }
  }

  // Replicates: 2000 observations on 500 unique points, collapsed.
  std::printf("\nreplicates: n = 2000 observations on u = 500 unique points\n");
  const Data rep = make_data(2000, 500, 7);
  const Whole c = time_dtpss(rep, TESSVAR_TPSS_COLLAPSE);
  const Whole ch = time_dtpss(rep, TESSVAR_TPSS_COLLAPSE + TESSVAR_TPSS_HAT);
  const Data d500 = make_data(500, 500, 7);
  const Whole f500 = time_dtpss(d500, 0);
  std::printf("  collapsed                      u = %4d  %8.3fs  info %d\n", c.u, c.seconds, c.info);
  std::printf("  collapsed, hat diagonal        u = %4d  %8.3fs  info %d\n", ch.u, ch.seconds, ch.info);
  std::printf("  500 distinct points            u = %4d  %8.3fs  info %d\n", f500.u, f500.seconds, f500.info);
  return 0;
}
