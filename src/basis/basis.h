// The kernels of the thin plate basis: the polynomial null-space matrix T,
// the semi-kernel matrix K, and prediction from a fitted spline.
#ifndef TESSVAR_BASIS_BASIS_H
#define TESSVAR_BASIS_BASIS_H

#include <cstdint>

#include "frame/frame.h"

namespace tessvar_impl {

// Largest order whose kernel constant the library forms exactly: the
// factorials of the constant are 32-bit integers up to 12! = (13 - 1)!.
constexpr int kMaxOrder = 13;

// A thin plate spline of this order exists in d dimensions and its kernel
// constant is representable: 1 <= order <= kMaxOrder, d >= 1, 2*order > d
// (compared without overflow for any 32-bit arguments).
inline bool valid_order(int order, int d) {
  return order >= 1 && order <= kMaxOrder && d >= 1 && 2 * static_cast<long long>(order) > d;
}

// Number of monomials of total degree below order in d coordinates,
// binom(order + d - 1, d); 0 for order < 1, order > kMaxOrder or d < 0, and
// for a count beyond the 32-bit range.
int mkpoly(int order, int d);
// T = [monomials | covariates] at nrow points; nmono = mkpoly(order, d).
void dmaket(int order, int nrow, int d, CMat pts, CMat cov, int ncov, int& nmono, Mat tmat,
            IVec iwork, int& info);
// k! for k >= 0 in 32-bit arithmetic, 0 for k < 0.
int fact(int k);
// K(i, j) = E(||a_i - b_j||) for nrow row points and ncol column points.
void dmakek(int order, int nrow, int d, CMat rpts, int ncol, CMat cpts, Mat kmat);
// K(i, j) = E(||p_i - p_j||) for the n points p: the upper triangle, then
// its mirror; bit for bit the K of dmakek.
void dmakek_symmetric(int order, int n, int d, CMat pts, Mat kmat);

// Work of the prediction: T (npred by M) and K (npred by npts) of the
// prediction points, (npts + M)*npred elements, counted in 64 bits.
inline int64_t dpred_lwork(int npred, int npts, int nmono) {
  return (static_cast<int64_t>(npts) + nmono) * npred;
}
// pred = T(ppts) coefs(1..M) + pcov coefs(M+1..M+ncov+nextra)
//        + K(ppts, pts) coefs(M+ncov+nextra+1..), for npred >= 1 points of a
// valid order; work holds dpred_lwork elements, iwork d.  info is 0, or 4
// when the basis construction reports an inconsistency.
void dpred(CMat ppts, int npred, int d, int order, CMat pts, int npts, CMat pcov, int ncov,
           int nextra, CVec coefs, Vec pred, Vec work, IVec iwork, int& info);

// ---------------------------------------------------------------------------
// Knots of low-rank thin plate fits and the basis built on them.

// Work of the knot choice: the distances of the n points to the knots, then
// the half ranges and a reference point of the d coordinates.
inline int64_t dknot_lwork(int n, int d) { return static_cast<int64_t>(n) + 2 * static_cast<int64_t>(d); }
// nknot of the n points by farthest-point selection in range-scaled
// coordinates: the point nearest the centroid first, then each time the
// point farthest from the knots so far (smallest index on ties).  kidx
// gets the row indices as they are chosen; knots is written only on
// success.  info is 0, 3 (a coordinate is not finite) or 4 (fewer than
// nknot distinct points).
void dknot(CMat pts, int n, int d, int nknot, Mat knots, IVec kidx, Vec work, int& info);

// Work of the knot basis: E(z, z) (K by K) and one column of scratch.
inline int64_t dtpkn_lwork(int nknot) {
  const int64_t k = nknot;
  return k * k + k;
}
// The compact QR form of T(z) (nknot by M, no pivoting) into tq and qraux,
// and Q2'E(z, z)Q2 (order nknot - M, both triangles) into pen, for
// nknot > M knots of a valid order.  info is 0, 4 (a coordinate is not
// finite), 5 (two knots coincide) or 6 (T(z) numerically rank deficient).
void dtpkn(CMat knots, int nknot, int d, int order, Mat tq, Vec qraux, Mat pen, Vec work,
           IVec iwork, int& info);

// One block of nb >= 1 rows of the low-rank design, [T(x) | cov | E(x, z)Q2 |
// resp] (nb by nknot + ncov + 1), from the knot basis of dtpkn.  info is 0,
// or 2 when a coordinate, covariate or response is not finite (xblk is then
// not written).
void dtpxb(CMat pts, int nb, int d, CMat cov, int ncov, CVec resp, CMat knots, int nknot,
           int order, CMat tq, CVec qraux, Mat xblk, IVec iwork, int& info);

}  // namespace tessvar_impl

#endif
