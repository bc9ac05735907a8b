// Work arrays split into consecutive segments, and the workspace query.
//
// A layout names every segment of a work array in the order the segments
// lie: each starts right after the previous one, so no start is ever written
// by hand.  Lengths are 64-bit counts, so that a requirement is never
// wrapped around before it is compared with a caller's 32-bit length.
#ifndef TESSVAR_FRAME_LAYOUT_H
#define TESSVAR_FRAME_LAYOUT_H

#include <cstdint>

#include "frame/view.h"

namespace tessvar_impl {

// Elements start .. start + len - 1 of a work array (1-based).
struct Segment {
  int64_t start = 1;
  int64_t len = 0;
};

// Counts of elements are capped far above any length a 32-bit argument can
// give, so that no sum or product of requirements ever overflows: a capped
// requirement is one no caller can meet, and is reported as such.
constexpr int64_t kCountCap = int64_t(1) << 60;
inline int64_t capped(int64_t v) { return v < kCountCap ? v : kCountCap; }
// A requirement counted in doubles (exact below 2^53).
inline int64_t capped(double v) { return v < 0x1p60 ? static_cast<int64_t>(v) : kCountCap; }

class Layout {
 public:
  // The next segment, of len elements (a negative length counts as empty).
  Segment next(int64_t len) {
    const Segment s{next_, len > 0 ? capped(len) : 0};
    next_ = capped(next_ + s.len);
    return s;
  }
  // Elements used by all segments so far.
  int64_t total() const { return next_ - 1; }

 private:
  int64_t next_ = 1;
};

// A segment of a work array as a vector, or as a matrix with leading
// dimension ld; and the length from a segment's start to the end of an
// array of len elements (what a last, open-ended segment hands on).
template <class T>
VecView<T> segment(VecView<T> w, Segment s) {
  return VecView<T>(w.ptr(static_cast<int>(s.start)));
}
template <class T>
MatView<T> segment(VecView<T> w, Segment s, int ld) {
  return MatView<T>(w.ptr(static_cast<int>(s.start)), ld);
}
inline int remaining(int len, Segment s) { return len - static_cast<int>(s.start) + 1; }

// Which form of the expensive stages a call runs: the minimal one, which
// the documented lengths allow, or the fast one on LAPACK's blocked
// routines, which lengths of at least the queried optimum select.
enum class Path { minimal, fast };


inline int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }

// The values of a work length that ask for the lengths instead of a
// computation: the optimal ones (which select the fast path where a routine
// has one), or the minimal ones.
constexpr int kWorkspaceQuery = -1;
constexpr int kWorkspaceQueryMinimal = -2;

// Whether (lwork, liwork) ask for the lengths, and for which path.
inline bool is_query(int lwork, int liwork = 0) {
  return lwork == kWorkspaceQuery || lwork == kWorkspaceQueryMinimal ||
         liwork == kWorkspaceQuery || liwork == kWorkspaceQueryMinimal;
}
inline Path query_path(int lwork, int liwork = 0) {
  return lwork == kWorkspaceQueryMinimal || liwork == kWorkspaceQueryMinimal ? Path::minimal
                                                                               : Path::fast;
}

// Answers a workspace query: the needed lengths into work(1) (a double that
// holds the count exactly) and, when the routine has an integer work array
// with a length, iwork(1).
inline void answer_query(double* work, int64_t lwork, int* iwork = nullptr,
                         int64_t liwork = 0) {
  work[0] = static_cast<double>(lwork > 0 ? lwork : 0);
  if (iwork) iwork[0] = liwork > INT32_MAX ? INT32_MAX : static_cast<int>(liwork > 0 ? liwork : 0);
}

}  // namespace tessvar_impl

#endif
