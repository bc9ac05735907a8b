// Predictions: the C++ fit rebuilt from the R object's saved state, the
// prediction data's columns matched to the fit's by name (select_columns).
#include "glue.hpp"

using namespace cpp11::literals;

namespace {

// The columns of one group of prediction data for the fit; a warning when
// the data had names and the fit none.
tessvar::Matrix columns(SEXP data, SEXP data_names, const std::vector<std::string>& fit_names, int ncol,
                        const std::string& what, std::vector<std::string>& warnings) {
  tessvar::SelectedColumns s =
      tessvar::select_columns(tvr::matrix_view(data), tvr::strings(data_names), fit_names, ncol, what);
  if (s.match == tessvar::ColumnMatch::unnamed_fit) warnings.push_back(tessvar::unnamed_fit_warning(what));
  return std::move(s.columns);
}

// Covariates and extra covariates side by side, as predict_tps reads them.
tessvar::Matrix side_by_side(const tessvar::Matrix& a, const tessvar::Matrix& b, int rows) {
  tessvar::Matrix m(a.cols() + b.cols() > 0 ? rows : 0, a.cols() + b.cols());
  for (int j = 0; j < a.cols(); ++j)
    for (int i = 0; i < rows; ++i) m(i, j) = a(i, j);
  for (int j = 0; j < b.cols(); ++j)
    for (int i = 0; i < rows; ++i) m(i, a.cols() + j) = b(i, j);
  return m;
}

SEXP result(const std::vector<double>& values, const std::vector<std::string>& warnings,
           const std::vector<double>& se = {}) {
  return cpp11::writable::list({"values"_nm = tvr::r_doubles(values), "warnings"_nm = tvr::r_strings(warnings),
                                "se"_nm = tvr::r_doubles(se)});
}

}  // namespace

// tv_predict(fit, kind, points, point_names, cov, cov_names, extra,
// extra_names, se): the fit's values at the rows of points (for a semi-norm
// fit, new rows of its design), kind one of "tps", "ptps", "lowrank",
// "snsm"; with se TRUE also the posterior standard errors there (a thin
// plate or semi-norm fit made with posterior = TRUE, a low-rank one with
// hat = TRUE);
// list(values, warnings, se).
extern "C" SEXP tv_predict(SEXP fit_, SEXP kind_, SEXP points, SEXP point_names, SEXP cov, SEXP cov_names,
                           SEXP extra, SEXP extra_names, SEXP se_) {
  BEGIN_CPP11
  return tvr::guarded([&]() -> SEXP {
    cpp11::list fit(fit_);
    const std::string kind = cpp11::as_cpp<std::string>(kind_);
    const bool se = cpp11::as_cpp<bool>(se_);
    std::vector<std::string> warnings;
    const int rows = tvr::matrix_view(points).rows();
    if (kind == "snsm") {
      const tessvar::SemiNormFit f = tvr::seminorm_fit(fit);
      const tessvar::Matrix x = columns(points, point_names, f.names.points, f.nprm, "columns", warnings);
      return result(f.predict(x), warnings, se ? f.predict_se(x) : std::vector<double>());
    }
    if (kind == "lowrank") {
      const tessvar::LowRankFit f = tvr::lowrank_fit(fit);
      const tessvar::Matrix x = columns(points, point_names, f.names.points, f.d, "coordinates", warnings);
      const tessvar::Matrix c = columns(cov, cov_names, f.names.covariates, f.ncov, "covariates", warnings);
      return result(f.predict(x, c), warnings, se ? f.predict_se(x, c) : std::vector<double>());
    }
    const tessvar::TpsFit f = tvr::tps_fit(fit);
    const tessvar::Matrix x = columns(points, point_names, f.names.points, f.d, "coordinates", warnings);
    const tessvar::Matrix c = columns(cov, cov_names, f.names.covariates, f.ncov, "covariates", warnings);
    const tessvar::Matrix e = columns(extra, extra_names, f.names.extra, f.nextra, "extra covariates", warnings);
    const tessvar::Matrix ce = side_by_side(c, e, rows);
    return result(f.predict(x, ce), warnings, se ? f.predict_se(x, ce) : std::vector<double>());
  });
  END_CPP11
}
