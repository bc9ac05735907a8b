/*
 * thin_plate_fit: a thin plate smoothing spline through a few hundred noisy
 * observations of a smooth surface on the unit square, with the smoothing
 * parameter chosen by generalized cross-validation.
 *
 * The data are reproducible: a small fixed-seed generator of this program
 * draws 260 distinct design points and then 40 further observations at
 * already drawn points (replicates), each with its own noise.  The fit
 * collapses the replicates (TESSVAR_TPSS_COLLAPSE) and returns the diagonal
 * of the hat matrix (TESSVAR_TPSS_HAT).  Every argument goes by address, and
 * the work arrays are as long as the workspace queries of dtpss_ and dpred_
 * ask (lwork = liwork = TESSVAR_WORKSPACE_QUERY); the driver answers for any
 * number u of unique points.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "tessvar.h"

/* xorshift64* generator; uniform() returns 53 random bits in [0, 1). */
static uint64_t rng_state = 20261222u;

static double uniform(void) {
  rng_state ^= rng_state >> 12;
  rng_state ^= rng_state << 25;
  rng_state ^= rng_state >> 27;
  return (double)((rng_state * 2685821657736338717ull) >> 11) * (1.0 / 9007199254740992.0);
}

/* Standard normal deviate by the Box-Muller transform. */
static double normal(void) {
  const double two_pi = 8.0 * atan(1.0);
  double u1 = uniform();
  while (u1 <= 0.0) u1 = uniform();
  return sqrt(-2.0 * log(u1)) * cos(two_pi * uniform());
}

/* The test surface: a ridge plus a bump. */
static double surface(double x, double y) {
  const double pi = 4.0 * atan(1.0);
  const double bx = x - 0.65, by = y - 0.35;
  return sin(2.0 * pi * x) * cos(pi * y) + 0.8 * exp(-(bx * bx + by * by) / 0.03);
}

