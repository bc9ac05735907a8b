// The streamed compression of a tall least squares problem and the second
// pass over its rows.
//
// dqrfd folds blocks of rows into one running upper triangle R: the QR of R
// stacked on the block, by LAPACK's blocked triangular-pentagonal QR, gives
// the new R with R'R = R0'R0 + B'B.  Rows never need to be held at once, and
// for rows [X | y] the last column of R carries Q'y and the residual norm.
//
// dlrhd takes a block of design rows back through the factor G of the
// penalized normal equations: the fitted values x_i'beta and the hat
// diagonal x_i'(G'G)^-1 x_i, the squared norms of the rows of X G^-1.
#include <cstdint>

#include "frame/blas.h"
#include "frame/frame.h"
#include "frame/lapack.h"
#include "frame/layout.h"
#include "linalg/linalg.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// Columns per block reflector on the fast path.
constexpr int64_t kFoldBlock = 32;

// The work a fold of ncol columns takes when its block reflectors have nbq
// columns: their nbq by ncol triangles and as much scratch.
int64_t fold_lwork(int64_t ncol, int64_t nbq) { return capped(2 * nbq * ncol); }
int64_t fold_lwork(int64_t ncol, Path path) {
  return fold_lwork(ncol, path == Path::fast ? (ncol < kFoldBlock ? ncol : kFoldBlock) : 1);
}

// The widest block reflector lwork allows, at most ncol and kFoldBlock
// columns (lwork >= 2 ncol).
int fold_block_columns(int ncol, int64_t lwork) {
  int64_t nbq = lwork / (2 * static_cast<int64_t>(ncol));
  if (nbq > ncol) nbq = ncol;
  if (nbq > kFoldBlock) nbq = kFoldBlock;
  return static_cast<int>(nbq < 1 ? 1 : nbq);
}

}  // namespace

void dqrfd(Mat xblk, int nb, int ncol, Mat rfac, Vec work, int64_t lwork) {
  if (nb <= 0 || ncol <= 0) return;
  const int nbq = fold_block_columns(ncol, lwork);
  Layout lay;
  const Segment t = lay.next(static_cast<int64_t>(nbq) * ncol);
  const Segment scratch = lay.next(static_cast<int64_t>(nbq) * ncol);
  lapack::tpqrt(nb, ncol, nbq, rfac.data(), rfac.ld(), xblk.data(), xblk.ld(),
                segment(work, t).ptr(1), segment(work, scratch).ptr(1));
}

void dlrhd(Mat xblk, int nb, int p, CVec beta, CMat gfac, Vec fit, Vec hatd) {
  if (nb <= 0 || p <= 0) return;
  blas::gemv('N', nb, p, 1.0, xblk.data(), xblk.ld(), beta.ptr(1), 0.0, fit.ptr(1));
  // Row i of X G^-1 is (G^-T x_i)'.
  lapack::trsm_right_upper(nb, p, gfac.data(), gfac.ld(), xblk.data(), xblk.ld());
  // Its squared norm, summed over the columns in order (the entries are
  // those of a hat matrix factor, bounded by one for the rows of the fit).
  for (int i = 1; i <= nb; ++i) hatd(i) = 0.0;
  for (int j = 1; j <= p; ++j) {
    const double* c = xblk.col(j);
    for (int i = 1; i <= nb; ++i) hatd(i) += c[i - 1] * c[i - 1];
  }
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dqrfd_(double* xblk, const int32_t* ldx, const int32_t* nb, const int32_t* ncol,
                       double* rfac, const int32_t* ldr, int32_t* nobs, double* work,
                       const int32_t* lwork, int32_t* info) noexcept {
  *info = 0;
  const int rows = *nb, cols = *ncol;
  if (rows < 0 || cols < 1 || *ldx < (rows > 1 ? rows : 1) || *ldr < cols || *nobs < 0) {
    *info = 1;
    return;
  }
  if (is_query(*lwork)) {
    answer_query(work, fold_lwork(cols, query_path(*lwork)));
    return;
  }
  if (*lwork < fold_lwork(cols, Path::minimal)) {
    *info = 2;
    return;
  }
  if (static_cast<int64_t>(*nobs) + rows > INT32_MAX) {
    *info = 3;
    return;
  }
  if (!all_finite(CMat(xblk, *ldx), rows, cols)) {
    *info = 4;
    return;
  }
  if (rows == 0) return;
  dqrfd(Mat(xblk, *ldx), rows, cols, Mat(rfac, *ldr), Vec(work), *lwork);
  *nobs += rows;
}

extern "C" void dlrhd_(double* xblk, const int32_t* ldx, const int32_t* nb, const int32_t* p,
                       const double* beta, const double* gfac, const int32_t* ldg, double* fit,
                       double* hatd, int32_t* info) noexcept {
  *info = 0;
  const int rows = *nb, cols = *p;
  if (rows < 0 || cols < 1 || *ldx < (rows > 1 ? rows : 1) || *ldg < cols) {
    *info = 1;
    return;
  }
  const CMat g(gfac, *ldg);
  for (int j = 1; j <= cols; ++j) {
    if (g(j, j) == 0.0) {
      *info = 2;
      return;
    }
  }
  if (rows == 0) return;
  dlrhd(Mat(xblk, *ldx), rows, cols, CVec(beta), g, Vec(fit), Vec(hatd));
}
