// The low-rank fit on threads: n = 1e6 points in the plane (d = 2, m = 2),
// K = 400 knots by the default rule, GCV, no hat diagonal, with 1, 2, 4 and
// 8 threads (LowRankOptions::threads; OpenBLAS at one thread inside each),
// medians of R runs.  References in the same run: LAPACK's dgeqrf on
// n / 4096 blocks of 4096 by 401 (a plain blocked QR of [X | y], one
// thread), and, when Rscript and mgcv are there, mgcv's
// bam(y ~ s(x1, x2, bs = "tp", k = 400), discrete = TRUE, method = "fREML")
// on data of the same kind and size with nthreads = 1 and 8.
//
//   OPENBLAS_NUM_THREADS=1 bench_lowrank_threads [n = 1000000] [runs = 3]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tessvar.hpp"

extern "C" void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
                        const int* lwork, int* info);

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// mgcv's bam on n points of the same kind, its elapsed seconds (NaN when R
// or mgcv is missing).
double bam_seconds(long long n, int threads) {
  const std::string cmd =
      "Rscript -e 'suppressMessages(library(mgcv)); set.seed(1); n <- " + std::to_string(n) +
      "; d <- data.frame(x1 = runif(n), x2 = runif(n)); d$y <- sin(6 * d$x1) * cos(3 * d$x2) + 0.1 * rnorm(n); "
      "t <- system.time(bam(y ~ s(x1, x2, bs = \"tp\", k = 400), data = d, discrete = TRUE, method = \"fREML\", "
      "nthreads = " + std::to_string(threads) + "))[[\"elapsed\"]]; cat(t)' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return NAN;
  double t = NAN;
  if (std::fscanf(p, "%lf", &t) != 1) t = NAN;
  pclose(p);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> e(0.0, 0.1);
  tessvar::Matrix x(n, 2);
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) {
    x(i, 0) = u(gen);
    x(i, 1) = u(gen);
    y[i] = std::sin(6.0 * x(i, 0)) * std::cos(3.0 * x(i, 1)) + e(gen);
  }
  const char* env = std::getenv("OPENBLAS_NUM_THREADS");
  std::printf("n = %d, K = 400, OPENBLAS_NUM_THREADS = %s, medians of %d\n", n, env ? env : "(unset)", runs);

  // The reference: dgeqrf of one 4096 by 401 block, times the blocks.
  {
    const int m = 4096, p = 401;
    std::vector<double> a(static_cast<std::size_t>(m) * p), tau(p);
    for (double& v : a) v = u(gen);
    int lwork = -1, info = 0;
    double q = 0.0;
    dgeqrf_(&m, &p, a.data(), &m, tau.data(), &q, &lwork, &info);
    lwork = static_cast<int>(q);
    std::vector<double> work(lwork), b = a;
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
      b = a;
      const Clock::time_point t0 = Clock::now();
      dgeqrf_(&m, &p, b.data(), &m, tau.data(), work.data(), &lwork, &info);
      times.push_back(seconds(t0) * (static_cast<double>(n) / m));
    }
    std::printf("dgeqrf of n / 4096 blocks (one thread): %.2f s\n", median(times));
  }

  double t1 = 0.0;
  for (const int threads : {1, 2, 4, 8}) {
    std::vector<double> times;
    double edf = 0.0;
    for (int r = 0; r < runs; ++r) {
      tessvar::LowRankOptions o;
      o.nknot = 400;
      o.threads = threads;
      const Clock::time_point t0 = Clock::now();
      const tessvar::LowRankFit f = tessvar::fit_tps_lowrank(x, y, tessvar::Matrix(), o);
      times.push_back(seconds(t0));
      edf = f.edf;
    }
    const double t = median(times);
    if (threads == 1) t1 = t;
    std::printf("tessvar, %d thread%s: %.2f s (%.2f x one thread), EDF %.2f\n", threads, threads == 1 ? "" : "s", t,
                t / t1, edf);
  }
  const double b1 = bam_seconds(n, 1), b8 = bam_seconds(n, 8);
  if (std::isfinite(b1)) std::printf("bam(discrete = TRUE), 1 thread: %.2f s\n", b1);
  if (std::isfinite(b8)) std::printf("bam(discrete = TRUE), 8 threads: %.2f s\n", b8);
  return 0;
}
