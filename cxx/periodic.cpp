// The periodic deconvolution example problem, through mktpar_ and mkxys_.
#include <algorithm>
#include <cstdint>

#include "internal.hpp"
#include "tessvar.h"

namespace tessvar {

using namespace detail;

// Builds the example problem in two linked calls: mktpar_ receives the points t with the Fourier
// table, density and kernel arrays, and mkxys_ then takes the same points and table for the
// design, truth and penalty. The order matters because ftab carries the first call's result into
// the second. A nonzero status from either call ends in fail, so a partly built problem is not
// returned.
PeriodicProblem periodic_problem(const std::vector<double>& t, int nfour, int shape, double kernel_width,
                                 int nbas, int order) {
  const char* fn = "periodic_problem";
  require_finite(fn, "point", t);
  const int32_t nf = nfour, nx = checked_len(fn, static_cast<long long>(t.size()), "point list");
  const int32_t imu = shape, nb = nbas, ord = order;
  // The Fourier table has one column of four entries per frequency 0..nfour/2.
  std::vector<double> ftab(4 * static_cast<std::size_t>(std::max(0, nfour / 2) + 1));
  PeriodicProblem p;
  p.density.assign(t.size(), 0.0);
  p.kernel.assign(t.size(), 0.0);
  int32_t info = 0;
  mktpar_(&nf, &nx, &imu, &kernel_width, ftab.data(), t.data(), p.density.data(), p.kernel.data(), &info);
  if (info != 0) fail("mktpar", info);
  p.design = Matrix(nx, std::max(0, nbas));
  p.penalty = Matrix(std::max(0, nbas), std::max(0, nbas));
  p.truth.assign(t.size(), 0.0);
  std::vector<double> fser(t.size()), kser(t.size());
  // Leading dimensions stay at least 1, as Fortran-style array arguments require, even when nbas
  // is 0.
  const int32_t ldx = std::max(1, nx), ldp = std::max(1, nbas);
  mkxys_(&nf, &nx, &nb, &ord, t.data(), ftab.data(), p.design.data(), &ldx, p.truth.data(), p.penalty.data(), &ldp,
         fser.data(), kser.data(), &info);
  if (info != 0) fail("mkxys", info);
  return p;
}

}  // namespace tessvar
