// The distinct design points of a fit, by the library's replicate rule
// (dreps_), which the fits apply when they collapse replicates.
#include <cmath>
#include <cstdint>
#include <limits>

#include "internal.hpp"
#include "tessvar.h"

namespace tessvar {

using namespace detail;

static_assert(kMaxOrder == TESSVAR_MAX_ORDER, "the interface's highest order is the library's");

int count_distinct_points(MatrixView points, MatrixView covariates) {
  const char* fn = "count_distinct_points";
  const int n = points.rows(), d = points.cols();
  if (n == 0) return 0;
  if (d < 1) throw InputError(fn, "The design points need at least one coordinate.");
  check_rows(fn, "covariates", covariates, n);
  require_finite(fn, "design point", points);
  require_finite(fn, "covariate", covariates);
  // dreps_ sorts its rows in place: it works on copies.
  Matrix pts(points);
  const int ncov = covariates.cols();
  Matrix cov = ncov > 0 ? Matrix(covariates) : Matrix(1, 1);
  const int32_t ldpts = n, nn = n, dd = d, ldcov = ncov > 0 ? n : 1, nc = ncov, nextra = 0,
                job = TESSVAR_REPS_NO_WEIGHTS;
  std::vector<int32_t> perm(n), dup(n);
  double rwt = 0.0;  // not referenced without weights
  int32_t nuniq = 0, info = 0;
  // info 1 (equal coordinates, different covariates) still counts the
  // groups completely.
  dreps_(pts.data(), &ldpts, &nn, &dd, cov.data(), &ldcov, &nc, &nextra, &rwt, perm.data(), &nuniq, dup.data(), &job,
         &info);
  return nuniq;
}

double near_replicate_ratio() { return std::sqrt(100.0 * std::numeric_limits<double>::epsilon()); }

}  // namespace tessvar
