// Concurrent fits through the C++ interface against the same fits one after
// another: T threads each fit F thin plate splines of n distinct points in
// the unit square (d = 2, the defaults of fit_tps), then the same T F fits
// run on one thread.  Prints both wall times, their ratio, and whether every
// concurrent fit chose the serial fit's lambda bit for bit.
//
//   bench_concurrent [threads = 16] [fits per thread = 10] [n = 400]
//
// Run it with the BLAS under study (for OpenBLAS, with its default thread
// count: the interface lowers it to one thread while fits overlap).
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tessvar.hpp"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Problem {
  tessvar::Matrix x;
  std::vector<double> y;
};

Problem make_problem(int n, uint64_t seed) {
  tt::Rng rng(seed);
  Problem p{tessvar::Matrix(n, 2), std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    p.x(i, 0) = rng.uniform(0.0, 1.0);
    p.x(i, 1) = rng.uniform(0.0, 1.0);
    p.y[i] = std::sin(6.0 * p.x(i, 0)) * std::cos(3.0 * p.x(i, 1)) + 0.1 * rng.normal();
  }
  return p;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int nthreads = argc > 1 ? std::atoi(argv[1]) : 16;
  const int nfits = argc > 2 ? std::atoi(argv[2]) : 10;
  const int n = argc > 3 ? std::atoi(argv[3]) : 400;
  // One problem per fit, so that no two fits share their data.
  std::vector<Problem> problems;
  for (int k = 0; k < nthreads * nfits; ++k) problems.push_back(make_problem(n, 1000 + k));
  tessvar::fit_tps(problems[0].x, problems[0].y);  // loads and warms the libraries

  std::vector<double> serial(problems.size());
  const Clock::time_point t0 = Clock::now();
  for (std::size_t k = 0; k < problems.size(); ++k) serial[k] = tessvar::fit_tps(problems[k].x, problems[k].y).lambda;
  const double t_serial = seconds_since(t0);

  std::vector<double> concurrent(problems.size());
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  const Clock::time_point t1 = Clock::now();
  for (int t = 0; t < nthreads; ++t)
    pool.emplace_back([&, t] {
      ++ready;
      while (ready.load() < nthreads) std::this_thread::yield();
      for (int f = 0; f < nfits; ++f) {
        const std::size_t k = static_cast<std::size_t>(t) * nfits + f;
        concurrent[k] = tessvar::fit_tps(problems[k].x, problems[k].y).lambda;
      }
    });
  for (std::thread& th : pool) th.join();
  const double t_concurrent = seconds_since(t1);

  int same = 0;
  for (std::size_t k = 0; k < problems.size(); ++k)
    same += std::memcmp(&serial[k], &concurrent[k], sizeof(double)) == 0 ? 1 : 0;
  std::printf("%d fits of n = %d: serial %.3f s, %d threads x %d fits %.3f s, concurrent / serial %.3f; "
              "lambda bit for bit as serial in %d of %zu\n",
              nthreads * nfits, n, t_serial, nthreads, nfits, t_concurrent, t_concurrent / t_serial, same,
              problems.size());
  return 0;
}
