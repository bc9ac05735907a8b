// Fit diagnostics on a factored smoothing problem.
//
// Q = [Q1 Q2] is the orthogonal factor of the n by k null-space matrix (the
// compact QR form tq, qraux), U the m by q matrix (m = n - k) with
// orthonormal columns paired with s_1..s_q.  The influence matrix is
//   A(lambda) = Q1 Q1' + Q2 U D U' Q2',  D = diag(s_i^2/(s_i^2 + rho)),
// so in the coordinates y~ = Q'y it keeps the first k entries, scales
// z = U'Q2'y by D, and drops what lies outside the span of U.
#include <cmath>
#include <cstdint>

#include "frame/blas.h"
#include "frame/view.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

constexpr int32_t kJobQy = 10000;   // dqrsl: Q y
constexpr int32_t kJobQty = 1000;   // dqrsl: Q'y

// v = Q v (job 10000) or v = Q'v (job 1000) in place; the outputs that the
// job does not request are not referenced and get v as a placeholder.  With
// k = 0 the factor is the identity and tq is never touched.
void apply_q(double* tq, const int32_t* ldtq, const int32_t* n, const int32_t* k,
             const double* qraux, double* v, int32_t job) {
  if (*k <= 0 || *n <= 0) return;
  int32_t info = 0;
  dqrsl_(tq, ldtq, n, k, qraux, v, v, v, v, v, v, &job, &info);
}

}  // namespace
}  // namespace tessvar_impl

extern "C" void drsap_(double* tq, const int32_t* ldtq, const int32_t* nrow,
                       const int32_t* nnsp, const double* qraux, const double* umat,
                       const int32_t* ldu, const int32_t* nres, const int32_t* nsv, double* yt,
                       double* rssinf, double* rssfix, double* work) noexcept {
  using namespace tessvar_impl;
  const int k = *nnsp;
  const int m = *nres;
  const int q = *nsv;
  Vec y(yt);
  apply_q(tq, ldtq, nrow, nnsp, qraux, yt, kJobQty);
  // Rinf: the residual of the null-space fit alone, ||Q2'y||^2.
  const double rinf = blas::dot(m, y.ptr(k + 1), y.ptr(k + 1));
  *rssinf = rinf;
  // z = U'Q2'y replaces the leading q entries of Q2'y.
  blas::gemv('T', m, q, 1.0, umat, *ldu, y.ptr(k + 1), 0.0, work);
  blas::copy(q, work, y.ptr(k + 1));
  // R0 = Rinf - ||z||^2, formed by a subtraction: it can come out as a tiny
  // negative number when U spans the whole residual space.
  *rssfix = rinf - blas::dot(q, y.ptr(k + 1), y.ptr(k + 1));
}

extern "C" void dpmse_(double* tq, const int32_t* ldtq, const int32_t* nrow,
                       const int32_t* ntot, const int32_t* nnsp, const double* qraux,
                       const double* sv, const int32_t* nsv, const double* umat,
                       const int32_t* ldu, const double* yt, const double* zt,
                       const int32_t* ngrid, double* ftrue, double* gtab,
                       const int32_t* ldgtab, double* xtab, double* work) noexcept {
  using namespace tessvar_impl;
  const int n = *nrow;
  const int k = *nnsp;
  const int m = n - k;
  const int q = *nsv;
  const double dn = static_cast<double>(*ntot);
  CVec s(sv), z(zt), y(yt);
  Vec f(ftrue), w(work);

  apply_q(tq, ldtq, nrow, nnsp, qraux, ftrue, kJobQty);
  // The null-space part of the fit is Q1'y at every lambda.
  double e0 = 0.0;
  for (int i = 1; i <= k; ++i) {
    const double d = y(i) - f(i);
    e0 = e0 + d * d;
  }
  // Plus the energy of Q2'f outside the span of U: ||Q2'f||^2 - ||U'Q2'f||^2.
  e0 = blas::dot(m, f.ptr(k + 1), f.ptr(k + 1)) + e0;
  blas::gemv('T', m, q, 1.0, umat, *ldu, f.ptr(k + 1), 0.0, work);
  e0 = e0 - blas::dot(q, work, work);

  // In the span of U the fit is h_i z_i with h_i = s_i^2/(s_i^2 + rho).
  auto loss_at = [&](double lognl) {
    const double rho = std::pow(10.0, lognl);
    double e = 0.0;
    for (int i = 1; i <= q; ++i) {
      const double s2 = s(i) * s(i);
      const double h = s2 / (s2 + rho);
      const double d = w(i) - z(i) * h;
      e = e + d * d;
    }
    return (e0 + e) / dn;
  };
  Mat g(gtab, *ldgtab);
  for (int j = 1; j <= *ngrid; ++j) g(j, 3) = loss_at(g(j, 1));
  Mat x(xtab, 3);
  x(1, 3) = loss_at(x(1, 1));
  // lambda -> 0: h_i = 1.
  double e = 0.0;
  for (int i = 1; i <= q; ++i) {
    const double d = w(i) - z(i);
    e = e + d * d;
  }
  x(2, 3) = (e0 + e) / dn;
  // lambda -> infinity: h_i = 0.
  x(3, 3) = (blas::dot(q, work, work) + e0) / dn;
}

