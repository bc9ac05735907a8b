// The kernels of the frame: vector filling, in-place permutations and the
// finiteness test of an array section.  The
// exported dset_, dprmut_, prmut_ and dcpmut_ are thin entry points over
// these; the rest of the library calls these directly.
#ifndef TESSVAR_FRAME_FRAME_H
#define TESSVAR_FRAME_FRAME_H

#include <cmath>

#include "frame/blas.h"
#include "frame/jobcode.h"
#include "frame/machine_eps.h"
#include "frame/offsets.h"
#include "frame/view.h"

namespace tessvar_impl {

// x(1), x(1 + inc), .., x(1 + (n-1)*inc) = val, inc taken from the view.
void dset(int n, double val, Vec x);
// Permute x(1..n) by jpvt: job 0 forward (x(i) = old x(jpvt(i))), else
// backward (x(jpvt(i)) = old x(i)).  jpvt is restored on return.
void dprmut(Vec x, int n, IVec jpvt, int job);
void prmut(IVec ix, int n, IVec jpvt, int job);
// The same on the columns of x, nrow rows moved with each column.
void dcpmut(Mat x, int nrow, int ncol, IVec jpvt, int job);

// Every entry a(1..nrow, 1..ncol), or v(1..n), is a finite number.
inline bool all_finite(CMat a, int nrow, int ncol) {
  for (int j = 1; j <= ncol; ++j)
    for (int i = 1; i <= nrow; ++i)
      if (!std::isfinite(a(i, j))) return false;
  return true;
}
inline bool all_finite(CVec v, int n) {
  for (int i = 1; i <= n; ++i)
    if (!std::isfinite(v(i))) return false;
  return true;
}

}  // namespace tessvar_impl

#endif
