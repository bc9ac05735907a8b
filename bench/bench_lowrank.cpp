// Cost and accuracy of the low-rank thin plate fit through the C++
// interface (tessvar::fit_tps_lowrank), d = 2, m = 2, GCV.
//
//  1. n = 1e5 and 1e6, K = 400 knots chosen by the library: seconds without
//     and with the hat diagonal, and the peak resident memory of the process
//     so far (getrusage ru_maxrss).  As a reference in the same run: LAPACK's
//     dgeqrf on one 4096 by 401 block, times n / 4096, the cost of a plain
//     blocked QR of [X | y] of the same size.
//  2. n = 2000: RMS difference between the fits on K = 100, 200, 300, 500
//     knots and the full-rank fit_tps fit, relative to the noise sd.
//  3. Seconds at n = 1e4, 3e4, 1e5, 3e5, 1e6 (K = 400, no hat diagonal) and
//     the slope of log(seconds) on log(n).
//
// Run: OPENBLAS_NUM_THREADS=1 build/bench/bench_lowrank   (one thread)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <link.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "loaded_blas.h"
#include "tessvar.hpp"

extern "C" void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
                        const int* lwork, int* info);

namespace {

using Clock = std::chrono::steady_clock;
using tessvar::Matrix;

constexpr double kNoise = 0.1;
constexpr int kKnots = 400;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;  // kilobytes on Linux
}

double truth(double a, double b) { return std::sin(6.0 * a) * std::cos(3.0 * b) + a * b; }

struct Data {
  Matrix x;
  std::vector<double> y, f;
};

Data make_data(int n, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> e(0.0, 1.0);
  Data d{Matrix(n, 2), std::vector<double>(n), std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    d.x(i, 0) = u(g);
    d.x(i, 1) = u(g);
    d.f[i] = truth(d.x(i, 0), d.x(i, 1));
    d.y[i] = d.f[i] + kNoise * e(g);
  }
  return d;
}

double fit_seconds(const Data& d, int nknot, bool hat) {
  tessvar::LowRankOptions o;
  o.nknot = nknot;
  o.hat_diagonal = hat;
  const auto t0 = Clock::now();
  const tessvar::LowRankFit fit = tessvar::fit_tps_lowrank(d.x, d.y, Matrix(), o);
  const double s = seconds_since(t0);
  std::printf("    n = %8d  K = %d  hat %-3s  %8.2f s  log10(n*lambda) %8.4f  edf %7.2f  peak RSS %7.1f MB\n",
              d.x.rows(), fit.nknot, hat ? "on" : "off", s, fit.log10_nlambda, fit.edf, peak_rss_mb());
  return s;
}

// dgeqrf of one block of 4096 rows and K + 1 columns (the best of three).
double qr_block_seconds(int ncol) {
  const int m = 4096, lda = m;
  std::mt19937_64 g(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a0(static_cast<std::size_t>(m) * ncol), a, tau(ncol);
  for (double& v : a0) v = u(g);
  int info = 0, lwork = -1;
  double w1 = 0.0;
  dgeqrf_(&m, &ncol, a0.data(), &lda, tau.data(), &w1, &lwork, &info);
  std::vector<double> work(static_cast<std::size_t>(w1));
  lwork = static_cast<int>(work.size());
  double best = 1e300;
  for (int r = 0; r < 3; ++r) {
    a = a0;
    const auto t0 = Clock::now();
    dgeqrf_(&m, &ncol, a.data(), &lda, tau.data(), work.data(), &lwork, &info);
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

}  // namespace

int main() {
  const char* threads = std::getenv("OPENBLAS_NUM_THREADS");
  std::printf("Low-rank thin plate fit, d = 2, m = 2, GCV over a grid of %d points\n", tessvar::kDefaultGrid);
  std::printf("BLAS: OPENBLAS_NUM_THREADS=%s\n", threads ? threads : "(unset)");
  print_loaded_blas();

  std::printf("\n1. K = %d: seconds and peak resident memory\n", kKnots);
  const double qr = qr_block_seconds(kKnots + 1);
  std::map<int, double> seconds;
  for (int n : {100000, 1000000}) {
    const Data d = make_data(n, 11);
    seconds[n] = fit_seconds(d, kKnots, false);
    fit_seconds(d, kKnots, true);
    std::printf("    reference: dgeqrf of a 4096 x %d block x n/4096 = %.2f s\n", kKnots + 1, qr * n / 4096.0);
  }

  std::printf("\n2. n = 2000: RMS(low-rank fit - full-rank fit) / noise sd\n");
  {
    const Data d = make_data(2000, 12);
    tessvar::TpsOptions fo;
    fo.hat_diagonal = false;
    const auto t0 = Clock::now();
    const tessvar::TpsFit full = tessvar::fit_tps(d.x, d.y, Matrix(), fo);
    std::printf("    full rank: %.2f s, log10(n*lambda) %.4f, edf %.2f\n", seconds_since(t0), full.log10_nlambda,
                full.edf);
    for (int k : {100, 200, 300, 500}) {
      tessvar::LowRankOptions o;
      o.nknot = k;
      const auto t1 = Clock::now();
      const tessvar::LowRankFit low = tessvar::fit_tps_lowrank(d.x, d.y, Matrix(), o);
      const double s = seconds_since(t1);
      double ss = 0.0, st = 0.0;
      for (int i = 0; i < 2000; ++i) {
        ss += (low.fitted[i] - full.fitted[i]) * (low.fitted[i] - full.fitted[i]);
        st += (low.fitted[i] - d.f[i]) * (low.fitted[i] - d.f[i]);
      }
      std::printf("    K = %3d: %.4f  (RMS error against the true surface / sd %.4f; %.2f s, edf %.2f)\n", k,
                  std::sqrt(ss / 2000) / kNoise, std::sqrt(st / 2000) / kNoise, s, low.edf);
    }
  }

  std::printf("\n3. Seconds against n at K = %d (no hat diagonal)\n", kKnots);
  for (int n : {10000, 30000, 300000}) seconds[n] = fit_seconds(make_data(n, 13), kKnots, false);
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [n, s] : seconds) {
    const double lx = std::log(static_cast<double>(n)), ly = std::log(s);
    sx += lx, sy += ly, sxx += lx * lx, sxy += lx * ly;
  }
  const double m = static_cast<double>(seconds.size());
  std::printf("    log-log slope over n = 1e4 .. 1e6: %.3f\n", (m * sxy - sx * sy) / (m * sxx - sx * sx));
  return 0;
}
