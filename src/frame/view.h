// 1-based column-major views of the caller's arrays.
//
// A routine body addresses a matrix argument as a(i, j), exactly as the
// mathematics writes it, and a block starting at an interior element as
// a.sub(k, k), which keeps the leading dimension of the whole array.  With
// TESSVAR_CHECK_RANGE (sanitizer builds) an index below 1, or a row index past
// the leading dimension, traps at once instead of touching a neighbour's data.
#ifndef TESSVAR_FRAME_VIEW_H
#define TESSVAR_FRAME_VIEW_H

#include <cstddef>

namespace tessvar_impl {

#ifdef TESSVAR_CHECK_RANGE
#define TESSVAR_RANGE_CHECK(cond) \
  do {                            \
    if (!(cond)) __builtin_trap(); \
  } while (0)
#else
#define TESSVAR_RANGE_CHECK(cond) ((void)0)
#endif

template <class T>
class MatView {
 public:
  MatView(T* data, int ld) : p_(data), ld_(ld) {}
  // A view of writable data may be passed where a read-only one is taken.
  template <class U>
  MatView(const MatView<U>& o) : p_(o.data()), ld_(o.ld()) {}

  T& operator()(int i, int j) const {
    TESSVAR_RANGE_CHECK(i >= 1 && j >= 1 && i <= ld_);
    return p_[offset(i, j)];
  }
  // Address of element (i, j); i may be one past the last row of a column
  // (the start of an empty segment), never used to read there.
  T* ptr(int i, int j) const { return p_ + offset(i, j); }
  // Column j as a contiguous vector starting at row i.
  T* col(int j, int i = 1) const { return ptr(i, j); }
  // The block whose (1, 1) element is a(i, j), same leading dimension.
  MatView sub(int i, int j) const { return MatView(ptr(i, j), ld_); }
  int ld() const { return ld_; }
  T* data() const { return p_; }

 private:
  std::ptrdiff_t offset(int i, int j) const {
    return static_cast<std::ptrdiff_t>(i - 1) +
           static_cast<std::ptrdiff_t>(j - 1) * ld_;
  }
  T* p_;
  int ld_;
};

template <class T>
class VecView {
 public:
  explicit VecView(T* data, int inc = 1) : p_(data), inc_(inc) {}
  template <class U>
  VecView(const VecView<U>& o) : p_(o.ptr(1)), inc_(o.inc()) {}
  T& operator()(int i) const {
    TESSVAR_RANGE_CHECK(i >= 1);
    return p_[static_cast<std::ptrdiff_t>(i - 1) * inc_];
  }
  T* ptr(int i) const { return p_ + static_cast<std::ptrdiff_t>(i - 1) * inc_; }
  int inc() const { return inc_; }

 private:
  T* p_;
  int inc_;
};

using Mat = MatView<double>;
using CMat = MatView<const double>;
using Vec = VecView<double>;
using CVec = VecView<const double>;
using IVec = VecView<int>;
using CIVec = VecView<const int>;

}  // namespace tessvar_impl

#endif
