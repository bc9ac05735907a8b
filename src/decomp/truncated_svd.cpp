// Truncated singular value decomposition.
//
// A P = Q R by column-pivoted Householder QR; the trailing rows of R whose
// sum of squares stays below tol * ||A||_F^2 are dropped, and only the
// retained rows R1 = R(1..nsv, :) are decomposed: R1' = U~ D V~'.  Then
// A ~ (Q1 V~) D (P U~)', so the left singular vectors are Q1 V~ (Q1 the first
// nsv columns of Q), the right ones P U~, and the dropped singular values are
// reported as exactly zero.
#include <cstdint>

#include "frame/blas.h"
#include "frame/view.h"
#include "tessvar.h"

using namespace tessvar_impl;

extern "C" void dtsvdc_(double* amat_raw, const int32_t* ldamat, const int32_t* nrow,
                        const int32_t* ncol, const double* tol, int32_t* nsv, double* sv_raw,
                        double* lsv_raw, const int32_t* ldlsv, double* rsv_raw,
                        const int32_t* ldrsv, double* dropss, double* work_raw,
                        const int32_t* lwork, int32_t* iwork, const int32_t* liwork,
                        const int32_t* job, int32_t* info) noexcept {
  (void)lwork;
  (void)liwork;
  const int nr = *nrow;
  const int p = *ncol;
  *info = 0;
  *dropss = 0.0;
  *nsv = 0;
  // An empty matrix has an empty decomposition.  A wide matrix has fewer rows
  // of R than the tail sums read: refused with a code above any that the SVD
  // can return (at most ncol), and nothing is referenced.
  if (p <= 0) return;
  if (p > nr) {
    *info = p + 1;
    return;
  }
  const int wanta = *job / 10;
  const bool wantr = (*job % 10) != 0;

  Mat a(amat_raw, *ldamat);
  Vec sv(sv_raw);
  Vec work(work_raw);
  for (int j = 1; j <= p; ++j) sv(j) = 0.0;

  double total = 0.0;
  for (int j = 1; j <= p; ++j) total += blas::dot(nr, a.col(j), a.col(j));
  const double thr = total * *tol;

  IVec piv(iwork);
  for (int j = 1; j <= p; ++j) piv(j) = 0;
  const int32_t pivot = 1;
  dqrdc_(amat_raw, ldamat, nrow, ncol, work.ptr(1), iwork, work.ptr(p + 1), &pivot);

  // Tail sums of squares of the rows of R, from the bottom up; once the sum
  // reaches thr it stays there, so the last assignment is the smallest j.
  int keep = p;
  double run = 0.0;
  for (int j = p; j >= 1; --j) {
    run += blas::dot(p - j + 1, a.ptr(j, j), a.ld(), a.ptr(j, j), a.ld());
    if (run < thr) {
      keep = j;
      *dropss = run;
    }
  }
  *nsv = keep;
  const int32_t k = keep;
  const int32_t one = 1;
  int32_t svinfo = 0;

  if (wanta == 0) {
    // R1' over the leading columns of amat.  Column j takes row j of R, which
    // lies in columns j..p and has not been overwritten yet; the leading
    // entries of column j are rows of R already consumed.
    for (int j = 1; j <= keep; ++j) {
      for (int i = j + 1; i <= p; ++i) a(i, j) = a(j, i);
      for (int i = 1; i < j; ++i) a(i, j) = 0.0;
    }
    const int32_t svjob = wantr ? 20 : 0;
    double vdummy = 0.0;
    dsvdc_(amat_raw, ldamat, ncol, &k, sv_raw, work.ptr(1), rsv_raw, ldrsv, &vdummy, &one,
           work.ptr(p + 1), &svjob, &svinfo);
    if (svinfo != 0) {
      *info = svinfo;
      return;
    }
    if (wantr) {
      Mat r(rsv_raw, *ldrsv);
      for (int j = 1; j <= keep; ++j) dprmut_(r.col(j), ncol, iwork, &one);
    }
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
  Mat lsv(lsv_raw, *ldlsv);
  double* e = work.ptr(p + 1);
  const int32_t qjob = 10000;
  int32_t qinfo = 0;
  auto q_column = [&](int j) {
    for (int i = 0; i < nr; ++i) e[i] = 0.0;
    e[j - 1] = 1.0;
    const int32_t nref = j < p ? j : p;
    dqrsl_(amat_raw, ldamat, nrow, &nref, work.ptr(1), e, e, e, e, e, e, &qjob, &qinfo);
    blas::copy(nr, e, lsv.col(j));
  };
  if (wanta == 1)
    for (int j = nr; j > keep; --j) q_column(j);
  for (int j = keep; j >= 1; --j) q_column(j);

  const int32_t svjob = wantr ? 21 : 1;
  const int32_t ldr1 = p;
  dsvdc_(r1t.data(), &ldr1, ncol, &k, sv_raw, work.ptr(1), rsv_raw, ldrsv, r1t.data(), &ldr1,
         work.ptr(p + 1), &svjob, &svinfo);
  if (svinfo != 0) {
    *info = svinfo;
    return;
  }

  // Left vectors Q1 V~, row by row through a buffer of nsv entries.
  for (int i = 1; i <= nr; ++i) {
    blas::copy(keep, lsv.ptr(i, 1), lsv.ld(), work.ptr(1), 1);
    for (int j = 1; j <= keep; ++j) lsv(i, j) = blas::dot(keep, work.ptr(1), r1t.col(j));
  }
  if (wantr) {
    Mat r(rsv_raw, *ldrsv);
    for (int j = 1; j <= keep; ++j) dprmut_(r.col(j), ncol, iwork, &one);
  }
}
