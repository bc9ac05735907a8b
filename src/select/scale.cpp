// Scaling of the responses of a fit by a power of two (see scale.h).
#include "select/scale.h"

#include <cmath>

namespace tessvar_impl {

// The negated test also catches NaN, and every early return leaves the exponent 0, which makes the
// scaling a no-op. Otherwise frexp sets it: an amax of 2^500 gives 501 and is scaled to 1/2.
ResponseScale ResponseScale::for_magnitude(double amax) {
  ResponseScale s;
  if (!(amax > 0.0) || !std::isfinite(amax)) return s;
  if (amax >= std::ldexp(1.0, -kSafe) && amax <= std::ldexp(1.0, kSafe)) return s;
  std::frexp(amax, &s.e_);
  return s;
}

// If no entry is finite the result is 0, for which for_magnitude chooses no scaling.
double ResponseScale::max_abs(CVec v, int n) {
  double a = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double x = std::fabs(v(i));
    if (std::isfinite(x) && x > a) a = x;
  }
  return a;
}

void ResponseScale::down(Vec v, int n) const {
  if (e_ == 0) return;
  for (int i = 1; i <= n; ++i) v(i) = std::ldexp(v(i), -e_);
}

double ResponseScale::down_value(double x) const { return std::ldexp(x, -e_); }

double ResponseScale::down_square(double ss) const { return std::ldexp(ss, -2 * e_); }

void ResponseScale::up(Vec v, int n) const {
  if (e_ == 0) return;
  for (int i = 1; i <= n; ++i) v(i) = std::ldexp(v(i), e_);
}

double ResponseScale::up_square(double ss) const { return std::ldexp(ss, 2 * e_); }

// Column 1 holds the search variable, which a change of response units does not move, so it is
// left alone.
void ResponseScale::up_table(Mat tab, int nrow, bool loss) const {
  if (e_ == 0) return;
  for (int i = 1; i <= nrow; ++i) {
    tab(i, 2) = up_square(tab(i, 2));
    if (loss) tab(i, 3) = up_square(tab(i, 3));
  }
}

// trres is a trace and has no response units, so only the two residual sums change.
void ResponseScale::up_record(CriterionRecord& rec) const {
  if (e_ == 0) return;
  if (rec.has_params) rec.rssfix = up_square(rec.rssfix);
  if (rec.has_eval) rec.rss = up_square(rec.rss);
}

// Overwrites the caller's repss, so the stage must read it only after construction. Its square
// root is compared because that has the units of a response: repss = 2^1000 alone gives e = 501
// and becomes 2^-2.
FitScale::FitScale(Vec resp, int n, double& repss, Vec hatd, bool loss)
    : resp_(resp), hatd_(hatd), n_(n), loss_(loss) {
  double amax = ResponseScale::max_abs(resp, n);
  if (loss) amax = std::fmax(amax, ResponseScale::max_abs(hatd, n));
  if (repss > 0.0 && std::isfinite(repss)) amax = std::fmax(amax, std::sqrt(repss));
  scale_ = ResponseScale::for_magnitude(amax);
  scale_.down(resp, n);
  if (loss) scale_.down(hatd, n);
  repss = scale_.down_square(repss);
}

FitScale::FitScale(Vec resp, int n, double root, double& repss)
    : resp_(resp), hatd_(nullptr), n_(n), loss_(false) {
  const double amax = std::fmax(ResponseScale::max_abs(resp, n), std::fabs(root));
  scale_ = ResponseScale::for_magnitude(amax);
  scale_.down(resp, n);
  const double r = scale_.down_value(root);
  repss = r * r;
}

// Keeps the views for restore; a stage that fails before this call has its tables and dres(3) left
// as they are.
void FitScale::searched(Mat gtab, int ngrid, Mat xtab, Vec dres) {
  gtab_ = gtab;
  xtab_ = xtab;
  ngrid_ = ngrid;
  dres_ = dres;
  searched_ = true;
}

void FitScale::coefficients(Vec coefs, int ncoef) {
  coefs_ = coefs;
  ncoef_ = ncoef;
}

