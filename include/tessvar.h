/*
 * tessvar -- penalized smoothing of scattered data.
 *
 * The one table of names of the library.  Every routine is called by the
 * symbol "name_" with every argument passed by address; integers are 32-bit,
 * reals IEEE doubles; arrays are column-major and 1-based in the descriptions
 * below (element (i, j) of an array with leading dimension ld lies
 * (i-1) + (j-1)*ld elements after element (1, 1)).  All scratch space comes
 * from the caller; nothing is allocated, printed or kept between calls except
 * the record gcvcom_.
 *
 * Status codes: `info` = 0 is success, a positive value an error (the checks
 * are numbered in the order they are made, and a driver adds a fixed offset
 * to the code of a failing stage), a negative value a warning that comes with
 * complete results.  Job codes: decimal digits, each an independent switch
 * that is on when nonzero.
 *
 * The routines that reach the criterion search (dvl_, dvmin_, dvlop_,
 * dgcv1_, dgcv_, dtpss_, dtpssx_, dsnsm_, dsnsmx_, dsnsmc_, dptpss_,
 * dptpssx_, dtplr_, dtplrx_) write gcvcom_.
 * All but dvl_ and dvmin_ read nothing from it: they compute from their
 * arguments alone and store the record's fields one by one, each as one
 * relaxed atomic store, when they finish, so they may run concurrently on
 * distinct arrays; the record then holds fields of whichever calls
 * finished last, not necessarily one call's.  dvl_ and dvmin_ take their
 * parameters from gcvcom_ and need it to themselves while they run.
 * Everything else may run concurrently on distinct arrays.
 */
#ifndef TESSVAR_H
#define TESSVAR_H

#include <stddef.h>
#include <stdint.h>

/* ------------------------------------------------------------------------
 * Named constants.  Every one is a plain integer as it crosses the
 * interface: a job code is the sum of the digits wanted (for example
 * TESSVAR_TPSS_COLLAPSE + TESSVAR_TPSS_HAT = 11), and any nonzero digit
 * counts as on.
 * ---------------------------------------------------------------------- */

/* Version of this interface. */
#define TESSVAR_VERSION_MAJOR 0
#define TESSVAR_VERSION_MINOR 1
#define TESSVAR_VERSION_PATCH 0

/* Values of lwork (or liwork) that ask a routine for the lengths it needs
 * instead of a computation: after the checks on its size arguments it
 * writes them into work(1) (and iwork(1)), sets info = 0 and touches nothing
 * else.  TESSVAR_WORKSPACE_QUERY answers the optimal lengths, which select
 * the fast path (LAPACK's blocked routines) where a routine has one;
 * TESSVAR_WORKSPACE_QUERY_MINIMAL answers the documented minimum, with
 * which every routine runs its minimal path.  Any lengths between the two
 * run the minimal path. */
#define TESSVAR_WORKSPACE_QUERY (-1)
#define TESSVAR_WORKSPACE_QUERY_MINIMAL (-2)

/* The highest order m whose thin plate kernel constant is exact in double
 * precision; the drivers and dpred_ refuse a higher one with code 1. */
#define TESSVAR_MAX_ORDER 13

/* dtpss_ job digits. */
#define TESSVAR_TPSS_COLLAPSE 1    /* collapse replicated design points */
#define TESSVAR_TPSS_HAT 10        /* hat diagonal into hatd */
#define TESSVAR_TPSS_LIMITS 100    /* lnlim holds the caller's interval */
#define TESSVAR_TPSS_LOSS 1000     /* true loss against hatd on entry */

/* dsnsm_ job digits; dptpss_ hands its job to dsnsm_ unchanged. */
#define TESSVAR_SNSM_HAT 1         /* hat diagonal into hatd */
#define TESSVAR_SNSM_LIMITS 10     /* lnlim holds the caller's interval */
#define TESSVAR_SNSM_LOSS 100      /* true loss against hatd on entry */
#define TESSVAR_SNSM_TRUNCATE 1000 /* truncated decomposition (trtol) */
#define TESSVAR_PTPSS_HAT TESSVAR_SNSM_HAT
#define TESSVAR_PTPSS_LIMITS TESSVAR_SNSM_LIMITS
#define TESSVAR_PTPSS_LOSS TESSVAR_SNSM_LOSS
#define TESSVAR_PTPSS_TRUNCATE TESSVAR_SNSM_TRUNCATE

/* dgcv1_ and dgcv_ job digits (a driver's digits shifted down). */
#define TESSVAR_GCV_HAT 1          /* hat diagonal into hatd */
#define TESSVAR_GCV_LIMITS 10      /* lnlim holds the caller's interval */
#define TESSVAR_GCV_LOSS 100       /* true loss against hatd on entry */

/* dvlop_ uselim: the default interval, or the caller's lnlim. */
#define TESSVAR_VLOP_DEFAULT_LIMITS 0
#define TESSVAR_VLOP_USE_LIMITS 1

/* ddcom_ and dzdc_ job: full or truncated singular value decomposition. */
#define TESSVAR_DCOM_FULL 0
#define TESSVAR_DCOM_TRUNCATE 1
#define TESSVAR_ZDC_FULL 0
#define TESSVAR_ZDC_TRUNCATE 1

/* dtsvdc_ job = tens (left vectors) + units (right vectors). */
#define TESSVAR_TSVDC_LEFT_ALL 10  /* all nrow left vectors */
#define TESSVAR_TSVDC_LEFT 20      /* the first nsv left vectors */
#define TESSVAR_TSVDC_RIGHT 1      /* right vectors */

/* dreps_ job: replicate weights sqrt(group size) into rwt. */
#define TESSVAR_REPS_NO_WEIGHTS 0
#define TESSVAR_REPS_WEIGHTS 1

/* dsuy_ job: sort and reduce the second vector resp2 as well. */
#define TESSVAR_SUY_FIRST_ONLY 0
#define TESSVAR_SUY_SECOND 1

/* dprmut_, prmut_, dcpmut_ job: direction of the permutation. */
#define TESSVAR_PERMUTE_FORWARD 0  /* x(i) <- x(jpvt(i)) */
#define TESSVAR_PERMUTE_BACKWARD 1 /* x(jpvt(i)) <- x(i) */

#if defined(__GNUC__)
#define TESSVAR_API __attribute__((visibility("default")))
#else
#define TESSVAR_API
#endif

