// Work sizes.
#include <algorithm>
#include <cstdint>
#include <mutex>

#include "internal.hpp"
#include "tessvar.h"

namespace tessvar {

using namespace detail;

// Sizes

int monomial_count(int order, int d) {
  const int32_t m = order, dd = d;
  return mkpoly_(&m, &dd);
}

WorkSize tps_work_size(int n, int d, int k) {
  // u = n, the largest number of unique points: the driver's check, the
  // criterion stage's need for k < u < 2k, and the replicate stage's n.
  const long long u = n, kk = k, nn = n;
  WorkSize w;
  w.lwork = std::max((u + kk + 2) * u + nn, u * u + u * kk + u + 2 * kk + nn);
  w.liwork = 2 * nn + std::max<long long>(d, u - kk);
  return w;
}

WorkSize partial_work_size(int n, int d, int nt, int nextra) {
  // Every term grows with the number u of unique points, so u = n bounds
  // the need from above.
  const long long nn_obs = n, u = n, t = nt, e = nextra;
  const long long nn = t + e;        // unpenalized coefficients
  const long long np = e + u;        // semi-norm coefficients
  const long long ldx = std::max(nn_obs, np);
  const long long r = std::max(0LL, u - t);
  const long long ncmp = r * r + 2 * np - nn;
  const long long tall = std::max(0LL, nn_obs - nn) * r + r + nn_obs;  // the driver's figure
  const long long wide = r * r + r + nn_obs;                          // wide decomposition
  WorkSize w;
  w.lwork = (u + nn_obs + 1) * t + (ldx + np) * np + std::max(0LL, ncmp) + std::max(tall, wide);
  w.liwork = 2 * nn_obs + std::max({static_cast<long long>(d), nn_obs - t, r + np});
  return w;
}

WorkSize seminorm_work_size(int n, int nprm, int null_dim) {
  const long long nn = n, p = nprm, k = null_dim;
  const long long r = p - k;
  const long long ncmp = r * r + 2 * p - k;
  const long long tall = std::max(0LL, nn - k) * r + r + nn;  // the driver's figure
  const long long wide = r * r + r + nn;                     // wide decomposition
  WorkSize w;
  w.lwork = ncmp + std::max(tall, wide);
  w.liwork = r + p;
  return w;
}

}  // namespace tessvar
