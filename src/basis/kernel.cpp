// The thin plate semi-kernel E(r) of order m in d dimensions,
//   d even: E(r) = theta * r^(2m-d) * log(r),   d odd: E(r) = theta * r^(2m-d),
// with E(0) = 0 and the normalizing constant theta of the penalty.
#include <cmath>
#include <cstdint>

#include "frame/view.h"
#include "tessvar.h"

using namespace tessvar_impl;

extern "C" int32_t fact_(const int32_t* k) noexcept {
  // Unsigned products: exact for k <= 12, and wrapping instead of undefined
  // behaviour beyond the range the library uses.
  uint32_t r = *k >= 0 ? 1u : 0u;
  for (int i = 2; i <= *k; ++i) r = r * static_cast<uint32_t>(i);
  return static_cast<int32_t>(r);
}

namespace tessvar_impl {
namespace {

// 2^(2m) by repeated squaring in integer arithmetic.
double two_to_the_2m(int m) {
  int64_t result = 1;
  int64_t base = 2;
  int e = 2 * m;
  while (e > 0) {
    if (e & 1) result *= base;
    e >>= 1;
    if (e > 0) base *= base;
  }
  return static_cast<double>(result);
}

}  // namespace
}  // namespace tessvar_impl

extern "C" void dmakek_(const int32_t* order, const int32_t* nrow, const int32_t* d,
                        const double* rpts_raw, const int32_t* ldrpts, const int32_t* ncol,
                        const double* cpts_raw, const int32_t* ldcpts, double* kmat_raw,
                        const int32_t* ldkmat) noexcept {
  const int m = *order;
  const int dim = *d;
  const double pi = 4.0 * std::atan(1.0);
  const double p2m = two_to_the_2m(m);
  const int32_t mm1 = m - 1;
  const double c0 = fact_(&mm1) * (std::pow(pi, dim / 2.0) * p2m);
  const double e = m - dim / 2.0;

  const bool even = (dim == 2 * (dim / 2));
  double theta;
  if (even) {
    const int32_t mhd = m - dim / 2;
    theta = 1.0 / (fact_(&mhd) * (0.5 * c0));
    if ((2 * m + dim) % 4 == 0) theta = -theta;
  } else {
    // Gamma(d/2 - m) from Gamma(1/2) = sqrt(pi) by Gamma(x - 1) = Gamma(x)/(x - 1).
    double g = std::sqrt(pi);
    for (int i = 1; i <= (2 * m - dim + 1) / 2; ++i) g = -(g / (i - 0.5));
    theta = g / c0;
  }

  CMat rpts(rpts_raw, *ldrpts);
  CMat cpts(cpts_raw, *ldcpts);
  Mat kmat(kmat_raw, *ldkmat);
  // The powers and the logarithm are taken of the squared distance t, with
  // the halved exponent and the factor 0.5 in front of log(t); the same
  // arithmetic runs for (i, j) and (j, i), so K of a point set is symmetric.
  for (int i = 1; i <= *nrow; ++i) {
    for (int j = 1; j <= *ncol; ++j) {
      double t = 0.0;
      for (int l = 1; l <= dim; ++l) {
        const double diff = rpts(i, l) - cpts(j, l);
        t += diff * diff;
      }
      if (t == 0.0) {
        kmat(i, j) = 0.0;
      } else if (even) {
        kmat(i, j) = std::log(t) * (std::pow(t, e) * theta * 0.5);
      } else {
        kmat(i, j) = std::pow(t, e) * theta;
      }
    }
  }
}