#ifdef __cplusplus
#define TESSVAR_NOEXCEPT noexcept
extern "C" {
#else
#define TESSVAR_NOEXCEPT
#endif

/* ------------------------------------------------------------------------
 * Drivers
 * ---------------------------------------------------------------------- */

/* dtpss: thin plate smoothing spline of order m = `order` in d dimensions
 * with `ncov` covariates joining its polynomial part, through n
 * observations; lambda minimizes GCV(lambda) = n RSS / tr(I - A)^2 over
 * log10(n*lambda).  The fit is
 *   f(x) = sum_j a_j phi_j(x) + sum_l a_(M+l) cov_l + sum_i c_i E(|x - x_i|)
 * over the u points x_i left in rows 1..u of pts, with T'c = 0; it minimizes
 * RSS + n lambda c'Kc.  M = mkpoly_(order, d) monomials, k = M + ncov
 * null-space columns, u = number of distinct design points (u = n without
 * replicate handling), p = u - k.
 *   pts    in/out (ldpts, d): the design points, one row per observation.
 *          With replicate handling rows 1..u return the distinct points in
 *          sorted order (the x_i of the kernel coefficients; pass them to
 *          dpred_), rows u+1..n leftover sorted rows; without it unchanged.
 *   ldpts  in, >= n.   n  in, >= 1.   d  in, >= 1.
 *   order  in, 1..TESSVAR_MAX_ORDER, with 2*order > d.
 *   cov    in/out (ldcov, ncov): covariates, rearranged like pts; not
 *          referenced when ncov = 0.
 *   ldcov  in, >= n when ncov > 0 (any value when ncov = 0).
 *   ncov   in, >= 0.
 *   resp   in/out (n): responses on entry; on return the fitted values
 *          f(x_i) of every observation in the caller's order (the members
 *          of a replicate group share theirs).
 *   ngrid  in, 0..ldgtab: grid points of the search before the golden
 *          section steps.
 *   hatd   in/out (n): true function values on entry with
 *          TESSVAR_TPSS_LOSS (reduced over replicates like resp); the hat
 *          diagonal on return with TESSVAR_TPSS_HAT (A_red(g,g)/n_g for each
 *          member of group g); otherwise not written.
 *   lnlim  in/out (2): the search interval in log10(n*lambda) with
 *          TESSVAR_TPSS_LIMITS; otherwise the default interval
 *          (2 log10 sv(p) - 2, 2 log10 sv(1) + 2) is written into it.
 *   dres   out (5): lambda, penalty c'Kc, RSS over all n observations
 *          (with the pure-error part), tr(I - A), pure-error sum of squares
 *          of the replicates (0 without replicate handling).
 *   ires   out (4): p (on 103 the status of the SVD), k + u, k, u.
 *   coefs  out (k + u): a_1..a_k, then c_1..c_u.
 *   sv     out (u - k): singular values of the decomposition, non-increasing.
 *   gtab   out (ldgtab, 3): one row per grid point: log10(n*lambda), GCV,
 *          true loss (column 3 with TESSVAR_TPSS_LOSS only).
 *   ldgtab in, >= 1.
 *   xtab   out (3, 3): rows lambda-hat, lambda -> 0, lambda -> infinity;
 *          columns log10(n*lambda), GCV, true loss.
 *   work   (lwork) scratch: replicate weights, T and its QR factor, K and
 *          Q'KQ, the QR auxiliary vector, then the scratch of the stages.
 *   lwork  in, >= max((u + k + 2) u + n, u^2 + u k + u + 2k + n), code 3
 *          (for u <= k, refused later with 201, u^2 + u k + u + k +
 *          max(u + n - k, u)); with replicate handling also >= n before u
 *          is known (code 3).  The figures at u = n cover every u.
 *          TESSVAR_WORKSPACE_QUERY: see below.
 *   iwork  (liwork) scratch: sort permutation (n), replicate flags (n),
 *          then the basis column pointers (d) and the Cholesky pivots (p).
 *   liwork in, >= 2n + max(d, u - k), code 4; with replicate handling also
 *          >= 2n before u is known (code 4).  TESSVAR_WORKSPACE_QUERY: see
 *          below.
 *   job    in, the sum of the digits wanted (any nonzero digit is on):
 *            TESSVAR_TPSS_COLLAPSE   1  sort, collapse replicated points,
 *                                       fit on the distinct points with
 *                                       weights sqrt(n_g), expand the
 *                                       results and restore the caller's
 *                                       order
 *            TESSVAR_TPSS_HAT       10  hat diagonal into hatd
 *            TESSVAR_TPSS_LIMITS   100  lnlim holds the caller's interval
 *            TESSVAR_TPSS_LOSS    1000  true loss against hatd on entry
 *                                       (any higher digit counts too)
 *   info   out:
 *            0        success
 *            -1, -2   lambda-hat at the lower / upper end of the interval;
 *                     every output complete
 *            -4, -5   the degenerate limit of dvlop_ (replicates with equal
 *                     responses, pure error 0): lambda-hat the interior
 *                     minimum (-4), or none and at the lower end (-5)
 *            1        ldpts < n, n < 1, d < 1, order outside
 *                     1..TESSVAR_MAX_ORDER, 2*order <= d, ncov < 0,
 *                     ldcov < n with ncov > 0, or ngrid outside 0..ldgtab;
 *                     only ires(3) = k written (when k can be counted: an
 *                     order up to TESSVAR_MAX_ORDER, no overflow)
 *            2        equal design points with different covariates; pts
 *                     and cov sorted (not compacted), ires(3)
 *            3        lwork too short; with replicate handling pts and cov
 *                     sorted and compacted, ires(2..4)
 *            4        liwork too short; as for 3
 *            9        the coefficients lie beyond the double range
 *                     (responses near the ends of the range over tiny
 *                     kernel values); every other output complete
 *            11       the basis construction failed (not for valid sizes)
 *            102      Q2'KQ2 not numerically positive definite (for example
 *                     equal points without replicate handling); ires(1) = p
 *            103      the SVD did not converge; ires(1) its status
 *            201      u <= k: no more distinct points than null-space
 *                     columns; resp (and hatd) already sorted and reduced
 *            204      TESSVAR_TPSS_LIMITS and lnlim(1) > lnlim(2)
 *            211, 212 first singular value zero, or the last usable one not
 *                     positive; resp transformed
 *            221      the triangle of T numerically singular, 220 + j its
 *                     first zero diagonal entry j; tables and dres(1..4)
 *                     written, resp transformed
 * Two paths.  The lengths above are the minimum, with which the fit runs
 * its minimal path.  The fast path runs only when lwork and liwork are both
 * at least what TESSVAR_WORKSPACE_QUERY answers, the figures for u = n:
 * n^2 + n k + n + k + max(scratch, 2p^2 + 6p + 1, 2n) and 2n + max(d, p,
 * 5p + 3) with p = n - k (scratch the minimum's last segment at u = n),
 * whatever u the replicate stage finds; any shorter lengths that pass the
 * checks run the minimal path, bit for bit as with the minimal query's
 * lengths.  The fast path uses LAPACK's blocked routines: the projected
 * kernel by divide and conquer after the same rank test on a blocked
 * pivoted Cholesky factor, and the hat diagonal over columns.  It keeps
 * that decomposition only when its smallest eigenvalue sv(p)^2 exceeds
 * 1000 eps sv(1)^2; below that floor the eigenvalues, and the rank test,
 * are rounding, and the fast path recomputes the setup and the
 * decomposition as the minimal path does, giving the minimal path's code
 * and results (bit for bit at the same BLAS thread count).  Where it keeps
 * its own, both paths give the same codes, and with kappa = (sv(1)/sv(p))^2
 * (below 1/(1000 eps)) they agree within sqrt(eps kappa): in log10(n lambda),
 * in the GCV value n dres(3)/dres(4)^2 (relative), in the fitted values
 * (relative to the largest) and in the hat diagonal; the fast path under
 * any other BLAS thread count agrees with itself to the same tolerance.  On
 * well-conditioned problems that is rounding.
 * Workspace query: lwork or liwork = TESSVAR_WORKSPACE_QUERY (the fast
 * path's lengths) or TESSVAR_WORKSPACE_QUERY_MINIMAL (the minimum,
 * max((n + k + 2) n + n, n^2 + n k + n + 2k + n) and 2n + max(d, n - k))
 * makes the checks of code 1, then writes the lengths for u = n into
 * work(1) (a double, exact) and iwork(1), sets info = 0 and touches nothing
 * else (not even ires(3)).
 * Writes gcvcom_ when it finishes (see the head of this header). */
TESSVAR_API void dtpss_(double *pts, const int32_t *ldpts, const int32_t *n,
                        const int32_t *d, const int32_t *order, double *cov,
                        const int32_t *ldcov, const int32_t *ncov, double *resp,
                        const int32_t *ngrid, double *hatd, double *lnlim,
                        double *dres, int32_t *ires, double *coefs, double *sv,
                        double *gtab, const int32_t *ldgtab, double *xtab,
                        double *work, const int32_t *lwork, int32_t *iwork,
                        const int32_t *liwork, const int32_t *job,
                        int32_t *info) TESSVAR_NOEXCEPT;

/* Weights and criteria.  dtpssx_ (and dptpssx_, dsnsmx_ below) are their
 * routine with two more arguments before info (dtplrx_ takes crit only):
 *   wt     in (n): observation weights w_i, each finite and > 0; wt(1) =
 *          0.0 for none (then wt(2..n) are not read).  The fit minimizes
 *          sum w_i (y_i - f(x_i))^2 + n lambda J(f); every residual sum of
 *          squares reported (dres(3), dres(5), the loss) is weighted, and
 *          tr(I - A) = n - tr(A) counts observations, so GCV = n RSS_w /
 *          tr(I - A)^2.  Weights are precisions: scaling them all by c
 *          leaves the fitted values unchanged and scales lambda by c.
 *   crit   in: the criterion that chooses lambda: 0 GCV (the routine
 *          itself, bit for bit), 1 REML, 2 ML.  With rho = n lambda, the
 *          diagonal form's singular values s_i (i = 1..q), its transformed
 *          responses z_i, k null-space columns and R0 the fixed residual,
 *          Q(rho) = R0 + sum rho z_i^2/(s_i^2 + rho) and
 *            REML(rho) = ((n - k) log(Q/(n - k)) + sum log(1 + s_i^2/rho))/2
 *            ML(rho)   = (n log(Q/n) + log|V(rho)|)/2,
 *          minus the Gaussian restricted and marginal log likelihoods of
 *          the smoothing model with sigma^2 profiled out, up to constants
 *          that do not depend on lambda.  ML keeps the null-space
 *          coefficients at their maximum; sigma^2 V is the covariance of
 *          the (weighted) responses under the penalty's prior on the rest,
 *          log|V| = sum log(1 + s_i^2/rho) + log det(I_k + sum c_i c_i'/
 *          (rho + s_i^2)), c_i the null-space part of the i-th penalized
 *          direction, formed once per fit (k q numbers of work during the
 *          search; the workspace query counts them for crit = 2).  In the
 *          thin plate fits the random part has weighted mean zero over the
 *          observations (the constant, in the null space, carries the
 *          mean), as a smooth beside an intercept; dsnsmx_ takes the
 *          model as given.  The search is that of GCV (grid, golden
 *          section) on that criterion; column 2 of gtab and xtab holds it,
 *          xtab(2,2) its value at lnlim(1) (its limit at lambda -> 0 is
 *          infinite) and xtab(3,2) its limit as lambda -> infinity.
 * With replicate handling, a group g of replicates fits as one row of
 * weight W_g = sum w_i at the weighted mean of its responses; its members
 * share the fitted value and have the hat diagonal A_red(g,g) w_i/W_g.
 * Status codes beyond the routine's, checked first, before the workspace
 * query, with nothing written:
 *   7  a weight wt(i) is not finite and positive (with wt(1) nonzero)
 *   8  crit is not 0, 1 or 2 */
TESSVAR_API void dtpssx_(double *pts, const int32_t *ldpts, const int32_t *n,
                         const int32_t *d, const int32_t *order, double *cov,
                         const int32_t *ldcov, const int32_t *ncov, double *resp,
                         const int32_t *ngrid, double *hatd, double *lnlim,
                         double *dres, int32_t *ires, double *coefs, double *sv,
                         double *gtab, const int32_t *ldgtab, double *xtab,
                         double *work, const int32_t *lwork, int32_t *iwork,
                         const int32_t *liwork, const int32_t *job,
                         const double *wt, const int32_t *crit,
                         int32_t *info) TESSVAR_NOEXCEPT;

/* dptpss: partial thin plate smoothing spline: a thin plate spline of order
 * m = `order` in d dimensions plus linear terms in covariates,
 *   f = T delta + V theta + sum_i c_i E(|t - u_i|),
 * T the monomials and the ncov key covariates, V the nextra further
 * covariates (which may differ among replicates), u_1..u_nuniq the distinct
 * design points; minimizes ||y - f||^2 + n lambda c'Ku c subject to
 * Tu'c = 0, lambda by GCV.  Every observation stays a row of the fit;
 * replicates only reduce the kernel functions to nuniq.  The problem is
 * rewritten with c = Qu2 omega as the semi-norm problem with design
 * [T | V | K Qu2] and penalty diag(0, Qu2'Ku Qu2) and fitted by dsnsm_
 * (truncation tolerance one eps).  M = mkpoly_(order, d), nt = M + ncov,
 * nn = nt + nextra, np = nextra + nuniq, ldx = max(n, np), r = nuniq - nt.
 *   pts    in/out (ldpts, d): design points, one row per observation; on
 *          return rows 1..nuniq hold the distinct points in the order of
 *          their first occurrence (the points of the kernel coefficients).
 *   ldpts  in, >= n.   n  in, >= 1.   d  in, >= 1.
 *   order  in, 1..TESSVAR_MAX_ORDER, with 2*order > d.
 *   cov    in (ldcov, ncov + nextra): the ncov key covariates, then the
 *          nextra further ones; returned in the input row order (sorted on
 *          code 2).  Not referenced when ncov + nextra = 0.
 *   ldcov  in, >= n when ncov + nextra > 0.
 *   ncov   in, >= 0: covariates joining T and the replicate key.
 *   nextra in, >= 0: further covariates, in the design only.
 *   resp   in/out (n): responses; fitted values on return (input order).
 *   ngrid  in, 0..ldgtab.
 *   hatd   in/out (n): as for dsnsm_ (true values on entry with
 *          TESSVAR_PTPSS_LOSS, hat diagonal on return with
 *          TESSVAR_PTPSS_HAT), in the input order.
 *   lnlim  in/out (2): as for dsnsm_.
 *   dres   out (4): lambda, penalty, RSS, tr(I - A) of dsnsm_.
 *   ires   out (4): nsv of dsnsm_, nn + nuniq coefficients, nn (raised when
 *          the rank test of dsnsm_ raised it), nuniq.
 *   coefs  out (nn + nuniq): monomials, ncov covariates, nextra covariates,
 *          then the kernel coefficients at rows 1..nuniq of pts: the layout
 *          dpred_ takes (with nextra passed to it).
 *   sv     out (nuniq - nt): singular values of the semi-norm decomposition.
 *   gtab   out (ldgtab, 3), ldgtab in, xtab out (3, 3): as for dsnsm_.
 *   work   (lwork) scratch: T (n nt), Tu (nuniq nt), the design (ldx np),
 *          the penalty (np^2), the QR auxiliary vector of Tu (nt), then the
 *          scratch of dsnsm_ and of the back-transformation.
 *   lwork  in, >= (nuniq + n + 1) nt + (ldx + np) np + max(Ls, nuniq),
 *          code 3, where Ls = the lwork of dsnsm_ for (n, np, nn), wide case
 *          included:
 *            Ls = r^2 + 2 np - nn + r max(n - nn, r) + r + n
 *          (Ls = 0 when r <= 0 or n <= nn, problems refused before dsnsm_
 *          runs).  Sizing with nuniq = n covers every nuniq.
 *   iwork  (liwork) scratch: sort permutation (n), replicate flags (n), then
 *          the basis column pointers and the pivots of dsnsm_.
 *   liwork in, >= 2n before the replicate stage and >= 3n - nt after it
 *          (code 4), and >= 2n + r + np for dsnsm_ (code 1003).
 *   job    in, handed to dsnsm_ unchanged (any nonzero digit is on):
 *            TESSVAR_PTPSS_HAT          1  hat diagonal into hatd
 *            TESSVAR_PTPSS_LIMITS      10  lnlim holds the caller's interval
 *            TESSVAR_PTPSS_LOSS       100  true loss against hatd on entry
 *            TESSVAR_PTPSS_TRUNCATE  1000  truncated decomposition
 *                                          (thousands and above)
 *   info   out:
 *            0        success
 *            -1, -2   search warnings of dsnsm_; every output complete
 *            -4, -5   the degenerate limit, as for dsnsm_
 *            1        ldpts < n, n < 1, d < 1, order outside
 *                     1..TESSVAR_MAX_ORDER, 2*order <= d, ncov < 0,
 *                     nextra < 0, ldcov < n with ncov + nextra > 0, or
 *                     ngrid outside 0..ldgtab; only ires(3) = nn written
 *                     (when it can be counted, as for dtpss_)
 *            2        equal design points with different key covariates;
 *                     pts and cov left sorted
 *            3        lwork too short
 *            4        liwork too short
 *            5        the basis construction failed (not for valid sizes)
 *            6        dsnsm_ found the kernel penalty Qu2'Ku Qu2 of lower
 *                     rank than r (its -3): an error here; also when the
 *                     null space raised by that rank test reaches n or
 *                     leaves no penalized coefficient (its 101 then)
 *            9        the coefficients lie beyond the double range
 *                     (responses near the ends of the range over tiny
 *                     kernel values; also dsnsm_'s 9); every other output
 *                     complete
 *            1001     nuniq <= nt: no penalized coefficient
 *            1003     liwork < 2n + r + np
 *            1101     n <= nn (nn as given): no residual row beyond the
 *                     unpenalized fit
 *            1000 + c any other failure c of dsnsm_
 *          Codes 1 to 4, 1001, 1003 and 1101 are reported before the problem is
 *          built: work, resp, hatd and the results are untouched, pts and
 *          cov are back in the input order (codes 3, 4, 1001, 1003; code 4
 *          before the replicate stage and code 1 leave them as given).
 *          ires(2) and ires(4) are written from the replicate stage on.
 * Two paths: with the lengths above (the minimum) the semi-norm stages run
 * their minimal path; with lengths of at least what TESSVAR_WORKSPACE_QUERY
 * answers (the fast figures of dsnsm_ for (n, np, nn) in place of Ls, and
 * correspondingly more integers, at nuniq = n) they run on LAPACK's blocked
 * routines.  Any shorter lengths run the minimal path, whatever nuniq the
 * replicate stage finds, bit for bit as with the minimal query's lengths.
 * Workspace query: lwork or liwork = TESSVAR_WORKSPACE_QUERY (the fast
 * path's lengths) or TESSVAR_WORKSPACE_QUERY_MINIMAL (the minimum) makes
 * the checks of code 1, then writes the lengths for nuniq = n into work(1)
 * (a double, exact) and iwork(1), sets info = 0 and touches nothing else.
 * Writes gcvcom_ when it finishes (see the head of this header). */
TESSVAR_API void dptpss_(double *pts, const int32_t *ldpts, const int32_t *n,
                         const int32_t *d, const int32_t *order, double *cov,
                         const int32_t *ldcov, const int32_t *ncov,
                         const int32_t *nextra, double *resp,
                         const int32_t *ngrid, double *hatd, double *lnlim,
                         double *dres, int32_t *ires, double *coefs, double *sv,
                         double *gtab, const int32_t *ldgtab, double *xtab,
                         double *work, const int32_t *lwork, int32_t *iwork,
                         const int32_t *liwork, const int32_t *job,
                         int32_t *info) TESSVAR_NOEXCEPT;

/* dptpssx: dptpss_ with observation weights and a choice of criterion: the
 * arguments of dptpss_, then wt (n) and crit as for dtpssx_, before info.
 * Every observation is a row of the semi-norm problem dptpss_ builds, so
 * the fit is that problem's weighted fit (dsnsmx_): it minimizes sum w_i
 * (y_i - f(x_i))^2 + n lambda J(f), resp holds the fitted values, hatd the
 * hat diagonal of the problem with rows scaled by sqrt(w_i), and dres(3)
 * and the loss are weighted.  REML and ML count n observations and nn
 * null-space columns.  wt(1) = 0 and crit = 0 give dptpss_ bit for bit, as
 * do unit weights.  Codes 7 and 8 as for dtpssx_, checked first (the
 * workspace query included), nothing written; every other code as for
 * dptpss_.  Writes gcvcom_ as dptpss_ does. */
TESSVAR_API void dptpssx_(double *pts, const int32_t *ldpts, const int32_t *n,
                          const int32_t *d, const int32_t *order, double *cov,
                          const int32_t *ldcov, const int32_t *ncov,
                          const int32_t *nextra, double *resp,
                          const int32_t *ngrid, double *hatd, double *lnlim,
                          double *dres, int32_t *ires, double *coefs, double *sv,
                          double *gtab, const int32_t *ldgtab, double *xtab,
                          double *work, const int32_t *lwork, int32_t *iwork,
                          const int32_t *liwork, const int32_t *job,
                          const double *wt, const int32_t *crit,
                          int32_t *info) TESSVAR_NOEXCEPT;

/* dsnsm: general semi-norm smoothing model: beta minimizes
 *   ||y - X beta||^2 + n lambda beta'S beta
 * for a design X (n by nprm) and a symmetric nonnegative definite penalty S
 * with a null space of dimension nnsp; lambda minimizes GCV over
 * log10(n*lambda).  The decomposition ddcom_ (full SVD, or the truncated
 * one of dtsvdc_) is followed by the criterion stage dgcv_.
 * r = nprm - nnsp penalized coefficients, m = n - nnsp residual degrees of
 * freedom, ncmp = r^2 + 2 nprm - nnsp (all from nnsp on entry).  A wide
 * problem (r > m) has more penalized coefficients than m.  A design of
 * lower rank than its columns is fitted on the directions the data
 * identify: singular values at or below max(m, r) eps sv(1) count as zero,
 * so the unseen directions get the coefficient 0 (the limit of the
 * penalized solution) and the default interval follows the identified
 * ones.  Unpenalized columns that are dependent are refused (221).
 * Scales: responses beyond 2^+-450 and a design or penalty whose largest
 * entry lies beyond 2^+-150 are divided by powers of two for the fit (an
 * exact change) and every output is given back on the caller's scale, so
 * that a fit of c y is c times the fit and a fit of c X is the fit with
 * lambda times c^2 and beta divided by c, wherever the data are finite (a
 * lambda beyond the double range comes back as 0 or an infinity).  The
 * decomposed design and the penalty factor left in xmat and penmat are
 * those of the scaled design.
 *   xmat   in/out (ldxmat, nprm): X on entry; the decomposed design on
 *          return (meaningless after 100 + c).
 *   ldxmat in, >= max(n, nprm) (else 101, from the decomposition).
 *   resp   in/out (n): responses; fitted values X beta on return.
 *   penmat in/out (ldpen, nprm): S on entry (upper triangle read); its
 *          factor on return.
 *   ldpen  in, >= nprm (else 101, from the decomposition).
 *   n      in, >= 1.   nprm  in, >= 1.
 *   nnsp   in/out, 0 <= nnsp < nprm: dimension of the null space of S;
 *          raised (with info = -3) when S has lower numerical rank than r.
 *   hatd   in/out (n): true function values on entry with
 *          TESSVAR_SNSM_LOSS; hat diagonal on return with TESSVAR_SNSM_HAT;
 *          otherwise not written with the hat diagonal.
 *   trtol  in, >= 0 and not NaN (code 4 even without truncation): the
 *          truncation threshold in multiples of eps (times ||reduced
 *          design||_F^2).
 *   lnlim  in/out (2): the caller's interval in log10(n*lambda) with
 *          TESSVAR_SNSM_LIMITS; otherwise the default interval written.
 *   ngrid  in, 0..ldgtab (code 4).
 *   dres   out (5): lambda, beta'S beta, RSS, tr(I - A), truncation ratio
 *          n lambda / (n lambda + dropss): exactly 1 when nothing was
 *          dropped (dropss = 0, always so without truncation), exactly 0
 *          when n lambda is 0 (or has underflowed) and dropss > 0.
 *   ires   out (3): nsv, nprm, nnsp after the decomposition.
 *   coefs  out (nprm): beta in the caller's coefficient order.
 *   sv     out (r): singular values of the decomposition, non-increasing.
 *   gtab   out (ldgtab, 3): log10(n*lambda), GCV, true loss per grid point.
 *   ldgtab in, >= 1.
 *   xtab   out (3, 3): at lambda-hat, lambda -> 0, lambda -> infinity.
 *   iwork  (liwork) scratch: the penalty pivots (nprm), then the pivots of
 *          the truncated decomposition (r).
 *   liwork in, >= r + nprm (code 3).  TESSVAR_WORKSPACE_QUERY: see below.
 *   work   (lwork) scratch: the decomposition store (ncmp), then the
 *          scratch of both stages.
 *   lwork  in, >= ncmp + r max(m, r) + r + n (code 2), which covers the
 *          wide case.  TESSVAR_WORKSPACE_QUERY: see below.
 *   job    in, 1000 t + h (any nonzero digit is on):
 *            TESSVAR_SNSM_HAT          1  hat diagonal into hatd
 *            TESSVAR_SNSM_LIMITS      10  lnlim holds the caller's interval
 *            TESSVAR_SNSM_LOSS       100  true loss against hatd on entry
 *            TESSVAR_SNSM_TRUNCATE  1000  truncated decomposition with
 *                                         threshold trtol eps (t = job/1000
 *                                         nonzero)
 *   info   out:
 *            0        success
 *            -1, -2   lambda-hat at the lower / upper end of the interval
 *            -3       the rank of S was below r: nnsp and ires(3) raised;
 *                     every output complete; takes precedence over -1, -2,
 *                     -4, -5
 *            -4, -5   the degenerate limit of dvlop_ (no residual fixed,
 *                     as with replicated rows of dsnsmc_ with equal
 *                     responses): lambda-hat the interior minimum (-4), or
 *                     none and at the lower end (-5)
 *            1        n < 1, nprm < 1, nnsp < 0 or r < 1
 *            2        lwork too short
 *            3        liwork too short
 *            4        ngrid outside 0..ldgtab, or trtol < 0 or NaN
 *            9        the coefficients lie beyond the double range
 *                     (responses near the ends of the range over tiny
 *                     design values); every other output complete
 *            100 + c  ddcom_ failed with c (101 ldxmat < max(n, nprm),
 *                     ldpen < nprm or n <= nnsp; 111 rank of S above r; 121 R2
 *                     singular; 131.. the SVD stage): xmat, penmat, nnsp,
 *                     ires(1), ires(3) hold partial results
 *            200 + c  dgcv_ failed with c (205 reversed caller interval,
 *                     211, 212 search, 221 R1 singular, 222 R2 singular)
 *          After codes 1 to 4 only ires(2) is written; nothing else is
 *          touched.
 * Two paths.  The lengths above are the minimum, with which the fit runs
 * its minimal path.  For the fast path, lwork >= ncmp + max(r max(m, r) +
 * r + n, nprm^2 + 256 nprm, 8r^2 + 264r) and liwork >= 8r + nprm select
 * LAPACK's blocked routines: the change of coordinates as one blocked
 * product with an nprm by nprm coordinate matrix, the tall full
 * decomposition as a QR (Cholesky QR twice when the penalized block is well
 * conditioned, Householder otherwise) and a divide and conquer SVD of its
 * triangle (the truncated and the wide ones have one form), and the hat
 * diagonal over columns; results equal the minimal path's to rounding
 * (singular vectors in xmat up to sign), codes are the same.
 * Workspace query: lwork or liwork = TESSVAR_WORKSPACE_QUERY (the fast
 * path's lengths) or TESSVAR_WORKSPACE_QUERY_MINIMAL (the minimum, ncmp +
 * r max(m, r) + r + n and r + nprm) makes the checks of codes 1 and 4,
 * then writes the lengths into work(1) (a double, exact) and iwork(1), sets
 * info = 0 and touches nothing else.
 * Writes gcvcom_ when it finishes (see the head of this header). */
TESSVAR_API void dsnsm_(double *xmat, const int32_t *ldxmat, double *resp,
                        double *penmat, const int32_t *ldpen, const int32_t *n,
                        const int32_t *nprm, int32_t *nnsp, double *hatd,
                        const double *trtol, double *lnlim,
                        const int32_t *ngrid, double *dres, int32_t *ires,
                        double *coefs, double *sv, double *gtab,
                        const int32_t *ldgtab, double *xtab, int32_t *iwork,
                        const int32_t *liwork, double *work,
                        const int32_t *lwork, const int32_t *job,
                        int32_t *info) TESSVAR_NOEXCEPT;

/* dsnsmx: dsnsm_ with observation weights and a choice of criterion: the
 * arguments of dsnsm_, then wt (n) and crit as for dtpssx_, before info.
 * The fit minimizes ||W^(1/2)(y - X beta)||^2 + n lambda beta'S beta, the
 * semi-norm fit of the rows of X and y scaled by sqrt(w_i): on return xmat
 * holds the decomposition of the scaled design, resp the fitted values
 * x_i'beta (unscaled), hatd the hat diagonal of the scaled problem (whose
 * sum is tr(A)); dres(3) and the loss are weighted.  wt(1) = 0 and crit =
 * 0 give dsnsm_ bit for bit, as do unit weights.  The rows are scaled
 * once the checks of codes 1 to 5 have passed: after a failure 100 + c or
 * 200 + c resp (and hatd with the loss) hold the scaled values.  Codes 7
 * and 8 as for dtpssx_, checked first (the workspace query included),
 * nothing written; every other code as for dsnsm_.  The query counts
 * ML's work for the nnsp given; when the rank test of S raises it (warning
 * -3) ML needs k (r + 2k + 1) + nprm entries of scratch for the raised k
 * and r = nprm - k, and stops with 204 (the criterion stage's work too
 * short) when the scratch is shorter.  Writes gcvcom_ as dsnsm_ does. */
TESSVAR_API void dsnsmx_(double *xmat, const int32_t *ldxmat, double *resp,
                         double *penmat, const int32_t *ldpen, const int32_t *n,
                         const int32_t *nprm, int32_t *nnsp, double *hatd,
                         const double *trtol, double *lnlim,
                         const int32_t *ngrid, double *dres, int32_t *ires,
                         double *coefs, double *sv, double *gtab,
                         const int32_t *ldgtab, double *xtab, int32_t *iwork,
                         const int32_t *liwork, double *work,
                         const int32_t *lwork, const int32_t *job,
                         const double *wt, const int32_t *crit,
                         int32_t *info) TESSVAR_NOEXCEPT;

/* dpred: value of a fitted thin plate (or partial thin plate) spline at
 * npred new points:
 *   pred = T(ppts) coefs(1..M) + pcov coefs(M+1..M+nc)
 *          + K(ppts, pts) coefs(M+nc+1..ncoef),
 * M = mkpoly_(order, d), nc = ncov + nextra, K(i, j) = E(|ppts_i - pts_j|).
 * For a dtpss_ fit pass rows 1..ires(4) of its pts, its ncov, nextra = 0
 * and ncoef = ires(2); for a dptpss_ fit its ncov and nextra likewise.
 *   ppts   in (ldppts, d): prediction points, one per row.
 *   ldppts in, >= max(npred, 1).
 *   npred  in, >= 0 (0: nothing computed or written, info = 0).
 *   d      in, >= 1.
 *   order  in, 1..TESSVAR_MAX_ORDER, 2*order > d: the order of the fit.
 *   pts    in (ldpts, d): the npts design points of the kernel coefficients.
 *   ldpts  in, >= npts.   npts  in, >= 1.
 *   pcov   in (ldpcov, nc): covariate values at the prediction points; not
 *          referenced when nc = 0.
 *   ldpcov in, >= max(npred, 1) when nc > 0.
 *   ncov   in, >= 0.   nextra  in, >= 0: the two kinds of covariates are
 *          treated alike here; only their sum nc enters.
 *   coefs  in (ncoef): coefficients in the order of the formula.
 *   ncoef  in, = npts + M + nc (code 2).
 *   pred   out (npred): f at the prediction points.
 *   work   (lwork) scratch: T (npred by M) and K (npred by npts), both with
 *          leading dimension npred.
 *   lwork  in, >= (npts + M) npred (code 3).  TESSVAR_WORKSPACE_QUERY: see
 *          below.
 *   iwork  (d) scratch: column pointers of the basis construction.
 *   info   out (not cleared on entry; set on every return):
 *            0  success
 *            1  npred < 0, d < 1, order outside 1..TESSVAR_MAX_ORDER,
 *               2*order <= d, ldppts < max(npred, 1), npts < 1,
 *               ldpts < npts, ldpcov < max(npred, 1) with nc > 0, ncov < 0
 *               or nextra < 0
 *            2  ncoef is not npts + M + nc
 *            3  lwork too short
 *            4  the basis construction failed (not for valid sizes); pred
 *               not written
 *          After codes 1 to 3 nothing is written but info.
 * Workspace query: lwork = TESSVAR_WORKSPACE_QUERY makes the checks of codes
 * 1 and 2, then writes (npts + M) npred into work(1) (a double, exact), sets
 * info = 0 and touches nothing else. */
TESSVAR_API void dpred_(const double *ppts, const int32_t *ldppts,
                        const int32_t *npred, const int32_t *d,
                        const int32_t *order, const double *pts,
                        const int32_t *ldpts, const int32_t *npts,
                        const double *pcov, const int32_t *ldpcov,
                        const int32_t *ncov, const int32_t *nextra,
                        const double *coefs, const int32_t *ncoef, double *pred,
                        double *work, const int32_t *lwork, int32_t *iwork,
                        int32_t *info) TESSVAR_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Low-rank thin plate fits on knots, with the rows streamed through a
 * compression
 *
 * With K knots z_1..z_K the thin plate spline of order m is restricted to
 * the kernel functions at the knots: f(x) = T(x) delta + cov(x) gamma
 * + E(x, z) c with T(z)'c = 0.  Writing c = Q2 omega, where the columns of
 * Q2 span the null space of T(z)' (the last K - M columns of the orthogonal
 * factor of T(z)), the fit is the semi-norm model with
 *   X = [T(x) | cov(x) | E(x, z) Q2]      (p = K + ncov columns),
 *   S = diag(0, ..., 0, Q2' E(z, z) Q2)   (nnsp = M + ncov),
 * M = mkpoly_(order, d).  Its rows need not be held at once: dqrfd_ folds
 * blocks of [X | y] into one (p+1) by (p+1) triangular factor, which holds
 * everything the fit needs (R of X, Q'y, and the residual sum of squares
 * of the least squares fit as its last diagonal element squared).  A fit
 * therefore runs:
 *   dknot_ (or the caller's knots) -> dtpkn_ -> for each block of rows:
 *   dtpxb_ then dqrfd_ -> dtplr_ -> dpred_ for fitted values and
 *   predictions (the knots as design points) and, for the hat diagonal,
 *   a second pass of dtpxb_ then dlrhd_.
 * With every distinct design point a knot the fit is the full-rank fit of
 * dtpss_.  None of these routines uses gcvcom_ except dsnsmc_, dtplr_ and
 * dtplrx_, which run the criterion search.
 * ---------------------------------------------------------------------- */

/* dknot: nknot knots chosen from the n design points by farthest-point
 * selection in coordinates scaled by their ranges (a coordinate of zero
 * range is left unscaled): the first knot is the point nearest the
 * centroid, each further one the point farthest from the knots chosen so
 * far (the smallest index on ties).  The selection is deterministic, a
 * space-filling subset of the distinct points, and never repeats a point.
 * Two points are distinct when any coordinate differs, however little
 * (subnormal coordinates, one point at 1e200 among points near 1); the
 * scaled distances are formed without overflow or underflow of squares.
 *   pts    in (ldpts, d): the design points, one per row.
 *   ldpts  in, >= n.   n  in, >= 1.   d  in, >= 1.
 *   nknot  in, 1..n.
 *   knots  out (ldknot, d): the chosen points, in the order chosen.
 *   ldknot in, >= nknot.
 *   kidx   out (nknot): their row indices in pts.
 *   work   (lwork) scratch.   lwork  in, >= n + 2d; TESSVAR_WORKSPACE_QUERY
 *          (or _MINIMAL): the length into work(1) after the checks of
 *          code 1.
 *   info   out: 0 success; 1 n < 1, d < 1, ldpts < n, nknot outside 1..n
 *          or ldknot < nknot; 2 lwork too short; 3 a coordinate is not
 *          finite; 4 fewer than nknot distinct points.  On a code knots is
 *          not written (kidx may be). */
TESSVAR_API void dknot_(const double *pts, const int32_t *ldpts,
                        const int32_t *n, const int32_t *d,
                        const int32_t *nknot, double *knots,
                        const int32_t *ldknot, int32_t *kidx, double *work,
                        const int32_t *lwork, int32_t *info) TESSVAR_NOEXCEPT;

/* dtpkn: the knot basis of a low-rank thin plate fit: the compact QR form
 * of T(z) (K by M, Householder, no pivoting; its orthogonal factor is
 * [Q1 | Q2]) and the penalty block Q2' E(z, z) Q2 of order K - M.
 *   knots  in (ldknot, d): the K knots.   ldknot  in, >= nknot.
 *   nknot  in, K.   d  in, >= 1.
 *   order  in, 1..TESSVAR_MAX_ORDER with 2*order > d.
 *   tq     out (ldtq, M): compact QR form of T(z).   ldtq  in, >= nknot.
 *   qraux  out (M): its auxiliary vector.
 *   pen    out (ldpen, K - M): Q2' E(z, z) Q2 (symmetric, both triangles).
 *   ldpen  in, >= max(1, K - M).
 *   work   (lwork) scratch.   lwork  in, >= K^2 + K; TESSVAR_WORKSPACE_QUERY
 *          (or _MINIMAL): the length into work(1) after the checks of codes
 *          1 and 2.
 *   iwork  (d) scratch.
 *   info   out: 0 success; 1 d < 1, an invalid order, ldknot < nknot,
 *          ldtq < nknot or ldpen too small; 2 nknot <= M (at least M + 1
 *          knots are needed); 3 lwork too short; 4 a knot coordinate is not
 *          finite; 5 two knots coincide; 6 T(z) has numerical rank below M
 *          (the knots do not determine the polynomial part, e.g. all on one
 *          line for order 2 in the plane).  After a code tq, qraux and pen
 *          hold nothing of meaning. */
TESSVAR_API void dtpkn_(const double *knots, const int32_t *ldknot,
                        const int32_t *nknot, const int32_t *d,
                        const int32_t *order, double *tq, const int32_t *ldtq,
                        double *qraux, double *pen, const int32_t *ldpen,
                        double *work, const int32_t *lwork, int32_t *iwork,
                        int32_t *info) TESSVAR_NOEXCEPT;

/* dtpxb: one block of rows of the low-rank problem,
 *   xblk = [T(x) | cov | E(x, z) Q2 | y]   (nb by p + 1, p = nknot + ncov),
 * for nb design points x with their covariates and responses, from the
 * knot basis of dtpkn_.
 *   pts    in (ldpts, d): the points of the block.   ldpts  in, >= max(1, nb).
 *   nb     in, >= 0 (0: nothing written, info 0).   d  in, >= 1.
 *   cov    in (ldcov, ncov): their covariates; not referenced when ncov = 0.
 *   ldcov  in, >= max(1, nb) when ncov > 0.   ncov  in, >= 0.
 *   resp   in (nb): their responses, column p + 1 of xblk.
 *   knots, ldknot, nknot, order: as given to dtpkn_.
 *   tq, ldtq, qraux: from dtpkn_.
 *   xblk   out (ldx, p + 1).   ldx  in, >= max(1, nb).
 *   iwork  (d) scratch.
 *   info   out: 0 success; 1 nb < 0, d < 1, an invalid order, ncov < 0,
 *          nknot <= M or a leading dimension too small; 2 a coordinate,
 *          covariate or response of the block is not finite (xblk not
 *          written). */
TESSVAR_API void dtpxb_(const double *pts, const int32_t *ldpts,
                        const int32_t *nb, const int32_t *d,
                        const double *cov, const int32_t *ldcov,
                        const int32_t *ncov, const double *resp,
                        const double *knots, const int32_t *ldknot,
                        const int32_t *nknot, const int32_t *order,
                        const double *tq, const int32_t *ldtq,
                        const double *qraux, double *xblk, const int32_t *ldx,
                        int32_t *iwork, int32_t *info) TESSVAR_NOEXCEPT;

/* dqrfd: folds a block of rows into a running triangular factor: on return
 * the upper triangle of rfac is R with R'R = R0'R0 + B'B, R0 the triangle
 * on entry and B the nb by ncol block (one blocked Householder QR of the
 * triangle stacked on the block, LAPACK's dtpqrt).  Start from a zero
 * triangle and nobs = 0; the order and sizes of the blocks change the
 * factor only by rounding.  For blocks of [X | y] the last column of the
 * result is [Q'y; r] with r^2 the residual sum of squares of the least
 * squares fit of y on X.
 *   xblk   in/out (ldx, ncol): the block; overwritten.
 *   ldx    in, >= max(1, nb).   nb  in, >= 0 (0: nothing changes).
 *   ncol   in, >= 1.
 *   rfac   in/out (ldr, ncol): the running factor (upper triangle; the
 *          strictly lower triangle is not referenced).   ldr  in, >= ncol.
 *   nobs   in/out: the number of rows folded so far, increased by nb.
 *   work   (lwork) scratch.   lwork  in, >= 2 ncol (one row at a time);
 *          for the fast path 2 nbq ncol with nbq = min(ncol, 32), the
 *          answer of TESSVAR_WORKSPACE_QUERY (_MINIMAL answers 2 ncol);
 *          any length between runs blocks as long as it allows.
 *   info   out: 0 success; 1 nb < 0, ncol < 1, ldx or ldr too small, or
 *          nobs < 0; 2 lwork too short; 3 nobs + nb beyond the 32-bit
 *          range; 4 an entry of the block is not finite.  After a code
 *          nothing is written. */
TESSVAR_API void dqrfd_(double *xblk, const int32_t *ldx, const int32_t *nb,
                        const int32_t *ncol, double *rfac, const int32_t *ldr,
                        int32_t *nobs, double *work, const int32_t *lwork,
                        int32_t *info) TESSVAR_NOEXCEPT;

/* dsnsmc: the semi-norm fit of dsnsm_ for a problem given in compressed
 * form: the nrow rows of (xmat, resp) stand for ntot >= nrow observations,
 * and repss is the part of their residual sum of squares that no choice of
 * beta changes (for the factor of dqrfd_: nrow = p rows R, resp = Q'y,
 * repss = r^2).  The criterion is that of the ntot observations,
 *   V = ntot RSS / (ntot - tr A)^2,  RSS = repss + ||resp - xmat beta||^2,
 * with n lambda = ntot lambda; lambda, beta, the penalty and the
 * criterion tables equal those of dsnsm_ on the uncompressed rows.
 * Arguments as in dsnsm_, with n replaced by the pair nrow (the rows given,
 * the n of every size rule of dsnsm_) and ntot, and repss after them:
 *   nrow   in, >= 1.   ntot  in, >= nrow.   repss  in, >= 0, finite.
 *   resp   in/out (nrow): on return the fitted values of the given rows.
 *   hatd   in/out (nrow): the diagonal of the given rows' hat matrix when
 *          the hat digit is set (for the observations' diagonal see
 *          dlrhd_); true values of the given rows with the loss digit.
 *   dres   out (5): as dsnsm_, the truncation ratio formed with ntot.
 * Work lengths, workspace query, job digits and codes as in dsnsm_ for n =
 * nrow, with one more code: 5 ntot < nrow, or repss negative or not
 * finite (checked after code 4); 9 as for dsnsm_.
 * Writes gcvcom_ when it finishes (see the head of this header). */
TESSVAR_API void dsnsmc_(double *xmat, const int32_t *ldxmat, double *resp,
                         double *penmat, const int32_t *ldpen,
                         const int32_t *nrow, const int32_t *ntot,
                         const double *repss, const int32_t *nprm,
                         int32_t *nnsp, double *hatd, const double *trtol,
                         double *lnlim, const int32_t *ngrid, double *dres,
                         int32_t *ires, double *coefs, double *sv,
                         double *gtab, const int32_t *ldgtab, double *xtab,
                         int32_t *iwork, const int32_t *liwork, double *work,
                         const int32_t *lwork, const int32_t *job,
                         int32_t *info) TESSVAR_NOEXCEPT;

/* dtplr: the low-rank thin plate fit from the folded factor of its rows:
 * runs dsnsmc_ on X = R (the leading p by p triangle of rfac), resp = Q'y,
 * ntot = nobs, repss = rfac(p+1, p+1)^2 and S = diag(0, pen), and returns
 * the coefficients both in the fit's own coordinates (beta, the columns of
 * dtpxb_) and in the layout dpred_ takes with the knots as design points
 * (c = Q2 omega).  The full decomposition is used (no truncation).
 *   rfac   in (ldr, p + 1): the factor of dqrfd_ (not changed).
 *   ldr    in, >= p + 1.   nobs  in: rows folded, >= p (code 5).
 *   nknot, d, order: as given to dtpkn_.   ncov  in, >= 0.
 *   tq, ldtq, qraux, pen, ldpen: from dtpkn_ (not changed).
 *   lnlim, ngrid, gtab, ldgtab, xtab: as in dsnsm_.
 *   dres   out (5), ires (3): as in dsnsm_ (ires(1) singular values,
 *          ires(2) = p, ires(3) the null-space dimension M + ncov).
 *   coefs  out (M + ncov + K): delta, gamma, c, for dpred_ with ncov,
 *          nextra = 0 and the knots as pts.
 *   beta   out (p): delta, gamma, omega.
 *   gfac   out (ldg, p): with the hat digit, the upper triangle G with
 *          G'G = R'R + n lambda S (a QR of R stacked on a square root of
 *          n lambda S), for dlrhd_; not written otherwise.   ldg  in, >= p.
 *   iwork  (liwork), work (lwork): scratch; lengths by the workspace query
 *          (TESSVAR_WORKSPACE_QUERY: fast path; _MINIMAL: minimum), which
 *          answers after the checks of codes 1 and 4.
 *   job    in: TESSVAR_SNSM_HAT (form gfac) + TESSVAR_SNSM_LIMITS (the
 *          caller's interval in lnlim); other digits are refused (code 4).
 *   info   out: 0, -1, -2, -3, -4, -5 as dsnsm_ (-3: the penalty block has lower
 *          numerical rank than K - M, as with knots packed very closely;
 *          the fit is complete and ires(3) holds the raised dimension);
 *          1 sizes, order, ncov < 0, nknot <= M or a leading dimension too
 *          small; 2 lwork too short; 3 liwork too short; 4 ngrid outside
 *          0..ldgtab or a job digit other than those above; 5 nobs < p;
 *          9 the coefficients lie beyond the double range (responses
 *          near the ends of the range over tiny kernel values; every other
 *          output complete, gfac not formed);
 *          100 + c, 200 + c as dsnsm_; 301 the hat factor is singular
 *          or numerically singular (reciprocal condition estimate at most
 *          100 eps, where the hat values of dlrhd_ would be rounding);
 *          every other output is complete.
 * Writes gcvcom_ when it finishes (see the head of this header). */
TESSVAR_API void dtplr_(const double *rfac, const int32_t *ldr,
                        const int32_t *nobs, const int32_t *nknot,
                        const int32_t *d, const int32_t *order,
                        const int32_t *ncov, const double *tq,
                        const int32_t *ldtq, const double *qraux,
                        const double *pen, const int32_t *ldpen,
                        double *lnlim, const int32_t *ngrid, double *dres,
                        int32_t *ires, double *coefs, double *beta,
                        double *gtab, const int32_t *ldgtab, double *xtab,
                        double *gfac, const int32_t *ldg, int32_t *iwork,
                        const int32_t *liwork, double *work,
                        const int32_t *lwork, const int32_t *job,
                        int32_t *info) TESSVAR_NOEXCEPT;

/* dtplrx: dtplr_ with a choice of criterion: the arguments of dtplr_, then
 * crit (as for dtpssx_: 0 GCV, dtplr_ bit for bit; 1 REML; 2 ML, counting
 * nobs observations and M + ncov null-space columns) before info.  The
 * folded triangle carries everything either likelihood needs (X'X = R'R,
 * the residual r^2).  Observation weights enter before the fold: rows of
 * dtpxb_ (design and response) scaled by sqrt(w_i) give the triangle of
 * the weighted problem; the hat values of the observations are then w_i
 * times those dlrhd_ gives for the unscaled rows, whose fitted values are
 * the fit's.  Code 8 when crit is not 0, 1 or 2, checked first (the
 * workspace query included), nothing written; every other code as for
 * dtplr_.  Writes gcvcom_ as dtplr_ does. */
TESSVAR_API void dtplrx_(const double *rfac, const int32_t *ldr,
                         const int32_t *nobs, const int32_t *nknot,
                         const int32_t *d, const int32_t *order,
                         const int32_t *ncov, const double *tq,
                         const int32_t *ldtq, const double *qraux,
                         const double *pen, const int32_t *ldpen,
                         double *lnlim, const int32_t *ngrid, double *dres,
                         int32_t *ires, double *coefs, double *beta,
                         double *gtab, const int32_t *ldgtab, double *xtab,
                         double *gfac, const int32_t *ldg, int32_t *iwork,
                         const int32_t *liwork, double *work,
                         const int32_t *lwork, const int32_t *job,
                         const int32_t *crit,
                         int32_t *info) TESSVAR_NOEXCEPT;

/* dlrhd: fitted values and hat diagonal of a block of rows of a low-rank
 * (or any compressed semi-norm) fit: fit_i = x_i'beta and
 * hatd_i = x_i'(R'R + n lambda S)^(-1) x_i = ||G^(-T) x_i||^2, for the rows
 * x_i of the block, by one blocked triangular solve.
 *   xblk   in/out (ldx, p): the design rows (the first p columns of dtpxb_'s
 *          block; a further response column is not referenced); overwritten.
 *   ldx    in, >= max(1, nb).   nb  in, >= 0 (0: nothing written).
 *   p      in, >= 1.
 *   beta   in (p): the coefficients of dtplr_.
 *   gfac   in (ldg, p): the triangle G of dtplr_.   ldg  in, >= p.
 *   fit    out (nb).   hatd  out (nb).
 *   info   out: 0 success; 1 nb < 0, p < 1, ldx or ldg too small; 2 G has a
 *          zero diagonal entry (nothing written).
 * The hat values carry an error of about cond(G) eps, since each is formed
 * by a solve with G: rounding for well-spaced knots; dtplr_ refuses a G
 * whose condition estimate exceeds 1/(100 eps) (code 301). */
TESSVAR_API void dlrhd_(double *xblk, const int32_t *ldx, const int32_t *nb,
                        const int32_t *p, const double *beta,
                        const double *gfac, const int32_t *ldg, double *fit,
                        double *hatd, int32_t *info) TESSVAR_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Criterion stage
 * ---------------------------------------------------------------------- */

/* dgcv1: criterion stage of the thin plate fit on a decomposed problem:
 * transformed response (drsap_), GCV search (dvlop_), optional true loss
 * (dpmse_), coefficients (dcfcr1_), fitted values into resp (dpdcr_),
 * optional hat diagonal (ddiag_).  n = nrow, N = ntot, k = nnsp, m = n - k,
 * q = last i in 1..m with sv(i)^2 > 0.
 *   kdec(ldkdec,n) in   Q1'KQ2 in rows 1..k and U in rows k+1..n of columns
 *                       k+1..n (U: columns k+1..k+q); nothing else is read
 *   resp(n)     in/out  responses; fitted values on return
 *   tq, qraux   in      compact QR form of T (n by k), restored on return
 *   sv(m)       in      singular values
 *   hatd(n)     in/out  true values f on entry (hundreds digit), left holding
 *                       Q'f; hat diagonal on return (units digit)
 *   lnlim(2)    in/out  search interval in log10(N*lambda) (tens digit), or
 *                       the default interval written back
 *   repss       in      pure-error sum of squares, added to R0 and Rinf
 *   ngrid       in      0..ldgtab grid points
 *   dres(4)     out     lambda, c'Kc, RSS (with repss), tr(I-A)
 *   coefs(k+n)  out     d, then c
 *   gtab(ldgtab,3), xtab(3,3) out  grid and summary tables (column 3: loss)
 *   work(lwork) work    lwork >= max(N + k, 2n - k), which covers the
 *                       n + q of the fitted values and hat diagonal;
 *                       lwork = TESSVAR_WORKSPACE_QUERY: after codes 1 and 2
 *                       that length into work(1), info = 0, nothing else
 *                       touched
 *   job         in      hundreds (job/100) true loss; tens caller's interval;
 *                       units hat diagonal; any nonzero digit means yes
 *   info        out     1 n, k or m not positive; 2 ngrid; 3 lwork; 4 interval
 *                       (1..4 write nothing else); 11/12 search (resp holds
 *                       Q'y); 21 R1 numerically singular, 20 + j zero R1(j,j)
 *                       (resp holds Q'y with z scaled); -1/-2 lambda at the
 *                       lower/upper end, -4/-5 the degenerate limit of
 *                       dvlop_, all outputs complete. */
TESSVAR_API void dgcv1_(const double *kdec, const int32_t *ldkdec,
                        double *resp, const int32_t *nrow, const int32_t *ntot,
                        double *tq, const int32_t *ldtq, const int32_t *nnsp,
                        const double *qraux, const double *sv, double *hatd,
                        double *lnlim, const double *repss,
                        const int32_t *ngrid, double *dres, double *coefs,
                        double *gtab, const int32_t *ldgtab, double *xtab,
                        double *work, const int32_t *lwork, const int32_t *job,
                        int32_t *info) TESSVAR_NOEXCEPT;

/* dgcv: criterion stage of the semi-norm fit on the decomposition left by
 * ddcom_, with the steps and job digits of dgcv1_ and dcfcr_ for the
 * coefficients.  N = ntot, p = nprm, k = nnsp (0 allowed), r = p - k,
 * Responses (with the true values and repss) beyond 2^+-450 are divided by
 * a power of two for the stage and every output multiplied back, so that
 * no square overflows or underflows; the same holds for dgcv1_.
 * q = last i in 1..min(N - k, r) with dcmp(p+i) above max(N - k, r) eps
 * dcmp(p+1) (a smaller positive one is zero to rounding: a direction of
 * the design the data do not see, which gets the coefficient 0).
 *   xdec(ldxdec,p) in   columns 1..r: B (rows 1..k) over U (rows k+1..N);
 *                       columns r+1..p: compact QR form of the null-space part
 *   sdec(ldsdec,r) in   compact QR form with triangle R2 (restored)
 *   ipiv(p)     in      penalty pivots (signs flipped during the call, restored)
 *   dcmp(ncmp)  in      sqraux(r), qraux(k), singular values(r), W(r,r)
 *   coefs(p)    out     beta in the caller's order; dres(2) = beta'S beta
 *   work(lwork) work    lwork >= N + r; lwork = TESSVAR_WORKSPACE_QUERY:
 *                       after codes 1 to 3 that length into work(1),
 *                       info = 0, nothing else touched
 *   other arguments as for dgcv1_ (no repss).
 *   info        out     1 N <= 0, p <= 0, k < 0 or r <= 0; 2 ngrid; 3 ncmp <
 *                       r^2 + 2p - k; 4 lwork; 5 interval; 11/12 search;
 *                       21 R1 numerically singular; 22 zero diagonal in R2;
 *                       -1/-2/-4/-5 warnings with complete outputs. */
TESSVAR_API void dgcv_(double *xdec, const int32_t *ldxdec, double *resp,
                       double *sdec, const int32_t *ldsdec, const int32_t *ntot,
                       const int32_t *nprm, const int32_t *nnsp, int32_t *ipiv,
                       const double *dcmp, const int32_t *ncmp, double *hatd,
                       double *lnlim, const int32_t *ngrid, double *dres,
                       double *coefs, double *gtab, const int32_t *ldgtab,
                       double *xtab, double *work, const int32_t *lwork,
                       const int32_t *job, int32_t *info) TESSVAR_NOEXCEPT;

/* dvlop: validates a diagonal form (sv, zt, N, k, q, R0, Rinf), sets the
 * default interval (2 log10 s_q - 2, 2 log10 s_1 + 2) unless uselim, runs
 * dvmin_, returns nlamb = 10^L-hat, rsstr = (RSS, TR) there and the summary
 * columns 1..2 of xtab: rows L-hat / 0 / 0 and V(L-hat) / lim V(rho->0) /
 * Rinf/(N-k); with N - k = q the limit is N*sum((r_j^2 z_j)^2)/(sum r_j^2)^2,
 * r_j = s_q/s_j.  gcvcom_ fields rssfix, ntot, nnsp are set first of all
 * (a negative rssfix, which a residual sum of squares cannot be, as 0).
 * gtab needs ldgtab >= ngrid rows (not checked here).
 * The degenerate limit: with rssfix <= N eps rssinf, rssinf > 0 and N - k
 * > q (exact replicates with equal responses leave no pure error), V tends
 * to 0 as rho -> 0, where only the interpolant lies.  A search that ends
 * at the lower end is then replaced by the interior minimum: the lowest
 * strict local minimum of the grid (or of a scan of 21 points when ngrid
 * < 3) refined by golden section between its neighbours.
 * info: 1 q = 0 or s_1 zero or not a number (no further sv read), 2 s_q not
 * positive, 3 uselim and lnlim(1) > lnlim(2); -1/-2 from dvmin_; -4 the
 * degenerate limit, L-hat its interior minimum; -5 the degenerate limit
 * with no interior minimum, L-hat at the lower end. */
TESSVAR_API void dvlop_(const double *zt, const double *sv, const int32_t *ntot,
                        const int32_t *nnsp, const int32_t *nsv,
                        const double *rssfix, const double *rssinf,
                        double *lnlim, const int32_t *ngrid, double *nlamb,
                        double *gtab, const int32_t *ldgtab, double *xtab,
                        double *rsstr, const int32_t *uselim,
                        int32_t *info) TESSVAR_NOEXCEPT;

/* dvl: GCV value V = N*RSS/TR^2 at rho = 10^lognl for the diagonal form
 * (sv, zt, nsv) and gcvcom_ fields rssfix, ntot, nnsp; stores RSS and TR of
 * this evaluation in gcvcom_. */
TESSVAR_API double dvl_(const double *lognl, const double *sv,
                        const double *zt, const int32_t *nsv) TESSVAR_NOEXCEPT;

/* dvmin: minimizes dvl_ over [lo, hi]: optional grid of ngrid points into
 * gtab columns 1..2 (ngrid = 1: the midpoint only; ngrid > 1: lo..hi, the
 * bracket one step either side of the best point clipped to [lo, hi], ties
 * to the later one), then 50 golden-section steps; returns the midpoint of
 * the final bracket, which lies in [lo, hi], and V there in vbest, leaving
 * RSS and TR at that point in gcvcom_.  Only values that are finite and
 * not negative are chosen: NaN, infinities and negative values rank above
 * every other (the first grid point centres the bracket when no value
 * qualifies).  lo = hi: returns lo with every grid row (lo, V(lo)).
 * info 0, -1 (the lower end of the final bracket still at lo, or lo = hi),
 * -2 (its upper end still at hi; the later test wins).  gcvcom_ rssfix,
 * ntot, nnsp must be set. */
TESSVAR_API double dvmin_(const double *lo, const double *hi, const double *sv,
                          const double *zt, const int32_t *nsv,
                          const int32_t *ngrid, double *gtab,
                          const int32_t *ldgtab, double *vbest,
                          int32_t *info) TESSVAR_NOEXCEPT;

/* dcfcr1: thin plate coefficients at rho: scales zt in place to
 * s z/(s^2+rho), c = Q2 g with g = U diag(1/(s^2+rho)) z, d = R1^-1 (Q1'y -
 * B12 g), pnlty = c'Kc.  coefs(k+n) = (d, c); yt(1..k) = Q1'y read.
 * work(max(m,k)).  k = 0 leaves no d: c = g, no condition estimate.
 * info 1: R1 numerically singular (rcond <= 100 eps; c valid, coefs(1..k)
 * the unsolved right-hand side); j: first zero diagonal entry of R1. */
TESSVAR_API void dcfcr1_(double *tq, const int32_t *ldtq, const int32_t *nnsp,
                         const double *qraux, const double *umat,
                         const int32_t *ldu, const double *bmat,
                         const int32_t *ldb, const int32_t *nrow,
                         const double *sv, const int32_t *nsv,
                         const double *nlamb, const double *yt, double *zt,
                         double *coefs, double *pnlty, double *work,
                         int32_t *info) TESSVAR_NOEXCEPT;

/* dcfcr: semi-norm coefficients beta = P Q_S (R2^-T u, R1^-1 (Q1'y - B u)),
 * u = W z~ (zt scaled in place to z~ = s z/(s^2+rho)), in the caller's
 * order; pnlty = u'u = beta'S beta.  work(k); with k = 0 no condition
 * estimate is made.  info 1: R1 numerically singular (rcond <= 100 eps);
 * 2: R2 has a zero diagonal entry. */
TESSVAR_API void dcfcr_(const double *tq, const int32_t *ldtq,
                        const int32_t *nnsp, double *sdec,
                        const int32_t *ldsdec, const int32_t *nprm,
                        const int32_t *nrng, const double *sqraux,
                        int32_t *ipiv, const double *bmat, const int32_t *ldb,
                        const double *sv, const int32_t *nsv,
                        const double *wmat, const int32_t *ldw,
                        const double *nlamb, const double *yt, double *zt,
                        double *coefs, double *pnlty, double *work,
                        int32_t *info) TESSVAR_NOEXCEPT;

/* dpdcr: fitted values A(lambda) y = Q (Q1'y, U diag(s) z~) from yt(1..k)
 * and the scaled zt left by dcfcr1_/dcfcr_ (nlamb not referenced); yt, zt
 * (at yt(k+1)) and fit may all lie in the same response array.
 * work(n + q), entries n+1..n+q used. */
TESSVAR_API void dpdcr_(double *tq, const int32_t *ldtq, const int32_t *nrow,
                        const int32_t *nnsp, const double *qraux,
                        const double *sv, const int32_t *nsv,
                        const double *umat, const int32_t *ldu,
                        const double *nlamb, const double *yt,
                        const double *zt, double *fit,
                        double *work) TESSVAR_NOEXCEPT;

/* ddiag: diagonal of the hat matrix A(lambda) = Q1Q1' + Q2 U D U'Q2',
 * D = diag(s^2/(s^2 + rho)), rho = nlamb, one unit vector at a time; the
 * entries sum to tr A = k + sum s^2/(s^2 + rho).  work(n + q). */
TESSVAR_API void ddiag_(double *tq, const int32_t *ldtq, const int32_t *nrow,
                        const int32_t *nnsp, const double *qraux,
                        const double *sv, const int32_t *nsv,
                        const double *umat, const int32_t *ldu,
                        const double *nlamb, double *hatd,
                        double *work) TESSVAR_NOEXCEPT;

/* dpmse: true loss (1/N)||A(lambda)y - f||^2 over the n rows at every grid
 * row (gtab(j,3) at rho = 10^gtab(j,1)), at xtab(1,1) and at the two limits
 * (xtab column 3), from yt(1..k) and the unscaled z; ftrue is left holding
 * Q'f.  work(q). */
TESSVAR_API void dpmse_(double *tq, const int32_t *ldtq, const int32_t *nrow,
                        const int32_t *ntot, const int32_t *nnsp,
                        const double *qraux, const double *sv,
                        const int32_t *nsv, const double *umat,
                        const int32_t *ldu, const double *yt, const double *zt,
                        const int32_t *ngrid, double *ftrue, double *gtab,
                        const int32_t *ldgtab, double *xtab,
                        double *work) TESSVAR_NOEXCEPT;

/* drsap: yt = Q'y with z = U'Q2'y in yt(k+1..k+q); rssinf = ||Q2'y||^2 over
 * nres entries, rssfix = ||(I - UU')Q2'y||^2 (rssinf - ||z||^2 in exact
 * arithmetic), formed as a sum of squares so that it is never negative, and
 * 0 when q = nres (U spans the residual space).  yt(k+q+1..k+nres) keep
 * Q2'y to rounding.  work(q). */
TESSVAR_API void drsap_(double *tq, const int32_t *ldtq, const int32_t *nrow,
                        const int32_t *nnsp, const double *qraux,
                        const double *umat, const int32_t *ldu,
                        const int32_t *nres, const int32_t *nsv, double *yt,
                        double *rssinf, double *rssfix,
                        double *work) TESSVAR_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Problem setup and decompositions
 * ---------------------------------------------------------------------- */

/* dsetup: T (monomials, covariates) and K for u = nrow points, weighted by
 * rwt unless rwt(1) = 0, T = QR into tq/qraux, kq = Q'KQ.  work(u),
 * iwork(d).  info: status of dmaket_. */
TESSVAR_API void dsetup_(const double *pts, const int32_t *ldpts,
                         const double *cov, const int32_t *ldcov,
                         const int32_t *d, const int32_t *order,
                         const int32_t *ncov, const int32_t *nrow,
                         const double *rwt, double *tq, const int32_t *ldtq,
                         int32_t *nnsp, double *qraux, double *kq,
                         const int32_t *ldkq, double *work, int32_t *iwork,
                         int32_t *info) TESSVAR_NOEXCEPT;

/* dftkf: kq = Q'KQ in place (rows, then columns) from the compact QR factor
 * in tq/qraux (nrow by nnsp).  work(nrow). */
TESSVAR_API void dftkf_(double *tq, const int32_t *ldtq, const int32_t *nrow,
                        const int32_t *nnsp, const double *qraux, double *kq,
                        const int32_t *ldkq, double *work) TESSVAR_NOEXCEPT;

/* dsgdc1: eigen-decomposition B = U diag(sv^2) U' of the projected
 * semi-kernel (upper triangle of kblk, p by p) by pivoted Cholesky, a rank
 * test and the SVD of the transposed factor; U over kblk.  work(lwork >=
 * 2p), jpvt(p).  info: 1 lwork, 2 not numerically positive definite, 3 SVD
 * failed (p then holds its status).  lwork = TESSVAR_WORKSPACE_QUERY: 2p
 * into work(1), info = 0, nothing else touched. */
TESSVAR_API void dsgdc1_(double *kblk, const int32_t *ldkblk, int32_t *p,
                         double *sv, int32_t *jpvt, double *work,
                         const int32_t *lwork, int32_t *info) TESSVAR_NOEXCEPT;

/* ddcom: semi-norm decomposition driver: dsgdc_, dcrtz_, dzdc_; layout of
 * xmat, penmat, ipiv and dcmp(nrng^2 + 2nprm - nnsp) as consumed by dgcv_:
 * penmat(:,1..nrng) QR of L with aux dcmp(1..nrng); xmat(:,nrng+1..) QR of
 * X~2 with aux dcmp(nrng+1..nprm); B in xmat(1..nnsp,1..nrng), U in
 * xmat(nnsp+1..n,1..nsv); singular values dcmp(nprm+1..) (copied to sv); W
 * (nrng by nrng) from dcmp(nprm+nrng+1).
 *   ldxmat >= max(n, nprm); ldpen >= nprm; the minimum lwork >=
 *   nrng*max(n-nnsp, nrng) + nrng + n, which covers the wide case nrng >
 *   n - nnsp, and liwork >= nrng run the minimal path.  For the fast path
 *   (the change of coordinates as one blocked product, the tall full
 *   decomposition as in dsnsm_; results equal to rounding, singular
 *   vectors up to sign, the same codes) lwork >= max(the minimum, nprm^2 +
 *   256 nprm, 8 nrng^2 + 264 nrng) and liwork >= 8 nrng.
 * job nonzero: truncated decomposition with threshold trtol*eps.  info: 1
 * sizes (n, nprm <= 0, nnsp < 0, nrng <= 0, n <= nnsp, ldxmat, ldpen,
 * trtol < 0 or NaN), also after the rank test when it leaves nrng = 0 (no positive
 * pivot in S) or n <= nnsp (penmat, ipiv, nnsp then as dsgdc_ left them);
 * 2 ncmp, 3 lwork, 4 liwork (1 to 4 write nothing), 10 + dsgdc, 20 +
 * dcrtz, 30 + dzdc; -3 nnsp raised by the rank test.  lwork or liwork =
 * TESSVAR_WORKSPACE_QUERY (the fast path's lengths) or
 * TESSVAR_WORKSPACE_QUERY_MINIMAL (the minimum): after the checks of code 1
 * the two lengths into work(1) and iwork(1), info = 0, nothing else
 * touched. */
TESSVAR_API void ddcom_(double *xmat, const int32_t *ldxmat, double *penmat,
                        const int32_t *ldpen, const int32_t *n,
                        const int32_t *nprm, int32_t *nnsp,
                        const double *trtol, int32_t *nsv, double *sv,
                        int32_t *ipiv, double *dcmp, const int32_t *ncmp,
                        double *dropss, double *work, const int32_t *lwork,
                        int32_t *iwork, const int32_t *liwork,
                        const int32_t *job, int32_t *info) TESSVAR_NOEXCEPT;

/* dsgdc: pivoted Cholesky P'SP = G'G, numerical rank k (last j with
 * (G(j,j)/G(1,1))^2 > eps), QR of L = G(1:k,:)' in penmat with auxiliary
 * vector penaux(nprm).  info 1: rank above nprm - nnsp; -3: rank below,
 * nnsp raised.  No positive pivot (S numerically zero): k = 0, nnsp = nprm,
 * -3, and nothing is factored. */
TESSVAR_API void dsgdc_(double *penmat, const int32_t *ldpen,
                        const int32_t *nprm, int32_t *nnsp, double *penaux,
                        int32_t *ipiv, int32_t *info) TESSVAR_NOEXCEPT;

/* dcrtz: X~ = X P Q_S diag(R2^-T, I), row by row (0 <= nrng <= nprm; with
 * nrng = 0 only the permutation).  work(nprm).  info 1: R2 has a zero
 * diagonal entry; rows before the failing one are transformed. */
TESSVAR_API void dcrtz_(double *xmat, const int32_t *ldxmat, const int32_t *n,
                        const int32_t *nprm, const int32_t *nrng,
                        double *penmat, const int32_t *ldpen,
                        const double *penaux, int32_t *ipiv, double *work,
                        int32_t *info) TESSVAR_NOEXCEPT;

/* dzdc: QR of the unpenalized columns X~2, M = Q2'X~1 and its SVD (full, or
 * truncated by dtsvdc_ when job is nonzero); tall and wide cases.
 * info: 1 lwork < nrng^2 + nrng + n, 2 trtol < 0 or NaN, 3 wide and
 * nprm > ldxmat, 4..7 SVD failures (nsv then holds the SVD's code), 8
 * nothing to decompose or arrays too short (nrng < 1, nrng > nprm,
 * n <= nprm - nrng, ldxmat < n, ldrsv < nrng, or job nonzero and
 * liwork < min(n - nprm + nrng, nrng)); after 1, 2 and 8 nothing has been
 * written.  These lengths are the minimum.  For the fast path (the tall
 * full decomposition by Cholesky QR twice or Householder QR and a divide
 * and conquer SVD of the triangle; results equal to rounding, singular
 * vectors up to sign, the same codes; the truncated and the wide ones have
 * one form) lwork >= max(nrng^2 + nrng + n, 8 nrng^2 + 264 nrng) and
 * liwork >= 8 nrng.  lwork = TESSVAR_WORKSPACE_QUERY: after the check of
 * code 2, the fast path's two lengths into work(1) and iwork(1);
 * TESSVAR_WORKSPACE_QUERY_MINIMAL: nrng^2 + nrng + n into work(1), iwork
 * untouched; info = 0, nothing else touched. */
TESSVAR_API void dzdc_(double *xmat, const int32_t *ldxmat, const int32_t *n,
                       const int32_t *nprm, const int32_t *nrng,
                       const double *trtol, double *nulaux, double *sv,
                       int32_t *nsv, double *rsv, const int32_t *ldrsv,
                       double *dropss, double *work, const int32_t *lwork,
                       int32_t *iwork, const int32_t *liwork,
                       const int32_t *job, int32_t *info) TESSVAR_NOEXCEPT;

/* dtsvdc: SVD of A (nrow >= ncol) after dropping the trailing rows of its
 * pivoted QR factor: nsv is the smallest j whose tail sum s(j) of rows
 * j..ncol of R is below tol*||A||_F^2 (ncol if none), rows nsv+1.. are
 * dropped and dropss = s(nsv), which includes the kept row nsv (0 if none
 * qualifies); sv(nsv+1..ncol) = 0.  job = 10a + b: a = 0 no, 1 all nrow,
 * >= 2 the first nsv left vectors (lsv may be amat); b nonzero right
 * vectors.  work(nrow + ncol + ncol^2) with left vectors, else 2 ncol;
 * iwork(ncol).  info: status of dsvdc_; ncol <= 0: nsv = 0, info 0;
 * refused with nothing written (codes above any of dsvdc_): ncol + 1 for
 * ncol > nrow, ncol + 2 for lwork short, ncol + 3 for liwork < ncol,
 * ncol + 4 for a leading dimension too small (ldamat < nrow, ldlsv < nrow
 * with left vectors, ldrsv < ncol with right vectors); checked in the
 * order ncol + 1, ncol + 4, ncol + 2, ncol + 3.
 * lwork or liwork = TESSVAR_WORKSPACE_QUERY: the two lengths for this job
 * into work(1) and iwork(1), info = 0, nothing else touched. */
TESSVAR_API void dtsvdc_(double *amat, const int32_t *ldamat,
                         const int32_t *nrow, const int32_t *ncol,
                         const double *tol, int32_t *nsv, double *sv,
                         double *lsv, const int32_t *ldlsv, double *rsv,
                         const int32_t *ldrsv, double *dropss, double *work,
                         const int32_t *lwork, int32_t *iwork,
                         const int32_t *liwork, const int32_t *job,
                         int32_t *info) TESSVAR_NOEXCEPT;

/* dctsx: partial spline design transform: xmat = [T | V | K Qu2],
 * penmat = diag(0, Qu2'Ku Qu2), QR of Tu left in tuni/tuaux, nprm =
 * nextra + nuniq.  work(nuniq).  No status. */
TESSVAR_API void dctsx_(const double *tmat, const int32_t *ldtmat,
                        const int32_t *nt, const double *covx,
                        const int32_t *ldcovx, const int32_t *nextra,
                        const int32_t *n, double *tuni, const int32_t *ldtuni,
                        const int32_t *nuniq, double *penmat,
                        const int32_t *ldpen, double *xmat,
                        const int32_t *ldxmat, int32_t *nprm, double *tuaux,
                        double *work) TESSVAR_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Replicate handling
 * ---------------------------------------------------------------------- */

/* dreps: stable sort of the rows of pts and cov on the keys (coordinates,
 * first ncov covariates), flags exact and near replicates in dup, nuniq =
 * number of groups, perm = sort permutation, rwt(g) = sqrt(group size) when
 * job is nonzero.  info 1: equal coordinates with different key covariates
 * (everything is still computed). */
TESSVAR_API void dreps_(double *pts, const int32_t *ldpts, const int32_t *n,
                        const int32_t *d, double *cov, const int32_t *ldcov,
                        const int32_t *ncov, const int32_t *nextra, double *rwt,
                        int32_t *perm, int32_t *nuniq, int32_t *dup,
                        const int32_t *job, int32_t *info) TESSVAR_NOEXCEPT;

/* duni: copies the rows of x with dup(i) = 0, in order, into rows 1..u of
 * xu; xu may be x itself. */
TESSVAR_API void duni_(const double *x, const int32_t *ldx, const int32_t *n,
                       const int32_t *ncol, const int32_t *dup, double *xu,
                       const int32_t *ldxu) TESSVAR_NOEXCEPT;

/* dsuy: sorts resp (and resp2 when job is nonzero) by perm, computes the
 * pure-error sum of squares repss of resp, and reduces each group to
 * sqrt(n_g)*mean in resp(1..u). */
TESSVAR_API void dsuy_(double *resp, const int32_t *n, const int32_t *nuniq,
                       double *resp2, const double *rwt, int32_t *perm,
                       const int32_t *dup, double *repss,
                       const int32_t *job) TESSVAR_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Thin plate basis
 * ---------------------------------------------------------------------- */

/* dmaket: T = [monomials of total degree < order in graded lexicographic
 * order | ncov covariate columns] for nrow points; nmono = mkpoly_.
 * iwork(d).  info 1: monomial count inconsistent (covariates not written). */
TESSVAR_API void dmaket_(const int32_t *order, const int32_t *nrow,
                         const int32_t *d, const double *pts,
                         const int32_t *ldpts, const double *cov,
                         const int32_t *ldcov, const int32_t *ncov,
                         int32_t *nmono, double *tmat, const int32_t *ldtmat,
                         int32_t *iwork, int32_t *info) TESSVAR_NOEXCEPT;

/* mkpoly: number of monomials in d variables of total degree below order,
 * binom(order + d - 1, d); 0 for order < 1 or d < 0. */
TESSVAR_API int32_t mkpoly_(const int32_t *order,
                            const int32_t *d) TESSVAR_NOEXCEPT;

/* dmakek: K(i, j) = E(||rpts_i - cpts_j||) for the thin plate semi-kernel E
 * of order m = order in d dimensions (1 <= m <= 13, 2m > d); rpts and cpts
 * may be the same array. */
TESSVAR_API void dmakek_(const int32_t *order, const int32_t *nrow,
                         const int32_t *d, const double *rpts,
                         const int32_t *ldrpts, const int32_t *ncol,
                         const double *cpts, const int32_t *ldcpts,
                         double *kmat, const int32_t *ldkmat) TESSVAR_NOEXCEPT;

/* fact: k! for k >= 0, 0 for k < 0 (32-bit integer arithmetic). */
TESSVAR_API int32_t fact_(const int32_t *k) TESSVAR_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Vector and permutation utilities
 * ---------------------------------------------------------------------- */

/* dset: x(1), x(1+incx), .., x(1+(n-1)*incx) = val. */
TESSVAR_API void dset_(const int32_t *n, const double *val, double *x,
                       const int32_t *incx) TESSVAR_NOEXCEPT;

/* dprmut: permutes x(n) in place by jpvt: job 0 forward, x(i) <- x(jpvt(i));
 * job nonzero backward, x(jpvt(i)) <- x(i).  jpvt is restored on return. */
TESSVAR_API void dprmut_(double *x, const int32_t *n, int32_t *jpvt,
                         const int32_t *job) TESSVAR_NOEXCEPT;

/* prmut: dprmut_ for an integer vector. */
TESSVAR_API void prmut_(int32_t *ix, const int32_t *n, int32_t *jpvt,
                        const int32_t *job) TESSVAR_NOEXCEPT;

/* dcpmut: permutes the ncol columns (nrow rows each) of x like dprmut_. */
TESSVAR_API void dcpmut_(double *x, const int32_t *ldx, const int32_t *nrow,
                         const int32_t *ncol, int32_t *jpvt,
                         const int32_t *job) TESSVAR_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Dense decompositions (argument lists and storage of the LINPACK routines
 * of the same names)
 * ---------------------------------------------------------------------- */

/* dqrdc: Householder QR with optional column pivoting, H_m...H_1 X P = R,
 * m = min(n, p), Q = H_1...H_m, H_l = I - u_l u_l'/u_l(l), ||u_l||^2 = 2 u_l(l).
 *   x      in/out (ldx, p): X on entry; R in the upper triangle (rows 1..m),
 *          components l+1..n of u_l below the diagonal of column l.
 *   ldx    in, >= n.   n, p  in, >= 1: rows and columns of X.
 *   qraux  out (p): u_l(l), in [1, 2], or exactly 0 when H_l = I (always
 *          for l = n, and for a zero remaining column, then R(l,l) = 0).
 *          R(l,l) = -nu, nu the remaining column norm with the sign of its
 *          leading entry.  Entries past m: scratch.
 *   jpvt   in/out (p), pivoting only: entry classes (> 0 initial, moved to
 *          the front in input order; 0 free; < 0 final, moved to the back);
 *          on return jpvt(k) is the input column in position k.  Among free
 *          columns the largest remaining norm is pivoted in, ties to the
 *          lowest position; norms are downdated and recomputed when
 *          1 + 0.05 s (qraux/work)^2 rounds to 1.
 *   work   (p) scratch, pivoting only: last fully computed norms.
 *   job    in: 0 no pivoting (jpvt and work not referenced), else pivoting.
 * No status: always completes.  n < 1 or p < 1: returns, touching nothing. */
TESSVAR_API void dqrdc_(double *x, const int32_t *ldx, const int32_t *n,
                        const int32_t *p, double *qraux, int32_t *jpvt,
                        double *work, const int32_t *job) TESSVAR_NOEXCEPT;

/* dqrsl: products and least-squares solves with the compact factor of
 * dqrdc_ restricted to its first k columns X_k, with Q_k = H_1...H_j,
 * j = min(k, n-1).
 *   x, ldx, qraux  in: the output of dqrdc_ (x is written during the call,
 *          one diagonal entry at a time, and restored bit for bit).
 *   n      in: rows, as for dqrdc_.   k  in: 1 <= k <= min(n, p).
 *   y      in (n).  qy out (n): Q_k y.  qty out (n): Q_k'y.
 *   b      out (k): minimizer of ||y - X_k b|| (component i belongs to
 *          column jpvt(i) when dqrdc_ pivoted).
 *   rsd    out (n): y - X_k b.   xb  out (n): X_k b.
 *   job    in, digits abcde, each on when nonzero: a qy; any of b..e qty
 *          (job = 1000: qty alone); c b; d rsd; e xb.  Outputs not requested
 *          are not referenced.
 *   info   out: 0, or the highest j <= k with R(j,j) = 0 met while forming b
 *          (b then incomplete; rsd and xb are still formed).
 * With min(k, n-1) = 0 (n = 1 or k = 0) only element 1 of each requested
 * output is written: qy = qty = xb = y(1), rsd = 0, b = y(1)/x(1,1) or
 * info = 1 when x(1,1) = 0.  Permitted aliasing: y may be qy or qty; qty
 * may also be one of b, rsd, xb.  n < 1: info = 0, nothing else touched. */
TESSVAR_API void dqrsl_(double *x, const int32_t *ldx, const int32_t *n,
                        const int32_t *k, const double *qraux, const double *y,
                        double *qy, double *qty, double *b, double *rsd,
                        double *xb, const int32_t *job,
                        int32_t *info) TESSVAR_NOEXCEPT;

/* dchdc: Cholesky factorization P'AP = R'R of a symmetric positive
 * semidefinite A with optional diagonal pivoting, stopping at the first
 * pivot that is not positive.
 *   a      in/out (lda, p): upper triangle A on entry; rows 1..info of R on
 *          return, and (info < p) the Schur complement of the first info
 *          steps in the upper triangle of the trailing block.  The strict
 *          lower triangle is never read or written.
 *   lda    in, >= p.   p  in, >= 1: order of A.
 *   work   (p): R(k,k) for the completed steps k; scratch otherwise.
 *   jpvt   in/out (p), pivoting only: classes as for dqrdc_ applied to rows
 *          and columns together; on return the input index in position k.
 *          The largest free diagonal is pivoted in, ties to the lowest
 *          position (the current one included).
 *   job    in: 0 no pivoting (jpvt not referenced), else pivoting.
 *   info   out: number of completed steps, p when every pivot was positive
 *          (0 for p < 1, nothing else touched).
 */
TESSVAR_API void dchdc_(double *a, const int32_t *lda, const int32_t *p,
                        double *work, int32_t *jpvt, const int32_t *job,
                        int32_t *info) TESSVAR_NOEXCEPT;

/* dsvdc: singular value decomposition X = U diag(s) V' by Householder
 * bidiagonalization and implicitly shifted QR sweeps (drotg sign
 * convention, so the signs of the vectors are determined).  A block of
 * order q whose shift is below 4 q eps times its leading diagonal entry
 * squared (values spanning more than about 7.4 decades at q = 2, 6 at
 * q = 1000) takes sweeps with shift zero instead, in the form that keeps
 * its zeros exact.
 *   x      in (ldx, p), destroyed.   ldx  in, >= n.   n, p  in, >= 1.
 *   s      out (min(n+1, p)): singular values, non-negative, decreasing;
 *          s(n+1) = 0 when n < p.
 *   e      out (p): superdiagonal left over, zero in e(1..min(n+1,p)) when
 *          info = 0.
 *   u      out (ldu, n) (tens digit 1) or (ldu, min(n,p)) (tens digit >= 2):
 *          left singular vectors; not referenced when the tens digit is 0.
 *          u may be x (ldu = ldx) when the tens digit is >= 2 or n <= p.
 *   ldu    in, >= n.   v  out (ldv, p): right singular vectors when the units
 *          digit is nonzero, else not referenced.   ldv  in, >= p then.
 *   work   (n) scratch.
 *   job    in: tens digit 0 no U, 1 all n columns, >= 2 min(n,p) columns;
 *          units digit nonzero V.  Higher digits ignored.
 *   info   out: 0, or the order m of the leading block still unconverged
 *          when the sweeps since the last convergence did not suffice: 30
 *          shifted ones, or 6 min(n+1,p) with shift zero (also when a NaN
 *          makes splitting repeat without progress);
 *          s(info+1..), their vectors, and U'XV = bidiag(s, e) stay valid.
 * n < 1 or p < 1: info = 0, nothing else touched. */
TESSVAR_API void dsvdc_(double *x, const int32_t *ldx, const int32_t *n,
                        const int32_t *p, double *s, double *e, double *u,
                        const int32_t *ldu, double *v, const int32_t *ldv,
                        double *work, const int32_t *job,
                        int32_t *info) TESSVAR_NOEXCEPT;

/* dtrsl: solves T x = b or T'x = b in place for a triangular T.
 *   t      in (ldt, n): only the selected triangle, diagonal included, is
 *          read.   ldt  in, >= n.   n  in, >= 1.
 *   b      in/out (n): right-hand side on entry, solution on return.
 *   job    in: units digit 0 lower, nonzero upper; tens digit 0 T x = b,
 *          nonzero T'x = b (codes 00, 01, 10, 11).
 *   info   out: 0, or the lowest i with t(i,i) = 0, detected before any
 *          arithmetic (b unchanged).  n < 1: info = 0, b not touched. */
TESSVAR_API void dtrsl_(const double *t, const int32_t *ldt, const int32_t *n,
                        double *b, const int32_t *job,
                        int32_t *info) TESSVAR_NOEXCEPT;

/* dtrco: estimate rcond of 1/(||T||_1 ||T^-1||_1) for a triangular T, by
 * one solve T'y = e with the signs of e chosen to make y large and one
 * solve T z = y, rescaled so that nothing overflows.
 *   t      in (ldt, n): only the selected triangle is read.   ldt in, >= n.
 *   n      in, >= 1.
 *   rcond  out: the estimate, in [0, 1] up to rounding, never below the
 *          exact value (up to rounding); 0 for T = 0, 0 or tiny when T is
 *          singular to working precision.
 *   z      out (n): z/||z||_1 from the second solve, an approximate null
 *          vector when T is nearly singular.
 *   job    in: 0 lower triangular, any other value upper.
 * n < 1: returns, rcond and z not touched. */
TESSVAR_API void dtrco_(const double *t, const int32_t *ldt, const int32_t *n,
                        double *rcond, double *z,
                        const int32_t *job) TESSVAR_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Periodic example problem
 * ---------------------------------------------------------------------- */

/* f00: (1/3) N(0.3, s1^2) + (2/3) N(0.3 + mu(imu), s2^2) density with
 * normalizing constant cnorm (sqrt(2 pi)); quiet NaN for imu outside 1..4. */
TESSVAR_API double f00_(const double *t, const int32_t *imu,
                        const double *cnorm) TESSVAR_NOEXCEPT;

/* k00: periodic normal kernel (exp(-((1-t)/w)^2/2) + exp(-(t/w)^2/2))/(c w). */
TESSVAR_API double k00_(const double *t, const double *kwid,
                        const double *cnorm) TESSVAR_NOEXCEPT;

/* mktpar: Fourier table ftab(4, nfour/2 + 1) of the detrended f00_ and of
 * k00_ on the grid j/nfour, and both at the points tpts(nx).  info 1 imu,
 * 2 nfour or nx too small, 3 nfour odd. */
TESSVAR_API void mktpar_(const int32_t *nfour, const int32_t *nx,
                         const int32_t *imu, const double *kwid, double *ftab,
                         const double *tpts, double *fval, double *kval,
                         int32_t *info) TESSVAR_NOEXCEPT;

/* mkxys: design xmat(nx, nbas), diagonal derivative penalty penmat and the
 * noise-free responses ytrue of the periodic deconvolution problem, with the
 * Fourier series of f and k at tpts.  info 1 sizes, 2 nfour odd, 3 nbas
 * even and not nfour, odd and above nfour, or below 1 (its columns could
 * not all be written); after a code nothing is written. */
TESSVAR_API void mkxys_(const int32_t *nfour, const int32_t *nx,
                        const int32_t *nbas, const int32_t *order,
                        const double *tpts, const double *ftab, double *xmat,
                        const int32_t *ldxmat, double *ytrue, double *penmat,
                        const int32_t *ldpen, double *fser, double *kser,
                        int32_t *info) TESSVAR_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Shared record of the criterion routines
 * ---------------------------------------------------------------------- */

/* gcvcom: R0 (rssfix), RSS and TR of the last criterion evaluation, N
 * (ntot) and k (nnsp).  dvlop_ writes rssfix, ntot and nnsp; every dvl_
 * evaluation writes rss and trres, which after a search hold the values at
 * the returned parameter. */
typedef struct tessvar_gcvcom {
  double rssfix;
  double rss;
  double trres;
  int32_t ntot;
  int32_t nnsp;
} tessvar_gcvcom;

extern TESSVAR_API tessvar_gcvcom gcvcom_;

/* ------------------------------------------------------------------------
 * BLAS routines of the dependency (standard double precision interface,
 * gfortran calling convention: the character argument of dgemv_ carries a
 * hidden length).  Define TESSVAR_NO_BLAS_PROTOTYPES to leave them out when
 * another header declares them.
 * ---------------------------------------------------------------------- */
#ifndef TESSVAR_NO_BLAS_PROTOTYPES
double dasum_(const int32_t *n, const double *x, const int32_t *incx);
void daxpy_(const int32_t *n, const double *a, const double *x,
            const int32_t *incx, double *y, const int32_t *incy);
void dcopy_(const int32_t *n, const double *x, const int32_t *incx, double *y,
            const int32_t *incy);
double ddot_(const int32_t *n, const double *x, const int32_t *incx,
             const double *y, const int32_t *incy);
double dnrm2_(const int32_t *n, const double *x, const int32_t *incx);
void drot_(const int32_t *n, double *x, const int32_t *incx, double *y,
           const int32_t *incy, const double *c, const double *s);
void drotg_(double *a, double *b, double *c, double *s);
void dscal_(const int32_t *n, const double *a, double *x, const int32_t *incx);
void dswap_(const int32_t *n, double *x, const int32_t *incx, double *y,
            const int32_t *incy);
void dgemv_(const char *trans, const int32_t *m, const int32_t *n,
            const double *alpha, const double *a, const int32_t *lda,
            const double *x, const int32_t *incx, const double *beta,
            double *y, const int32_t *incy, size_t trans_len);
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TESSVAR_H */
