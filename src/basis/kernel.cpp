// The thin plate semi-kernel E(r) of order m in d dimensions,
//   d even: E(r) = theta * r^(2m-d) * log(r),   d odd: E(r) = theta * r^(2m-d),
// with E(0) = 0 and the normalizing constant theta of the penalty.
#include <cmath>
#include <cstdint>

#include "basis/basis.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// An int64 count narrowed to the int range of fact (beyond 12 the factorial
// no longer fits anyway; the clamp only keeps the conversion defined).
int clamp_to_int(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int>(v);
}

// 2^(2m) by repeated squaring in integer arithmetic.  Exact for the orders
// of the library; unsigned so that a larger order wraps instead of
// overflowing a signed integer.
double two_to_the_2m(int m) {
  uint64_t result = 1;
  uint64_t base = 2;
  int64_t e = 2 * static_cast<int64_t>(m);
  while (e > 0) {
    if (e & 1) result *= base;
    e >>= 1;
    if (e > 0) base *= base;
  }
  return static_cast<double>(result);
}

// Gamma(d/2 - m) for odd d from Gamma(1/2) = sqrt(pi) by the recurrence
// Gamma(x - 1) = Gamma(x)/(x - 1), applied (2m - d + 1)/2 times.
double gamma_half_integer(double pi, int m, int d) {
  const int64_t steps = (2 * static_cast<int64_t>(m) - d + 1) / 2;
  double g = std::sqrt(pi);
  for (int64_t i = 1; i <= steps; ++i) {
    g = -(g / (static_cast<double>(i) - 0.5));
    if (g == 0.0) {
      // Underflowed: every further step only flips the sign of the zero.
      if ((steps - i) % 2 != 0) g = -g;
      break;
    }
  }
  return g;
}

}  // namespace

int fact(int k) {
  // Unsigned products: exact for k <= 12, and wrapping instead of undefined
  // behaviour beyond the range the library uses.
  // Once 2^32 divides the product (from 34! on) the wrapped value is 0 and
  // stays 0, so the loop can stop there.
  uint32_t r = k >= 0 ? 1u : 0u;
  for (int64_t i = 2; i <= k && r != 0; ++i) r = r * static_cast<uint32_t>(i);
  return static_cast<int>(r);
}

namespace {

// theta and the exponent of E for order m in dimension d, and E(r) from the
// squared distance t.  The powers and the logarithm are taken of t, with
// the halved exponent and the factor 0.5 in front of log(t).  The common
// exponent 1 (m = d/2 + 1) skips pow, whose value t^1 is t exactly.
struct SemiKernel {
  double theta, e;
  bool even, unit;

  SemiKernel(int m, int d) {
    const double pi = 4.0 * std::atan(1.0);
    const double p2m = two_to_the_2m(m);
    const double c0 = fact(clamp_to_int(static_cast<int64_t>(m) - 1)) * (std::pow(pi, d / 2.0) * p2m);
    e = m - d / 2.0;
    even = (d == 2 * (d / 2));
    if (even) {
      theta = 1.0 / (fact(clamp_to_int(static_cast<int64_t>(m) - d / 2)) * (0.5 * c0));
      if ((2 * static_cast<int64_t>(m) + d) % 4 == 0) theta = -theta;
    } else {
      theta = gamma_half_integer(pi, m, d) / c0;
    }
    unit = e == 1.0;
  }

  double operator()(double t) const {
    const double power = unit ? t : std::pow(t, e);
    if (t == 0.0) return 0.0;
    return even ? std::log(t) * (power * theta * 0.5) : power * theta;
  }
};

double squared_distance(CMat a, int i, CMat b, int j, int d) {
  double t = 0.0;
  for (int l = 1; l <= d; ++l) {
    const double diff = a(i, l) - b(j, l);
    t += diff * diff;
  }
  return t;
}

}  // namespace

// The same arithmetic runs for (i, j) and (j, i): (a - b)^2 and (b - a)^2
// are equal, so K of a point set is symmetric.  Columns outermost: K is
// written in storage order.
void dmakek(int order, int nrow, int d, CMat rpts, int ncol, CMat cpts, Mat kmat) {
  const SemiKernel kernel(order, d);
  for (int j = 1; j <= ncol; ++j)
    for (int i = 1; i <= nrow; ++i) kmat(i, j) = kernel(squared_distance(rpts, i, cpts, j, d));
}

void dmakek_symmetric(int order, int n, int d, CMat pts, Mat kmat) {
  const SemiKernel kernel(order, d);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) kmat(i, j) = kernel(squared_distance(pts, i, pts, j, d));
  for (int j = 1; j <= n; ++j)
    for (int i = j + 1; i <= n; ++i) kmat(i, j) = kmat(j, i);
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" int32_t fact_(const int32_t* k) noexcept { return fact(*k); }

extern "C" void dmakek_(const int32_t* order, const int32_t* nrow, const int32_t* d,
                        const double* rpts, const int32_t* ldrpts, const int32_t* ncol,
                        const double* cpts, const int32_t* ldcpts, double* kmat,
                        const int32_t* ldkmat) noexcept {
  if (*nrow <= 0 || *ncol <= 0) return;
  dmakek(*order, *nrow, *d, CMat(rpts, *ldrpts), *ncol, CMat(cpts, *ldcpts),
         Mat(kmat, *ldkmat));
}
