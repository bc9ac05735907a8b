// The part of the marginal likelihood's determinant that the diagonal form
// does not hold.
//
// With the null-space coefficients at their maximum, the responses have
// covariance sigma^2 V, V = I + X_p (rho S_p)^-1 X_p' (X_p the penalized
// columns, S_p their penalty).  Split by the null-space basis Q = [Q1 Q2],
//   log|V| = log|Q2'V Q2| - log|Q1' V^-1 Q1|.
// The first term is sum log(1 + s_i^2/rho) of the diagonal form (REML's
// determinant).  The second, by two Woodbury steps, is
//   log det(I_k + C (rho S_p + X_p'Q2 Q2'X_p)^-1 C'),  C = Q1'X_p,
// and in the eigenvectors of the diagonal form the inverse is diagonal:
//   log det(I_k + sum_i c_i c_i'/(rho + s_i^2) + E/rho),
// c_i the image under C of the i-th penalized direction scaled to unit
// penalty, E the coupling of the penalized directions the diagonal form
// leaves out (s = 0).  The c_i are formed once per fit (k products of
// length m per direction); each evaluation costs k^2 q/2 and a k by k
// Cholesky factorization.
//
// A thin plate smooth's null space holds the constant.  Its random part is
// taken with weighted mean zero over the observations, the mean carried by
// the fixed part, as a smooth term beside a separate intercept is fitted:
// its columns are X_p - 1 m', m' = 1'W X_p / 1'W 1.  Q2'X_p is unchanged
// (REML does not move) and C becomes (I - a a'/a'a) C with a = Q1'W^(1/2) 1,
// the constant's image in the null-space coordinates: every c_i, and E,
// projected orthogonally to a.
#include <cmath>
#include <cstdint>

#include "frame/blas.h"
#include "frame/frame.h"
#include "frame/jobcode.h"
#include "linalg/linalg.h"
#include "select/select.h"

