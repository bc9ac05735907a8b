// Problems in diagonal form for the tests of the criterion stage, built from
// scratch so that every quantity the stage routines compute has an explicit
// dense counterpart.
//
// Thin plate form: a random n by k null-space matrix T factored by dqrdc_
// (job 0), its explicit orthogonal factor Q = [Q1 Q2], an m by q matrix U
// with orthonormal columns (m = n - k), chosen singular values s, a coupling
// block B12 and a symmetric B11; the kernel is then
//   K = Q [B11 B12; B12' U S^2 U'] Q',
// whose projected block Q2'KQ2 = U S^2 U' has exactly the chosen
// eigen-decomposition, and A(rho) = Q1Q1' + Q2 U D U' Q2'.
//
// Semi-norm form: a random p by r matrix L factored by dqrdc_ (R2, Q_S), a
// pivot permutation P, and a random transformed design Xt = [Xt1 | Xt2]; the
// caller's design and penalty are X = Xt diag(R2', I) Q_S' P' and
// S = P Q_S diag(R2 R2', 0) Q_S' P', so that beta = P Q_S diag(R2^-T, I) gamma
// turns beta'S beta into ||gamma_1||^2.  Xt2 = Q [R1; 0] by dqrdc_,
// Q'Xt1 = [B; M] and M = U D W' by LAPACK's dgesvd.
#ifndef TESSVAR_TEST_SELECT_FORMS_H
#define TESSVAR_TEST_SELECT_FORMS_H

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "dense_jobs.h"
#include "test_support.h"
#include "work_sizes.h"

namespace sel {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ||a - b||_2.
inline double diff_norm(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(s);
}

// 1-norm condition number by explicit inversion (LAPACK).
inline double cond_one(tt::Matrix a) {
  const double an = tt::norm_one(a);
  int n = a.rows, lda = a.ld, info = 0;
  std::vector<int> ipiv(n);
  dgetrf_(&n, &n, a.data(), &lda, ipiv.data(), &info);
  auto invert = [&](double* w, int* lwork) {
    dgetri_(&n, a.data(), &lda, ipiv.data(), w, lwork, &info);
  };
  int lwork = tt::lapack_lwork(invert);
  std::vector<double> w(lwork);
  invert(w.data(), &lwork);
  return an * tt::norm_one(a);
}

// Columns 1..c of the left singular vectors (and singular values) of x.
inline void lapack_svd(tt::Matrix x, tt::Matrix* u, std::vector<double>* s, tt::Matrix* vt) {
  int m = x.rows, n = x.cols, lda = x.ld, info = 0, lwork = -1;
  const int mn = std::min(m, n);
  *u = tt::Matrix(m, mn);
  *vt = tt::Matrix(n, n);
  s->assign(mn, 0.0);
  int ldu = u->ld, ldvt = vt->ld;
  double wq = 0;
  dgesvd_("S", "A", &m, &n, x.data(), &lda, s->data(), u->data(), &ldu, vt->data(), &ldvt, &wq,
          &lwork, &info, 1, 1);
  lwork = static_cast<int>(wq);
  std::vector<double> w(lwork);
  dgesvd_("S", "A", &m, &n, x.data(), &lda, s->data(), u->data(), &ldu, vt->data(), &ldvt,
          w.data(), &lwork, &info, 1, 1);
}

inline std::vector<double> matvec(const tt::Matrix& a, const std::vector<double>& x) {
  std::vector<double> y(a.rows, 0.0);
  for (int j = 1; j <= a.cols; ++j)
    for (int i = 1; i <= a.rows; ++i) y[i - 1] += a(i, j) * x[j - 1];
  return y;
}

inline double dotv(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

struct ThinPlateForm {
  int n, k, m, q, pad;
  tt::Matrix t, tq, qmat, u, b11, b12, kmat, kdec;
  std::vector<double> qraux, sv, y;

  // Singular values decrease geometrically from smax to smin.  parallel:
  // the last column of T is twice the first (k >= 2), so that R1 is
  // numerically singular.
  ThinPlateForm(int n_, int k_, int q_, uint64_t seed, int pad_ = 0, bool parallel = false,
                double smax = 10.0, double smin = 0.3)
      : n(n_), k(k_), m(n_ - k_), q(q_), pad(pad_) {
    tt::Rng rng(seed);
    t = rng.matrix(n, k);
    if (parallel)
      for (int i = 1; i <= n; ++i) t(i, k) = 2.0 * t(i, 1);
    tq = tt::Matrix(n, k, n + pad, kNaN);
    for (int j = 1; j <= k; ++j)
      for (int i = 1; i <= n; ++i) tq(i, j) = t(i, j);
    qraux.assign(std::max(k, 1), 0.0);
    if (k > 0) {
      int32_t ld = tq.ld, nn = n, kk = k, job = tt::job::kQrdcNoPivot;
      int32_t jpvt = 0;
      double work = 0;
      dqrdc_(tq.data(), &ld, &nn, &kk, qraux.data(), &jpvt, &work, &job);
    }
    qmat = tt::explicit_q(tq, n, k, qraux);
    tt::Matrix uu;
    std::vector<double> ss;
    tt::Matrix vt;
    lapack_svd(rng.matrix(m, q), &uu, &ss, &vt);
    u = uu;
    sv.resize(q);
    for (int i = 0; i < q; ++i)
      sv[i] = q == 1 ? smax : smax * std::pow(smin / smax, static_cast<double>(i) / (q - 1));
    b12 = rng.matrix(k, m);
    b11 = rng.matrix(k, k);
    for (int i = 1; i <= k; ++i)
      for (int j = 1; j < i; ++j) b11(i, j) = b11(j, i);
    // The middle block Q'KQ, then K = Q (Q'KQ) Q'.
    tt::Matrix mid(n, n);
    for (int i = 1; i <= k; ++i) {
      for (int j = 1; j <= k; ++j) mid(i, j) = b11(i, j);
      for (int j = 1; j <= m; ++j) mid(i, k + j) = mid(k + j, i) = b12(i, j);
    }
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= m; ++j) {
        double s = 0;
        for (int l = 1; l <= q; ++l) s += u(i, l) * sv[l - 1] * sv[l - 1] * u(j, l);
        mid(k + i, k + j) = s;
      }
    kmat = tt::multiply(tt::multiply(qmat, mid), tt::transpose(qmat));
    // kdec: B12 in rows 1..k of columns k+1..n, U in rows k+1..n of columns
    // k+1..k+q; everything else NaN, so that a stray read shows.
    kdec = tt::Matrix(n, n, n + pad, kNaN);
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= k; ++i) kdec(i, k + j) = b12(i, j);
    for (int j = 1; j <= q; ++j)
      for (int i = 1; i <= m; ++i) kdec(k + i, k + j) = u(i, j);
    y = rng.vector(n);
  }
  double* umat() { return &kdec(k + 1, k + 1); }

