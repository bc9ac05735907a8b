// Closed forms and fixtures of the smoothing models, written independently of
// the library: the monomials of the thin plate null space, the semi-kernel
// from its formula with the Gamma function, and penalties of exact rank.
#ifndef TESSVAR_TEST_MODEL_FORMS_H
#define TESSVAR_TEST_MODEL_FORMS_H

#include <cmath>
#include <vector>

#include "test_support.h"

namespace tt {

namespace detail {
inline void monomials_from(int first, int left, double v, int d, const double* x,
                           std::vector<double>& out) {
  if (left == 0) {
    out.push_back(v);
    return;
  }
  for (int j = first; j <= d; ++j) monomials_from(j, left - 1, v * x[j - 1], d, x, out);
}
}  // namespace detail

// Monomials of total degree below m at the point x (d coordinates), in graded
// order, lexicographic in the index tuples i1 <= i2 <= .. within a degree.
inline std::vector<double> monomial_row(int m, int d, const double* x) {
  std::vector<double> out;
  for (int g = 0; g < m; ++g) detail::monomials_from(1, g, 1.0, d, x, out);
  return out;
}

// The thin plate semi-kernel E(r) of order m in d dimensions.
inline double closed_form_kernel(int m, int d, double r) {
  if (r == 0.0) return 0.0;
  const double pi = 4.0 * std::atan(1.0);
  if (d % 2 == 0) {
    const double sign = (m + 1 + d / 2) % 2 == 0 ? 1.0 : -1.0;
    const double theta = sign / (std::pow(2.0, 2 * m - 1) * std::pow(pi, d / 2) *
                                 std::tgamma(m) * std::tgamma(m - d / 2 + 1));
    return theta * std::pow(r, 2 * m - d) * std::log(r);
  }
  const double theta =
      std::tgamma(d / 2.0 - m) / (std::pow(2.0, 2 * m) * std::pow(pi, d / 2.0) * std::tgamma(m));
  return theta * std::pow(r, 2 * m - d);
}

// S = B'B with B (rank by p) random except for zero columns at the even
// positions (then the odd ones): a penalty of exact rank `rank` whose null
// directions are scattered, so that the pivoting has to find them.  (A B'B
// with a dense null space is rank deficient only up to rounding, which the
// rank test, at the level (G(j,j)/G(1,1))^2 > eps, may or may not see.)
inline Matrix penalty_of_rank(int p, int rank, Rng& rng) {
  Matrix b = rng.matrix(rank, p);
  int zeroed = 0;
  for (int start : {2, 1})
    for (int j = start; j <= p && zeroed < p - rank; j += 2, ++zeroed)
      for (int i = 1; i <= rank; ++i) b(i, j) = 0.0;
  return multiply(transpose(b), b);
}

}  // namespace tt

#endif
