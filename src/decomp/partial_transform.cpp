// Design transform of the partial thin plate fit.
//
// The partial model f = T*delta + V*theta + K*c with the side condition
// Tu'*c = 0 becomes an unconstrained semi-norm model once c is written as
// c = Qu2*omega, Qu2 the last nuniq - nt columns of the orthogonal factor of
// Tu = Qu*R: Tu'*Qu2 = R'*Qu1'*Qu2 = 0 holds for every omega.  The design
// becomes X = [T | V | K*Qu2] and the penalty c'*Ku*c becomes
// omega'*(Qu2'*Ku*Qu2)*omega, so S = diag(0, Qu2'*Ku*Qu2).
#include <cstdint>

#include "decomp/decomp.h"
#include "frame/blas.h"
#include "linalg/linalg.h"
#include "tessvar.h"

namespace tessvar_impl {

void dctsx(CMat t, int nt, CMat v, int nextra, int n, Mat tuni, int nuniq, Mat s, Mat x,
           int& nprm, Vec tuaux, Vec work) {
  const int kt = nt;
  const int ke = nextra;
  const int nobs = n;
  const int nu = nuniq;
  nprm = ke + nu;
  if (nu <= 0) return;
  const int np = nprm;
  const int ldx = x.ld();

  // Householder QR of Tu without pivoting.
  qr_factor(tuni, nu, kt, tuaux);

  // Row i of K*Qu is (Qu'*k_i)' with k_i' row i of K.  Each row is read whole
  // into work before its trailing part is overwritten, so K is replaced by
  // K*Qu2 in the same storage one row at a time.
  const int pen0 = kt + ke;  // last unpenalized column of X and of S
  for (int i = 1; i <= nobs; ++i) {
    blas::copy(nu, x.ptr(i, 1), ldx, work.ptr(1), 1);
    apply_qt(tuni, nu, kt, tuaux, work);
    blas::copy(nu - kt, work.ptr(kt + 1), 1, x.ptr(i, pen0 + 1), ldx);
  }

  // The unpenalized columns go in only now: the loop above still read K from
  // columns 1..nt+nextra.
  for (int j = 1; j <= kt; ++j) blas::copy(nobs, t.col(j), x.col(j));
  for (int j = 1; j <= ke; ++j) blas::copy(nobs, v.col(j), x.col(kt + j));

  // Qu'*Ku*Qu in the Ku block; its trailing block is Qu2'*Ku*Qu2.
  dftkf(tuni, nu, kt, tuaux, s.sub(ke + 1, ke + 1), work);

  // Zero the unpenalized rows and columns: the first nextra (never part of
  // Ku) and the nt rows and columns of Qu'*Ku*Qu that belong to Qu1.
  for (int j = 1; j <= pen0; ++j)
    for (int i = 1; i <= np; ++i) s(i, j) = 0.0;
  for (int j = pen0 + 1; j <= np; ++j)
    for (int i = 1; i <= pen0; ++i) s(i, j) = 0.0;
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dctsx_(const double* tmat, const int32_t* ldtmat, const int32_t* nt,
                       const double* covx, const int32_t* ldcovx, const int32_t* nextra,
                       const int32_t* n, double* tuni, const int32_t* ldtuni,
                       const int32_t* nuniq, double* penmat, const int32_t* ldpen,
                       double* xmat, const int32_t* ldxmat, int32_t* nprm, double* tuaux,
                       double* work) noexcept {
  dctsx(CMat(tmat, *ldtmat), *nt, CMat(covx, *ldcovx), *nextra, *n, Mat(tuni, *ldtuni), *nuniq,
        Mat(penmat, *ldpen), Mat(xmat, *ldxmat), *nprm, Vec(tuaux), Vec(work));
}
