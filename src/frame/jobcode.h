// Decimal job codes: each digit is an independent switch, on when nonzero.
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

}  // namespace tessvar_impl

#endif
