// Design transform of the partial thin plate fit.
//
// The partial model f = T*delta + V*theta + K*c with the side condition
// Tu'*c = 0 becomes an unconstrained semi-norm model once c is written as
// c = Qu2*omega, Qu2 the last nuniq - nt columns of the orthogonal factor of
// Tu = Qu*R: Tu'*Qu2 = R'*Qu1'*Qu2 = 0 holds for every omega.  The design
// becomes X = [T | V | K*Qu2] and the penalty c'*Ku*c becomes
// omega'*(Qu2'*Ku*Qu2)*omega, so S = diag(0, Qu2'*Ku*Qu2).
#include "frame/blas.h"
#include "frame/view.h"
#include "tessvar.h"

extern "C" void dctsx_(const double* tmat, const int32_t* ldtmat, const int32_t* nt,
                       const double* covx, const int32_t* ldcovx, const int32_t* nextra,
                       const int32_t* n, double* tuni, const int32_t* ldtuni,
                       const int32_t* nuniq, double* penmat, const int32_t* ldpen,
                       double* xmat, const int32_t* ldxmat, int32_t* nprm, double* tuaux,
                       double* work) noexcept {
  using tessvar_impl::CMat;
  using tessvar_impl::Mat;
  namespace blas = tessvar_impl::blas;

  const int kt = *nt;
  const int ke = *nextra;
  const int nobs = *n;
  const int nu = *nuniq;
  *nprm = ke + nu;
  if (nu <= 0) return;
  const int np = *nprm;
  const int ldx = *ldxmat;

  CMat t(tmat, *ldtmat);
  Mat x(xmat, ldx);
  Mat s(penmat, *ldpen);

  // Householder QR of Tu without pivoting; the pivot and norm arguments are
  // not referenced with job 0.
  {
    int32_t no_pivots = 0;
    double no_norms = 0.0;
    const int32_t job = 0;
    dqrdc_(tuni, ldtuni, nuniq, nt, tuaux, &no_pivots, &no_norms, &job);
  }

  // Row i of K*Qu is (Qu'*k_i)' with k_i' row i of K.  Each row is read whole
  // into work before its trailing part is overwritten, so K is replaced by
  // K*Qu2 in the same storage one row at a time.
  const int32_t qt_only = 1000;
  double unused = 0.0;
  int32_t status = 0;
  const int pen0 = kt + ke;  // last unpenalized column of X and of S
  for (int i = 1; i <= nobs; ++i) {
    blas::copy(nu, x.ptr(i, 1), ldx, work, 1);
    dqrsl_(tuni, ldtuni, nuniq, nt, tuaux, work, &unused, work, &unused, &unused, &unused,
           &qt_only, &status);
    blas::copy(nu - kt, work + kt, 1, x.ptr(i, pen0 + 1), ldx);
  }

  // The unpenalized columns go in only now: the loop above still read K from
  // columns 1..nt+nextra.
  for (int j = 1; j <= kt; ++j) blas::copy(nobs, t.col(j), x.col(j));
  if (ke > 0) {
    CMat v(covx, *ldcovx);
    for (int j = 1; j <= ke; ++j) blas::copy(nobs, v.col(j), x.col(kt + j));
  }

  // Qu'*Ku*Qu in the Ku block; its trailing block is Qu2'*Ku*Qu2.
  dftkf_(tuni, ldtuni, nuniq, nt, tuaux, s.ptr(ke + 1, ke + 1), ldpen, work);

  // Zero the unpenalized rows and columns: the first nextra (never part of
  // Ku) and the nt rows and columns of Qu'*Ku*Qu that belong to Qu1.
  for (int j = 1; j <= pen0; ++j)
    for (int i = 1; i <= np; ++i) s(i, j) = 0.0;
  for (int j = pen0 + 1; j <= np; ++j)
    for (int i = 1; i <= pen0; ++i) s(i, j) = 0.0;
}
