// Observation weights in the thin plate fit.
//
// A fit with weights w_i > 0 minimizes sum w_i (y_i - f(x_i))^2 + n lambda
// J(f).  Over a group g of replicated observations at one point x_g, with
// W_g = sum w_i and the weighted mean ybar_g = sum w_i y_i / W_g,
//   sum_i w_i (y_i - f(x_g))^2
//     = sum_i w_i (y_i - ybar_g)^2 + (sqrt(W_g) ybar_g - sqrt(W_g) f(x_g))^2,
// so the fit is the unweighted one through the u rows sqrt(W_g) ybar_g of
// the design scaled by sqrt(W_g), plus the weighted pure error.  Without
// replicates every observation is its own group (W_g = w_i).  Unit weights
// give sqrt(n_g), the replicate stage's own weights.
#include <cmath>
#include <cstdint>

#include "drivers/drivers.h"
#include "frame/jobcode.h"
#include "tessvar.h"

namespace tessvar_impl {

bool valid_weights(CVec wt, int n, int& row) {
  for (int i = 1; i <= n; ++i) {
    if (!(std::isfinite(wt(i)) && wt(i) > 0.0)) {
      row = i;
      return false;
    }
  }
  return true;
}

bool all_unit(CVec wt, int n) {
  for (int i = 1; i <= n; ++i) {
    if (wt(i) != 1.0) return false;
  }
  return true;
}

void group_weights(CVec wt, int n, CIVec perm, CIVec dup, Vec rwt) {
  int g = 0;
  for (int j = 1; j <= n; ++j) {
    const double w = wt(perm(j));
    if (dup(j) == 0) {
      ++g;
      rwt(g) = w;
    } else {
      rwt(g) += w;
    }
  }
  for (int i = 1; i <= g; ++i) rwt(i) = std::sqrt(rwt(i));
}

void dsuyw(Vec y, int n, Vec y2, CVec wt, CVec rwt, IVec perm, CIVec dup, double& repss,
           int job) {
  repss = 0.0;
  if (n <= 0) return;
  const bool both = job != 0;
  dprmut(y, n, perm, job::kForward);
  if (both) dprmut(y2, n, perm, job::kForward);

  // One group [f, l] at a time: the weighted mean, its pure error, and the
  // group's row sqrt(W_g) ybar_g written to position g (never after f).
  int g = 0;
  int f = 1;
  while (f <= n) {
    int l = f;
    while (l < n && dup(l + 1) != 0) ++l;
    ++g;
    double s = 0.0, s2 = 0.0, wg = 0.0;
    for (int j = f; j <= l; ++j) {
      const double w = wt(perm(j));
      wg += w;
      s += w * y(j);
      if (both) s2 += w * y2(j);
    }
    const double ybar = s / wg;
    for (int j = f; j <= l; ++j) {
      const double e = y(j) - ybar;
      repss += wt(perm(j)) * (e * e);
    }
    y(g) = rwt(g) * ybar;
    if (both) y2(g) = rwt(g) * (s2 / wg);
    f = l + 1;
  }
}

bool accept_criterion(int32_t crit, Method& method, int32_t& info) {
  method = Method::gcv;
  if (method_of_code(crit, method)) return true;
  info = kUnknownCriterion;
  return false;
}

bool accept_weights_and_criterion(const double* wt, int32_t crit, int32_t n, Method& method, bool& weighted,
                                  int32_t& info) {
  if (!accept_criterion(crit, method, info)) return false;
  weighted = n >= 1 && wt[0] != 0.0;
  int row = 0;
  if (weighted && !valid_weights(CVec(wt), n, row)) {
    info = kInvalidWeight;
    return false;
  }
  if (weighted && all_unit(CVec(wt), n)) weighted = false;
  return true;
}

}  // namespace tessvar_impl
