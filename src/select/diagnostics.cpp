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

#include "linalg/linalg.h"
#include "select/select.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// v = Q v or v = Q'v in place.  With k = 0 the factor is the identity and
// tq is never touched.
void null_space_q(Mat tq, int n, int k, CVec qraux, Vec v) {
  if (k > 0 && n > 0) apply_q(tq, n, k, qraux, v);
}
void null_space_qt(Mat tq, int n, int k, CVec qraux, Vec v) {
  if (k > 0 && n > 0) apply_qt(tq, n, k, qraux, v);
}

// The squared norm of the part of v (m entries) outside the span of the q
// orthonormal columns of U, with U'v left in w(1..q).  Formed as the sum of
// squares of the explicit residual v - U U'v, so that it can never come out
// negative as ||v||^2 - ||U'v||^2 can; v is restored afterwards (to
// rounding; only its first q entries, replaced by U'v, are read later).  A
// square U spans the whole space, and nothing lies outside it.
double outside_span_ss(CMat umat, int m, int q, Vec v, Vec w) {
  blas::gemv('T', m, q, 1.0, umat.data(), umat.ld(), v.ptr(1), 0.0, w.ptr(1));
  if (q >= m) return 0.0;
  blas::gemv('N', m, q, -1.0, umat.data(), umat.ld(), w.ptr(1), 1.0, v.ptr(1));
  const double ss = blas::dot(m, v.ptr(1), v.ptr(1));
  blas::gemv('N', m, q, 1.0, umat.data(), umat.ld(), w.ptr(1), 1.0, v.ptr(1));
  return ss;
}

}  // namespace

void drsap(Mat tq, int nrow, int nnsp, CVec qraux, CMat umat, int nres, int nsv, Vec yt,
           double& rssinf, double& rssfix, Vec work) {
  const int k = nnsp;
  const int m = nres;
  const int q = nsv;
  null_space_qt(tq, nrow, k, qraux, yt);
  // Rinf: the residual of the null-space fit alone, ||Q2'y||^2.
  const double rinf = blas::dot(m, yt.ptr(k + 1), yt.ptr(k + 1));
  rssinf = rinf;
  // R0 = ||Q2'y||^2 - ||z||^2, the residual no lambda changes, as the sum
  // of squares of the residual outside the span of U; then z = U'Q2'y
  // replaces the leading q entries of Q2'y.
  rssfix = outside_span_ss(umat, m, q, Vec(yt.ptr(k + 1)), work);
  blas::copy(q, work.ptr(1), yt.ptr(k + 1));
}

void dpmse(Mat tq, int nrow, int ntot, int nnsp, CVec qraux, CVec sv, int nsv, CMat umat,
           CVec yt, CVec zt, int ngrid, Vec ftrue, Mat gtab, Mat xtab, Vec work) {
  const int n = nrow;
  const int k = nnsp;
  const int m = n - k;
  const int q = nsv;
  const double dn = static_cast<double>(ntot);
  Vec& f = ftrue;
  Vec& w = work;

  null_space_qt(tq, nrow, k, qraux, ftrue);
  // The null-space part of the fit is Q1'y at every lambda.
  double e0 = 0.0;
  for (int i = 1; i <= k; ++i) {
    const double d = yt(i) - f(i);
    e0 = e0 + d * d;
  }
  // Plus the energy of Q2'f outside the span of U, with w = U'Q2'f.
  e0 = outside_span_ss(umat, m, q, Vec(f.ptr(k + 1)), w) + e0;

  // In the span of U the fit is h_i z_i with h_i = s_i^2/(s_i^2 + rho).
  auto loss_at = [&](double lognl) {
    const double rho = std::pow(10.0, lognl);
    double e = 0.0;
    for (int i = 1; i <= q; ++i) {
      const double s2 = sv(i) * sv(i);
      const double h = s2 / (s2 + rho);
      const double d = w(i) - zt(i) * h;
      e = e + d * d;
    }
    return (e0 + e) / dn;
  };
  for (int j = 1; j <= ngrid; ++j) gtab(j, 3) = loss_at(gtab(j, 1));
  xtab(1, 3) = loss_at(xtab(1, 1));
  // lambda -> 0: h_i = 1.
  double e = 0.0;
  for (int i = 1; i <= q; ++i) {
    const double d = w(i) - zt(i);
    e = e + d * d;
  }
  xtab(2, 3) = (e0 + e) / dn;
  // lambda -> infinity: h_i = 0.
  xtab(3, 3) = (blas::dot(q, w.ptr(1), w.ptr(1)) + e0) / dn;
}

void dpdcr(Mat tq, int nrow, int nnsp, CVec qraux, CVec sv, int nsv, CMat umat, CVec yt,
           CVec zt, Vec fit, Vec work) {
  const int n = nrow;
  const int k = nnsp;
  const int m = n - k;
  const int q = nsv;
  // yt, zt and fit may all lie in the one response array: z~ is saved in
  // work before fit(k+1..n) is overwritten, and fit(1..k) = yt(1..k) is then
  // a copy onto itself (skipped).
  if (fit.ptr(1) != yt.ptr(1)) blas::copy(k, yt.ptr(1), fit.ptr(1));
  blas::copy(q, zt.ptr(1), work.ptr(n + 1));
  // s_i z~_i = s_i^2 z_i/(s_i^2 + rho): D applied to z.
  for (int i = 1; i <= q; ++i) work(n + i) = work(n + i) * sv(i);
  blas::gemv('N', m, q, 1.0, umat.data(), umat.ld(), work.ptr(n + 1), 0.0, fit.ptr(k + 1));
  null_space_q(tq, nrow, k, qraux, fit);
}

