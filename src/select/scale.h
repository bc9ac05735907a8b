// Scaling of the responses of a fit by a power of two.
//
// A fit is equivariant in its responses: for c*y every fitted value and
// coefficient is c times that for y, every sum of squares and criterion
// value c^2 times, and lambda is unchanged.  Its intermediates are not: the
// squares of responses beyond about 1e154 overflow and those below 1e-154
// underflow, and the criterion then chooses from infinities or zeros.  A
// driver therefore divides responses far from 1 by a power of two 2^e
// before the fit and multiplies the outputs back afterwards; a power of two
// changes no bit of the arithmetic in between, so a fit of responses that
// need no scaling is the same whether it is scaled or not.
#ifndef TESSVAR_SELECT_SCALE_H
#define TESSVAR_SELECT_SCALE_H

#include "frame/frame.h"
#include "select/select.h"

namespace tessvar_impl {

class ResponseScale {
 public:
  // 2^e with amax/2^e in [1/2, 1), amax the largest magnitude that
  // enters the fit (responses, true values, the square root of a fixed
  // residual sum of squares), when amax lies outside [2^-kSafe, 2^kSafe];
  // otherwise (and for an amax of 0 or not finite) 2^0.
  static ResponseScale for_magnitude(double amax);
  // The largest magnitude of v(1..n), NaN and infinities ignored.
  static double max_abs(CVec v, int n);

  bool active() const { return e_ != 0; }
  int exponent() const { return e_; }
  // v(1..n) or x divided by 2^e, and a sum of squares by 2^(2e).
  void down(Vec v, int n) const;
  double down_value(double x) const;
  double down_square(double ss) const;
  // The outputs back on the caller's scale: values times 2^e, sums of
  // squares times 2^(2e).
  void up(Vec v, int n) const;
  double up_square(double ss) const;
  // Columns 2 (criterion) and, with the loss, 3 of rows 1..nrow of a
  // table, times 2^(2e).
  void up_table(Mat tab, int nrow, bool loss) const;
  // The residual sums of the criterion record.
  void up_record(CriterionRecord& rec) const;

 private:
  static constexpr int kSafe = 450;
  int e_ = 0;
};

// The responses of a fit on a scale whose squares neither overflow nor
// underflow, and its outputs back on the caller's: whatever the fit has
// written when it returns, a failure included, is in the caller's units
// once restore has run.  The fit reports the stages it reached.
class FitScale {
 public:
  // Divides resp(1..n), with the loss the true values hatd(1..n) too, and
  // the fixed residual sum of squares repss.
  FitScale(Vec resp, int n, double& repss, Vec hatd, bool loss);
  // Divides resp(1..n) (no true values) and the fixed residual given by its
  // root: repss = (root / 2^e)^2, formed after the division, since root^2
  // itself may overflow.
  FitScale(Vec resp, int n, double root, double& repss);
  bool active() const { return scale_.active(); }
  // The search has written the tables, dres(3) and the record.
  void searched(Mat gtab, int ngrid, Mat xtab, Vec dres);
  // The coefficients (ncoef of them) and dres(2) are written.
  void coefficients(Vec coefs, int ncoef);
  // hatd holds the hat diagonal, no longer values of the responses' scale.
  void hat_written() { hat_ = true; }
  // The tables hold a likelihood criterion with dof degrees of freedom of
  // sigma^2 (dvl_like): on the caller's scale it moves by dof e log 2
  // instead of scaling with the squares.
  void likelihood(double dof) { like_dof_ = dof; }
  // Values and a sum of squares of the responses the fit reports on its own.
  void up(Vec v, int n) const { scale_.up(v, n); }
  double up_square(double ss) const { return scale_.up_square(ss); }
  // Every output written so far, on the caller's scale.
  void restore(CriterionRecord& rec) const;

 private:
  ResponseScale scale_;
  Vec resp_, hatd_;
  int n_;
  bool loss_;
  Mat gtab_{nullptr, 1}, xtab_{nullptr, 1};
  int ngrid_ = 0;
  Vec dres_{nullptr};
  Vec coefs_{nullptr};
  int ncoef_ = 0;
  bool searched_ = false, hat_ = false;
  double like_dof_ = 0.0;
};

// Scaling of a semi-norm design X and penalty S by powers of two,
// X = 2^a X~ and S = 2^b S~ (b even).  The fit of (X, S) at rho is that of
// (X~, S~) at rho~ = 2^(b - 2a) rho with coefficients beta = 2^-a beta~:
// the singular values of the decomposition scale by 2^(a - b/2) and the
// search variable L = log10(rho) moves by shift() = (b - 2a) log10(2).  A
// design far from 1 would otherwise put s^2 or rho itself beyond the double
// range.  Fitted values, residual sums, the trace and the hat values do not
// change.
class DesignScale {
 public:
  // a and b with the largest entries of X (n by p) and of the upper
  // triangle of S near 1, when either lies outside [2^-kSafe, 2^kSafe];
  // otherwise (and for entries that are 0 or not finite, or arrays whose
  // leading dimensions are too short for the sizes) no scaling.
  static DesignScale of(CMat xmat, int n, int p, CMat penmat);

  bool active() const { return a_ != 0 || b_ != 0; }
  // X and the upper triangle of S divided in place; S's strictly lower
  // triangle is not touched.
  void down(Mat xmat, int n, int p, Mat penmat) const;
  // L~ - L.
  double shift() const;
  // Results of the scaled fit on the caller's scale.
  double lambda(double lambda_scaled) const;    // times 2^(2a - b)
  double penalty(double penalty_scaled) const;  // beta'S beta: times 2^(b - 2a)
  void coefficients(Vec beta, int p) const;     // times 2^-a
  void singular_values(Vec sv, int q) const;    // times 2^(a - b/2)

 private:
  static constexpr int kSafe = 150;
  int a_ = 0, b_ = 0;
};

}  // namespace tessvar_impl

#endif
