// Singular value decomposition X = U diag(s) V' (dsvdc): Householder
// reduction to upper bidiagonal form, then implicitly shifted QR sweeps of
// plane rotations on the bidiagonal matrix, with the singular values sorted
// decreasingly at the end of each convergence.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "linalg/linalg.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// The shifted QR sweeps allowed for one singular value since the last
// convergence.
constexpr int kMaxSweeps = 30;
// Zero-shift sweeps (see zero_shift_sweep), taken over blocks whose values
// span more than about six (long blocks) to 7.4 decades (a 2 by 2 block),
// converge linearly, at the ratio of neighbouring singular values squared:
// about one sweep per row of the bidiagonal matrix before the first value
// converges when the values are spread evenly over those decades.  They are
// allowed this many per row of the bidiagonal matrix since the last
// convergence.
constexpr int kMaxZeroShiftSweepsPerRow = 6;

inline void set_unit_column(const Mat& a, int rows, int j) {
  double* c = a.col(j);
  for (int i = 0; i < rows; ++i) c[i] = 0.0;
  a(j, j) = 1.0;
}

inline double max5(double a, double b, double c, double d, double e) {
  double m = a;
  if (b > m) m = b;
  if (c > m) m = c;
  if (d > m) m = d;
  if (e > m) m = e;
  return m;
}

