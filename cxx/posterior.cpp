// The posterior of a semi-norm fit: the triangle G of X'X + n lambda S at
// the fit's lambda, standard errors of x'beta at new rows and the
// covariance of beta.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "internal.hpp"
#include "tessvar.h"

namespace tessvar {

using namespace detail;

namespace detail {

// The upper triangle G with G'G = A of a symmetric positive definite A
// (upper triangle read), by Cholesky; false when A is not positive
// definite.
bool cholesky_upper(Matrix& g) {
  const int p = g.rows();
  for (int j = 0; j < p; ++j) {
    for (int i = 0; i < j; ++i) {
      double t = g(i, j);
      for (int k = 0; k < i; ++k) t -= g(k, i) * g(k, j);
      g(i, j) = t / g(i, i);
    }
    double t = g(j, j);
    for (int k = 0; k < j; ++k) t -= g(k, j) * g(k, j);
    if (!(t > 0.0)) return false;
    g(j, j) = std::sqrt(t);
    for (int i = j + 1; i < p; ++i) g(i, j) = 0.0;
  }
  return true;
}

// X'WX + n lambda S formed and factored.  Positive definite when X has
// full rank on the null space of S, which a fit whose null space was not
// raised has.
Matrix seminorm_posterior_factor(const char* fn, MatrixView x, MatrixView s, VectorView weights,
                                 const SemiNormFit& fit) {
  const int n = x.rows(), p = x.cols();
  const double nlambda = fit.n * fit.lambda;
  const bool weighted = !weights.empty();
  Matrix g(p, p);
  for (int j = 0; j < p; ++j)
    for (int i = 0; i <= j; ++i) {
      double t = 0.0;
      for (int r = 0; r < n; ++r) t += (weighted ? weights[r] : 1.0) * x(r, i) * x(r, j);
      g(i, j) = t + nlambda * s(i, j);  // the upper triangle of S, as the fit read it
    }
  if (!cholesky_upper(g))
    throw InputError(fn, "X'X + n lambda S is not positive definite at the fit's lambda (the design does not "
                         "determine the null space of the penalty): no posterior.");
  return g;
}

}  // namespace detail

namespace {

void require_posterior(const char* fn, const SemiNormFit& f) {
  if (f.posterior_factor.empty())
    throw InputError(fn, "The posterior needs the posterior factor: fit with the option posterior on.");
}

// ||G^-T x_i||^2 for the rows of x (nprm columns), and x G^-1 in x.
std::vector<double> quadratic_forms(const Matrix& g, Matrix& x) {
  const int32_t nb = x.rows(), p = x.cols(), ld = std::max(1, x.rows()), ldg = g.rows();
  std::vector<double> zero(p, 0.0), fit(std::max(1, x.rows())), hat(std::max(1, x.rows()));
  if (nb == 0) return {};
  int32_t info = 0;
  dlrhd_(x.data(), &ld, &nb, &p, zero.data(), g.data(), &ldg, fit.data(), hat.data(), &info);
  if (info != 0) fail("dlrhd", info);
  hat.resize(nb);
  return hat;
}

}  // namespace

std::vector<double> SemiNormFit::predict_se(MatrixView x) const try {
  const char* fn = "predict_se";
  require_posterior(fn, *this);
  if (x.rows() > 0 && x.cols() != nprm)
    throw InputError(fn, "The new rows of the design have " + std::to_string(x.cols()) + " columns; the fit has " +
                             std::to_string(nprm) + ".");
  require_finite(fn, "design matrix", x);
  const LibraryScope scope(fn);
  Matrix rows(x);
  std::vector<double> out = quadratic_forms(posterior_factor, rows);
  for (double& v : out) v = std::sqrt(sigma2 * std::max(0.0, v));
  return out;
} catch (const std::bad_alloc&) {
  out_of_memory("predict_se");
}

Matrix SemiNormFit::coef_covariance() const try {
  const char* fn = "coef_covariance";
  require_posterior(fn, *this);
  const LibraryScope scope(fn);
  // G^-1 as the identity rows times G^-1, then sigma2 G^-1 G^-T.
  Matrix w(nprm, nprm);
  for (int i = 0; i < nprm; ++i) w(i, i) = 1.0;
  quadratic_forms(posterior_factor, w);
  Matrix v(nprm, nprm);
  for (int j = 0; j < nprm; ++j)
    for (int i = 0; i <= j; ++i) {
      double s = 0.0;
      for (int k = j; k < nprm; ++k) s += w(i, k) * w(j, k);  // G^-1 is upper triangular
      v(i, j) = v(j, i) = sigma2 * s;
    }
  return v;
} catch (const std::bad_alloc&) {
  out_of_memory("coef_covariance");
}

}  // namespace tessvar
