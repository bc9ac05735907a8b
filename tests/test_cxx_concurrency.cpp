// Concurrent fits of the C++ interface: eight threads fitting at once get,
// bit for bit, the results of the same fits run one after another (the
// drivers share nothing but the criterion record, which the interface does
// not read); and with OpenBLAS, overlapping fits run it at one thread and
// the caller's thread count comes back when they end.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tessvar.hpp"
#include "test_support.h"

namespace {

using tessvar::Matrix;

struct OpenBlasThreads {
  int (*get)() = nullptr;
  void (*set)(int) = nullptr;
  bool found() const { return get && set; }
};

OpenBlasThreads openblas_threads() {
  OpenBlasThreads o;
  if (dlsym(RTLD_DEFAULT, "openblas_get_config")) {
    o.get = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    o.set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  }
  return o;
}

// n random points in the unit square, a smooth response with noise, one
// covariate.
struct Data {
  Matrix x, cov;
  std::vector<double> y;
};

Data make_data(int n, uint64_t seed) {
  tt::Rng rng(seed);
  Data s{Matrix(n, 2), Matrix(n, 1), std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    s.x(i, 0) = rng.uniform(0, 1);
    s.x(i, 1) = rng.uniform(0, 1);
    s.cov(i, 0) = rng.uniform(-1, 1);
    s.y[i] = std::sin(3.0 * s.x(i, 0)) * std::cos(2.0 * s.x(i, 1)) + 0.5 * s.cov(i, 0) + 0.1 * rng.normal();
  }
  return s;
}

// Every number a fit returns, in one vector: the figures, the tables, the
// coefficients, the fitted values and the hat diagonal.
std::vector<double> figures(const tessvar::FitStats& f) {
  std::vector<double> v{f.lambda, f.gcv, f.rss, f.tr_resid, f.penalty, f.sigma2, f.r_squared,
                        static_cast<double>(f.warning.code)};
  for (const tessvar::GridRow& g : f.grid) v.insert(v.end(), {g.log10_nlambda, g.gcv});
  v.insert(v.end(), f.fitted.begin(), f.fitted.end());
  v.insert(v.end(), f.hat.begin(), f.hat.end());
  v.insert(v.end(), f.singular_values.begin(), f.singular_values.end());
  return v;
}

template <class Fit>
std::vector<double> with_coefs(const Fit& f) {
  std::vector<double> v = figures(f);
  v.insert(v.end(), f.coefs.begin(), f.coefs.end());
  return v;
}

// The fits each thread runs: every driver the interface calls, fast and
// minimal paths, and the low-rank fit with its hat pass.
std::vector<std::function<std::vector<double>()>> fits() {
  static const Data a = make_data(140, 11), b = make_data(90, 12), c = make_data(3000, 13);
  std::vector<std::function<std::vector<double>()>> r;
  r.push_back([] { return with_coefs(tessvar::fit_tps(a.x, a.y)); });
  r.push_back([] {
    tessvar::TpsOptions o;
    o.minimal_path = true;
    return with_coefs(tessvar::fit_tps(b.x, b.y, b.cov, o));
  });
  r.push_back([] { return with_coefs(tessvar::fit_partial_tps(a.x, a.y, Matrix(), a.cov)); });
  r.push_back([] {
    // The semi-norm model of a cubic polynomial in x1 with a ridge on the
    // cubic and quadratic terms.
    Matrix x(b.x.rows(), 4), s(4, 4, 0.0);
    for (int i = 0; i < x.rows(); ++i)
      for (int j = 0; j < 4; ++j) x(i, j) = std::pow(b.x(i, 0), j);
    s(2, 2) = s(3, 3) = 1.0;
    return with_coefs(tessvar::fit_seminorm(x, b.y, s, 2));
  });
  r.push_back([] {
    tessvar::LowRankOptions o;
    o.nknot = 60;
    o.hat_diagonal = true;
    o.block = 700;
    const tessvar::LowRankFit f = tessvar::fit_tps_lowrank(c.x, c.y, c.cov, o);
    std::vector<double> v = with_coefs(f);
    v.insert(v.end(), f.beta.begin(), f.beta.end());
    const std::vector<double> p = f.predict(a.x, a.cov);
    v.insert(v.end(), p.begin(), p.end());
    return v;
  });
  return r;
}

bool bitwise_equal(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(ConcurrentFits, BitIdenticalToSerial) {
  // One OpenBLAS thread throughout, so that the serial fits and the
  // overlapping ones (which the interface runs at one thread) use the same
  // kernels.
  const OpenBlasThreads ob = openblas_threads();
  const int threads_before = ob.found() ? ob.get() : 0;
  if (ob.found()) ob.set(1);
  const auto jobs = fits();
  std::vector<std::vector<double>> serial;
  for (const auto& f : jobs) serial.push_back(f());

  constexpr int kThreads = 8, kRounds = 3;
  std::vector<std::vector<int>> mismatches(kThreads);
  std::vector<std::string> errors(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t)
    pool.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      try {
        // Each thread starts at another fit, so that different drivers
        // overlap.
        for (int r = 0; r < kRounds; ++r)
          for (std::size_t k = 0; k < jobs.size(); ++k) {
            const std::size_t j = (k + t) % jobs.size();
            if (!bitwise_equal(jobs[j](), serial[j])) mismatches[t].push_back(static_cast<int>(j));
          }
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  for (std::thread& th : pool) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(errors[t], "") << "thread " << t;
    EXPECT_TRUE(mismatches[t].empty()) << "thread " << t << ": " << mismatches[t].size()
                                       << " fits differ from the serial ones, the first fit " << mismatches[t][0];
  }
  if (ob.found()) {
    EXPECT_EQ(ob.get(), 1);
    ob.set(threads_before);
  }
}

// While fits overlap, OpenBLAS runs at one thread; the count the caller set
// comes back when the last of them ends.  Four threads fit without pause
// while this one looks at the thread count.
TEST(ConcurrentFits, OneOpenBlasThreadWhileFitsOverlap) {
  const OpenBlasThreads ob = openblas_threads();
  if (!ob.found()) GTEST_SKIP() << "the BLAS loaded is not OpenBLAS";
  const int threads_before = ob.get();
  ob.set(3);
  const int set = ob.get();  // OpenBLAS may cap the count at its build's maximum
  const Data s = make_data(120, 21);
  std::atomic<bool> stop{false};
  std::atomic<int> fitted{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t)
    pool.emplace_back([&] {
      while (!stop.load()) {
        tessvar::fit_tps(s.x, s.y);
        ++fitted;
      }
    });
  bool saw_one = false;
  for (int i = 0; i < 20000 && !saw_one; ++i) {
    saw_one = ob.get() == 1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop = true;
  for (std::thread& th : pool) th.join();
  EXPECT_GT(fitted.load(), 0);
  EXPECT_TRUE(saw_one || set == 1) << "OpenBLAS kept " << set << " threads while four fits overlapped";
  EXPECT_EQ(ob.get(), set) << "the thread count was not restored after the overlapping fits";
  ob.set(threads_before);
}

// One fit at a time: a small one runs OpenBLAS on one thread by default
// and on the count it asks for (threads = 2), and the caller's count comes
// back after either.  One thread fits in a loop while this one looks.
TEST(ConcurrentFits, ASmallFitRunsOnOneBlasThreadByDefault) {
  const OpenBlasThreads ob = openblas_threads();
  if (!ob.found()) GTEST_SKIP() << "the BLAS loaded is not OpenBLAS";
  const int threads_before = ob.get();
  ob.set(3);
  const int set = ob.get();
  if (set < 3) GTEST_SKIP() << "OpenBLAS is built for fewer than 3 threads";
  const Data s = make_data(120, 22);
  for (const int asked : {0, 2}) {
    std::atomic<bool> stop{false};
    std::thread fitter([&] {
      tessvar::TpsOptions o;
      o.threads = asked;
      while (!stop.load()) tessvar::fit_tps(s.x, s.y, Matrix(), o);
    });
    const int want = asked == 0 ? 1 : asked;
    bool saw = false;
    for (int i = 0; i < 20000 && !saw; ++i) {
      saw = ob.get() == want;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    fitter.join();
    EXPECT_TRUE(saw) << "threads = " << asked << ": OpenBLAS never ran on " << want;
    EXPECT_EQ(ob.get(), set) << "threads = " << asked << ": the count was not restored";
  }
  ob.set(threads_before);
}

}  // namespace
