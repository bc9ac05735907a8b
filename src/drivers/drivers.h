// The kernels of the model drivers: the replicate stage the thin plate
// drivers share (finding the groups of replicated design points, compacting
// rows to one per group, reducing the responses over the groups), and the
// semi-norm driver that the partial thin plate driver runs on the problem it
// builds; with the work each needs.
#ifndef TESSVAR_DRIVERS_DRIVERS_H
#define TESSVAR_DRIVERS_DRIVERS_H

#include "frame/frame.h"
#include "frame/layout.h"
#include "select/select.h"

namespace tessvar_impl {

// The code of every fitting driver for a fit whose coefficients lie beyond
// the double range (responses near the ends of the range over tiny kernel
// or design values): the criterion, lambda and the fitted values are
// complete, but no coefficient vector can represent the fit.
constexpr int kCoefsBeyondRange = 9;

// The codes of the x entry points (observation weights and a choice of
// criterion) for arguments they refuse before anything is written: a
// weight that is not finite and positive, a criterion code other than 0
// (GCV), 1 (REML) and 2 (ML).
constexpr int kInvalidWeight = 7;
constexpr int kUnknownCriterion = 8;

// Sorts the n rows of (pts, cov) by the coordinates, then the first ncov
// covariates (the further nextra columns are carried along), and flags in
// dup every row that repeats the row before it; nuniq groups.  With job != 0
// rwt(g) = sqrt(size of group g).  info = 1: a key covariate differs within
// a group of equal coordinates.
void dreps(Mat pts, int n, int d, Mat cov, int ncov, int nextra, Vec rwt, IVec perm,
           int& nuniq, IVec dup, int job, int& info);

// The rows of x (n by ncol) not flagged in dup, in order, into xu (which may
// be x itself).
void duni(CMat x, int n, int ncol, CIVec dup, Mat xu);

// Sorts resp (and resp2 when job != 0) by perm, reduces each group to
// sqrt(n_g) times its mean and returns the pure-error sum of squares repss.
void dsuy(Vec resp, int n, int nuniq, Vec resp2, CVec rwt, IVec perm, CIVec dup, double& repss,
          int job);

// Observation weights (weights.cpp).  valid_weights: every wt(1..n) finite
// and positive, else false with the first row that is not.
bool valid_weights(CVec wt, int n, int& row);
// Every wt(1..n) exactly 1.
bool all_unit(CVec wt, int n);
// The first check of the entry points that take a criterion: crit (0 GCV,
// 1 REML, 2 ML) into method, else info = kUnknownCriterion and false.
bool accept_criterion(int32_t crit, Method& method, int32_t& info);
// The first checks of the entry points that take weights and a criterion:
// crit (0 GCV, 1 REML, 2 ML) into method, else info = kUnknownCriterion;
// the weights (wt(1) = 0 for none), else info = kInvalidWeight; false on a
// refusal, which writes nothing else.  weighted is false without weights
// and for unit weights (which give the unweighted fit bit for bit).
bool accept_weights_and_criterion(const double* wt, int32_t crit, int32_t n, Method& method, bool& weighted,
                                  int32_t& info);
// rwt(g) = sqrt(W_g), W_g the sum of the weights wt(perm(j)) over the rows
// j of group g (the groups of dreps, in sorted order).
void group_weights(CVec wt, int n, CIVec perm, CIVec dup, Vec rwt);
// dsuy with weights: sorts resp (and resp2 when job != 0) by perm,
// reduces each group to sqrt(W_g) times its weighted mean (rwt from
// group_weights) and returns the weighted pure error sum w_i (y_i -
// ybar_g)^2.
void dsuyw(Vec resp, int n, Vec resp2, CVec wt, CVec rwt, IVec perm, CIVec dup, double& repss,
           int job);

// The number of null-space columns M(order, d) + ncov that a thin plate
// driver reports before its checks, when it is an exact int: false for
// orders above the kernel's limit, d of twice that or more, or an overflow.
bool reportable_null_columns(int order, int d, int ncov, int& k);

// Work of the semi-norm driver for n rows, nprm coefficients of which nnsp
// are unpenalized (r = nprm - nnsp, m = n - nnsp):
//   work:  dcmp, r^2 + 2 nprm - nnsp | scratch, r max(m, r) + r + n
//   iwork: ipiv, nprm | scratch, r
// The scratch covers the decomposition in the tall (r <= m) and the wide
// case, and the criterion stage; on the fast path (LAPACK's blocked
// routines) both scratch segments are longer, and with ML the scratch holds
// the criterion's coupling (k r + 2 k^2) as well.
struct SnsmLayout {
  SnsmLayout(int n, int nprm, int nnsp, Path path, Method method);
  Segment dcmp, scratch, ipiv, iscratch;
  int64_t lwork = 0, liwork = 0;
};

// The semi-norm driver; arguments as in the exported dsnsm_ (each array with
// its leading dimension one view, xtab with leading dimension 3), plus the
// record of the criterion search for the entry point to publish.
void dsnsm(Mat xmat, Vec resp, Mat penmat, int n, int nprm, int& nnsp, Vec hatd, double trtol,
           Vec lnlim, int ngrid, Vec dres, IVec ires, Vec coefs, Vec sv, Mat gtab, Mat xtab,
           IVec iwork, int liwork, Vec work, int lwork, int job, CriterionRecord& rec,
           int& info);
// The semi-norm driver on n rows that stand for ntot >= n observations with
// the fixed residual sum of squares repss (code 5 otherwise, after code 4):
// the criterion counts ntot observations and lambda = rho / ntot.  dsnsm
// is this with ntot = n and repss = 0.  When weighted, wt holds the n
// (checked) observation weights: rows of X, y (and the true values) are
// scaled by sqrt(w_i) once the checks pass, the fitted values come back
// unscaled and the hat diagonal is that of the scaled problem.  method
// chooses the criterion; ML centres the random part on coefficient
// center_col when it is positive (the constant of a thin plate null
// space), as the model stands when it is 0.
void dsnsm_compressed(Mat xmat, Vec resp, Mat penmat, int n, int ntot, double repss, int nprm,
                      int& nnsp, Vec hatd, double trtol, Vec lnlim, int ngrid, Vec dres,
                      IVec ires, Vec coefs, Vec sv, Mat gtab, Mat xtab, IVec iwork, int liwork,
                      Vec work, int lwork, int job, CriterionRecord& rec, int& info,
                      CVec wt, bool weighted, Method method, int center_col);

// The low-rank thin plate driver; arguments as in the exported dtplr_ (each
// array with its leading dimension one view, xtab with leading dimension
// 3), plus the record of the criterion search.  tq is only read.  method
// chooses the criterion (dtplrx_).
void dtplr(CMat rfac, int nobs, int nknot, int d, int order, int ncov, Mat tq, CVec qraux,
           CMat pen, Vec lnlim, int ngrid, Vec dres, IVec ires, Vec coefs, Vec beta, Mat gtab,
           Mat xtab, Mat gfac, IVec iwork, int liwork, Vec work, int lwork, int job,
           CriterionRecord& rec, int& info, Method method = Method::gcv);

}  // namespace tessvar_impl

#endif