  // y = T a + K c0 + noise with T'c0 = 0: a smooth signal, whose diagonal
  // coordinates s_i^2 (U'g0)_i favour the large singular values, so that the
  // GCV minimum lies inside the default interval.
  void smooth_response(uint64_t seed, double noise) {
    tt::Rng rng(seed);
    std::vector<double> g0 = rng.vector(m), c0(n, 0.0);
    for (int i = 1; i <= n; ++i)
      for (int l = 1; l <= m; ++l) c0[i - 1] += qmat(i, k + l) * g0[l - 1];
    y = matvec(kmat, c0);
    const std::vector<double> ta = matvec(t, rng.vector(k));
    for (int i = 0; i < n; ++i) y[i] += ta[i] + noise * rng.normal();
  }
  double* tqp() { return tq.data(); }

  // Explicit influence matrix at rho.
  tt::Matrix hat(double rho) const {
    tt::Matrix a(n, n);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        double s = 0;
        for (int l = 1; l <= k; ++l) s += qmat(i, l) * qmat(j, l);
        a(i, j) = s;
      }
    // Columns of Q2 U, weighted by D.
    for (int l = 1; l <= q; ++l) {
      std::vector<double> v(n, 0.0);
      for (int i = 1; i <= n; ++i)
        for (int r = 1; r <= m; ++r) v[i - 1] += qmat(i, k + r) * u(r, l);
      const double s2 = sv[l - 1] * sv[l - 1];
      const double d = s2 / (s2 + rho);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) a(i, j) += d * v[i - 1] * v[j - 1];
    }
    return a;
  }
  // Q'v by the explicit factor.
  std::vector<double> qt(const std::vector<double>& v) const {
    return matvec(tt::transpose(qmat), v);
  }
  // The penalized system [K + rho I, T; T', 0] in (c, d); exact for the fit
  // when U spans the complement of T.
  tt::Matrix bordered(double rho) const {
    tt::Matrix sys(n + k, n + k);
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= n; ++j) sys(i, j) = kmat(i, j);
      sys(i, i) += rho;
      for (int j = 1; j <= k; ++j) sys(i, n + j) = sys(n + j, i) = t(i, j);
    }
    return sys;
  }
  // (c, d) solving the bordered system with right-hand side (y, 0), by LAPACK.
  std::vector<double> bordered_solution(double rho) const {
    std::vector<double> rhs(n + k, 0.0);
    for (int i = 0; i < n; ++i) rhs[i] = y[i];
    return tt::lapack_solve(bordered(rho), rhs);
  }
};