// Column operations on U or V recorded during the diagonalization and
// applied later, all of them to one block of rows before the next block.
// Every operation mixes entries of one row only, so applying the recorded
// sequence row block by row block performs on each element exactly the
// arithmetic of applying it column pair by column pair (a rotation is the
// BLAS drot update, x' = c x + s y, y' = c y - s x), while a block of rows
// of the whole matrix stays in cache for several sweeps.
typedef double V2 __attribute__((vector_size(16)));
inline V2 load2(const double* p) {
  V2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store2(double* p, V2 v) { std::memcpy(p, &v, sizeof v); }

class ColumnOps {
 public:
  ColumnOps(const Mat& a, int rows, bool active) : a_(a), rows_(rows), active_(active) {}
  ColumnOps(const ColumnOps&) = delete;
  ColumnOps& operator=(const ColumnOps&) = delete;

  // Columns (i, j) <- (c*col_i + s*col_j, c*col_j - s*col_i).
  void rot(int i, int j, double c, double s) { push(i, j, c, s); }
  void negate(int i) { push(i, 0, 0.0, 0.0); }
  void swap(int i, int j) { push(i, -j, 0.0, 0.0); }

  void flush() {
    if (count_ == 0) return;
    for (int r0 = 1; r0 <= rows_; r0 += kRows) apply(r0, rows_ - r0 + 1 < kRows ? rows_ - r0 + 1 : kRows);
    count_ = 0;
  }

 private:
  struct Op {
    int i, j;  // j > 0 rotation, j = 0 negation of column i, j < 0 exchange with -j
    double c, s;
  };
  static constexpr int kCapacity = 512;
  static constexpr int kRows = 32;

  void push(int i, int j, double c, double s) {
    if (!active_) return;
    if (count_ == kCapacity) flush();
    ops_[count_].i = i;
    ops_[count_].j = j;
    ops_[count_].c = c;
    ops_[count_].s = s;
    ++count_;
  }

  // Rows r0..r0+len-1, two rows per vector operation where a pair is left.
  // The vector arithmetic is the same IEEE double arithmetic, element by
  // element, as the scalar form of the last odd row.
  void apply(int r0, int len) {
    const int pairs = len - len % 2;
    for (int k = 0; k < count_; ++k) {
      const Op& op = ops_[k];
      double* x = a_.ptr(r0, op.i);
      if (op.j > 0) {
        double* y = a_.ptr(r0, op.j);
        const V2 c = {op.c, op.c}, s = {op.s, op.s};
        for (int r = 0; r < pairs; r += 2) {
          const V2 xr = load2(x + r), yr = load2(y + r);
          store2(x + r, c * xr + s * yr);
          store2(y + r, c * yr - s * xr);
        }
        for (int r = pairs; r < len; ++r) {
          const double t = op.c * x[r] + op.s * y[r];
          y[r] = op.c * y[r] - op.s * x[r];
          x[r] = t;
        }
      } else if (op.j == 0) {
        for (int r = 0; r < len; ++r) x[r] = -x[r];
      } else {
        double* y = a_.ptr(r0, -op.j);
        for (int r = 0; r < len; ++r) {
          const double t = x[r];
          x[r] = y[r];
          y[r] = t;
        }
      }
    }
  }

  const Mat a_;
  const int rows_;
  const bool active_;
  int count_ = 0;
  Op ops_[kCapacity];
};

struct SvdJob {
  bool wantu;
  bool wantv;
  int ncu;  // columns of U to form: n, or min(n, p)
};

// Steps 1-4: bidiagonalize x, leave the bidiagonal in s and e, and
// accumulate the reflections into U and V.
void bidiagonalize(const Mat& x, int n, int p, Vec s, Vec e, const Mat& u, const Mat& v,
                   Vec work, const SvdJob& jb) {
  const int nct = n - 1 < p ? n - 1 : p;  // column reflections
  int nrt = p - 2 < n ? p - 2 : n;        // row reflections
  if (nrt < 0) nrt = 0;
  const int lu = nct > nrt ? nct : nrt;

  for (int l = 1; l <= lu; ++l) {
    const int len = n - l + 1;
    if (l <= nct) {
      // Column reflection: annihilate x(l+1:n, l); -s(l) is the norm with the
      // sign of x(l,l), so the leading component of the vector is in [1, 2].
      s(l) = blas::nrm2(len, x.col(l, l));
      if (s(l) != 0.0) {
        if (x(l, l) != 0.0) s(l) = std::copysign(s(l), x(l, l));
        blas::scal_reciprocal(len, s(l), x.col(l, l));
        x(l, l) = 1.0 + x(l, l);
      }
      s(l) = -s(l);
    }
    for (int j = l + 1; j <= p; ++j) {
      if (l <= nct && s(l) != 0.0) {
        const double t = -blas::dot(len, x.col(l, l), x.col(j, l)) / x(l, l);
        blas::axpy(len, t, x.col(l, l), x.col(j, l));
      }
      // Row l of the reduced matrix, to be annihilated beyond e(l+1).
      e(j) = x(l, j);
    }
    // Keep the reflection vector for forming U (a no-op when u is x).
    if (jb.wantu && l <= nct) {
      for (int i = l; i <= n; ++i) u(i, l) = x(i, l);
    }
    if (l > nrt) continue;

    // Row reflection on columns l+1..p: annihilate e(l+2:p).
    e(l) = blas::nrm2(p - l, e.ptr(l + 1));
    if (e(l) != 0.0) {
      if (e(l + 1) != 0.0) e(l) = std::copysign(e(l), e(l + 1));
      blas::scal_reciprocal(p - l, e(l), e.ptr(l + 1));
      e(l + 1) = 1.0 + e(l + 1);
    }
    e(l) = -e(l);
    if (l + 1 <= n && e(l) != 0.0) {
      // x(l+1:n, l+1:p) -= (x e) e' / e(l+1), with x e gathered in work
      // column by column so every access runs down a column.
      const int rows = n - l;
      for (int i = l + 1; i <= n; ++i) work(i) = 0.0;
      for (int j = l + 1; j <= p; ++j) blas::axpy(rows, e(j), x.col(j, l + 1), work.ptr(l + 1));
      for (int j = l + 1; j <= p; ++j)
        blas::axpy(rows, -e(j) / e(l + 1), work.ptr(l + 1), x.col(j, l + 1));
    }
    if (jb.wantv) {
      for (int i = l + 1; i <= p; ++i) v(i, l) = e(i);
    }
  }

  // The bidiagonal matrix of order m = min(n+1, p).
  const int m = n + 1 < p ? n + 1 : p;
  if (nct < p) s(nct + 1) = x(nct + 1, nct + 1);
  if (n < m) s(m) = 0.0;
  if (nrt + 1 < m) e(nrt + 1) = x(nrt + 1, m);
  e(m) = 0.0;

  if (jb.wantu) {
    // U = H_1 ... H_nct applied to the first ncu unit vectors, backwards so
    // that each reflection is applied to columns already formed.  Column l
    // is overwritten only after its vector has been used.
    for (int j = nct + 1; j <= jb.ncu; ++j) set_unit_column(u, n, j);
    for (int l = nct; l >= 1; --l) {
      if (s(l) != 0.0) {
        const int len = n - l + 1;
        for (int j = l + 1; j <= jb.ncu; ++j) {
          const double t = -blas::dot(len, u.col(l, l), u.col(j, l)) / u(l, l);
          blas::axpy(len, t, u.col(l, l), u.col(j, l));
        }
        blas::scal(len, -1.0, u.col(l, l));
        u(l, l) = 1.0 + u(l, l);
        for (int i = 1; i <= l - 1; ++i) u(i, l) = 0.0;
      } else {
        set_unit_column(u, n, l);
      }
    }
  }

  if (jb.wantv) {
    for (int l = p; l >= 1; --l) {
      if (l <= nrt && e(l) != 0.0) {
        const int len = p - l;
        for (int j = l + 1; j <= p; ++j) {
          const double t = -blas::dot(len, v.col(l, l + 1), v.col(j, l + 1)) / v(l + 1, l);
          blas::axpy(len, t, v.col(l, l + 1), v.col(j, l + 1));
        }
      }
      set_unit_column(v, p, l);
    }
  }
}

// One QR sweep with shift zero on the block l..m of the bidiagonal matrix,
// in the form that never computes an entry which is zero in exact arithmetic
// (Demmel and Kahan, 1990).  The rotations are those of the shifted chase
// below with the shift zero: from the right on columns (k, k+1) and from the
// left on rows (k, k+1), for k = l..m-1.  With a zero shift the right
// rotation at k annihilates both the bulge in row k-1 and the superdiagonal
// entry of row k, and the left rotation leaves row k with nothing beyond the
// diagonal, so each step carries forward only the two cosines, the sine of
// the left rotation and the rotated diagonal entry.  The shifted chase, run
// with the shift zero, would instead leave rounding errors of eps times the
// entries of the rows above where those zeros belong; the small entries at
// the bottom of a graded matrix drown in them and stop converging.
void zero_shift_sweep(int n, int l, int m, Vec s, Vec e, ColumnOps& uops, ColumnOps& vops) {
  double cs = 1.0, sn = 0.0, oldcs = 1.0, oldsn = 0.0;
  for (int k = l; k <= m - 1; ++k) {
    // Right rotation of (s(k) cs, e(k)): r is the new entry of column k in
    // row k, before the left rotation.
    double r = s(k) * cs, f = e(k);
    blas::rotg(r, f, cs, sn);
    if (k != l) e(k - 1) = oldsn * r;
    vops.rot(k, k + 1, cs, sn);
    // Left rotation of (oldcs r, s(k+1) sn), the column k that the right
    // rotation left in rows k and k+1.
    double d = oldcs * r, g = s(k + 1) * sn;
    blas::rotg(d, g, oldcs, oldsn);
    s(k) = d;
    if (k < n) uops.rot(k, k + 1, oldcs, oldsn);
  }
  const double h = s(m) * cs;
  s(m) = h * oldcs;
  e(m - 1) = h * oldsn;
}

// Step 5: diagonalize the bidiagonal matrix (s on the diagonal, e above it)
// of order m, applying the rotations to U and V.  Returns 0, or the order of
// the block still unconverged when a sweep limit is reached.
int diagonalize(int n, int p, int m, Vec s, Vec e, ColumnOps& uops, ColumnOps& vops) {
  const int mm = m;
  // Shifted and zero-shift sweeps since the last convergence.
  int iter = 0, zero_iter = 0;
  const int max_zero_iter = kMaxZeroShiftSweepsPerRow * mm;
  // Deflations and splits (cases 1 and 2) each leave an exactly zero
  // superdiagonal entry that the next scan detects, so in floating point
  // arithmetic fewer than mm of them can follow one another.  A NaN defeats
  // the negligibility tests and could repeat them forever: stop then.
  int passes = 0;
  while (m > 0) {
    if (iter >= kMaxSweeps || zero_iter >= max_zero_iter || passes > mm) return m;

    // Bottom of the active block: the largest l < m with e(l) negligible
    // against its neighbouring diagonal entries.
    int l = m - 1;
    for (; l >= 1; --l) {
      const double test = std::fabs(s(l)) + std::fabs(s(l + 1));
      const double ztest = test + std::fabs(e(l));
      if (ztest == test) {
        e(l) = 0.0;
        break;
      }
    }

    int kase;
    if (l == m - 1) {
      kase = 4;
    } else {
      // A negligible diagonal entry inside the block?
      int ls = m;
      for (; ls > l; --ls) {
        double test = 0.0;
        if (ls != m) test = test + std::fabs(e(ls));
        if (ls != l + 1) test = test + std::fabs(e(ls - 1));
        const double ztest = test + std::fabs(s(ls));
        if (ztest == test) {
          s(ls) = 0.0;
          break;
        }
      }
      if (ls == l) {
        kase = 3;
      } else if (ls == m) {
        kase = 1;
      } else {
        kase = 2;
        l = ls;
      }
    }
    l = l + 1;

    switch (kase) {
      case 1: {
        // s(m) is negligible: chase e(m-1) up the column with rotations
        // from the right.
        double f = e(m - 1);
        e(m - 1) = 0.0;
        for (int k = m - 1; k >= l; --k) {
          double t1 = s(k), cs, sn;
          blas::rotg(t1, f, cs, sn);
          s(k) = t1;
          if (k != l) {
            f = -sn * e(k - 1);
            e(k - 1) = cs * e(k - 1);
          }
          vops.rot(k, m, cs, sn);
        }
        ++passes;
        break;
      }
      case 2: {
        // s(l-1) is negligible: split, chasing e(l-1) along the row with
        // rotations from the left.
        double f = e(l - 1);
        e(l - 1) = 0.0;
        for (int k = l; k <= m; ++k) {
          double t1 = s(k), cs, sn;
          blas::rotg(t1, f, cs, sn);
          s(k) = t1;
          f = -sn * e(k);
          e(k) = cs * e(k);
          // U has at most n columns; row k > n of the bidiagonal matrix
          // exists only as the zero row appended when n < p.
          if (k <= n) uops.rot(k, l - 1, cs, sn);
        }
        ++passes;
        break;
      }
      case 3: {
        // One implicitly shifted QR sweep.  The shift is the square of the
        // singular value of the trailing 2 by 2 block of B closer to s(m),
        // sm^2 - shift below, computed on values scaled by the largest entry
        // involved.
        const double scale = max5(std::fabs(s(m)), std::fabs(s(m - 1)), std::fabs(e(m - 1)),
                                  std::fabs(s(l)), std::fabs(e(l)));
        const double sm = s(m) / scale;
        const double smm1 = s(m - 1) / scale;
        const double emm1 = e(m - 1) / scale;
        const double sl = s(l) / scale;
        const double el = e(l) / scale;
        const double b = ((smm1 + sm) * (smm1 - sm) + emm1 * emm1) / 2.0;
        const double c = (sm * emm1) * (sm * emm1);
        double shift = 0.0;
        if (b != 0.0 || c != 0.0) {
          shift = std::sqrt(b * b + c);
          if (b < 0.0) shift = -shift;
          shift = c / (b + shift);
        }
        // The chase starts from the first column of B'B less the shifted
        // eigenvalue lambda = sm^2 - shift, (sl^2 - lambda, sl el).  Its
        // first rotation, rounded, moves that eigenvalue by about eps sl^2,
        // and the sweep converges fast only while this is small against the
        // gap from lambda to the next squared singular value of the block,
        // which over a block of order q spread evenly on a log scale is of
        // the order of lambda / q.  Below 4 q eps sl^2 (roughly s(m) / s(l)
        // below 4e-8 at q = 2, 1e-6 at q = 1000) the sweep is the one with
        // shift zero instead, done in the form that keeps its zeros exact;
        // it converges at any grading.  A NaN fails the test and takes the
        // shifted chase.
        const int q = m - l + 1;
        if (sm * sm - shift < 0x1p-50 * q * (sl * sl)) {
          zero_shift_sweep(n, l, m, s, e, uops, vops);
          ++zero_iter;
          passes = 0;
          break;
        }
        double f = (sl + sm) * (sl - sm) + shift;
        double g = sl * el;

        for (int k = l; k <= m - 1; ++k) {
          double cs, sn;
          blas::rotg(f, g, cs, sn);
          if (k != l) e(k - 1) = f;
          f = cs * s(k) + sn * e(k);
          e(k) = cs * e(k) - sn * s(k);
          g = sn * s(k + 1);
          s(k + 1) = cs * s(k + 1);
          vops.rot(k, k + 1, cs, sn);
          blas::rotg(f, g, cs, sn);
          s(k) = f;
          f = cs * e(k) + sn * s(k + 1);
          s(k + 1) = cs * s(k + 1) - sn * e(k);
          g = sn * e(k + 1);
          e(k + 1) = cs * e(k + 1);
          if (k < n) uops.rot(k, k + 1, cs, sn);
        }
        e(m - 1) = f;
        ++iter;
        passes = 0;
        break;
      }
      default: {
        // s(l) has converged: make it non-negative, then move it down past
        // the smaller values already converged (strict test: equal values
        // keep their order).
        if (s(l) < 0.0) {
          s(l) = -s(l);
          vops.negate(l);
        }
        while (l != mm && s(l) < s(l + 1)) {
          const double t = s(l);
          s(l) = s(l + 1);
          s(l + 1) = t;
          if (l < p) vops.swap(l, l + 1);
          if (l < n) uops.swap(l, l + 1);
          ++l;
        }
        iter = 0;
        zero_iter = 0;
        passes = 0;
        --m;
        break;
      }
    }
  }
  return 0;
}

}  // namespace

