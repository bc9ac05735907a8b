// The kernels of the example problem generator: the periodic deconvolution
// test problem of the semi-norm driver, in a truncated Fourier basis.
#ifndef TESSVAR_EXAMPLES_EXAMPLES_H
#define TESSVAR_EXAMPLES_EXAMPLES_H

#include "frame/frame.h"

namespace tessvar_impl {

// The example function: (1/3) N(a, s1^2) + (2/3) N(a + mu(imu), s2^2) with
// the normal densities normalized by cnorm instead of sqrt(2 pi); NaN for a
// shape index outside 1..4.
double f00(double t, int imu, double cnorm);
// The periodic kernel: a normal density of width kwid at 0 plus its copy at 1.
double k00(double t, double kwid, double cnorm);
// Fourier table ftab(4, nfour/2 + 1) (leading dimension 4) of the detrended
// f00 and of k00 on the grid j/nfour, and both at the points tpts(1..nx);
// nfour even and at least 2, imu in 1..4.
void mktpar(int nfour, int nx, int imu, double kwid, Mat ftab, CVec tpts, Vec fval, Vec kval);
// Design xmat (nx by nbas), diagonal penalty penmat (nbas by nbas), the
// noise-free responses and the Fourier series of both functions at tpts,
// from the table of mktpar; nbas = nfour or odd and below nfour.
void mkxys(int nfour, int nx, int nbas, int order, CVec tpts, CMat ftab, Mat xmat, Vec ytrue,
           Mat penmat, Vec fser, Vec kser);

}  // namespace tessvar_impl

#endif
