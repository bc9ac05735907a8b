// Shared helpers of the test suite: 1-based column-major matrices, seeded
// random data, norms, guarded work arrays and the LAPACK oracle prototypes.
#ifndef TESSVAR_TEST_SUPPORT_H
#define TESSVAR_TEST_SUPPORT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tessvar.h"

namespace tt {

constexpr double kEps = 2.220446049250313e-16;

// The one threshold of the suite's O(1) ratios: a residual, backward error
// or agreement with an oracle passes when it is below kResidualRatio times
// its scale (n eps ||A||, n eps kappa, ...), as written at each use.
constexpr double kResidualRatio = 30.0;

// Dense column-major matrix with 1-based element access and a leading
// dimension that may exceed the row count (padding rows are part of data).
struct Matrix {
  int rows = 0, cols = 0, ld = 1;
  std::vector<double> a;
  Matrix() = default;
  Matrix(int r, int c, int ldim = 0, double fill = 0.0)
      : rows(r), cols(c), ld(ldim > 0 ? ldim : std::max(r, 1)),
        a(static_cast<size_t>(ld) * std::max(c, 1), fill) {}
  double& operator()(int i, int j) { return a[(i - 1) + static_cast<size_t>(j - 1) * ld]; }
  double operator()(int i, int j) const { return a[(i - 1) + static_cast<size_t>(j - 1) * ld]; }
  double* data() { return a.data(); }
  const double* data() const { return a.data(); }
  double* col(int j) { return &(*this)(1, j); }
};

inline Matrix identity(int n) {
  Matrix m(n, n);
  for (int i = 1; i <= n; ++i) m(i, i) = 1.0;
  return m;
}

inline Matrix multiply(const Matrix& x, const Matrix& y) {
  Matrix r(x.rows, y.cols);
  for (int j = 1; j <= y.cols; ++j)
    for (int l = 1; l <= x.cols; ++l) {
      const double b = y(l, j);
      if (b == 0.0) continue;
      for (int i = 1; i <= x.rows; ++i) r(i, j) += x(i, l) * b;
    }
  return r;
}

inline Matrix transpose(const Matrix& x) {
  Matrix r(x.cols, x.rows);
  for (int i = 1; i <= x.rows; ++i)
    for (int j = 1; j <= x.cols; ++j) r(j, i) = x(i, j);
  return r;
}

inline Matrix subtract(const Matrix& x, const Matrix& y) {
  Matrix r(x.rows, x.cols);
  for (int j = 1; j <= x.cols; ++j)
    for (int i = 1; i <= x.rows; ++i) r(i, j) = x(i, j) - y(i, j);
  return r;
}

// Compact copy (ld = rows) of the leading r by c block.
inline Matrix block(const Matrix& x, int i0, int j0, int r, int c) {
  Matrix b(r, c);
  for (int j = 1; j <= c; ++j)
    for (int i = 1; i <= r; ++i) b(i, j) = x(i0 + i - 1, j0 + j - 1);
  return b;
}

inline double norm_fro(const Matrix& x) {
  double s = 0.0;
  for (int j = 1; j <= x.cols; ++j)
    for (int i = 1; i <= x.rows; ++i) s += x(i, j) * x(i, j);
  return std::sqrt(s);
}

inline double norm_one(const Matrix& x) {
  double best = 0.0;
  for (int j = 1; j <= x.cols; ++j) {
    double s = 0.0;
    for (int i = 1; i <= x.rows; ++i) s += std::fabs(x(i, j));
    best = std::max(best, s);
  }
  return best;
}

inline double max_abs_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

inline double norm2(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

// Seeded generator: every test draws its data from a fixed seed.
struct Rng {
  std::mt19937_64 g;
  explicit Rng(uint64_t seed) : g(seed) {}
  double uniform(double lo = -1.0, double hi = 1.0) {
    return std::uniform_real_distribution<double>(lo, hi)(g);
  }
  double normal() { return std::normal_distribution<double>(0.0, 1.0)(g); }
  Matrix matrix(int r, int c, int ld = 0) {
    Matrix m(r, c, ld);
    for (int j = 1; j <= c; ++j)
      for (int i = 1; i <= r; ++i) m(i, j) = uniform();
    return m;
  }
  std::vector<double> vector(int n) {
    std::vector<double> v(n);
    for (auto& x : v) x = uniform();
    return v;
  }
};

// Whether a job code has on the digit that the named code `digit` (1, 10,
// 100, ...) stands for; any nonzero value of the digit counts.
inline bool job_has(int job, int digit) { return (job / digit) % 10 != 0; }

// A work array of exactly n elements with guard zones before and after it,
// filled with a recognisable value; intact() tells whether the routine wrote
// outside its documented length.
template <class T>
class Guarded {
 public:
  static constexpr int kGuard = 16;
  explicit Guarded(int n, T fill = T(0)) : n_(n), buf_(static_cast<size_t>(std::max(n, 0)) + 2 * kGuard) {
    std::fill(buf_.begin(), buf_.end(), guard_value());
    std::fill(buf_.begin() + kGuard, buf_.begin() + kGuard + std::max(n, 0), fill);
  }
  T* data() { return buf_.data() + kGuard; }
  T& operator[](int i) { return data()[i]; }
  // 1-based, like the routines.
  T& operator()(int i) { return data()[i - 1]; }
  int size() const { return n_; }
  // The whole buffer, guards included, byte for byte: two snapshots are
  // equal exactly when nothing was written (NaN payloads included).
  std::vector<unsigned char> bits() const {
    const auto* b = reinterpret_cast<const unsigned char*>(buf_.data());
    return std::vector<unsigned char>(b, b + buf_.size() * sizeof(T));
  }
  bool intact() const {
    for (int i = 0; i < kGuard; ++i) {
      if (!same(buf_[i])) return false;
      if (!same(buf_[kGuard + std::max(n_, 0) + i])) return false;
    }
    return true;
  }

 private:
  static T guard_value() {
    if constexpr (std::is_floating_point<T>::value) return static_cast<T>(-7.77e77);
    else return static_cast<T>(-123456789);
  }
  static bool same(const T& v) {
    const T g = guard_value();
    return std::memcmp(&v, &g, sizeof(T)) == 0;
  }
  int n_;
  std::vector<T> buf_;
};

}  // namespace tt

// LAPACK, the independent oracle (gfortran convention: hidden lengths of the
// character arguments follow the regular ones).
extern "C" {
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, size_t, size_t);
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a,
            const int* lda, double* b, const int* ldb, double* work, const int* lwork, int* info,
            size_t);
