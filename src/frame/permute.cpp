// Filling of strided vectors and in-place permutations.
//
// The permutations need no scratch: while a call runs, the sign of jpvt(i)
// marks whether position i has been placed (negative: not yet), and every
// entry is positive again on return, so jpvt comes back exactly as it came in.
// Each cycle of the permutation is followed once, by exchanges only.
#include <cstdint>

#include "frame/frame.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// Applies the permutation jpvt(1..n) to n items through exchange(j, k), which
// swaps items j and k.  Forward: item i becomes old item jpvt(i); backward:
// item jpvt(i) becomes old item i.
template <class Exchange>
void permute_in_place(int n, IVec jpvt, int job, Exchange exchange) {
  if (n <= 1) return;
  for (int i = 1; i <= n; ++i) jpvt(i) = -jpvt(i);
  if (job == job::kForward) {
    for (int i = 1; i <= n; ++i) {
      if (jpvt(i) > 0) continue;
      jpvt(i) = -jpvt(i);
      int j = i;
      int k = jpvt(i);
      while (jpvt(k) < 0) {
        exchange(j, k);
        jpvt(k) = -jpvt(k);
        j = k;
        k = jpvt(k);
      }
    }
  } else {
    for (int i = 1; i <= n; ++i) {
      if (jpvt(i) > 0) continue;
      jpvt(i) = -jpvt(i);
      int k = jpvt(i);
      while (k != i) {
        exchange(i, k);
        jpvt(k) = -jpvt(k);
        k = jpvt(k);
      }
    }
  }
}

template <class T>
void permute_vector(VecView<T> x, int n, IVec jpvt, int job) {
  permute_in_place(n, jpvt, job, [&x](int j, int k) {
    const T t = x(j);
    x(j) = x(k);
    x(k) = t;
  });
}

}  // namespace

void dset(int n, double val, Vec x) {
  if (n <= 0) return;
  if (x.inc() == 1) {
    // A remainder of n mod 5 elements first, then five stores per step.
    const int r = n % 5;
    for (int i = 1; i <= r; ++i) x(i) = val;
    if (n < 5) return;
    for (int i = r + 1; i <= n; i += 5) {
      x(i) = val;
      x(i + 1) = val;
      x(i + 2) = val;
      x(i + 3) = val;
      x(i + 4) = val;
    }
    return;
  }
  for (int i = 1; i <= n; ++i) x(i) = val;
}

void dprmut(Vec x, int n, IVec jpvt, int job) { permute_vector(x, n, jpvt, job); }

void prmut(IVec ix, int n, IVec jpvt, int job) { permute_vector(ix, n, jpvt, job); }

void dcpmut(Mat x, int nrow, int ncol, IVec jpvt, int job) {
  permute_in_place(ncol, jpvt, job, [&x, nrow](int j, int k) {
    blas::swap(nrow, x.col(j), x.col(k));
  });
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dset_(const int32_t* n, const double* val, double* x,
                      const int32_t* incx) noexcept {
  if (*n <= 0) return;
  dset(*n, *val, Vec(x, *incx));
}

extern "C" void dprmut_(double* x, const int32_t* n, int32_t* jpvt,
                        const int32_t* job) noexcept {
  if (*n <= 1) return;
  dprmut(Vec(x), *n, IVec(jpvt), *job);
}

extern "C" void prmut_(int32_t* ix, const int32_t* n, int32_t* jpvt,
                       const int32_t* job) noexcept {
  if (*n <= 1) return;
  prmut(IVec(ix), *n, IVec(jpvt), *job);
}

extern "C" void dcpmut_(double* x, const int32_t* ldx, const int32_t* nrow,
                        const int32_t* ncol, int32_t* jpvt,
                        const int32_t* job) noexcept {
  if (*ncol <= 1) return;
  dcpmut(Mat(x, *ldx), *nrow, *ncol, IVec(jpvt), *job);
}
