// The work requirements of the drivers and of the stages that check theirs,
// written once, and helpers that ask a routine for them by the workspace
// query (lwork or liwork = TESSVAR_WORKSPACE_QUERY).  Tests size their work
// arrays by the query; the contract tests check every query answer against
// the formulas here.  All lengths are 64-bit: a formula is never wrapped
// around before it is compared.
#ifndef TESSVAR_TEST_WORK_SIZES_H
#define TESSVAR_TEST_WORK_SIZES_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tessvar.h"

namespace tt {

// Monomials of total degree below m in d variables, binom(m + d - 1, d),
// independent of the library.
inline int monomial_count(int d, int m) {
  if (m < 1 || d < 0) return 0;
  int64_t r = 1;
  for (int e = 1; e <= d; ++e) r = r * (m - 1 + e) / e;
  return static_cast<int>(r);
}

// The replicate stage of both thin plate drivers, checked before u is known:
// the replicate weights (n doubles), the sort permutation and the flags (2n
// integers).
inline int64_t replicate_stage_lwork(int64_t n) { return n; }
inline int64_t replicate_stage_liwork(int64_t n) { return 2 * n; }

// dtpss_ with u distinct points and k = M + ncov null-space columns: the
// driver's segments (u + k + 2) u + n and the criterion stage's scratch
// n + k behind the u^2 + u k + u + k segment entries.  With u <= k the
// criterion stage refuses the problem before it uses scratch, and the
// setup's row buffer (u) counts instead.
inline int64_t dtpss_segments_lwork(int64_t n, int64_t u, int64_t k) { return (u + k + 2) * u + n; }
inline int64_t dtpss_lwork(int64_t n, int64_t u, int64_t k) {
  if (u <= k) return u * u + u * k + u + k + std::max(u + n - k, u);
  return std::max(dtpss_segments_lwork(n, u, k), u * u + u * k + u + 2 * k + n);
}
// Permutation and flags (2n), then the basis pointers (d) or the Cholesky
// pivots (u - k), which share their segment.
inline int64_t dtpss_liwork(int64_t n, int64_t d, int64_t u, int64_t k) {
  return 2 * n + std::max(d, u - k);
}

// dtpss_ on its fast path: the eigen-decomposition by divide and conquer
// needs 2p^2 + 6p + 1 doubles and 5p + 3 integers of scratch, p = u - k,
// and the setup's block products 2u doubles.
inline int64_t dtpss_fast_lwork(int64_t n, int64_t u, int64_t k) {
  const int64_t fixed = u * u + u * k + u + k, p = u - k;
  if (p <= 0) return dtpss_lwork(n, u, k);
  return fixed + std::max({dtpss_lwork(n, u, k) - fixed, 2 * p * p + 6 * p + 1, 2 * u});
}
inline int64_t dtpss_fast_liwork(int64_t n, int64_t d, int64_t u, int64_t k) {
  const int64_t p = u - k;
  if (p <= 0) return dtpss_liwork(n, d, u, k);
  return 2 * n + std::max({d, p, 5 * p + 3});
}

// The decomposition store of ddcom_, read by dgcv_: the QR auxiliary
// vectors of the penalty factor (r) and of the unpenalized columns (nnsp),
// the r singular values and W (r by r).
inline int64_t ddcom_ncmp(int64_t nprm, int64_t nnsp) {
  const int64_t r = nprm - nnsp;
  return r * r + 2 * nprm - nnsp;
}
// ddcom_ (r = nprm - nnsp, m = n - nnsp) and dzdc_ (nrng = r): the scratch
// behind the decomposition store.
inline int64_t ddcom_lwork(int64_t n, int64_t nprm, int64_t nnsp) {
  const int64_t r = nprm - nnsp, m = n - nnsp;
  return r * std::max(m, r) + r + n;
}
// ddcom_'s integers: the pivots of the truncated decomposition (r).
inline int64_t ddcom_liwork(int64_t nprm, int64_t nnsp) { return nprm - nnsp; }
inline int64_t dzdc_lwork(int64_t n, int64_t nrng) { return nrng * nrng + nrng + n; }
// Their fast paths: beside the minimum, the QR and divide and conquer SVD
// of the penalized part (8r^2 + 264r) and, for ddcom_, the explicit nprm by
// nprm coordinate matrix with a 256-row block (nprm^2 + 256 nprm); the
// SVD's integers 8r.
inline int64_t ddcom_fast_lwork(int64_t n, int64_t nprm, int64_t nnsp) {
  const int64_t r = nprm - nnsp;
  return std::max({ddcom_lwork(n, nprm, nnsp), nprm * nprm + 256 * nprm, 8 * r * r + 264 * r});
}
inline int64_t ddcom_fast_liwork(int64_t nprm, int64_t nnsp) { return 8 * (nprm - nnsp); }
inline int64_t dzdc_fast_lwork(int64_t n, int64_t nrng) {
  return std::max(dzdc_lwork(n, nrng), 8 * nrng * nrng + 264 * nrng);
}
inline int64_t dzdc_fast_liwork(int64_t nrng) { return 8 * nrng; }
// dzdc_ truncated (job nonzero): the pivots of the QR of M, which has
// n - (nprm - nrng) rows and nrng columns.
inline int64_t dzdc_liwork(int64_t n, int64_t nprm, int64_t nrng) {
  return std::min(n - nprm + nrng, nrng);
}
// dsnsm_: the decomposition store, then the scratch of ddcom_ (the
// criterion stage's fits within it).
inline int64_t dsnsm_lwork(int64_t n, int64_t nprm, int64_t nnsp, bool fast = false) {
  return ddcom_ncmp(nprm, nnsp) +
         (fast ? ddcom_fast_lwork(n, nprm, nnsp) : ddcom_lwork(n, nprm, nnsp));
}
// The length a tall problem (r <= m) of these sizes needs, r m + r + n of
// scratch behind the store; a wide one (r > m) needs dsnsm_lwork, more.
inline int64_t dsnsm_lwork_tall(int64_t n, int64_t nprm, int64_t nnsp) {
  const int64_t r = nprm - nnsp, m = n - nnsp;
  return ddcom_ncmp(nprm, nnsp) + r * m + r + n;
}
// Its integers: the pivots of the penalty (nprm) beside ddcom_'s.
inline int64_t dsnsm_liwork(int64_t nprm, int64_t nnsp, bool fast = false) {
  return (fast ? ddcom_fast_liwork(nprm, nnsp) : ddcom_liwork(nprm, nnsp)) + nprm;
}

// dptpss_ with nt = M + ncov, np = nextra + nuniq semi-norm coefficients and
// ldx = max(n, np): T, Tu, the design, the penalty and the QR auxiliary
// vector, then the semi-norm driver's requirement for (n, np, nt + nextra)
// or nuniq for the back-transformation, whichever is larger.  Without a
// penalized coefficient (nuniq <= nt) or a residual row (n <= nt + nextra)
// the semi-norm driver never runs, and only the nuniq count.
inline int64_t dptpss_lwork(int64_t n, int64_t nuniq, int64_t nt, int64_t nextra,
                            bool fast = false) {
  const int64_t np = nextra + nuniq, ldx = std::max(n, np), nn = nt + nextra;
  const bool runs = nuniq > nt && n > nn;
  return (nuniq + n + 1) * nt + (ldx + np) * np +
         std::max(runs ? dsnsm_lwork(n, np, nn, fast) : 0, nuniq);
}
// The driver's own 3n - nt, and 2n in front of the semi-norm driver's pivots
// (when it runs, as above).
inline int64_t dptpss_liwork_own(int64_t n, int64_t nt) { return 3 * n - nt; }
inline int64_t dptpss_liwork(int64_t n, int64_t nuniq, int64_t nt, int64_t nextra,
                             bool fast = false) {
  const int64_t np = nextra + nuniq, nn = nt + nextra;
  const bool runs = nuniq > nt && n > nn;
  return std::max(dptpss_liwork_own(n, nt),
                  replicate_stage_liwork(n) +
                      (runs ? dsnsm_liwork(np, nn, fast) : std::max<int64_t>(n - nt, 0)));
}

// The criterion stages: dgcv1_ with n rows (N observations, k null-space
// columns) the N + k of the coefficients or the n + (n - k) of the fitted
// values and hat diagonal; dgcv_ N + (nprm - nnsp).
// What dgcv1_ checks on a problem with q usable singular values,
// max(N + k, n + q); the query answers it at q = m = n - k, which covers
// every q.
inline int64_t dgcv1_lwork_at(int64_t nrow, int64_t ntot, int64_t nnsp, int64_t q) {
  return std::max(ntot + nnsp, nrow + q);
}
inline int64_t dgcv1_lwork(int64_t nrow, int64_t ntot, int64_t nnsp) {
  return dgcv1_lwork_at(nrow, ntot, nnsp, nrow - nnsp);
}
inline int64_t dgcv_lwork(int64_t ntot, int64_t nprm, int64_t nnsp) { return ntot + nprm - nnsp; }

// The steps of the criterion stages that take no work length: the thin
// plate coefficients (dcfcr1_, m = n - k residual directions, k null-space
// columns) and the fitted values and hat diagonal (dpdcr_, ddiag_) of n rows
// with q singular values.
inline int64_t dcfcr1_work(int64_t m, int64_t k) { return std::max(m, k); }
inline int64_t dpdcr_work(int64_t n, int64_t q) { return n + q; }
inline int64_t ddiag_work(int64_t n, int64_t q) { return n + q; }

// dpred_: T and K of the prediction points.
inline int64_t dpred_lwork(int64_t npts, int64_t nmono, int64_t npred) {
  return (npts + nmono) * npred;
}

// dqrfd_ folding blocks of ncol columns: the triangles of the block
// reflectors of nbq columns and as much scratch, 2 nbq ncol, with nbq =
// min(ncol, 32) on the fast path and 1 (one column at a time) at least.
inline int64_t dqrfd_lwork(int64_t ncol, bool fast = false) {
  return 2 * (fast ? std::min<int64_t>(ncol, 32) : 1) * ncol;
}

// dknot_ on n points of d coordinates: the distances to the nearest knot
// (n), the half ranges and a reference point (d each).
inline int64_t dknot_lwork(int64_t n, int64_t d) { return n + 2 * d; }
// dtpkn_ on K knots: E(z, z) (K by K) and one vector of K.
inline int64_t dtpkn_lwork(int64_t nknot) { return nknot * nknot + nknot; }
// dsgdc1_ on a p by p block: the pivoted Cholesky's and the SVD's scratch.
inline int64_t dsgdc1_lwork(int64_t p) { return 2 * p; }
// dtsvdc_: with left vectors (job / 10 nonzero) room for R1' and a unit
// vector, otherwise the QR auxiliary vector and the pivoting scratch.
inline int64_t dtsvdc_lwork(int64_t nrow, int64_t ncol, int job) {
  return job / 10 != 0 ? nrow + ncol + ncol * ncol : 2 * ncol;
}
inline int64_t dtsvdc_liwork(int64_t ncol) { return ncol; }

// ---------------------------------------------------------------------------
// Workspace queries.  Each helper calls the routine with the size arguments
// given and lwork (and liwork) = kind, TESSVAR_WORKSPACE_QUERY (the optimal
// lengths) unless TESSVAR_WORKSPACE_QUERY_MINIMAL is asked for; the arrays are
// one-element stand-ins, since a query reads and writes no array but
// work(1), iwork(1) and the status (and, for the thin plate drivers, the
// null-space count in ires(3), written first of all).

struct Query {
  int info = -999;
  int64_t lwork = -1, liwork = -1;
};

namespace detail {
inline Query answer(int info, double w, int32_t iw) {
  Query q;
  q.info = info;
  q.lwork = static_cast<int64_t>(w);
  q.liwork = iw;
  return q;
}
}  // namespace detail

// dtpss_ for n observations of d coordinates, order m, ncov covariates.
inline Query query_dtpss(int n, int d, int m, int ncov, int job = 0, int ngrid = 0,
                         int ldgtab = 1, int ldpts = 0, int ldcov = 0,
                         int32_t kind = TESSVAR_WORKSPACE_QUERY) {
  const int32_t qn = n, qd = d, qm = m, qc = ncov, qg = ngrid, qlg = ldgtab, qj = job;
  const int32_t lp = ldpts > 0 ? ldpts : std::max(n, 1), lc = ldcov > 0 ? ldcov : std::max(n, 1);
  const int32_t lq = kind;
  double a[1] = {0}, w[1] = {0}, dres[5] = {0};
  int32_t ires[4] = {0}, iw[1] = {0}, info = -999;
  dtpss_(a, &lp, &qn, &qd, &qm, a, &lc, &qc, a, &qg, a, a, dres, ires, a, a, a, &qlg, a, w, &lq,
         iw, &lq, &qj, &info);
  return detail::answer(info, w[0], iw[0]);
}

// dsnsm_ for an n by nprm design with nnsp unpenalized directions.
inline Query query_dsnsm(int n, int nprm, int nnsp, int job = 0, int ngrid = 0, int ldgtab = 1,
                         double trtol = 0.0, int ldxmat = 0, int ldpen = 0,
                         int32_t kind = TESSVAR_WORKSPACE_QUERY) {
  const int32_t qn = n, qp = nprm, qg = ngrid, qlg = ldgtab, qj = job;
  int32_t qk = nnsp;
  const int32_t lx = ldxmat > 0 ? ldxmat : std::max({n, nprm, 1});
  const int32_t lpn = ldpen > 0 ? ldpen : std::max(nprm, 1);
  const int32_t lq = kind;
  double a[1] = {0}, w[1] = {0}, dres[5] = {0};
  int32_t ires[3] = {0}, iw[1] = {0}, info = -999;
  dsnsm_(a, &lx, a, a, &lpn, &qn, &qp, &qk, a, &trtol, a, &qg, dres, ires, a, a, a, &qlg, a, iw,
         &lq, w, &lq, &qj, &info);
  return detail::answer(info, w[0], iw[0]);
}

// dptpss_ for n observations, order m in d dimensions, ncov key covariates
// and nextra further ones.
inline Query query_dptpss(int n, int d, int m, int ncov, int nextra, int job = 0, int ngrid = 0,
                          int ldgtab = 1,
                         int32_t kind = TESSVAR_WORKSPACE_QUERY) {
  const int32_t qn = n, qd = d, qm = m, qc = ncov, qe = nextra, qg = ngrid, qlg = ldgtab, qj = job;
  const int32_t lp = std::max(n, 1), lc = std::max(n, 1);
  const int32_t lq = kind;
  double a[1] = {0}, w[1] = {0}, dres[4] = {0};
  int32_t ires[4] = {0}, iw[1] = {0}, info = -999;
  dptpss_(a, &lp, &qn, &qd, &qm, a, &lc, &qc, &qe, a, &qg, a, a, dres, ires, a, a, a, &qlg, a, w,
          &lq, iw, &lq, &qj, &info);
  return detail::answer(info, w[0], iw[0]);
}

// dpred_ for npred points against npts design points; iwork has no length.
inline Query query_dpred(int npred, int d, int m, int npts, int ncov = 0, int nextra = 0,
                         int32_t kind = TESSVAR_WORKSPACE_QUERY) {
  const int32_t qn = npred, qd = d, qm = m, qp = npts, qc = ncov, qe = nextra;
  const int32_t ncoef = npts + monomial_count(d, m) + ncov + nextra;
  const int32_t lpp = std::max(npred, 1), lp = std::max(npts, 1), lpc = std::max(npred, 1);
  const int32_t lq = kind;
  double a[1] = {0}, w[1] = {0};
  int32_t iw[1] = {0}, info = -999;
  dpred_(a, &lpp, &qn, &qd, &qm, a, &lp, &qp, a, &lpc, &qc, &qe, a, &ncoef, a, w, &lq, iw, &info);
  return detail::answer(info, w[0], 0);
}

// dqrfd_ for blocks of ncol columns (nb = 0 rows, nobs = 0); no iwork.
inline Query query_dqrfd(int ncol, int32_t kind = TESSVAR_WORKSPACE_QUERY) {
  const int32_t qn = 0, qc = ncol, ldx = 1, ldr = std::max(ncol, 1), lq = kind;
  int32_t nobs = 0, info = -999;
  double a[1] = {0}, w[1] = {0};
  dqrfd_(a, &ldx, &qn, &qc, a, &ldr, &nobs, w, &lq, &info);
  return detail::answer(info, w[0], 0);
}

// dknot_ choosing nknot of n points in d coordinates; no integer length.
inline Query query_dknot(int n, int d, int nknot, int32_t kind = TESSVAR_WORKSPACE_QUERY) {
  const int32_t qn = n, qd = d, qk = nknot, lp = std::max(n, 1), lk = std::max(nknot, 1);
  const int32_t lq = kind;
  double a[1] = {0}, w[1] = {0};
  int32_t ik[1] = {0}, info = -999;
  dknot_(a, &lp, &qn, &qd, &qk, a, &lk, ik, w, &lq, &info);
  return detail::answer(info, w[0], 0);
}

// dtpkn_ on nknot knots in d coordinates, order m; no integer length.
inline Query query_dtpkn(int nknot, int d, int m, int32_t kind = TESSVAR_WORKSPACE_QUERY) {
  const int32_t qk = nknot, qd = d, qm = m, lk = std::max(nknot, 1);
  const int32_t lpen = std::max(nknot - monomial_count(d, m), 1);
  const int32_t lq = kind;
  double a[1] = {0}, w[1] = {0};
  int32_t iw[1] = {0}, info = -999;
  dtpkn_(a, &lk, &qk, &qd, &qm, a, &lk, a, a, &lpen, w, &lq, iw, &info);
  return detail::answer(info, w[0], 0);
}

}  // namespace tt

#endif
