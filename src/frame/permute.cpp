// Filling of strided vectors and in-place permutations.
//
// The permutations need no scratch: while a call runs, the sign of jpvt(i)
// marks whether position i has been placed (negative: not yet), and every
// entry is positive again on return, so jpvt comes back exactly as it came in.
// Each cycle of the permutation is followed once, by exchanges only.
#include "frame/blas.h"
#include "frame/view.h"
#include "tessvar.h"

namespace tessvar_impl {
namespace {

// Applies the permutation jpvt(1..n) to n items through exchange(j, k), which
// swaps items j and k.  job 0: forward (item i becomes old item jpvt(i));
// otherwise backward (item jpvt(i) becomes old item i).
template <class Exchange>
void permute_in_place(int n, int* jpvt_raw, int job, Exchange exchange) {
  if (n <= 1) return;
  IVec jpvt(jpvt_raw);
  for (int i = 1; i <= n; ++i) jpvt(i) = -jpvt(i);
  if (job == 0) {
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
void permute_vector(T* x_raw, int n, int* jpvt, int job) {
  VecView<T> x(x_raw);
  permute_in_place(n, jpvt, job, [&x](int j, int k) {
    const T t = x(j);
    x(j) = x(k);
    x(k) = t;
  });
}

}  // namespace
}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dset_(const int32_t* n, const double* val, double* x_raw,
                      const int32_t* incx) noexcept {
  const int nn = *n;
  if (nn <= 0) return;
  const double v = *val;
  if (*incx == 1) {
    Vec x(x_raw);
    // A remainder of n mod 5 elements first, then five stores per step.
    const int r = nn % 5;
    for (int i = 1; i <= r; ++i) x(i) = v;
    if (nn < 5) return;
    for (int i = r + 1; i <= nn; i += 5) {
      x(i) = v;
      x(i + 1) = v;
      x(i + 2) = v;
      x(i + 3) = v;
      x(i + 4) = v;
    }
    return;
  }
  Vec x(x_raw, *incx);
  for (int i = 1; i <= nn; ++i) x(i) = v;
}

extern "C" void dprmut_(double* x, const int32_t* n, int32_t* jpvt,
                        const int32_t* job) noexcept {
  permute_vector(x, *n, jpvt, *job);
}

extern "C" void prmut_(int32_t* ix, const int32_t* n, int32_t* jpvt,
                       const int32_t* job) noexcept {
  permute_vector(ix, *n, jpvt, *job);
}

extern "C" void dcpmut_(double* x_raw, const int32_t* ldx, const int32_t* nrow,
                        const int32_t* ncol, int32_t* jpvt,
                        const int32_t* job) noexcept {
  Mat x(x_raw, *ldx);
  const int rows = *nrow;
  permute_in_place(*ncol, jpvt, *job, [&x, rows](int j, int k) {
    blas::swap(rows, x.col(j), x.col(k));
  });
}