void ddiag(Mat tq, int nrow, int nnsp, CVec qraux, CVec sv, int nsv, CMat umat, double nlamb,
           Vec hatd, Vec work) {
  const int n = nrow;
  const int k = nnsp;
  const int m = n - k;
  const int q = nsv;
  const double rho = nlamb;
  // A(i,i) = ||Q1'e_i||^2 + sum_j (s_j^2/(s_j^2 + rho)) ((U'Q2'e_i)_j)^2, one
  // unit vector at a time so that no n by n matrix is ever formed.
  for (int i = 1; i <= n; ++i) {
    dset(n, 0.0, work);
    work(i) = 1.0;
    null_space_qt(tq, nrow, k, qraux, work);
    hatd(i) = blas::dot(k, work.ptr(1), work.ptr(1));
    blas::gemv('T', m, q, 1.0, umat.data(), umat.ld(), work.ptr(k + 1), 0.0, work.ptr(n + 1));
    for (int j = 1; j <= q; ++j) {
      work(n + j) = (work(n + j) * sv(j)) / std::sqrt(sv(j) * sv(j) + rho);
    }
    hatd(i) = blas::dot(q, work.ptr(n + 1), work.ptr(n + 1)) + hatd(i);
  }
}

void ddiag_columns(Mat tq, int nrow, int nnsp, CVec qraux, CVec sv, int nsv, CMat umat,
                   double nlamb, Vec hatd, Vec work) {
  const int n = nrow;
  const int k = nnsp;
  const int m = n - k;
  const int q = nsv;
  const double rho = nlamb;
  // A = Q1 Q1' + (Q2 U W^(1/2))(Q2 U W^(1/2))' with W = diag(s_j^2/(s_j^2 +
  // rho)), so A(i,i) is the sum of the squares of row i of [Q1 | Q2 U W^(1/2)]:
  // k + q products with Q, each as cheap as its k reflections.
  dset(n, 0.0, hatd);
  auto add_squares = [&]() {
    null_space_q(tq, nrow, k, qraux, work);
    for (int i = 1; i <= n; ++i) hatd(i) += work(i) * work(i);
  };
  for (int j = 1; j <= k; ++j) {
    dset(n, 0.0, work);
    work(j) = 1.0;
    add_squares();
  }
  for (int j = 1; j <= q; ++j) {
    dset(k, 0.0, work);
    const double w = sv(j) / std::sqrt(sv(j) * sv(j) + rho);
    for (int i = 1; i <= m; ++i) work(k + i) = umat(i, j) * w;
    add_squares();
  }
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void drsap_(double* tq, const int32_t* ldtq, const int32_t* nrow,
                       const int32_t* nnsp, const double* qraux, const double* umat,
                       const int32_t* ldu, const int32_t* nres, const int32_t* nsv, double* yt,
                       double* rssinf, double* rssfix, double* work) noexcept {
  drsap(Mat(tq, *ldtq), *nrow, *nnsp, CVec(qraux), CMat(umat, *ldu), *nres, *nsv, Vec(yt),
        *rssinf, *rssfix, Vec(work));
}

extern "C" void dpmse_(double* tq, const int32_t* ldtq, const int32_t* nrow,
                       const int32_t* ntot, const int32_t* nnsp, const double* qraux,
                       const double* sv, const int32_t* nsv, const double* umat,
                       const int32_t* ldu, const double* yt, const double* zt,
                       const int32_t* ngrid, double* ftrue, double* gtab,
                       const int32_t* ldgtab, double* xtab, double* work) noexcept {
  dpmse(Mat(tq, *ldtq), *nrow, *ntot, *nnsp, CVec(qraux), CVec(sv), *nsv, CMat(umat, *ldu),
        CVec(yt), CVec(zt), *ngrid, Vec(ftrue), Mat(gtab, *ldgtab), Mat(xtab, 3), Vec(work));
}

extern "C" void dpdcr_(double* tq, const int32_t* ldtq, const int32_t* nrow,
                       const int32_t* nnsp, const double* qraux, const double* sv,
                       const int32_t* nsv, const double* umat, const int32_t* ldu,
                       const double* /*nlamb*/, const double* yt, const double* zt, double* fit,
                       double* work) noexcept {
  // rho is not referenced: the scaling is already in zt.
  dpdcr(Mat(tq, *ldtq), *nrow, *nnsp, CVec(qraux), CVec(sv), *nsv, CMat(umat, *ldu), CVec(yt),
        CVec(zt), Vec(fit), Vec(work));
}

extern "C" void ddiag_(double* tq, const int32_t* ldtq, const int32_t* nrow,
                       const int32_t* nnsp, const double* qraux, const double* sv,
                       const int32_t* nsv, const double* umat, const int32_t* ldu,
                       const double* nlamb, double* hatd, double* work) noexcept {
  ddiag(Mat(tq, *ldtq), *nrow, *nnsp, CVec(qraux), CVec(sv), *nsv, CMat(umat, *ldu), *nlamb,
        Vec(hatd), Vec(work));
}