extern "C" void dpdcr_(double* tq, const int32_t* ldtq, const int32_t* nrow,
                       const int32_t* nnsp, const double* qraux, const double* sv,
                       const int32_t* nsv, const double* umat, const int32_t* ldu,
                       const double* /*nlamb*/, const double* yt, const double* zt, double* fit,
                       double* work) noexcept {
  using namespace tessvar_impl;
  const int n = *nrow;
  const int k = *nnsp;
  const int m = n - k;
  const int q = *nsv;
  CVec s(sv);
  Vec f(fit), w(work);
  // yt, zt and fit may all lie in the one response array: z~ is saved in
  // work before fit(k+1..n) is overwritten, and fit(1..k) = yt(1..k) is then
  // a copy onto itself (skipped).
  if (fit != yt) blas::copy(k, yt, fit);
  blas::copy(q, zt, w.ptr(n + 1));
  // s_i z~_i = s_i^2 z_i/(s_i^2 + rho): D applied to z.
  for (int i = 1; i <= q; ++i) w(n + i) = w(n + i) * s(i);
  blas::gemv('N', m, q, 1.0, umat, *ldu, w.ptr(n + 1), 0.0, f.ptr(k + 1));
  apply_q(tq, ldtq, nrow, nnsp, qraux, fit, kJobQy);
}

extern "C" void ddiag_(double* tq, const int32_t* ldtq, const int32_t* nrow,
                       const int32_t* nnsp, const double* qraux, const double* sv,
                       const int32_t* nsv, const double* umat, const int32_t* ldu,
                       const double* nlamb, double* hatd, double* work) noexcept {
  using namespace tessvar_impl;
  const int n = *nrow;
  const int k = *nnsp;
  const int m = n - k;
  const int q = *nsv;
  const double rho = *nlamb;
  CVec s(sv);
  Vec h(hatd), w(work);
  const double zero = 0.0;
  const int32_t one = 1;
  // A(i,i) = ||Q1'e_i||^2 + sum_j (s_j^2/(s_j^2 + rho)) ((U'Q2'e_i)_j)^2, one
  // unit vector at a time so that no n by n matrix is ever formed.
  for (int i = 1; i <= n; ++i) {
    dset_(nrow, &zero, work, &one);
    w(i) = 1.0;
    apply_q(tq, ldtq, nrow, nnsp, qraux, work, kJobQty);
    h(i) = blas::dot(k, work, work);
    blas::gemv('T', m, q, 1.0, umat, *ldu, w.ptr(k + 1), 0.0, w.ptr(n + 1));
    for (int j = 1; j <= q; ++j) w(n + j) = (w(n + j) * s(j)) / std::sqrt(s(j) * s(j) + rho);
    h(i) = blas::dot(q, w.ptr(n + 1), w.ptr(n + 1)) + h(i);
  }
}
