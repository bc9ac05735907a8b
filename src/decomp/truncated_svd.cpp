// Truncated singular value decomposition.
//
// A P = Q R by column-pivoted Householder QR; the trailing rows of R whose
// sum of squares stays below tol * ||A||_F^2 are dropped, and only the
// retained rows R1 = R(1..nsv, :) are decomposed: R1' = U~ D V~'.  Then
// A ~ (Q1 V~) D (P U~)', so the left singular vectors are Q1 V~ (Q1 the first
// nsv columns of Q), the right ones P U~, and the dropped singular values are
// reported as exactly zero.
#include <cstdint>

#include "decomp/decomp.h"
#include "frame/blas.h"
#include "frame/jobcode.h"
#include "linalg/linalg.h"
#include "tessvar.h"

namespace tessvar_impl {

void dtsvdc(Mat a, int nrow, int ncol, double tol, int& nsv, Vec sv, Mat lsv, Mat rsv,
            double& dropss, Vec work, int lwork, IVec iwork, int liwork, int job, int& info) {
  const int nr = nrow;
  const int p = ncol;
  info = 0;
  // An empty matrix has an empty decomposition.  A wide matrix has fewer rows
  // of R than the tail sums read (ncol + 1), short work arrays (ncol + 2,
  // ncol + 3) and leading dimensions below the rows they hold (ncol + 4)
  // cannot hold the factors: refused with codes above any that the SVD can
  // return (at most ncol), and nothing is written.  (They saturate at the
  // largest int for an ncol no array could hold.)
  auto refusal = [p](int j) { return p <= INT32_MAX - j ? p + j : INT32_MAX; };
  if (p > 0) {
    const bool wants_left = job / 10 != 0, wants_right = job % 10 != 0;
    if (p > nr) {
      info = refusal(1);
      return;
    }
    if (a.ld() < nr || (wants_left && lsv.ld() < nr) || (wants_right && rsv.ld() < p)) {
      info = refusal(4);
      return;
    }
    if (lwork < dtsvdc_lwork(nr, p, job)) {
      info = refusal(2);
      return;
    }
    if (liwork < dtsvdc_liwork(p)) {
      info = refusal(3);
      return;
    }
  }
  dropss = 0.0;
  nsv = 0;
  if (p <= 0) return;
  const int wanta = job / 10;
  const bool wantr = (job % 10) != 0;
  for (int j = 1; j <= p; ++j) sv(j) = 0.0;

  double total = 0.0;
  for (int j = 1; j <= p; ++j) total += blas::dot(nr, a.col(j), a.col(j));
  const double thr = total * tol;

  for (int j = 1; j <= p; ++j) iwork(j) = 0;
  dqrdc(a, nr, p, work, iwork, Vec(work.ptr(p + 1)), job::kQrdcPivot);

  // Tail sums of squares of the rows of R, from the bottom up; once the sum
  // reaches thr it stays there, so the last assignment is the smallest j.
  int keep = p;
  double run = 0.0;
  for (int j = p; j >= 1; --j) {
    run += blas::dot(p - j + 1, a.ptr(j, j), a.ld(), a.ptr(j, j), a.ld());
    if (run < thr) {
      keep = j;
      dropss = run;
    }
  }
  nsv = keep;
  const int k = keep;
  int svinfo = 0;

  if (wanta == 0) {
    // R1' over the leading columns of amat.  Column j takes row j of R, which
    // lies in columns j..p and has not been overwritten yet; the leading
    // entries of column j are rows of R already consumed.
    for (int j = 1; j <= keep; ++j) {
      for (int i = j + 1; i <= p; ++i) a(i, j) = a(j, i);
      for (int i = 1; i < j; ++i) a(i, j) = 0.0;
    }
    const int svjob = wantr ? job::kSvdcLeft : job::kSvdcNone;
    double vdummy = 0.0;
    dsvdc(a, p, k, sv, work, rsv, Mat(&vdummy, 1), Vec(work.ptr(p + 1)), svjob, svinfo);
    if (svinfo != 0) {
      info = svinfo;
      return;
    }
    if (wantr)
      for (int j = 1; j <= keep; ++j) dprmut(Vec(rsv.col(j)), p, iwork, job::kBackward);
    return;
  }

  // R1' (p by nsv, leading dimension p) after the unit-vector buffer.
  Mat r1t(work.ptr(nr + p + 1), p);
  for (int j = 1; j <= keep; ++j) {
    for (int i = 1; i < j; ++i) r1t(i, j) = 0.0;
    for (int i = j; i <= p; ++i) r1t(i, j) = a(j, i);
  }

  // Columns of Q as Q e(j).  Reflections past j leave e(j) unchanged, and
  // going down from the last column lets lsv share storage with amat: column
  // j is overwritten only after the last product that needs reflection j.
  const Vec e(work.ptr(p + 1));
  auto q_column = [&](int j) {
    for (int i = 1; i <= nr; ++i) e(i) = 0.0;
    e(j) = 1.0;
    apply_q(a, nr, j < p ? j : p, work, e);
    blas::copy(nr, e.ptr(1), lsv.col(j));
  };
  if (wanta == 1)
    for (int j = nr; j > keep; --j) q_column(j);
  for (int j = keep; j >= 1; --j) q_column(j);

  const int svjob = wantr ? job::kSvdcLeftRight : job::kSvdcRight;
  dsvdc(r1t, p, k, sv, work, rsv, r1t, Vec(work.ptr(p + 1)), svjob, svinfo);
  if (svinfo != 0) {
    info = svinfo;
    return;
  }

  // Left vectors Q1 V~, row by row through a buffer of nsv entries.
  for (int i = 1; i <= nr; ++i) {
    blas::copy(keep, lsv.ptr(i, 1), lsv.ld(), work.ptr(1), 1);
    for (int j = 1; j <= keep; ++j) lsv(i, j) = blas::dot(keep, work.ptr(1), r1t.col(j));
  }
  if (wantr)
    for (int j = 1; j <= keep; ++j) dprmut(Vec(rsv.col(j)), p, iwork, job::kBackward);
}

}  // namespace tessvar_impl

using namespace tessvar_impl;

extern "C" void dtsvdc_(double* amat, const int32_t* ldamat, const int32_t* nrow,
                        const int32_t* ncol, const double* tol, int32_t* nsv, double* sv,
                        double* lsv, const int32_t* ldlsv, double* rsv, const int32_t* ldrsv,
                        double* dropss, double* work, const int32_t* lwork, int32_t* iwork,
                        const int32_t* liwork, const int32_t* job, int32_t* info) noexcept {
  if (is_query(*lwork, *liwork)) {
    *info = 0;
    answer_query(work, dtsvdc_lwork(*nrow, *ncol, *job), iwork, dtsvdc_liwork(*ncol));
    return;
  }
  dtsvdc(Mat(amat, *ldamat), *nrow, *ncol, *tol, *nsv, Vec(sv), Mat(lsv, *ldlsv),
         Mat(rsv, *ldrsv), *dropss, Vec(work), *lwork, IVec(iwork), *liwork, *job, *info);
}
