// Timing of the dense decompositions beside the LAPACK routines that compute
// the same thing, on the same BLAS:
//   dsvdc, values and the first min(n,p) left vectors  vs dgesvd "S","N"
//   dsvdc, values, left and right vectors              vs dgesvd "S","S"
//   dchdc with full pivoting on a random SPD matrix     vs dpstrf
//   dqrdc with column pivoting (all columns free)       vs dgeqp3
//   dqrdc without pivoting                              vs dgeqrf
// Square matrices of order 250, 500 and 1000 (or the orders given on the
// command line).  Each timing is the best of a few runs (one run at order
// 1000 and above); the ratio printed is ours / LAPACK.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "frame/jobcode.h"
#include "test_support.h"

namespace {

namespace job = tessvar_impl::job;

double seconds(const std::function<void()>& setup, const std::function<void()>& run, int reps) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    setup();
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    if (s < best) best = s;
  }
  return best;
}

void report(const char* what, int n, double ours, double lapack) {
  std::printf("%-34s n=%5d  ours %9.4f s  lapack %9.4f s  ratio %6.2f\n", what, n, ours, lapack,
              ours / lapack);
  std::fflush(stdout);
}

void bench_order(int n) {
  const int reps = n >= 1000 ? 1 : 3;
  tt::Rng rng(2024 + n);
  const tt::Matrix x0 = rng.matrix(n, n);
  tt::Matrix x, u(n, n), v(n, n);
  std::vector<double> s(n + 1), e(n), work(n);
  int ld = n, info = 0;

  // LAPACK workspace, queried once.
  std::vector<double> lwork_buf;
  auto query_gesvd = [&](const char* ju, const char* jv) {
    double q = 0;
    int lw = -1;
    tt::Matrix a = x0;
    dgesvd_(ju, jv, &n, &n, a.data(), &ld, s.data(), u.data(), &ld, v.data(), &ld, &q, &lw,
            &info, 1, 1);
    return static_cast<int>(q);
  };

  for (int svd_job : {job::kSvdcLeft, job::kSvdcLeftRight}) {
    const bool right = svd_job == job::kSvdcLeftRight;
    const char* jv = right ? "S" : "N";
    const double ours = seconds([&] { x = x0; },
                                [&] {
                                  dsvdc_(x.data(), &ld, &n, &n, s.data(), e.data(), u.data(), &ld,
                                         v.data(), &ld, work.data(), &svd_job, &info);
                                },
                                reps);
    if (info != 0) std::printf("dsvdc info %d\n", info);
    int lw = query_gesvd("S", jv);
    lwork_buf.assign(lw, 0.0);
    const double lap = seconds([&] { x = x0; },
                               [&] {
                                 dgesvd_("S", jv, &n, &n, x.data(), &ld, s.data(), u.data(), &ld,
                                         v.data(), &ld, lwork_buf.data(), &lw, &info, 1, 1);
                               },
                               reps);
    report(right ? "dsvdc left, right / dgesvd S,S" : "dsvdc left / dgesvd S,N", n, ours, lap);
  }

  {
    // A = B'B + n I, upper triangle.
    tt::Matrix b = rng.matrix(n, n);
    tt::Matrix a0 = tt::multiply(tt::transpose(b), b);
    for (int i = 1; i <= n; ++i) a0(i, i) += n;
    std::vector<int> jpvt(n);
    int chdc_job = job::kChdcPivot;
    const double ours = seconds(
        [&] {
          x = a0;
          std::fill(jpvt.begin(), jpvt.end(), 0);
        },
        [&] { dchdc_(x.data(), &ld, &n, work.data(), jpvt.data(), &chdc_job, &info); }, reps);
    if (info != n) std::printf("dchdc info %d\n", info);
    std::vector<double> w2(2 * n);
    int rank = 0;
    double tol = -1;
    const double lap = seconds([&] { x = a0; },
                               [&] {
                                 dpstrf_("U", &n, x.data(), &ld, jpvt.data(), &rank, &tol,
                                         w2.data(), &info, 1);
                               },
                               reps);
    report("dchdc pivoting / dpstrf", n, ours, lap);
  }

  {
    std::vector<double> qraux(n), tau(n);
    std::vector<int> jpvt(n);
    double q = 0;
    int lw = -1;
    tt::Matrix a = x0;
    dgeqp3_(&n, &n, a.data(), &ld, jpvt.data(), tau.data(), &q, &lw, &info);
    int lwp = static_cast<int>(q);
    lw = -1;
    dgeqrf_(&n, &n, a.data(), &ld, tau.data(), &q, &lw, &info);
    int lwf = static_cast<int>(q);
    std::vector<double> wp(lwp), wf(lwf);

    int qrdc_job = job::kQrdcPivot;
    double ours = seconds(
        [&] {
          x = x0;
          std::fill(jpvt.begin(), jpvt.end(), 0);
        },
        [&] { dqrdc_(x.data(), &ld, &n, &n, qraux.data(), jpvt.data(), work.data(), &qrdc_job); },
        reps);
    double lap = seconds(
        [&] {
          x = x0;
          std::fill(jpvt.begin(), jpvt.end(), 0);
        },
        [&] { dgeqp3_(&n, &n, x.data(), &ld, jpvt.data(), tau.data(), wp.data(), &lwp, &info); },
        reps);
    report("dqrdc pivoting / dgeqp3", n, ours, lap);

    qrdc_job = job::kQrdcNoPivot;
    ours = seconds([&] { x = x0; },
                   [&] {
                     dqrdc_(x.data(), &ld, &n, &n, qraux.data(), nullptr, nullptr, &qrdc_job);
                   },
                   reps);
    lap = seconds([&] { x = x0; },
                  [&] { dgeqrf_(&n, &n, x.data(), &ld, tau.data(), wf.data(), &lwf, &info); },
                  reps);
    report("dqrdc no pivoting / dgeqrf", n, ours, lap);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> orders = {250, 500, 1000};
  if (argc > 1) {
    orders.clear();
    for (int i = 1; i < argc; ++i) orders.push_back(std::atoi(argv[i]));
  }
  for (int n : orders) bench_order(n);
  return 0;
}
