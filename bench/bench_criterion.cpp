// The criterion's cost: weighted thin plate fits of n points in the unit
// square (d = 2, order 2) under GCV, REML and ML on the same data, medians
// of R runs each, on the fast path (the default) and on the minimal one.
// All three share the decomposition, so the ratios to GCV should be near
// 1; ML adds the null-space coupling (k products of length n per
// direction, once) and a k by k factorization per evaluation.
//
//   bench_criterion [n = 2000] [runs = 3]
//
// Prints the BLAS thread count the run was given (OPENBLAS_NUM_THREADS)
// beside the times.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tessvar.hpp"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  tt::Rng rng(17);
  tessvar::Matrix x(n, 2);
  std::vector<double> y(n), w(n);
  for (int i = 0; i < n; ++i) {
    x(i, 0) = rng.uniform(0.0, 1.0);
    x(i, 1) = rng.uniform(0.0, 1.0);
    y[i] = std::sin(6.0 * x(i, 0)) * std::cos(3.0 * x(i, 1)) + 0.1 * rng.normal();
    w[i] = std::exp(rng.uniform(-1.0, 1.0));
  }
  const char* threads = std::getenv("OPENBLAS_NUM_THREADS");
  std::printf("n = %d, weighted, OPENBLAS_NUM_THREADS = %s, medians of %d\n", n, threads ? threads : "(unset)", runs);
  for (const bool minimal : {false, true}) {
    double t[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
      tessvar::TpsOptions o;
      o.weights = w;
      o.minimal_path = minimal;
      o.criterion = static_cast<tessvar::Criterion>(c);
      std::vector<double> times;
      for (int r = 0; r < runs; ++r) {
        const Clock::time_point t0 = Clock::now();
        const tessvar::TpsFit f = tessvar::fit_tps(x, y, tessvar::Matrix(), o);
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (r == 0 && c > 0) std::printf("  %s EDF %.4f\n", c == 1 ? "REML" : "ML", f.edf);
      }
      t[c] = median(times);
    }
    std::printf("%s path: GCV %.3f s, REML %.3f s (%.3f x GCV), ML %.3f s (%.3f x GCV)\n",
                minimal ? "minimal" : "fast", t[0], t[1], t[1] / t[0], t[2], t[2] / t[0]);
  }
  return 0;
}
