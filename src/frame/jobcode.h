// Decimal job codes: each digit is an independent switch, on when nonzero;
// and the job codes the library hands to its own dense routines.
#ifndef TESSVAR_FRAME_JOBCODE_H
#define TESSVAR_FRAME_JOBCODE_H

namespace tessvar_impl {

// Digit k of job (k = 0 the ones digit): (job div 10^k) mod 10.
inline int job_digit(int job, int k) {
  for (int i = 0; i < k; ++i) job /= 10;
  return job % 10;
}

inline bool job_on(int job, int k) { return job_digit(job, k) != 0; }

// job div 10^k nonzero: the highest option of a routine, switched on by that
// digit or any digit above it.
inline bool job_at_least(int job, int k) {
  for (int i = 0; i < k; ++i) job /= 10;
  return job != 0;
}

// Job codes of the dense routines, in their published encodings.
namespace job {
// dqrdc: column pivoting off / on.
constexpr int kQrdcNoPivot = 0;
constexpr int kQrdcPivot = 1;
// dqrsl: Q*y alone, Q'*y alone.
constexpr int kQrslQy = 10000;
constexpr int kQrslQty = 1000;
// dchdc: diagonal pivoting as classified by jpvt.
constexpr int kChdcPivot = 1;
// dsvdc: tens digit 2 = the first min(n, p) left vectors, 1 = all n; units
// digit 1 = the right vectors.
constexpr int kSvdcNone = 0;
constexpr int kSvdcRight = 1;
constexpr int kSvdcLeftAll = 10;
constexpr int kSvdcLeft = 20;
constexpr int kSvdcLeftAllRight = 11;
constexpr int kSvdcLeftRight = 21;
// dtrsl: upper triangle, T*x = b / T'*x = b.
constexpr int kTrslUpper = 1;
constexpr int kTrslUpperTrans = 11;
// dtrco: upper triangle.
constexpr int kTrcoUpper = 1;
// dprmut, prmut, dcpmut: forward (gather) / backward (scatter).
constexpr int kForward = 0;
constexpr int kBackward = 1;
}  // namespace job

}  // namespace tessvar_impl

#endif
