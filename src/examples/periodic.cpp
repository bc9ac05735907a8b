// The periodic deconvolution test problem of the semi-norm driver.
//
// A function g on [0, 1] (a mixture of two normal densities with a linear
// trend removed, so that g(0) = g(1)) is observed through the convolution
// with a periodic normal kernel k.  Both are expanded in the discrete Fourier
// basis of nfour grid points; the design column of a basis function is the
// kernel applied to it, and the penalty is the squared order-th derivative,
// diagonal in this basis with 0 for the constant.
#include <cmath>
#include <cstdint>
#include <limits>

#include "examples/examples.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// The constants of the mixture are the single precision values of their
// decimals, widened exactly.
constexpr double kCentre = static_cast<double>(0.3f);
constexpr double kS1 = static_cast<double>(0.015f);
constexpr double kS2 = static_cast<double>(0.045f);
constexpr double kMu[4] = {static_cast<double>(0.2f), static_cast<double>(0.15f),
                           static_cast<double>(0.1f), static_cast<double>(0.05f)};

// b^e by repeated squaring; a negative exponent uses the reciprocal of b.
// The exponent is a 64-bit count (twice a 32-bit order).
double int_power(double b, int64_t e) {
  if (e < 0) {
    b = 1.0 / b;
    e = -e;
  }
  double r = 1.0;
  while (e > 0) {
    if (e & 1) r *= b;
    e >>= 1;
    if (e > 0) b *= b;
  }
  return r;
}

// The detrended function: f00 plus the line through (0, s/2), (1, -s/2) with
// s = f00(0) - f00(1), so that both ends take the same value.
double detrended(double t, int imu, double c, double slope) {
  return f00(t, imu, c) + (t - 0.5) * slope;
}

}  // namespace

double f00(double t, int imu, double cnorm) {
  if (imu < 1 || imu > 4) return std::numeric_limits<double>::quiet_NaN();
  const double u = (t - kCentre) / kS1;
  const double e1 = std::exp(-(u * u) / 2.0) / kS1;
  const double v = ((t - kCentre) - kMu[imu - 1]) / kS2;
  const double e2 = 2.0 * std::exp(-(v * v) / 2.0) / kS2;
  return (e2 + e1) / (3.0 * cnorm);
}

double k00(double t, double kwid, double cnorm) {
  const double w = kwid;
  const double a = (1.0 - t) / w;
  const double b = t / w;
  return (std::exp(-(a * a) / 2.0) + std::exp(-(b * b) / 2.0)) / (cnorm * w);
}

void mktpar(int nfour, int nx, int imu, double kwid, Mat ftab, CVec tpts, Vec fval, Vec kval) {
  const double twopi = 8.0 * std::atan(1.0);
  const double c = std::sqrt(twopi);
  const int nf = nfour;
  const int h = nf / 2;
  const double slope = f00(0.0, imu, c) - f00(1.0, imu, c);

  for (int l = 0; l <= h; ++l)
    for (int r = 1; r <= 4; ++r) ftab(r, l + 1) = 0.0;

  // Discrete Fourier sums over the grid 1/nfour, 2/nfour, .., 1.
  for (int l = 0; l <= h; ++l) {
    const double w = l * twopi;
    for (int j = 1; j <= nf; ++j) {
      const double t = static_cast<double>(j) / static_cast<double>(nf);
      const double s = std::sin(w * t);
      const double co = std::cos(w * t);
      const double g = detrended(t, imu, c, slope);
      const double k = k00(t, kwid, c);
      ftab(1, l + 1) += co * g;
      ftab(2, l + 1) += s * g;
      ftab(3, l + 1) += co * k;
      ftab(4, l + 1) += s * k;
    }
  }
  // Column by column: 4*(h + 1) need not fit in a 32-bit count.
  const double scale = 1.0 / static_cast<double>(nf);
  for (int l = 0; l <= h; ++l) blas::scal(4, scale, ftab.col(l + 1));

  for (int j = 1; j <= nx; ++j) {
    fval(j) = detrended(tpts(j), imu, c, slope);
    kval(j) = k00(tpts(j), kwid, c);
  }
}

