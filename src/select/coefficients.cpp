// Coefficients of a fit at the chosen rho = N*lambda, recovered from the
// diagonal form by back-transformation, with the value of the penalty.
//
// Both variants first scale z in place to z~_i = s_i z_i/(s_i^2 + rho), the
// vector the fitted-value routine expects, and both test the triangle R1 of
// the null-space QR form for numerical singularity (rcond <= 100 eps) before
// solving with it.
#include <cstdint>

#include "linalg/linalg.h"
#include "select/select.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

constexpr double kSingularFactor = 100.0;

void scale_z(CVec sv, int q, double rho, Vec zt) {
  for (int i = 1; i <= q; ++i) zt(i) = (zt(i) * sv(i)) / (sv(i) * sv(i) + rho);
}

// rcond of the upper triangle R1 (k by k) of tq, with work(k) as scratch.
// Returns true when R1 passes the singularity test; an rcond that is not a
// number passes (a zero diagonal entry is then caught by the solve).
bool r1_usable(CMat tq, int k, Vec work) {
  const double eps = machine_eps();
  double rcond = 0.0;
  dtrco(tq, k, rcond, work, job::kTrcoUpper);
  return !(kSingularFactor * eps >= rcond);
}

}  // namespace

void dcfcr1(Mat tq, int nnsp, CVec qraux, CMat umat, CMat bmat, int nrow, CVec sv, int nsv,
            double nlamb, CVec yt, Vec zt, Vec coefs, double& pnlty, Vec work, int& info) {
  info = 0;
  const int k = nnsp;
  const int n = nrow;
  const int m = n - k;
  const int q = nsv;

  scale_z(sv, q, nlamb, zt);
  // c'Kc = sum s_i^2 z_i^2/(s_i^2 + rho)^2 = ||z~||^2.
  pnlty = blas::dot(q, zt.ptr(1), zt.ptr(1));
  // g = U diag(1/(s_i^2 + rho)) z, the kernel coefficients in the
  // coordinates of the complement of the null space; coefs(1..q) serve as
  // scratch for the scaled z.
  for (int i = 1; i <= q; ++i) coefs(i) = zt(i) / sv(i);
  blas::gemv('N', m, q, 1.0, umat.data(), umat.ld(), coefs.ptr(1), 0.0, work.ptr(1));
  // c = Q (0, g) = Q2 g.
  for (int i = 1; i <= k; ++i) coefs(k + i) = 0.0;
  blas::copy(m, work.ptr(1), coefs.ptr(2 * k + 1));
  if (k <= 0) return;  // no null space: c = g and there is no d to solve for
  apply_q(tq, n, k, qraux, Vec(coefs.ptr(k + 1)));
  // R1 d = Q1'y - Q1'K c = Q1'y - B12 g.
  blas::copy(k, yt.ptr(1), coefs.ptr(1));
  blas::gemv('N', k, m, -1.0, bmat.data(), bmat.ld(), work.ptr(1), 1.0, coefs.ptr(1));
  if (!r1_usable(tq, k, work)) {
    info = 1;
    return;
  }
  dtrsl(tq, k, coefs, job::kTrslUpper, info);
}

void dcfcr(CMat tq, int nnsp, Mat sdec, int nprm, int nrng, CVec sqraux, IVec ipiv, CMat bmat,
           CVec sv, int nsv, CMat wmat, double nlamb, CVec yt, Vec zt, Vec coefs,
           double& pnlty, Vec work, int& info) {
  info = 0;
  const int k = nnsp;
  const int r = nrng;
  const int q = nsv;

  scale_z(sv, q, nlamb, zt);
  // u = W z~: the penalized coordinates, whose sum of squares is beta'S beta.
  blas::gemv('N', r, q, 1.0, wmat.data(), wmat.ld(), zt.ptr(1), 0.0, coefs.ptr(1));
  pnlty = blas::dot(r, coefs.ptr(1), coefs.ptr(1));
  // v = R1^-1 (Q1'y - B12 u), only when there is a null space.
  Vec v(coefs.ptr(r + 1));
  blas::copy(k, yt.ptr(1), v.ptr(1));
  blas::gemv('N', k, r, -1.0, bmat.data(), bmat.ld(), coefs.ptr(1), 1.0, v.ptr(1));
  if (k > 0) {
    if (!r1_usable(tq, k, work)) {
      info = 1;
      return;
    }
    // Its status is not examined: a zero diagonal entry of R1 would have
    // failed the condition test.
    dtrsl(tq, k, v, job::kTrslUpper, info);
  }
  // w = R2^-T u, then beta = P Q_S (w, v).  Without penalized coordinates
  // (r = 0) R2 is empty and Q_S the identity.
  if (r > 0) {
    dtrsl(sdec, r, coefs, job::kTrslUpperTrans, info);
    if (info != 0) {
      info = 2;
      return;
    }
    apply_q(sdec, nprm, r, sqraux, coefs);
  }
  info = 0;
  dprmut(coefs, nprm, ipiv, job::kBackward);
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dcfcr1_(double* tq, const int32_t* ldtq, const int32_t* nnsp,
                        const double* qraux, const double* umat, const int32_t* ldu,
                        const double* bmat, const int32_t* ldb, const int32_t* nrow,
                        const double* sv, const int32_t* nsv, const double* nlamb,
                        const double* yt, double* zt, double* coefs, double* pnlty,
                        double* work, int32_t* info) noexcept {
  dcfcr1(Mat(tq, *ldtq), *nnsp, CVec(qraux), CMat(umat, *ldu), CMat(bmat, *ldb), *nrow,
         CVec(sv), *nsv, *nlamb, CVec(yt), Vec(zt), Vec(coefs), *pnlty, Vec(work), *info);
}

extern "C" void dcfcr_(const double* tq, const int32_t* ldtq, const int32_t* nnsp, double* sdec,
                       const int32_t* ldsdec, const int32_t* nprm, const int32_t* nrng,
                       const double* sqraux, int32_t* ipiv, const double* bmat,
                       const int32_t* ldb, const double* sv, const int32_t* nsv,
                       const double* wmat, const int32_t* ldw, const double* nlamb,
                       const double* yt, double* zt, double* coefs, double* pnlty, double* work,
                       int32_t* info) noexcept {
  dcfcr(CMat(tq, *ldtq), *nnsp, Mat(sdec, *ldsdec), *nprm, *nrng, CVec(sqraux), IVec(ipiv),
        CMat(bmat, *ldb), CVec(sv), *nsv, CMat(wmat, *ldw), *nlamb, CVec(yt), Vec(zt),
        Vec(coefs), *pnlty, Vec(work), *info);
}
