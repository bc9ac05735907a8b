// Coefficients of a fit at the chosen rho = N*lambda, recovered from the
// diagonal form by back-transformation, with the value of the penalty.
//
// Both variants first scale z in place to z~_i = s_i z_i/(s_i^2 + rho), the
// vector the fitted-value routine expects, and both test the triangle R1 of
// the null-space QR form for numerical singularity (rcond <= 100 eps) before
// solving with it.
#include <cstdint>

#include "frame/blas.h"
#include "frame/machine_eps.h"
#include "frame/view.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

constexpr double kSingularFactor = 100.0;

void scale_z(const double* sv, int q, double rho, double* zt) {
  CVec s(sv);
  Vec z(zt);
  for (int i = 1; i <= q; ++i) z(i) = (z(i) * s(i)) / (s(i) * s(i) + rho);
}

// rcond of the upper triangle R1 (k by k) of tq, with work(k) as scratch.
// Returns true when R1 passes the singularity test; an rcond that is not a
// number passes (a zero diagonal entry is then caught by the solve).
bool r1_usable(const double* tq, const int32_t* ldtq, const int32_t* k, double* work) {
  const double eps = machine_eps();
  double rcond = 0.0;
  const int32_t upper = 1;
  dtrco_(tq, ldtq, k, &rcond, work, &upper);
  return !(kSingularFactor * eps >= rcond);
}

}  // namespace
}  // namespace tessvar_impl

extern "C" void dcfcr1_(double* tq, const int32_t* ldtq, const int32_t* nnsp,
                        const double* qraux, const double* umat, const int32_t* ldu,
                        const double* bmat, const int32_t* ldb, const int32_t* nrow,
                        const double* sv, const int32_t* nsv, const double* nlamb,
                        const double* yt, double* zt, double* coefs, double* pnlty,
                        double* work, int32_t* info) noexcept {
  using namespace tessvar_impl;
  *info = 0;
  const int k = *nnsp;
  const int n = *nrow;
  const int m = n - k;
  const int q = *nsv;
  CVec s(sv);
  Vec z(zt), c(coefs);

  scale_z(sv, q, *nlamb, zt);
  // c'Kc = sum s_i^2 z_i^2/(s_i^2 + rho)^2 = ||z~||^2.
  *pnlty = blas::dot(q, zt, zt);
  // g = U diag(1/(s_i^2 + rho)) z, the kernel coefficients in the
  // coordinates of the complement of the null space; coefs(1..q) serve as
  // scratch for the scaled z.
  for (int i = 1; i <= q; ++i) c(i) = z(i) / s(i);
  blas::gemv('N', m, q, 1.0, umat, *ldu, coefs, 0.0, work);
  // c = Q (0, g) = Q2 g.
  for (int i = 1; i <= k; ++i) c(k + i) = 0.0;
  blas::copy(m, work, c.ptr(2 * k + 1));
  if (k <= 0) return;  // no null space: c = g and there is no d to solve for
  {
    int32_t job = 10000, qinfo = 0;
    double* v = c.ptr(k + 1);
    dqrsl_(tq, ldtq, nrow, nnsp, qraux, v, v, v, v, v, v, &job, &qinfo);
  }
  // R1 d = Q1'y - Q1'K c = Q1'y - B12 g.
  blas::copy(k, yt, coefs);
  blas::gemv('N', k, m, -1.0, bmat, *ldb, work, 1.0, coefs);
  if (!r1_usable(tq, ldtq, nnsp, work)) {
    *info = 1;
    return;
  }
  const int32_t upper = 1;
  dtrsl_(tq, ldtq, nnsp, coefs, &upper, info);
}

extern "C" void dcfcr_(const double* tq, const int32_t* ldtq, const int32_t* nnsp, double* sdec,
                       const int32_t* ldsdec, const int32_t* nprm, const int32_t* nrng,
                       const double* sqraux, int32_t* ipiv, const double* bmat,
                       const int32_t* ldb, const double* sv, const int32_t* nsv,
                       const double* wmat, const int32_t* ldw, const double* nlamb,
                       const double* yt, double* zt, double* coefs, double* pnlty, double* work,
                       int32_t* info) noexcept {
  using namespace tessvar_impl;
  *info = 0;
  const int k = *nnsp;
  const int r = *nrng;
  const int q = *nsv;
  Vec c(coefs);

  scale_z(sv, q, *nlamb, zt);
  // u = W z~: the penalized coordinates, whose sum of squares is beta'S beta.
  blas::gemv('N', r, q, 1.0, wmat, *ldw, zt, 0.0, coefs);
  *pnlty = blas::dot(r, coefs, coefs);
  // v = R1^-1 (Q1'y - B12 u), only when there is a null space.
  blas::copy(k, yt, c.ptr(r + 1));
  blas::gemv('N', k, r, -1.0, bmat, *ldb, coefs, 1.0, c.ptr(r + 1));
  if (k > 0) {
    if (!r1_usable(tq, ldtq, nnsp, work)) {
      *info = 1;
      return;
    }
    const int32_t upper = 1;
    dtrsl_(tq, ldtq, nnsp, c.ptr(r + 1), &upper, info);
  }
  // w = R2^-T u, then beta = P Q_S (w, v).  Without penalized coordinates
  // (r = 0) R2 is empty and Q_S the identity.
  if (r > 0) {
    const int32_t upper_transposed = 11;
    dtrsl_(sdec, ldsdec, nrng, coefs, &upper_transposed, info);
    if (*info != 0) {
      *info = 2;
      return;
    }
    const int32_t job = 10000;
    dqrsl_(sdec, ldsdec, nprm, nrng, sqraux, coefs, coefs, coefs, coefs, coefs, coefs, &job,
           info);
  }
  *info = 0;
  const int32_t backward = 1;
  dprmut_(coefs, nprm, ipiv, &backward);
}