void mkxys(int nfour, int nx, int nbas, int order, CVec tpts, CMat ftab, Mat xmat, Vec ytrue,
           Mat penmat, Vec fser, Vec kser) {
  const double twopi = 8.0 * std::atan(1.0);
  const int nf = nfour;
  const int nb = nbas;
  const int h = nf / 2;

  // J cosine/sine pairs; the sine columns start after column i0.
  const bool full = (nb == nf);
  const int npair = full ? h - 1 : (nb - 1) / 2;
  const int i0 = full ? h + 1 : npair + 1;

  const double a0 = ftab(1, 1);
  const double c0 = ftab(3, 1);
  const double ah = ftab(1, h + 1);
  const double chh = ftab(3, h + 1);

  for (int i = 1; i <= nx; ++i) xmat(i, 1) = c0;
  for (int i = 1; i <= nx; ++i) {
    const double t = tpts(i);
    const double ch = std::cos(nf * twopi * t / 2.0);
    double y = a0 * c0 + 2.0 * ah * chh * ch;
    double f = a0 + ah * ch / 2.0;
    double k = c0 + chh * ch / 2.0;
    for (int l = 1; l <= h - 1; ++l) {
      const double s = std::sin(l * twopi * t);
      const double co = std::cos(l * twopi * t);
      const double al = ftab(1, l + 1);
      const double bl = ftab(2, l + 1);
      const double cl = ftab(3, l + 1);
      const double dl = ftab(4, l + 1);
      // Convolution multiplies the complex coefficients (A - iB)(C - iD).
      y += 2.0 * ((al * cl - bl * dl) * co + (al * dl + bl * cl) * s);
      f += 2.0 * al * co + 2.0 * bl * s;
      k += 2.0 * cl * co + 2.0 * dl * s;
      if (l <= npair) {
        xmat(i, l + 1) = 2.0 * (cl * co + dl * s);
        xmat(i, l + i0) = 2.0 * (cl * s - dl * co);
      }
    }
    ytrue(i) = y;
    fser(i) = f;
    kser(i) = k;
    if (full) xmat(i, h + 1) = ch * chh / 2.0;
  }

  // The order-th derivative multiplies frequency l by (2 pi l)^order.
  const int64_t twice_order = 2 * static_cast<int64_t>(order);
  for (int j = 1; j <= nb; ++j)
    for (int i = 1; i <= nb; ++i) penmat(i, j) = 0.0;
  for (int l = 1; l <= npair; ++l) {
    const double p = int_power(twopi * l, twice_order);
    penmat(l + 1, l + 1) = p;
    penmat(l + i0, l + i0) = p;
  }
  if (full) penmat(h + 1, h + 1) = int_power(h * twopi, twice_order) / 2.0;
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" double f00_(const double* t, const int32_t* imu, const double* cnorm) noexcept {
  return f00(*t, *imu, *cnorm);
}

extern "C" double k00_(const double* t, const double* kwid, const double* cnorm) noexcept {
  return k00(*t, *kwid, *cnorm);
}

extern "C" void mktpar_(const int32_t* nfour, const int32_t* nx, const int32_t* imu,
                        const double* kwid, double* ftab, const double* tpts, double* fval,
                        double* kval, int32_t* info) noexcept {
  const int nf = *nfour;
  if (*imu < 1 || *imu > 4) {
    *info = 1;
    return;
  }
  if (nf <= 1 || *nx <= 1) {
    *info = 2;
    return;
  }
  // Odd: the integer half differs from the half in double precision.
  if (static_cast<double>(nf / 2) != static_cast<double>(nf) / 2.0) {
    *info = 3;
    return;
  }
  *info = 0;
  mktpar(nf, *nx, *imu, *kwid, Mat(ftab, 4), CVec(tpts), Vec(fval), Vec(kval));
}

extern "C" void mkxys_(const int32_t* nfour, const int32_t* nx, const int32_t* nbas,
                       const int32_t* order, const double* tpts, const double* ftab,
                       double* xmat, const int32_t* ldxmat, double* ytrue, double* penmat,
                       const int32_t* ldpen, double* fser, double* kser,
                       int32_t* info) noexcept {
  const int nf = *nfour;
  const int nb = *nbas;
  if (nf <= 1 || *nx <= 1) {
    *info = 1;
    return;
  }
  if (nf % 2 != 0) {
    *info = 2;
    return;
  }
  // Only nfour columns, or an odd number below nfour, can all be written:
  // an odd nbas needs frequencies 1..(nbas - 1)/2, which must stay below h.
  if (nb != nf && (nb % 2 == 0 || nb > nf || nb < 1)) {
    *info = 3;
    return;
  }
  *info = 0;
  mkxys(nf, *nx, nb, *order, CVec(tpts), CMat(ftab, 4), Mat(xmat, *ldxmat), Vec(ytrue),
        Mat(penmat, *ldpen), Vec(fser), Vec(kser));
}