void dpstrf_(const char* uplo, const int* n, double* a, const int* lda, int* piv, int* rank,
             const double* tol, double* work, int* info, size_t);
void dgeqp3_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau,
             double* work, const int* lwork, int* info);
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
            const int* ldb, int* info);
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
            double* w, double* work, const int* lwork, int* info, size_t, size_t);
void dtrcon_(const char* norm, const char* uplo, const char* diag, const int* n, const double* a,
             const int* lda, double* rcond, double* work, int* iwork, int* info, size_t, size_t,
             size_t);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work,
             const int* lwork, int* info);
}

namespace tt {

// The full orthogonal factor Q (n by n) of a compact QR factor of an n by k
// matrix: column j is Q e_j, formed by dqrsl_ in place (job 10000).
inline Matrix explicit_q(Matrix& factor, int n, int k, const std::vector<double>& qraux) {
  Matrix q = identity(n);
  if (k == 0) return q;
  int32_t ld = factor.ld, nn = n, kk = k, job = 10000, info = 0;
  for (int j = 1; j <= n; ++j) {
    double* e = q.col(j);
    dqrsl_(factor.data(), &ld, &nn, &kk, qraux.data(), e, e, nullptr, nullptr, nullptr, nullptr,
           &job, &info);
  }
  return q;
}

// LAPACK's own workspace query: call(work, lwork) with lwork = -1, and the
// optimal length it answers in work(1).
template <class Call>
inline int lapack_lwork(Call call) {
  double answer = 0.0;
  int query = -1;
  call(&answer, &query);
  return std::max(static_cast<int>(answer), 1);
}

// Solves A x = b (A square, overwritten copy) with LAPACK's dgesv.
inline std::vector<double> lapack_solve(Matrix a, std::vector<double> b) {
  int n = a.rows, nrhs = 1, info = 0, lda = a.ld, ldb = n;
  std::vector<int> ipiv(n);
  dgesv_(&n, &nrhs, a.data(), &lda, ipiv.data(), b.data(), &ldb, &info);
  if (info != 0) return {};
  return b;
}

// Singular values of x by LAPACK's dgesvd, decreasing.
inline std::vector<double> lapack_singular_values(Matrix x) {
  int m = x.rows, n = x.cols, lda = x.ld, one = 1, info = 0;
  std::vector<double> s(std::min(m, n));
  double q = 0;
  int lwork = -1;
  dgesvd_("N", "N", &m, &n, x.data(), &lda, s.data(), nullptr, &one, nullptr, &one, &q, &lwork,
          &info, 1, 1);
  lwork = static_cast<int>(q);
  std::vector<double> w(lwork);
  dgesvd_("N", "N", &m, &n, x.data(), &lda, s.data(), nullptr, &one, nullptr, &one, w.data(),
          &lwork, &info, 1, 1);
  return s;
}

}  // namespace tt

#endif
