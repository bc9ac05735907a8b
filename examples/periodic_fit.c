/*
 * periodic_fit: the periodic deconvolution problem.  A periodic function g on
 * [0, 1] is observed through a convolution with a narrow normal kernel, with
 * noise; g is represented by a truncated Fourier series and estimated by a
 * penalized fit whose smoothing parameter is chosen by GCV.
 *
 * mktpar_ tabulates the Fourier coefficients of g and of the kernel, mkxys_
 * builds the design (the kernel applied to each basis function), the penalty
 * (squared second derivative, zero for the constant) and the noise-free
 * responses.  A fixed-seed generator of this program adds the noise, and
 * dsnsm_ fits the model with the true loss (TESSVAR_SNSM_LOSS), so that the
 * loss of the chosen lambda can be compared with its two limits.  The work
 * arrays are as long as the driver asks for in a workspace query.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "tessvar.h"

/* xorshift64* generator; uniform() returns 53 random bits in (0, 1). */
static uint64_t rng_state = 20261222u;

static double uniform(void) {
  rng_state ^= rng_state >> 12;
  rng_state ^= rng_state << 25;
  rng_state ^= rng_state >> 27;
  const uint64_t r = rng_state * 2685821657736338717ull;
  return ((double)(r >> 11) + 0.5) / 9007199254740992.0;
}

/* Standard normal deviate by the Box-Muller transform. */
static double normal(void) {
  const double u1 = uniform(), u2 = uniform();
  return sqrt(-2.0 * log(u1)) * cos(8.0 * atan(1.0) * u2);
}

enum { NFOUR = 64, NX = 100, NBAS = 31, NNSP0 = 1, NGRID = 41, NRNG = NBAS - NNSP0 };

static double tpts[NX], ftab[4 * (NFOUR / 2 + 1)], y[NX], ytrue[NX];

/* Builds the design and penalty afresh (dsnsm_ overwrites both) and fits
 * y with the true loss; job TESSVAR_SNSM_LOSS, plus TESSVAR_SNSM_TRUNCATE for
 * the truncated decomposition with threshold trtol*eps.  Returns dsnsm_'s
 * status. */
static int fit(int32_t job, double trtol) {
  int32_t nfour = NFOUR, nx = NX, nbas = NBAS, order = 2, info = 0;
  static double xmat[NX * NBAS], penmat[NBAS * NBAS];
  double ynf[NX], fser[NX], kser[NX], resp[NX], hatd[NX];
  int32_t ldxmat = NX, ldpen = NBAS;
  mkxys_(&nfour, &nx, &nbas, &order, tpts, ftab, xmat, &ldxmat, ynf, penmat, &ldpen, fser, kser,
         &info);
  if (info != 0) {
    fprintf(stderr, "mkxys_ failed with status %d\n", (int)info);
    return (int)info;
  }
  for (int i = 0; i < NX; ++i) {
    resp[i] = y[i];
    hatd[i] = ytrue[i]; /* true values for the loss */
  }

  int32_t n = NX, nprm = NBAS, nnsp = NNSP0, ngrid = NGRID, ldgtab = NGRID;
  double lnlim[2], dres[5], coefs[NBAS], sv[NRNG], gtab[NGRID * 3], xtab[9];
  int32_t ires[3];
  /* The workspace query: lwork = liwork = -1 writes the lengths into work(1)
   * and iwork(1) and touches nothing else. */
  const int32_t query = TESSVAR_WORKSPACE_QUERY;
  double lwork_answer = 0.0;
  int32_t liwork = 0;
  dsnsm_(xmat, &ldxmat, resp, penmat, &ldpen, &n, &nprm, &nnsp, hatd, &trtol, lnlim, &ngrid, dres,
         ires, coefs, sv, gtab, &ldgtab, xtab, &liwork, &query, &lwork_answer, &query, &job, &info);
  if (info != 0) {
    fprintf(stderr, "dsnsm_ workspace query: status %d\n", (int)info);
    return (int)info;
  }
  const int32_t lwork = (int32_t)lwork_answer;
  double *work = malloc(sizeof(double) * (size_t)lwork);
  int32_t *iwork = malloc(sizeof(int32_t) * (size_t)liwork);
  if (!work || !iwork) return -100;
  dsnsm_(xmat, &ldxmat, resp, penmat, &ldpen, &n, &nprm, &nnsp, hatd, &trtol, lnlim, &ngrid, dres,
         ires, coefs, sv, gtab, &ldgtab, xtab, iwork, &liwork, work, &lwork, &job, &info);
  free(work);
  free(iwork);
  if (info > 0) {
    fprintf(stderr, "dsnsm_ failed with status %d\n", (int)info);
    return (int)info;
  }

  double best = HUGE_VAL, best_l = 0.0;
  for (int g = 0; g < NGRID; ++g)
    if (gtab[2 * NGRID + g] < best) {
      best = gtab[2 * NGRID + g];
      best_l = gtab[g];
    }
  printf("\njob %d, trtol %g: status %d\n", (int)job, trtol, (int)info);
  printf("  lambda                 %.6e   (log10(n lambda) = %.4f)\n", dres[0], xtab[0]);
  printf("  GCV value              %.6e\n", xtab[3]);
  printf("  true loss, chosen      %.6e\n", xtab[6]);
  printf("  true loss, lambda -> 0 %.6e\n", xtab[7]);
  printf("  true loss, lambda->inf %.6e\n", xtab[8]);
  printf("  best loss on the grid  %.6e   (log10(n lambda) = %.4f)\n", best, best_l);
  printf("  singular values kept   %d of %d, null space dimension %d\n", (int)ires[0], NRNG,
         (int)ires[2]);
  printf("  truncation ratio       %.12f\n", dres[4]);
  return (int)info;
}

int main(void) {
  int32_t nfour = NFOUR, nx = NX, imu = 2, info = 0;
  const double kwid = 0.05, sigma = 0.05;
  double fval[NX], kval[NX];

  for (int i = 0; i < NX; ++i) tpts[i] = (i + 0.5) / NX;
  mktpar_(&nfour, &nx, &imu, &kwid, ftab, tpts, fval, kval, &info);
  if (info != 0) {
    fprintf(stderr, "mktpar_ failed with status %d\n", (int)info);
    return 1;
  }
  /* Noise-free responses once, for the noise to be added to. */
  {
    int32_t nbas = NBAS, order = 2, ldxmat = NX, ldpen = NBAS;
    static double xmat[NX * NBAS], penmat[NBAS * NBAS];
    double fser[NX], kser[NX];
    mkxys_(&nfour, &nx, &nbas, &order, tpts, ftab, xmat, &ldxmat, ytrue, penmat, &ldpen, fser,
           kser, &info);
    if (info != 0) {
      fprintf(stderr, "mkxys_ failed with status %d\n", (int)info);
      return 1;
    }
  }
  for (int i = 0; i < NX; ++i) y[i] = ytrue[i] + sigma * normal();

  printf("periodic deconvolution: %d observations, %d Fourier coefficients, kernel width %.3f,"
         " noise sd %.3f\n", NX, NBAS, kwid, sigma);
  /* The full decomposition, then a truncated one that drops the directions
   * the narrow kernel has all but erased. */
  if (fit(TESSVAR_SNSM_LOSS, 0.0) > 0) return 1;
  if (fit(TESSVAR_SNSM_TRUNCATE + TESSVAR_SNSM_LOSS, 1e6) > 0) return 1;
  return 0;
}
