// The pieces every fit of the interface shares: the workspace query it asks
// with, the errors of a status code and of a failed allocation, and the
// figures the drivers return in the same slots.
#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "internal.hpp"
#include "tessvar.h"

namespace tessvar {
namespace detail {

namespace {

// Indices are 1-based into a column-major table of 3 rows: (2, 3) reads entry 1 + 3 * 2 = 7.
double at3(const std::vector<double>& xtab, int i, int j) { return xtab[(i - 1) + 3 * (j - 1)]; }

}  // namespace

// On entry resp already holds the fitted values the driver wrote over the response, which is why
// the observed y comes separately. fill_variance runs last because it reads rss, tr_resid and hat
// from r.
void fill_common(FitStats& r, int n, const SearchTables& t, bool loss, VectorView y,
                 const std::vector<double>& resp, const std::vector<double>& hatd, bool hat, const char* routine,
                 int info) {
  const std::vector<double>& dres = t.dres;
  const std::vector<double>& gtab = t.gtab;
  const std::vector<double>& xtab = t.xtab;
  const int ngrid = t.ngrid, ldgtab = t.ldgtab;
  r.n = n;
  r.lambda = dres[0];
  r.penalty = dres[1];
  r.rss = dres[2];
  r.tr_resid = dres[3];
  // With n = 100 and a residual trace of 92.5 the fit uses 7.5 degrees of freedom.
  r.edf = n - dres[3];
  r.search_interval = t.lnlim;
  r.grid.resize(ngrid);
  // Columns of gtab lie ldgtab apart, which need not equal ngrid. The third is read only when true
  // values were given; otherwise the loss is set to 0.
  for (int i = 0; i < ngrid; ++i)
    r.grid[i] = GridRow{gtab[i], gtab[i + ldgtab], loss ? gtab[i + 2 * ldgtab] : 0.0};
  auto row = [&](int i) { return GridRow{at3(xtab, i, 1), at3(xtab, i, 2), loss ? at3(xtab, i, 3) : 0.0}; };
  r.summary = Summary{row(1), row(2), row(3)};
  r.log10_nlambda = r.summary.chosen.log10_nlambda;
  r.gcv = r.summary.chosen.gcv;
  r.has_true_loss = loss;
  r.fitted = resp;
  if (hat) r.hat = hatd;
  // A negative status still comes with a usable result, so it is stored beside the figures instead
  // of thrown.
  if (info < 0) r.warning = Warning{info, message(routine, info)};
  fill_variance(r, y);
}

void fill_variance(FitStats& r, VectorView y) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Without residual degrees of freedom the variance is NaN, and the standard errors below inherit
  // it. Otherwise rss 18.5 over a trace of 92.5 gives 0.2.
  r.sigma2 = r.tr_resid > 0.0 ? r.rss / r.tr_resid : nan;
  // The total sum of squares about the mean, the mean taken first.
  double mean = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) mean += y[i];
  if (!y.empty()) mean /= static_cast<double>(y.size());
  double tss = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) tss += (y[i] - mean) * (y[i] - mean);
  // A constant or empty y has no variation to explain, so the ratio is left undefined as NaN.
  r.r_squared = tss > 0.0 ? 1.0 - r.rss / tss : nan;
  r.se.clear();
  // A hat value slightly below 0 from rounding counts as 0, which keeps it from turning the root
  // into NaN. Without the hat diagonal se stays empty.
  for (double h : r.hat) r.se.push_back(std::sqrt(r.sigma2 * std::max(0.0, h)));
}

// Must run after fill_common, whose unweighted r_squared and se it replaces. The criterion is
// recorded even when there are no weights.
void fill_weighted(FitStats& r, VectorView y, const SearchOptions& opt) {
  r.criterion = opt.criterion;
  if (!opt.weights) return;
  const std::vector<double>& w = *opt.weights;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double wsum = 0.0, mean = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    wsum += w[i];
    mean += w[i] * y[i];
  }
  // Weights 1 and 3 on responses 2 and 6 give the mean 20 / 4 = 5 and a total sum of squares of 9
  // + 3 = 12.
  if (wsum > 0.0) mean /= wsum;
  double tss = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) tss += w[i] * (y[i] - mean) * (y[i] - mean);
  r.r_squared = tss > 0.0 ? 1.0 - r.rss / tss : nan;
  for (std::size_t i = 0; i < r.se.size() && i < w.size(); ++i)
    r.se[i] = std::sqrt(r.sigma2 * std::max(0.0, r.hat[i]) / w[i]);
}

void fill_thin_plate(TpsFit& r, int d, int order, int ncov, const std::vector<int32_t>& ires, const Matrix& pts,
                     const std::vector<double>& coefs, const std::vector<double>& sv) {
  r.d = d;
  r.order = order;
  r.ncov = ncov;
  r.null_dim = ires[2];
  r.nunique = ires[3];
  // The reported count is held between 0 and the length of sv, so the copy stays inside the
  // buffer.
  const int nsv = std::max(0, std::min(ires[0], static_cast<int>(sv.size())));
  r.singular_values.assign(sv.begin(), sv.begin() + nsv);
  // The caller sizes coefs for n distinct points, as their number is known only after the fit.
  // With n = 10, 8 distinct points and 3 unpenalized columns, 13 entries are allocated and 11
  // belong to the fit.
  r.coefs.assign(coefs.begin(), coefs.begin() + ires[1]);
  // The driver leaves the distinct points in the leading rows of pts. The copy goes by element
  // because pts has n rows and its columns are spaced accordingly.
  r.unique_points = Matrix(r.nunique, pts.cols());
  for (int j = 0; j < pts.cols(); ++j)
    for (int i = 0; i < r.nunique; ++i) r.unique_points(i, j) = pts(i, j);
}

int32_t workspace_query(const SearchOptions& opt) {
  return opt.minimal_path ? TESSVAR_WORKSPACE_QUERY_MINIMAL : TESSVAR_WORKSPACE_QUERY;
}

// A size of 0 or less means it is not known, and the message then gives no figure; 1572864 bytes
// would read as 1.5 MiB.
void out_of_memory(const char* fn, double bytes) {
  std::ostringstream s;
  s << "Not enough memory: the arrays of this computation ";
  if (bytes > 0.0) {
    s.precision(3);
    s << "need " << bytes / (1024.0 * 1024.0) << " MiB, more than the process can allocate.";
  } else {
    s << "do not fit in the memory the process may use.";
  }
  throw OutOfMemory(fn, s.str());
}

void fail(const char* routine, int info) { throw Error(routine, info, message(routine, info)); }

}  // namespace detail
}  // namespace tessvar
