// The kernels of the thin plate basis: the polynomial null-space matrix T,
// the semi-kernel matrix K, and prediction from a fitted spline.
#ifndef TESSVAR_BASIS_BASIS_H
#define TESSVAR_BASIS_BASIS_H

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
// binom(order + d - 1, d); 0 for order < 1 or d < 0.
int mkpoly(int order, int d);
// T = [monomials | covariates] at nrow points; nmono = mkpoly(order, d).
void dmaket(int order, int nrow, int d, CMat pts, CMat cov, int ncov, int& nmono, Mat tmat,
            IVec iwork, int& info);
// k! for k >= 0 in 32-bit arithmetic, 0 for k < 0.
int fact(int k);
// K(i, j) = E(||a_i - b_j||) for nrow row points and ncol column points.
void dmakek(int order, int nrow, int d, CMat rpts, int ncol, CMat cpts, Mat kmat);

}  // namespace tessvar_impl

#endif
