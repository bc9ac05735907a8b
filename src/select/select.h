// The kernels of smoothing parameter selection: the criterion, its search
// and the driver of the search; the fit diagnostics and the coefficient
// recovery on a problem in diagonal form; the two criterion stages that the
// model drivers call, with their work requirements; and the record the
// criterion search leaves behind for the exported entry points to publish.
//
// Notation: n rows of the reduced problem, N = ntot observations, k = nnsp
// null-space columns, m = n - k, q = nsv singular values s_i in use,
// rho = N*lambda.  A kernel reads its parameters from its arguments only; it
// never reads or writes gcvcom_.
#ifndef TESSVAR_SELECT_SELECT_H
#define TESSVAR_SELECT_SELECT_H

#include <cstdint>

#include "frame/frame.h"
#include "frame/layout.h"

namespace tessvar_impl {

// What a criterion search leaves in the shared record gcvcom_: the
// parameters set at the start of the search (rssfix, ntot, nnsp) and the RSS
// and trace of its last evaluation.  Kernels fill it; only exported entry
// points copy it into gcvcom_, with publish_gcvcom.
struct CriterionRecord {
  double rssfix = 0.0;
  double rss = 0.0;
  double trres = 0.0;
  int ntot = 0;
  int nnsp = 0;
  bool has_params = false;  // the search started: rssfix, ntot, nnsp set
  bool has_eval = false;    // the criterion was evaluated: rss, trres set
};

// Copies into gcvcom_ the fields of rec that were set.
void publish_gcvcom(const CriterionRecord& rec);

// The criterion that chooses rho, by the code the x entry points take.
// GCV as above; REML and ML are the Gaussian restricted and marginal
// likelihoods of the smoothing model with sigma^2 profiled out (dvl_like).
enum class Method { gcv = 0, reml = 1, ml = 2 };

// The method of a code 0, 1 or 2; false for any other code.
bool method_of_code(int code, Method& method);

// The degrees of freedom of sigma^2 in a likelihood criterion: N - k for
// REML (the error contrasts), N for ML; 0 for GCV.
double likelihood_dof(Method method, int ntot, int nnsp);

// What ML needs beyond the diagonal form (coupling.cpp): the null-space
// images c_i (columns of g, k entries each) of the q penalized directions,
// at unit penalty, and E (rest, k by k, used when has_rest) for the
// penalized directions the diagonal form leaves out.  logdet(rho) is
//   log det(I_k + sum c_i c_i'/(rho + s_i^2) + E/rho),
// the part of log|V| (V the responses' covariance over sigma^2, null-space
// coefficients at their maximum) beyond sum log(1 + s_i^2/rho); NaN when
// rounding breaks its factorization.  scratch (k by k) and line (k) are
// written.
struct NullCoupling {
  Mat g;
  CVec sv;
  int nsv;
  int nnsp;
  Mat rest;
  bool has_rest;
  Mat scratch;
  Vec line;
  double logdet(double rho) const;
  // A coupling of no null space that refers to no storage.
  static NullCoupling none() {
    return NullCoupling{Mat(nullptr, 1), CVec(nullptr), 0, 0, Mat(nullptr, 1), false,
                        Mat(nullptr, 1), Vec(nullptr)};
  }
};

// Work of a coupling for k null-space columns, q directions and (for the
// semi-norm form) nprm coefficients: k q + 2 k^2 + k + nprm.
int64_t coupling_lwork(int nnsp, int nsv, int nprm);

// The semi-norm decomposition as the coupling reads it: the QR form of the
// null-space columns (R1 in tq), B (k by r) and the right singular vectors
// W (r by q), the QR form of the penalty factor (sdec, sqraux) and its
// pivots.
struct SeminormForm {
  CMat tq;
  int nnsp;
  int nrng;
  int nprm;
  CMat bmat;
  CMat wmat;
  Mat sdec;
  CVec sqraux;
  IVec ipiv;
};

// The coupling of a thin plate diagonal form: B12 = Q1'KQ2 (k by m) in
// bmat, the eigenvectors U of Q2'KQ2 in umat, s_i the square roots of its
// eigenvalues, R1 in tq (its first column the constant); the random part
// is centred on the constant.  The coupling of a semi-norm form, centred
// on coefficient center_col when it is positive (a column of X in the null
// space of S that is the constant), as the model stands otherwise.  Both
// are laid out in work (coupling_lwork entries) and read the forms only
// here.
NullCoupling thin_plate_coupling(CMat bmat, CMat umat, CMat tq, int nnsp, int m, CVec sv,
                                 int nsv, Vec work);
NullCoupling seminorm_coupling(const SeminormForm& f, CVec sv, int nsv, int center_col,
                               Vec work);

// ---------------------------------------------------------------------------
// Criterion and search (diagonal form sv, zt of q entries).

// V = N*RSS/TR^2 at rho = 10^lognl, with RSS = rssfix + sum (h_i z_i)^2 and
// TR = (N - k - q) + sum h_i, h_i = rho/(s_i^2 + rho).  RSS and TR are
// returned in rss and trres.
double dvl(double lognl, CVec sv, CVec zt, int nsv, double rssfix, int ntot, int nnsp,
           double& rss, double& trres);

// The likelihood criteria at rho = 10^lognl, as minus the log likelihood up
// to a constant that does not depend on rho.  The model behind the diagonal
// form: z_i ~ N(0, sigma^2 (1 + s_i^2/rho)) = N(0, sigma^2/h_i) for the q
// directions, N(0, sigma^2) for the N - k - q directions of R0, so with
// Q(rho) = R0 + sum h_i z_i^2 (RSS plus rho times the penalty)
//   REML(rho) = ((N - k) log(Q/(N - k)) + sum log(1 + s_i^2/rho)) / 2,
//   ML(rho)   = (N log(Q/N) + sum log(1 + s_i^2/rho) + coupling.logdet(rho)) / 2,
// ML keeping the k null-space coefficients at their maximum instead of
// integrating them out; coupling is read for ML only (null for REML).
// RSS and TR as for dvl.
double dvl_like(double lognl, CVec sv, CVec zt, int nsv, double rssfix, int ntot, int nnsp,
                Method method, const NullCoupling* coupling, double& rss, double& trres);

// Minimizes V over [lo, hi] (optional grid of ngrid points into gtab
// columns 1..2, then golden section) and returns the minimizing L with V
// there in vbest.  The parameters of V are rec.rssfix, rec.ntot, rec.nnsp;
// rec.rss and rec.trres receive RSS and TR of the last evaluation (at the
// returned L).  info 0, -1 or -2.
// method chooses the criterion minimized (GCV by default); ML reads
// coupling, which must then be given.
double dvmin(double lo, double hi, CVec sv, CVec zt, int nsv, int ngrid, Mat gtab,
             double& vbest, CriterionRecord& rec, int& info, Method method = Method::gcv,
             const NullCoupling* coupling = nullptr);

// Validates the diagonal form, sets the default interval into lnlim unless
// uselim is nonzero, runs dvmin and fills nlamb, rsstr(1..2) and xtab
// (leading dimension 3) columns 1..2.  rec receives the parameters first of
// all, then the last evaluation of the search.  info 0, -1, -2 or 1..3.
// With a likelihood method the tables hold that criterion; xtab(2,2) is
// its value at lnlim(1) (its limit as rho -> 0 is infinite) and xtab(3,2)
// its limit as rho -> infinity.
void dvlop(CVec zt, CVec sv, int ntot, int nnsp, int nsv, double rssfix, double rssinf,
           Vec lnlim, int ngrid, double& nlamb, Mat gtab, Mat xtab, Vec rsstr, int uselim,
           CriterionRecord& rec, int& info, Method method = Method::gcv,
           const NullCoupling* coupling = nullptr);

// ---------------------------------------------------------------------------
// Fit diagnostics on the compact QR form tq, qraux of the n by k null-space
// matrix and the m by q matrix U.

// yt = Q'y, then z = U'(Q2'y) into yt(k+1..k+q); rssinf = ||Q2'y||^2 over
// nres rows, rssfix = ||(I - U U')Q2'y||^2 >= 0 (rssinf - ||z||^2 in exact
// arithmetic, 0 when U is square).  work: q.
void drsap(Mat tq, int nrow, int nnsp, CVec qraux, CMat umat, int nres, int nsv, Vec yt,
           double& rssinf, double& rssfix, Vec work);
// True loss (1/N)||A y - f||^2 into gtab(1..ngrid, 3) and xtab(1..3, 3);
// ftrue = f on entry, Q'f on return.  work: q.
void dpmse(Mat tq, int nrow, int ntot, int nnsp, CVec qraux, CVec sv, int nsv, CMat umat,
           CVec yt, CVec zt, int ngrid, Vec ftrue, Mat gtab, Mat xtab, Vec work);
// Fitted values from yt(1..k) and the scaled z~ in zt; yt, zt and fit may
// lie in one array.  work: n + q (entries n+1..n+q used).
void dpdcr(Mat tq, int nrow, int nnsp, CVec qraux, CVec sv, int nsv, CMat umat, CVec yt,
           CVec zt, Vec fit, Vec work);
// Diagonal of A(rho) into hatd.  work: n + q.
void ddiag(Mat tq, int nrow, int nnsp, CVec qraux, CVec sv, int nsv, CMat umat, double nlamb,
           Vec hatd, Vec work);
// The same diagonal as the sum of the squares of the columns of Q1 and of
// Q2 U W^(1/2), W = diag(s_j^2/(s_j^2 + nlamb)): k + q products with Q
// instead of n products with U', the same work (n entries).
void ddiag_columns(Mat tq, int nrow, int nnsp, CVec qraux, CVec sv, int nsv, CMat umat,
                   double nlamb, Vec hatd, Vec work);

// ---------------------------------------------------------------------------
// Coefficient recovery at rho = nlamb; zt is scaled in place to
// z~_i = s_i z_i/(s_i^2 + rho).

// Thin plate: coefs = (d, c), pnlty = c'Kc.  work: max(m, k).  info 0, 1
// (R1 numerically singular) or j (first zero diagonal entry of R1).
void dcfcr1(Mat tq, int nnsp, CVec qraux, CMat umat, CMat bmat, int nrow, CVec sv, int nsv,
            double nlamb, CVec yt, Vec zt, Vec coefs, double& pnlty, Vec work, int& info);
// Semi-norm: coefs = beta in the caller's order, pnlty = beta'S beta.
// work: k.  info 0, 1 (R1 numerically singular) or 2 (zero diagonal in R2).
void dcfcr(CMat tq, int nnsp, Mat sdec, int nprm, int nrng, CVec sqraux, IVec ipiv, CMat bmat,
           CVec sv, int nsv, CMat wmat, double nlamb, CVec yt, Vec zt, Vec coefs,
           double& pnlty, Vec work, int& info);

// ---------------------------------------------------------------------------
// The criterion stages.

// Length of work that dgcv1 / dgcv need for these sizes (any number of
// usable singular values), as a 64-bit count.
// ML adds the coupling of the search (coupling_lwork).
int64_t dgcv1_lwork(int nrow, int ntot, int nnsp, Method method);
int64_t dgcv_lwork(int ntot, int nprm, int nnsp, Method method);

// The criterion stages; arguments as in the exported dgcv1_ / dgcv_ (each
// array with its leading dimension one view, xtab with leading dimension 3),
// plus the record of the search.  lwork = kWorkspaceQuery, after the checks
// on the sizes that come before it, answers with the length in work(1).
// On the fast path the hat diagonal is summed over the columns of Q1 and
// Q2 U W^(1/2) instead of formed row by row (the same work suffices).
void dgcv1(CMat kdec, Vec resp, int nrow, int ntot, Mat tq, int nnsp, CVec qraux, CVec sv,
           Vec hatd, Vec lnlim, double repss, int ngrid, Vec dres, Vec coefs, Mat gtab,
           Mat xtab, Vec work, int lwork, int job, CriterionRecord& rec, int& info,
           Path path = Path::minimal, Method method = Method::gcv);
void dgcv(Mat xdec, Vec resp, Mat sdec, int ntot, int nprm, int nnsp, IVec ipiv, CVec dcmp,
          int ncmp, Vec hatd, Vec lnlim, int ngrid, Vec dres, Vec coefs, Mat gtab, Mat xtab,
          Vec work, int lwork, int job, CriterionRecord& rec, int& info,
          Path path = Path::minimal);
// dgcv for a problem whose nrow rows stand for ntot >= nrow observations:
// (ML centres the random part on coefficient center_col when positive, see
// seminorm_coupling)
// the criterion counts ntot observations and repss joins every residual sum
// of squares (as the replicate term does in dgcv1).  Sizes and work follow
// the nrow rows; dgcv is this with nrow = ntot and repss = 0.
void dgcv_compressed(Mat xdec, Vec resp, Mat sdec, int nrow, int ntot, double repss, int nprm,
                     int nnsp, IVec ipiv, CVec dcmp, int ncmp, Vec hatd, Vec lnlim, int ngrid,
                     Vec dres, Vec coefs, Mat gtab, Mat xtab, Vec work, int lwork, int job,
                     CriterionRecord& rec, int& info, Path path, Method method,
                     int center_col);

}  // namespace tessvar_impl

#endif
