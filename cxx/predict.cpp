// Value of a thin plate fit at new points, through dpred_.
#include <algorithm>
#include <cstdint>

#include "internal.hpp"
#include "tessvar.h"

namespace tessvar {

using namespace detail;

// The count of polynomial terms comes from the library itself. fit_partial_tps sizes its
// coefficients with it and the loaders check saved lengths against it, so all of them agree on
// where the covariate coefficients begin.
int monomial_count(int order, int d) {
  const int32_t m = order, dd = d;
  return mkpoly_(&m, &dd);
}

// coefs holds the monomials first, then ncov covariates, nextra extra covariates and one kernel
// coefficient per row of design_view. The columns of covariates_view must follow the same order,
// the ncov ones before the extra ones.
std::vector<double> predict_tps(MatrixView points_view, MatrixView covariates_view, int order,
                                MatrixView design_view, int ncov, int nextra, VectorView coefs_view) try {
  const char* fn = "predict";
  const int d = design_view.cols();
  const int npred = points_view.rows();
  // With no prediction points the column count is not compared, so an empty matrix of any width
  // reaches the early return below.
  if (points_view.cols() != d && npred > 0)
    throw InputError(fn, "The prediction points have " + std::to_string(points_view.cols()) +
                             " coordinates; the fit has " + std::to_string(d) + ".");
  const int ncv = ncov + nextra;
  if (ncv > 0 && npred > 0 && (covariates_view.rows() != npred || covariates_view.cols() != ncv))
    throw InputError(fn, "The fit has " + std::to_string(ncv) + " covariates: give a " + std::to_string(npred) +
                             " by " + std::to_string(ncv) + " matrix of their values at the prediction points.");
  if (ncv == 0 && covariates_view.cols() > 0)
    throw InputError(fn, "The fit has no covariates, but covariate values were given.");
  require_finite(fn, "prediction point", points_view);
  if (ncv > 0) require_finite(fn, "prediction covariate", covariates_view);
  if (npred == 0) return {};
  // dpred_ takes column-major arrays: views of other layouts are copied.
  const ColumnMajor points(points_view), covariates(covariates_view), design_points(design_view);
  const std::vector<double> coefs = coefs_view.to_vector();

  const LibraryScope scope(fn);
  const int32_t m = order, dd = d, np = npred, npts = design_points.rows();
  const int32_t ldppts = points.ld(), ldpts = design_points.ld();
  // Without covariates a leading dimension of 1 goes with the address of dummy, so dpred_ still
  // gets a valid pointer.
  const int32_t ldpcov = ncv > 0 ? covariates.ld() : 1;
  const int32_t nc = ncov, ne = nextra;
  const int32_t ncoef = static_cast<int32_t>(coefs.size());
  std::vector<double> pred(npred);
  std::vector<int32_t> iwork(std::max(1, d));  // d column pointers of the basis
  const double dummy = 0.0;
  const double* pcov = ncv > 0 ? covariates.data() : &dummy;
  // The query and the computation share this one argument list and differ only in work and lwork,
  // so the length answered is for the very problem then solved.
  const auto call = [&](double* work, int32_t lwork, int32_t& info) {
    dpred_(points.data(), &ldppts, &np, &dd, &m, design_points.data(), &ldpts, &npts, pcov, &ldpcov, &nc, &ne,
           coefs.data(), &ncoef, pred.data(), work, &lwork, iwork.data(), &info);
  };
  // dpred_ takes no length for iwork: the query answers work(1) alone.
  const WorkLengths w = query_work(fn, "dpred", [&](double* work, int32_t*, int32_t& info) {
    call(work, TESSVAR_WORKSPACE_QUERY, info);
  });
  std::vector<double> work(w.lwork);
  int32_t info = 0;
  call(work.data(), w.lwork, info);
  // Any nonzero status throws here, whereas fill_common keeps a negative one as a warning.
  if (info != 0) fail("dpred", info);
  return pred;
} catch (const std::bad_alloc&) {
  out_of_memory("predict");
}

// The kernel coefficients belong to the distinct points, so unique_points is passed and not the
// points of the fit, which may hold replicates.
std::vector<double> TpsFit::predict(MatrixView points, MatrixView covariates) const {
  return predict_tps(points, covariates, order, unique_points, ncov, nextra, coefs);
}

}  // namespace tessvar