int main(void) {
  const int32_t ndistinct = 260, nrep = 40;
  const int32_t n = ndistinct + nrep, d = 2, order = 2, ncov = 0;
  const double sigma = 0.15;

  /* Design points one per row (column-major, leading dimension n). */
  double *pts = malloc(sizeof(double) * (size_t)n * (size_t)d);
  double *resp = malloc(sizeof(double) * (size_t)n);
  for (int32_t i = 0; i < ndistinct; ++i) {
    pts[i] = uniform();
    pts[n + i] = uniform();
  }
  for (int32_t i = ndistinct; i < n; ++i) {
    const int32_t j = (int32_t)(uniform() * ndistinct);
    pts[i] = pts[j];
    pts[n + i] = pts[n + j];
  }
  for (int32_t i = 0; i < n; ++i) resp[i] = surface(pts[i], pts[n + i]) + sigma * normal();

  /* k null-space columns: the coefficients are k + u <= k + n, the singular
   * values u - k <= n. */
  const int32_t k = mkpoly_(&order, &d) + ncov;
  const int32_t ngrid = 21, ldgtab = ngrid, ldcov = 1;
  const int32_t job = TESSVAR_TPSS_COLLAPSE + TESSVAR_TPSS_HAT;
  const int32_t ldpts = n;

  double *hatd = malloc(sizeof(double) * (size_t)n);
  double *coefs = malloc(sizeof(double) * (size_t)(n + k));
  double *sv = malloc(sizeof(double) * (size_t)n);
  double *gtab = malloc(sizeof(double) * (size_t)ldgtab * 3);
  double cov_dummy = 0.0, lnlim[2] = {0.0, 0.0}, dres[5], xtab[9];
  int32_t ires[4], info = 0;

  /* The workspace query: the same call with lwork = liwork = -1 writes the
   * lengths into work(1) and iwork(1) and touches nothing else. */
  const int32_t query = TESSVAR_WORKSPACE_QUERY;
  double lwork_answer = 0.0;
  int32_t liwork = 0;
  dtpss_(pts, &ldpts, &n, &d, &order, &cov_dummy, &ldcov, &ncov, resp, &ngrid, hatd, lnlim, dres,
         ires, coefs, sv, gtab, &ldgtab, xtab, &lwork_answer, &query, &liwork, &query, &job, &info);
  if (info != 0 || lwork_answer > INT32_MAX) {
    fprintf(stderr, "dtpss workspace query: status %d\n", (int)info);
    return 1;
  }
  const int32_t lwork = (int32_t)lwork_answer;
  double *work = malloc(sizeof(double) * (size_t)lwork);
  int32_t *iwork = malloc(sizeof(int32_t) * (size_t)liwork);

  dtpss_(pts, &ldpts, &n, &d, &order, &cov_dummy, &ldcov, &ncov, resp, &ngrid, hatd, lnlim, dres,
         ires, coefs, sv, gtab, &ldgtab, xtab, work, &lwork, iwork, &liwork, &job, &info);
  if (info > 0) {
    fprintf(stderr, "dtpss failed with status %d\n", (int)info);
    return 1;
  }

  const int32_t u = ires[3], ncoef = ires[1];
  const double trres = dres[3];
  printf("Thin plate smoothing spline, d = %d, m = %d\n", (int)d, (int)order);
  printf("  observations n          %d\n", (int)n);
  printf("  unique points u         %d\n", (int)u);
  printf("  null-space columns k    %d\n", (int)ires[2]);
  printf("  lambda                  %.6e\n", dres[0]);
  printf("  log10(n*lambda)         %.6f\n", xtab[0]);
  printf("  GCV value V             %.6f\n", xtab[3]);
  printf("  RSS                     %.6f\n", dres[2]);
  printf("  pure-error SS           %.6f\n", dres[4]);
  printf("  tr(I - A)               %.4f\n", trres);
  printf("  effective df n - tr(I-A) %.4f\n", n - trres);
  printf("  penalty c'Kc            %.6e\n", dres[1]);
  printf("  noise variance est.     %.6f (true %.6f)\n", dres[2] / trres, sigma * sigma);
  if (info < 0) printf("  warning %d: lambda at an end of the search interval\n", (int)info);

  double hsum = 0.0;
  for (int32_t i = 0; i < n; ++i) hsum += hatd[i];
  printf("  trace of A from hatd    %.4f\n", hsum);

  printf("\nGCV over log10(n*lambda) in [%.3f, %.3f]:\n", lnlim[0], lnlim[1]);
  printf("  %10s  %14s\n", "log10(nl)", "V");
  int32_t best = 0;
  for (int32_t i = 1; i < ngrid; ++i)
    if (gtab[ldgtab + i] < gtab[ldgtab + best]) best = i;
  for (int32_t i = 0; i < ngrid; ++i)
    printf("  %10.4f  %14.6f%s\n", gtab[i], gtab[ldgtab + i], i == best ? "  <- grid minimum" : "");
  printf("  limits: lambda -> 0: V = %.6f;  lambda -> inf: RSS/(n-k) = %.6f\n", xtab[4], xtab[5]);

  /* Predictions on a small grid, from the coefficients and the unique
   * points that dtpss left in rows 1..u of pts. */
  enum { NP = 5 };
  const int32_t npred = NP * NP, ldppts = npred, nextra = 0;
  double ppts[2 * NP * NP], pred[NP * NP];
  for (int32_t a = 0; a < NP; ++a)
    for (int32_t b = 0; b < NP; ++b) {
      ppts[a * NP + b] = 0.1 + 0.2 * a;
      ppts[npred + a * NP + b] = 0.1 + 0.2 * b;
    }
  double plwork_answer = 0.0;
  int32_t piwork[2], pinfo = 0; /* d entries */
  dpred_(ppts, &ldppts, &npred, &d, &order, pts, &ldpts, &u, &cov_dummy, &ldcov, &ncov, &nextra,
         coefs, &ncoef, pred, &plwork_answer, &query, piwork, &pinfo);
  if (pinfo != 0) {
    fprintf(stderr, "dpred workspace query: status %d\n", (int)pinfo);
    return 1;
  }
  const int32_t lpwork = (int32_t)plwork_answer;
  double *pwork = malloc(sizeof(double) * (size_t)lpwork);
  dpred_(ppts, &ldppts, &npred, &d, &order, pts, &ldpts, &u, &cov_dummy, &ldcov, &ncov, &nextra,
         coefs, &ncoef, pred, pwork, &lpwork, piwork, &pinfo);
  if (pinfo != 0) {
    fprintf(stderr, "dpred failed with status %d\n", (int)pinfo);
    return 1;
  }
  printf("\nPredictions:\n  %6s %6s  %10s  %10s  %10s\n", "x", "y", "fit", "true", "error");
  double sq = 0.0;
  for (int32_t i = 0; i < npred; ++i) {
    const double t = surface(ppts[i], ppts[npred + i]);
    sq += (pred[i] - t) * (pred[i] - t);
    if (i % 3 == 0)
      printf("  %6.2f %6.2f  %10.5f  %10.5f  %10.5f\n", ppts[i], ppts[npred + i], pred[i], t,
             pred[i] - t);
  }
  printf("  root mean square error over the %d grid points: %.5f\n", (int)npred, sqrt(sq / npred));

  free(pwork);
  free(gtab);
  free(sv);
  free(coefs);
  free(hatd);
  free(iwork);
  free(work);
  free(resp);
  free(pts);
  return 0;
}