void dsvdc(Mat x, int n, int p, Vec s, Vec e, Mat u, Mat v, Vec work, int job, int& info) {
  // Tens digit: 0 no U, 1 all n columns, 2 or more the first min(n, p);
  // units digit: V.
  const int ju = job_digit(job, 1);
  SvdJob jb;
  jb.wantu = ju != 0;
  jb.wantv = job_on(job, 0);
  jb.ncu = ju > 1 ? (n < p ? n : p) : n;
  info = 0;
  if (n < 1 || p < 1) return;
  // Views of u and v are only dereferenced when the vectors are wanted, so
  // placeholders (empty views, or ldv = 1) are never touched.
  bidiagonalize(x, n, p, s, e, u, v, work, jb);
  const int m = n + 1 < p ? n + 1 : p;
  ColumnOps uops(u, n, jb.wantu);
  ColumnOps vops(v, p, jb.wantv);
  info = diagonalize(n, p, m, s, e, uops, vops);
  uops.flush();
  vops.flush();
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dsvdc_(double* x, const int32_t* ldx, const int32_t* n, const int32_t* p,
                       double* s, double* e, double* u, const int32_t* ldu, double* v,
                       const int32_t* ldv, double* work, const int32_t* job,
                       int32_t* info) noexcept {
  *info = 0;
  if (*n < 1 || *p < 1) return;
  dsvdc(Mat(x, *ldx), *n, *p, Vec(s), Vec(e), Mat(u, *ldu), Mat(v, *ldv), Vec(work), *job,
        *info);
}
