/*
 * A C user of the installed library: a cubic smoothing spline (order 2 in one
 * dimension) through 40 noisy values of sin, sized by the workspace query,
 * then the fitted function evaluated by dpred_ at the design points, where it
 * must reproduce the fitted values.
 *   consumer_c VERSION MESSAGES   (the package's version, its messages.tsv)
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tessvar.h"

static int check_version(const char *expected) {
  char built[64];
  snprintf(built, sizeof built, "%d.%d.%d", TESSVAR_VERSION_MAJOR, TESSVAR_VERSION_MINOR,
           TESSVAR_VERSION_PATCH);
  if (strcmp(built, expected) != 0) {
    fprintf(stderr, "tessvar.h says version %s, the package %s\n", built, expected);
    return 1;
  }
  return 0;
}

/* The message table is installed and has the rows of dtpss. */
static int check_messages(const char *path) {
  FILE *f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "cannot open the message table %s\n", path);
    return 1;
  }
  char line[1024];
  int rows = 0;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "dtpss\t", 6) == 0) ++rows;
  fclose(f);
  if (rows == 0) {
    fprintf(stderr, "%s has no row of dtpss\n", path);
    return 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: consumer_c VERSION MESSAGES\n");
    return 2;
  }
  if (check_version(argv[1]) || check_messages(argv[2])) return 1;

  enum { N = 40, K = 2, NGRID = 10 };
  double pts[N], x[N], resp[N], hatd[N], lnlim[2], dres[5], coefs[K + N], sv[N - K];
  double gtab[NGRID * 3], xtab[9], query[1];
  int32_t ires[4], iquery[1];
  const int32_t n = N, ld = N, d = 1, order = 2, ncov = 0, ngrid = NGRID, ldgtab = NGRID;
  const int32_t job = TESSVAR_TPSS_COLLAPSE + TESSVAR_TPSS_HAT;
  const int32_t q = TESSVAR_WORKSPACE_QUERY;
  int32_t info = 0;
  double cov = 0.0;
  for (int i = 0; i < N; ++i) {
    x[i] = pts[i] = (i + 0.5) / N;
    resp[i] = sin(6.0 * x[i]) + 0.1 * sin(97.0 * i);  /* a smooth curve and a rough wiggle */
  }

  dtpss_(pts, &ld, &n, &d, &order, &cov, &ld, &ncov, resp, &ngrid, hatd, lnlim, dres, ires,
         coefs, sv, gtab, &ldgtab, xtab, query, &q, iquery, &q, &job, &info);
  if (info != 0) {
    fprintf(stderr, "dtpss_ workspace query: status %d\n", (int)info);
    return 1;
  }
  int32_t lwork = (int32_t)query[0], liwork = iquery[0];
  double *work = malloc(sizeof(double) * (size_t)lwork);
  int32_t *iwork = malloc(sizeof(int32_t) * (size_t)liwork);
  dtpss_(pts, &ld, &n, &d, &order, &cov, &ld, &ncov, resp, &ngrid, hatd, lnlim, dres, ires,
         coefs, sv, gtab, &ldgtab, xtab, work, &lwork, iwork, &liwork, &job, &info);
  free(work);
  free(iwork);
  if (info > 0) {
    fprintf(stderr, "dtpss_ failed with status %d\n", (int)info);
    return 1;
  }
  const double lambda = dres[0], trace = dres[3];
  printf("consumer_c: tessvar %s, lambda %.6g, edf %.4f, status %d\n", argv[1], lambda,
         n - trace, (int)info);
  if (!(lambda > 0.0) || !(trace > 0.0 && trace < n - K)) {
    fprintf(stderr, "implausible fit: lambda %g, tr(I - A) %g\n", lambda, trace);
    return 1;
  }

  /* The fitted spline at the design points: rows 1..u of pts, ires(2) coefficients. */
  double pred[N], pwork[1], pcov = 0.0;
  const int32_t nunique = ires[3], ncoef = ires[1], nextra = 0, ldpcov = 1, npred = N;
  int32_t piwork[2];
  dpred_(x, &ld, &npred, &d, &order, pts, &ld, &nunique, &pcov, &ldpcov, &ncov, &nextra, coefs,
         &ncoef, pred, pwork, &q, piwork, &info);
  if (info != 0) {
    fprintf(stderr, "dpred_ workspace query: status %d\n", (int)info);
    return 1;
  }
  int32_t plwork = (int32_t)pwork[0];
  double *pw = malloc(sizeof(double) * (size_t)plwork);
  dpred_(x, &ld, &npred, &d, &order, pts, &ld, &nunique, &pcov, &ldpcov, &ncov, &nextra, coefs,
         &ncoef, pred, pw, &plwork, piwork, &info);
  free(pw);
  if (info != 0) {
    fprintf(stderr, "dpred_ failed with status %d\n", (int)info);
    return 1;
  }
  for (int i = 0; i < N; ++i) {
    if (fabs(pred[i] - resp[i]) > 1e-10 * (1.0 + fabs(resp[i]))) {
      fprintf(stderr, "point %d: dpred_ %.17g, fitted %.17g\n", i + 1, pred[i], resp[i]);
      return 1;
    }
  }
  return 0;
}