namespace tessvar_impl {
namespace {

// Where a coupling of k columns and q directions lies in work: g (k q),
// rest and scratch (k^2 each), then a (k; the factorization's line once
// the coupling is formed) and a vector of nprm entries for the centring.
struct CouplingStore {
  CouplingStore(Vec work, int k, int nsv)
      : ld(k > 0 ? k : 1),
        kq(static_cast<int64_t>(k) * (nsv > 0 ? nsv : 0)),
        kk(static_cast<int64_t>(k) * k),
        g(work.ptr(1), ld),
        rest(work.ptr(static_cast<int>(kq + 1)), ld),
        scratch(work.ptr(static_cast<int>(kq + kk + 1)), ld),
        center(work.ptr(static_cast<int>(kq + 2 * kk + 1))),
        temp(work.ptr(static_cast<int>(kq + 2 * kk + k + 1))) {}
  int ld;
  int64_t kq, kk;
  Mat g, rest, scratch;
  Vec center, temp;
};

// Projects the columns of g (k by q) and, when used, the symmetric rest
// (upper triangle held) orthogonally to a, which becomes a/||a||.  A zero
// a (no constant in the null space) changes nothing.
void project_out(Vec a, int k, Mat g, int nsv, Mat rest, bool has_rest, Vec v) {
  const double norm = blas::nrm2(k, a.ptr(1));
  if (!(norm > 0.0)) return;
  blas::scal_reciprocal(k, norm, a.ptr(1));
  for (int j = 1; j <= nsv; ++j) {
    const double t = blas::dot(k, a.ptr(1), g.col(j));
    blas::axpy(k, -t, a.ptr(1), g.col(j));
  }
  if (!has_rest) return;
  // P E P = E - a v' - v a' + (a'v) a a' with v = E a.
  auto e = [&](int i, int j) { return i <= j ? rest(i, j) : rest(j, i); };
  for (int i = 1; i <= k; ++i) {
    double t = 0.0;
    for (int j = 1; j <= k; ++j) t += e(i, j) * a(j);
    v(i) = t;
  }
  const double av = blas::dot(k, a.ptr(1), v.ptr(1));
  for (int j = 1; j <= k; ++j)
    for (int i = 1; i <= j; ++i)
      rest(i, j) = rest(i, j) - a(i) * v(j) - v(i) * a(j) + av * a(i) * a(j);
}

}  // namespace

int64_t coupling_lwork(int nnsp, int nsv, int nprm) {
  const int64_t k = nnsp > 0 ? nnsp : 0;
  return k * (nsv > 0 ? nsv : 0) + 2 * k * k + k + (nprm > 0 ? nprm : 0);
}

NullCoupling thin_plate_coupling(CMat bmat, CMat umat, CMat tq, int nnsp, int m, CVec sv,
                                 int nsv, Vec work) {
  const int k = nnsp;
  const CouplingStore st(work, k, nsv);
  // The penalized coordinates gamma = Q2'c have penalty gamma'B gamma with
  // B = U diag(s^2) U', so direction i at unit penalty is u_i/s_i and its
  // null-space image B12 u_i/s_i.
  for (int i = 1; i <= nsv; ++i) {
    blas::gemv('N', k, m, 1.0, bmat.data(), bmat.ld(), umat.col(i), 0.0, st.g.col(i));
    blas::scal_reciprocal(k, sv(i), st.g.col(i));
  }
  // The first null-space column is the constant on the weighted rows, so
  // its image is the first column of R1: R1(1, 1) e_1.
  if (k > 0) {
    dset(k, 0.0, st.center);
    st.center(1) = tq(1, 1);
    project_out(st.center, k, st.g, nsv, st.rest, false, st.temp);
  }
  return NullCoupling{st.g, sv, nsv, k, st.rest, false, st.scratch, st.center};
}

NullCoupling seminorm_coupling(const SeminormForm& f, CVec sv, int nsv, int center_col,
                               Vec work) {
  const int k = f.nnsp, r = f.nrng;
  const CouplingStore st(work, k, nsv);
  // The penalized coordinates are unit-penalty already: direction i is the
  // right singular vector w_i, its null-space image B w_i.
  for (int i = 1; i <= nsv; ++i)
    blas::gemv('N', k, r, 1.0, f.bmat.data(), f.bmat.ld(), f.wmat.col(i), 0.0, st.g.col(i));
  // With fewer directions than penalized coordinates (a wide, truncated or
  // rank-deficient design) the others have s = 0: E = B (I - W W') B', W the
  // nsv directions kept, formed as B B' - sum c_i c_i'.
  const bool has_rest = nsv < r;
  if (has_rest) {
    for (int b = 1; b <= k; ++b)
      for (int a = 1; a <= b; ++a) {
        const double full =
            blas::dot(r, f.bmat.ptr(a, 1), f.bmat.ld(), f.bmat.ptr(b, 1), f.bmat.ld());
        const double kept = blas::dot(nsv, st.g.ptr(a, 1), st.g.ld(), st.g.ptr(b, 1), st.g.ld());
        st.rest(a, b) = full - kept;
      }
  }
  if (center_col > 0 && k > 0) {
    // The constant is X e_j (j = center_col, a column of the null space of
    // S): its coordinates are gamma = diag(R2', I) Q_S'P' e_j = (0, v), and
    // X e_j = X~2 v = Q1 R1 v, so a = R1 v.
    const int p = f.nprm;
    dset(p, 0.0, st.temp);
    st.temp(center_col) = 1.0;
    dprmut(st.temp, p, f.ipiv, job::kForward);
    if (r > 0) apply_qt(f.sdec, p, r, f.sqraux, st.temp);
    const CVec v(st.temp.ptr(r + 1));
    for (int i = 1; i <= k; ++i) {
      double t = 0.0;
      for (int j = i; j <= k; ++j) t += f.tq(i, j) * v(j);
      st.center(i) = t;
    }
    project_out(st.center, k, st.g, nsv, st.rest, has_rest, st.temp);
  }
  return NullCoupling{st.g, sv, nsv, k, st.rest, has_rest, st.scratch, st.center};
}

double NullCoupling::logdet(double rho) const {
  const int k = nnsp;
  if (k <= 0) return 0.0;
  const Mat a = scratch;
  for (int b = 1; b <= k; ++b)
    for (int i = 1; i <= b; ++i) a(i, b) = has_rest ? rest(i, b) / rho : 0.0;
  for (int j = 1; j <= nsv; ++j) {
    const double w = 1.0 / (rho + sv(j) * sv(j));
    for (int b = 1; b <= k; ++b) {
      const double gb = w * g(b, j);
      for (int i = 1; i <= b; ++i) a(i, b) += g(i, j) * gb;
    }
  }
  for (int i = 1; i <= k; ++i) a(i, i) += 1.0;
  // I plus a positive semidefinite matrix: every pivot of its Cholesky
  // factorization is at least 1 in exact arithmetic.
  int steps = 0;
  dchdc(a, k, line, IVec(nullptr), 0, steps);
  if (steps < k) return NAN;
  double sum = 0.0;
  for (int j = 1; j <= k; ++j) sum += std::log(a(j, j));
  return 2.0 * sum;
}

}  // namespace tessvar_impl
