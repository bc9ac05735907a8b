/* Evaluates a small thin plate spline, given by its coefficients, at a few
 * points with dpred_: the flat calling convention from C (every argument by
 * address, a work array as long as the routine's workspace query asks, a
 * status code). */
#include <stdio.h>
#include <stdlib.h>

#include "tessvar.h"

int main(void) {
  /* d = 2, m = 2: f(x) = a1 + a2 x1 + a3 x2 + sum_i c_i E(||x - x_i||), with
   * E(r) = r^2 log(r) / (8 pi) and four design points at the corners of the
   * unit square.  The kernel coefficients sum to zero against 1, x1 and x2. */
  double pts[4 * 2] = {0, 1, 0, 1, /* x1 */ 0, 0, 1, 1 /* x2 */};
  int32_t npts = 4, ldpts = 4, d = 2, order = 2;
  double coefs[3 + 4] = {1.0, 0.5, -0.25, 2.0, -2.0, -2.0, 2.0};
  int32_t ncoef = 7, ncov = 0, nextra = 0, ldpcov = 1;
  double pcov = 0.0; /* not referenced without covariates */

  enum { NPRED = 5 };
  double ppts[NPRED * 2] = {0.5, 0.0, 1.0, 0.25, 2.0, /* x1 */ 0.5, 0.0, 1.0, 0.75, -1.0};
  int32_t npred = NPRED, ldppts = NPRED;
  double pred[NPRED];
  int32_t iwork[2]; /* d entries */
  int32_t info = 0;

  /* The workspace query: lwork = -1 writes the length into work(1). */
  const int32_t query = TESSVAR_WORKSPACE_QUERY;
  double lwork_answer = 0.0;
  dpred_(ppts, &ldppts, &npred, &d, &order, pts, &ldpts, &npts, &pcov, &ldpcov, &ncov, &nextra,
         coefs, &ncoef, pred, &lwork_answer, &query, iwork, &info);
  if (info != 0) {
    fprintf(stderr, "dpred_ workspace query: status %d\n", (int)info);
    return 1;
  }
  const int32_t lwork = (int32_t)lwork_answer;
  double *work = malloc(sizeof(double) * (size_t)lwork);
  if (!work) return 1;

  dpred_(ppts, &ldppts, &npred, &d, &order, pts, &ldpts, &npts, &pcov, &ldpcov, &ncov, &nextra,
         coefs, &ncoef, pred, work, &lwork, iwork, &info);
  free(work);
  if (info != 0) {
    fprintf(stderr, "dpred_ failed with status %d\n", (int)info);
    return 1;
  }
  printf("thin plate spline, d = 2, m = 2, %d kernel terms\n", (int)npts);
  printf("%10s %10s %14s\n", "x1", "x2", "f(x)");
  for (int i = 0; i < NPRED; ++i) printf("%10.4f %10.4f %14.8f\n", ppts[i], ppts[NPRED + i], pred[i]);
  return 0;
}