struct SemiNormForm {
  int nobs, p, k, r, m, q, pad;
  tt::Matrix xt, xmat, smat, sdec, xdec, qs, qmat;
  std::vector<double> sqraux, qraux, sv, dcmp, y;
  std::vector<int32_t> ipiv;

  // parallel: the last unpenalized column of Xt is twice the one before it
  // (k >= 2), so that R1 is numerically singular.
  SemiNormForm(int nobs_, int p_, int k_, uint64_t seed, int pad_ = 0, bool parallel = false)
      : nobs(nobs_), p(p_), k(k_), r(p_ - k_), m(nobs_ - k_), pad(pad_) {
    tt::Rng rng(seed);
    // L = Q_S [R2; 0].
    sdec = tt::Matrix(p, r, p + pad, kNaN);
    {
      tt::Matrix l = rng.matrix(p, r);
      for (int j = 1; j <= r; ++j)
        for (int i = 1; i <= p; ++i) sdec(i, j) = l(i, j);
      sqraux.assign(r, 0.0);
      int32_t ld = sdec.ld, pp = p, rr = r, job = tt::job::kQrdcNoPivot, jpvt = 0;
      double w = 0;
      dqrdc_(sdec.data(), &ld, &pp, &rr, sqraux.data(), &jpvt, &w, &job);
      qs = tt::explicit_q(sdec, p, r, sqraux);
    }
    ipiv.resize(p);
    std::iota(ipiv.begin(), ipiv.end(), 1);
    for (int i = p - 1; i > 0; --i) std::swap(ipiv[i], ipiv[rng.g() % (i + 1)]);
    tt::Matrix pm(p, p);  // P e_j = e_{ipiv(j)}
    for (int j = 1; j <= p; ++j) pm(ipiv[j - 1], j) = 1.0;
    // diag(R2', I) and diag(R2 R2', 0).
    tt::Matrix dr = tt::identity(p), ds(p, p);
    for (int i = 1; i <= r; ++i)
      for (int j = i; j <= r; ++j) dr(j, i) = sdec(i, j);
    for (int i = 1; i <= r; ++i)
      for (int j = 1; j <= r; ++j) {
        double s = 0;
        for (int l = std::max(i, j); l <= r; ++l) s += sdec(i, l) * sdec(j, l);
        ds(i, j) = s;
      }
    // Penalized columns scaled down geometrically, so that the singular
    // values of M decay as those of a smoothing problem do.
    xt = rng.matrix(nobs, p);
    for (int j = 2; j <= r; ++j)
      for (int i = 1; i <= nobs; ++i) xt(i, j) *= std::pow(0.6, j - 1);
    if (parallel)
      for (int i = 1; i <= nobs; ++i) xt(i, p) = 2.0 * xt(i, p - 1);
    tt::Matrix pq = tt::multiply(pm, qs);
    xmat = tt::multiply(tt::multiply(xt, dr), tt::transpose(pq));
    smat = tt::multiply(tt::multiply(pq, ds), tt::transpose(pq));
    // Null-space part and its QR in columns r+1..p of xdec.
    xdec = tt::Matrix(nobs, p, nobs + pad, kNaN);
    for (int j = 1; j <= k; ++j)
      for (int i = 1; i <= nobs; ++i) xdec(i, r + j) = xt(i, r + j);
    qraux.assign(std::max(k, 1), 0.0);
    if (k > 0) {
      int32_t ld = xdec.ld, nn = nobs, kk = k, job = tt::job::kQrdcNoPivot, jpvt = 0;
      double w = 0;
      dqrdc_(&xdec(1, r + 1), &ld, &nn, &kk, qraux.data(), &jpvt, &w, &job);
    }
    {
      tt::Matrix tmp(nobs, k, nobs + pad);
      for (int j = 1; j <= k; ++j)
        for (int i = 1; i <= nobs; ++i) tmp(i, j) = xdec(i, r + j);
      qmat = tt::explicit_q(tmp, nobs, k, qraux);
    }
    tt::Matrix qx1 = tt::multiply(tt::transpose(qmat), tt::block(xt, 1, 1, nobs, r));
    tt::Matrix mm = tt::block(qx1, k + 1, 1, m, r);
    tt::Matrix u, vt;
    std::vector<double> s;
    lapack_svd(mm, &u, &s, &vt);
    q = static_cast<int>(s.size());
    for (int j = 1; j <= r; ++j)
      for (int i = 1; i <= k; ++i) xdec(i, j) = qx1(i, j);
    for (int j = 1; j <= q; ++j)
      for (int i = 1; i <= m; ++i) xdec(k + i, j) = u(i, j);
    // dcmp: sqraux, qraux, singular values (entries past min(m, r) NaN), W.
    dcmp.assign(static_cast<size_t>(tt::ddcom_ncmp(p, k)), kNaN);
    for (int i = 0; i < r; ++i) dcmp[i] = sqraux[i];
    for (int i = 0; i < k; ++i) dcmp[r + i] = qraux[i];
    for (int i = 0; i < q; ++i) dcmp[p + i] = s[i];
    sv = s;
    for (int j = 1; j <= q; ++j)
      for (int i = 1; i <= r; ++i) dcmp[p + r + (i - 1) + static_cast<size_t>(j - 1) * r] = vt(j, i);
    y = rng.vector(nobs);
  }

