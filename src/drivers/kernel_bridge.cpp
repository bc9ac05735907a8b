// TEMPORARY: forwarders from the kernel signatures of the frame, basis,
// dense decompositions and criterion stages to their exported routines,
// until those folders provide their own kernels.  Removed when they land.
#include <cstdint>

#include "basis/basis.h"
#include "linalg/linalg.h"
#include "select/select.h"
#include "tessvar.h"

namespace tessvar_impl {

#ifndef TESSVAR_HAVE_FRAME_KERNELS
void dset(int n, double val, Vec x) {
  // The stride travels with the pointer here; the permutation forwarders below pass only the
  // address of element 1, so their vectors must be contiguous.
  int inc = x.inc();
  dset_(&n, &val, x.ptr(1), &inc);
}
void dprmut(Vec x, int n, IVec jpvt, int job) { dprmut_(x.ptr(1), &n, jpvt.ptr(1), &job); }
void prmut(IVec ix, int n, IVec jpvt, int job) { prmut_(ix.ptr(1), &n, jpvt.ptr(1), &job); }
void dcpmut(Mat x, int nrow, int ncol, IVec jpvt, int job) {
  // The exported routines take every integer by address, so the leading dimension needs a variable
  // of its own.
  int ld = x.ld();
  dcpmut_(x.data(), &ld, &nrow, &ncol, jpvt.ptr(1), &job);
}
#endif

#ifndef TESSVAR_HAVE_BASIS_KERNELS
int mkpoly(int order, int d) { return mkpoly_(&order, &d); }
void dmaket(int order, int nrow, int d, CMat pts, CMat cov, int ncov, int& nmono, Mat tmat,
            IVec iwork, int& info) {
  int ldp = pts.ld(), ldc = cov.ld(), ldt = tmat.ld();
  // nmono and info are references, so their addresses let the routine write straight into the
  // caller's variables.
  dmaket_(&order, &nrow, &d, pts.data(), &ldp, cov.data(), &ldc, &ncov, &nmono, tmat.data(),
          &ldt, iwork.ptr(1), &info);
}
int fact(int k) { return fact_(&k); }
void dmakek(int order, int nrow, int d, CMat rpts, int ncol, CMat cpts, Mat kmat) {
  int ldr = rpts.ld(), ldc = cpts.ld(), ldk = kmat.ld();
  dmakek_(&order, &nrow, &d, rpts.data(), &ldr, &ncol, cpts.data(), &ldc, kmat.data(), &ldk);
}
#endif

#ifndef TESSVAR_HAVE_LINALG_KERNELS
static double dummy_d = 0.0;
static int dummy_i = 0;
// An empty view becomes the address of one shared double, so the routine never receives a null
// pointer. Only one element lies behind it, so job must not request that array: dptpss passes four
// empty outputs to dqrsl and asks for qy alone.
static double* dp(const Vec& v) { return v.ptr(1) ? v.ptr(1) : &dummy_d; }
static int* ip(const IVec& v) { return v.ptr(1) ? v.ptr(1) : &dummy_i; }
void dqrdc(Mat x, int n, int p, Vec qraux, IVec jpvt, Vec work, int job) {
  int ld = x.ld();
  // Only jpvt and work may be empty; qraux is passed as it is and needs real storage.
  dqrdc_(x.data(), &ld, &n, &p, qraux.ptr(1), ip(jpvt), dp(work), &job);
}
void dqrsl(Mat x, int n, int k, CVec qraux, CVec y, Vec qy, Vec qty, Vec b, Vec rsd, Vec xb,
           int job, int& info) {
  int ld = x.ld();
  dqrsl_(x.data(), &ld, &n, &k, qraux.ptr(1), y.ptr(1), dp(qy), dp(qty), dp(b), dp(rsd), dp(xb),
         &job, &info);
}
void dchdc(Mat a, int p, Vec work, IVec jpvt, int job, int& info) {
  int ld = a.ld();
  dchdc_(a.data(), &ld, &p, work.ptr(1), ip(jpvt), &job, &info);
}
void dsvdc(Mat x, int n, int p, Vec s, Vec e, Mat u, Mat v, Vec work, int job, int& info) {
  // An omitted u or v gets leading dimension 1 to go with its one-element dummy, and job must then
  // leave those vectors out.
  int ldx = x.ld(), ldu = u.data() ? u.ld() : 1, ldv = v.data() ? v.ld() : 1;
  dsvdc_(x.data(), &ldx, &n, &p, s.ptr(1), e.ptr(1), u.data() ? u.data() : &dummy_d, &ldu,
         v.data() ? v.data() : &dummy_d, &ldv, work.ptr(1), &job, &info);
}
void dtrsl(CMat t, int n, Vec b, int job, int& info) {
  int ld = t.ld();
  dtrsl_(t.data(), &ld, &n, b.ptr(1), &job, &info);
}
void dtrco(CMat t, int n, double& rcond, Vec z, int job) {
  int ld = t.ld();
  // z has no dummy fallback, so the caller must supply its storage.
  dtrco_(t.data(), &ld, &n, &rcond, z.ptr(1), &job);
}
#endif

}  // namespace tessvar_impl