// Run it once, after the last stage: a second call would multiply the outputs again.
void FitScale::restore(CriterionRecord& rec) const {
  if (!scale_.active()) return;
  scale_.up(resp_, n_);
  if (loss_ && !hat_) scale_.up(hatd_, n_);  // Q'f (or f) until the hat
  scale_.up_record(rec);
  if (searched_) {
    scale_.up_table(gtab_, ngrid_, loss_);
    scale_.up_table(xtab_, 3, loss_);
    // A likelihood contains dof log(Q)/2, and Q grows by 2^(2e), so the criterion gains dof e log
    // 2: about 3466 for dof 10 and e 500. GCV has dof 0 and skips this.
    if (like_dof_ > 0.0) {
      // Undo the squares' factor on the criterion column and shift instead.
      const double shift = like_dof_ * static_cast<double>(scale_.exponent()) * std::log(2.0);
      const int e2 = -2 * scale_.exponent();
      for (int i = 1; i <= ngrid_; ++i) gtab_(i, 2) = std::ldexp(gtab_(i, 2), e2) + shift;
      for (int i = 1; i <= 3; ++i) xtab_(i, 2) = std::ldexp(xtab_(i, 2), e2) + shift;
    }
    dres_(3) = scale_.up_square(dres_(3));
  }
  // A positive count doubles as the flag that the coefficient stage was reached. dres(2) is
  // quadratic in the coefficients, hence the squared factor.
  if (ncoef_ > 0) {
    scale_.up(coefs_, ncoef_);
    dres_(2) = scale_.up_square(dres_(2));
  }
}

DesignScale DesignScale::of(CMat xmat, int n, int p, CMat penmat) {
  DesignScale s;
  // Arrays too short for the sizes are the decomposition's to refuse.
  if (xmat.ld() < n || xmat.ld() < p || penmat.ld() < p) return s;
  double xmax = 0.0, smax = 0.0;
  for (int j = 1; j <= p; ++j) {
    for (int i = 1; i <= n; ++i) xmax = std::fmax(xmax, std::fabs(xmat(i, j)));
    for (int i = 1; i <= j; ++i) smax = std::fmax(smax, std::fabs(penmat(i, j)));
  }
  // Zero counts as in range, since no power of two can bring it near 1.
  auto in_range = [](double v) {
    return v == 0.0 || (v >= std::ldexp(1.0, -kSafe) && v <= std::ldexp(1.0, kSafe));
  };
  // One matrix out of range is enough to normalize both.
  if (!std::isfinite(xmax) || !std::isfinite(smax) || (in_range(xmax) && in_range(smax))) {
    return s;
  }
  if (xmax > 0.0) std::frexp(xmax, &s.a_);
  // The remainder has the sign of b, so an odd exponent moves toward zero: 201 becomes 200 and
  // -201 becomes -200. The largest scaled entry then lies in [1/4, 2).
  if (smax > 0.0) {
    std::frexp(smax, &s.b_);
    s.b_ -= s.b_ % 2;  // even, so that a square root of S scales by 2^(b/2)
  }
  return s;
}

void DesignScale::down(Mat xmat, int n, int p, Mat penmat) const {
  for (int j = 1; j <= p; ++j) {
    for (int i = 1; i <= n; ++i) xmat(i, j) = std::ldexp(xmat(i, j), -a_);
    for (int i = 1; i <= j; ++i) penmat(i, j) = std::ldexp(penmat(i, j), -b_);
  }
}

double DesignScale::shift() const { return static_cast<double>(b_ - 2 * a_) * std::log10(2.0); }

// The inverse of the move by shift(): with a = 3 and b = 2 the result is multiplied by 2^4 = 16.
double DesignScale::lambda(double lambda_scaled) const {
  return std::ldexp(lambda_scaled, 2 * a_ - b_);
}

// The exponent is the opposite of lambda's, so lambda times the penalty is the same on both
// scales.
double DesignScale::penalty(double penalty_scaled) const {
  return std::ldexp(penalty_scaled, b_ - 2 * a_);
}

void DesignScale::coefficients(Vec beta, int p) const {
  for (int i = 1; i <= p; ++i) beta(i) = std::ldexp(beta(i), -a_);
}

// The halving is exact because b is even.
void DesignScale::singular_values(Vec sv, int q) const {
  for (int i = 1; i <= q; ++i) sv(i) = std::ldexp(sv(i), a_ - b_ / 2);
}

}  // namespace tessvar_impl