  double* tq() { return xdec.data() + static_cast<size_t>(r) * xdec.ld; }

  // y = X beta0 + noise: in the diagonal coordinates the signal is d_i
  // times a random vector, so that the GCV minimum lies inside the default
  // interval.
  void smooth_response(uint64_t seed, double noise) {
    tt::Rng rng(seed);
    y = matvec(xt, rng.vector(p));
    for (int i = 0; i < nobs; ++i) y[i] += noise * rng.normal();
  }
  double* umat() { return xdec.data() + k; }
  double* wmat() { return dcmp.data() + p + r; }
  // Q'y by the explicit factor.
  std::vector<double> qt(const std::vector<double>& v) const {
    return matvec(tt::transpose(qmat), v);
  }
  // Explicit influence matrix at rho.
  tt::Matrix hat(double rho) const {
    tt::Matrix a(nobs, nobs);
    for (int i = 1; i <= nobs; ++i)
      for (int j = 1; j <= nobs; ++j)
        for (int l = 1; l <= k; ++l) a(i, j) += qmat(i, l) * qmat(j, l);
    for (int l = 1; l <= q; ++l) {
      std::vector<double> v(nobs, 0.0);
      for (int i = 1; i <= nobs; ++i)
        for (int c = 1; c <= m; ++c) v[i - 1] += qmat(i, k + c) * xdec(k + c, l);
      const double d = sv[l - 1] * sv[l - 1] / (sv[l - 1] * sv[l - 1] + rho);
      for (int i = 1; i <= nobs; ++i)
        for (int j = 1; j <= nobs; ++j) a(i, j) += d * v[i - 1] * v[j - 1];
    }
    return a;
  }

  // beta minimizing ||y - X beta||^2 + rho beta'S beta, by LAPACK's dgesv.
  std::vector<double> direct(double rho, const std::vector<double>& yy) const {
    tt::Matrix a = tt::multiply(tt::transpose(xmat), xmat);
    for (int i = 1; i <= p; ++i)
      for (int j = 1; j <= p; ++j) a(i, j) += rho * smat(i, j);
    return tt::lapack_solve(a, matvec(tt::transpose(xmat), yy));
  }
};

}  // namespace sel

#endif
