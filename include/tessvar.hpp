// tessvar.hpp -- C++ interface to the tessvar smoothing library.
//
// The flat routines of tessvar.h take every array, scratch space included,
// from their caller.  This layer owns those arrays: it checks what depends
// on its own types (shapes, finite values, lengths within 32 bits), asks the
// driver for its work lengths (the workspace query, lwork = liwork =
// TESSVAR_WORKSPACE_QUERY: the optimal lengths, with which the library runs
// its fast path, LAPACK's blocked routines), calls it to fit and hands the
// results back as values.  SearchOptions::minimal_path asks for the minimal
// lengths instead, for reproducing results computed with the minimal path.
// Everything else (orders, sizes, the grid, the search interval) the driver
// checks; its status codes come back as tessvar::Error with the
// sentence of share/messages.tsv.
//
//   tessvar::Matrix x = ...;                 // n by d design points
//   std::vector<double> y = ...;             // n responses
//   tessvar::TpsFit fit = tessvar::fit_tps(x, y);   // the defaults below
//   std::vector<double> f = fit.predict(new_points);
//
// The inputs are views (MatrixView, VectorView) of the caller's memory, so
// a Matrix, a std::vector or any strided array of doubles is passed as it is:
//
//   const double* xs = ...;                  // n rows of d numbers, row by row
//   tessvar::TpsFit fit = tessvar::fit_tps(
//       tessvar::MatrixView::strided(xs, n, d, d, 1), tessvar::VectorView(ys, n));
//
// This layer is the one host layer of the library: the command-line tool and
// the Python and R packages call it, and take from it the defaults, the
// checks of their arguments, the knot count, the message lookup, the status
// codes by name, prediction by column name and the saved form of a fit.
//
// Defaults, the same for every host: order m = default_order(d) =
// max(2, floor(d/2) + 1); replicated design points collapsed; a grid of
// kDefaultGrid = 20 points before the golden-section steps; the hat diagonal
// computed; the drivers' own search interval; no truncation; the fast path.
//
// Errors are thrown as tessvar::Error (the routine, its status code and the
// sentence of share/messages.tsv); inputs this layer rejects before any call
// throw tessvar::InputError (a tessvar::Error with code 0).  Warnings of the
// library (codes -1 to -5) come back with the result in `warning`.
//
// Threads may call this layer freely and its fits run concurrently: the
// drivers it calls compute from their arguments alone (each fit has arrays
// of its own), and the criterion record gcvcom_ they leave behind is never
// read here.  A concurrent fit gives the same numbers, bit for bit, as the
// same fit run alone with the same number of BLAS threads (with OpenBLAS
// that is one, see below; a threaded BLAS may round differently).
//
// BLAS threads.  With OpenBLAS (found at run time by its symbols, whatever
// library the process loaded), while more than one computation of this layer
// runs in the process it sets OpenBLAS to one thread
// (openblas_set_num_threads(1)), so that concurrent fits do not each spread
// over every core and crowd one another out; when the last of them ends it
// restores the thread count it found when the second began.  A fit that runs
// alone keeps the caller's setting.  The host should not change OpenBLAS's
// thread count while fits of this layer overlap, and work of its own that
// calls a threaded BLAS beside them is not counted.
//
// Memory.  Every array a computation needs is allocated, and zero-filled,
// before the library is called; a std::bad_alloc is thrown as
// tessvar::OutOfMemory.  OpenBLAS takes a work buffer of its own (128 MiB
// of address space on x86-64) for each thread that calls it, the first time
// that many callers overlap, and when the address space cannot hold it (a
// limit set with `ulimit -v`, strict overcommit) it retries for ever instead
// of failing.  So with OpenBLAS, whenever more computations of this layer run
// at once than ever before in the process, the layer first checks that
// such a buffer still fits (mapping and unmapping as much address space) and
// has OpenBLAS take it at once (a tiny dgemm); when it does not fit the
// computation fails with tessvar::OutOfMemory rather than hang.  A serial
// host (one fit at a time) is thus safe under any limit; concurrent fits near
// a limit are checked one buffer at a time, not reserved.  Under a limit
// OpenBLAS's own threads need their buffers when the library is loaded: a
// limit below what they take leaves them retrying before this layer runs
// (run with OPENBLAS_NUM_THREADS=1, or the reference BLAS, under a tight
// `ulimit -v`).
#ifndef TESSVAR_HPP
#define TESSVAR_HPP

#if __cplusplus < 201703L
#error "tessvar.hpp requires C++17 or later (compile with -std=c++17; CMake's tessvar::cxx target asks for it)"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessvar {

class MatrixView;

// A dense column-major matrix with 0-based element access, rows = points
// (observations), columns = coordinates or covariates.
class Matrix {
 public:
  Matrix() = default;
  Matrix(int rows, int cols, double fill = 0.0);
  // One inner vector per row; every row must have the same length.
  static Matrix from_rows(const std::vector<std::vector<double>>& rows);
  // A single column.
  static Matrix column(const std::vector<double>& values);
  // A copy of the viewed matrix.
  explicit Matrix(const MatrixView& view);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool empty() const { return rows_ == 0 || cols_ == 0; }
  double& operator()(int i, int j) { return data_[index(i, j)]; }
  double operator()(int i, int j) const { return data_[index(i, j)]; }
  double* data() { return data_.data(); }
  const double* data() const { return data_.data(); }
  std::vector<double> row(int i) const;
  std::vector<double> col(int j) const;

 private:
  std::size_t index(int i, int j) const {
    return static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(rows_);
  }
  int rows_ = 0;
  int cols_ = 0;
  std::vector<double> data_;
};

// A read-only view of a caller's matrix: rows by cols doubles, element (i, j)
// (0-based) at data[i * row_stride + j * col_stride].  A column-major array
// with leading dimension ld has strides (1, ld), a row-major one (cols, 1),
// so hosts pass numpy and R arrays as they are, without a copy; a Matrix
// converts to its view.  The view does not own the memory, which must
// outlive the call it is passed to.  A fit reads its inputs once, into the
// work arrays the library overwrites.
class MatrixView {
 public:
  MatrixView() = default;
  MatrixView(const Matrix& m)  // NOLINT: a Matrix is passed where a view is taken
      : data_(m.data()), rows_(m.rows()), cols_(m.cols()), row_stride_(1), col_stride_(m.rows()) {}
  // Column-major with leading dimension ld (ld >= rows; 0 means rows).
  explicit MatrixView(const double* data, int rows, int cols, std::ptrdiff_t ld = 0)
      : data_(data), rows_(rows), cols_(cols), row_stride_(1), col_stride_(ld > 0 ? ld : rows) {}
  // Any strides, in elements.
  static MatrixView strided(const double* data, int rows, int cols, std::ptrdiff_t row_stride,
                            std::ptrdiff_t col_stride) {
    MatrixView v(data, rows, cols);
    v.row_stride_ = row_stride;
    v.col_stride_ = col_stride;
    return v;
  }

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool empty() const { return rows_ == 0 || cols_ == 0; }
  double operator()(int i, int j) const { return data_[i * row_stride_ + j * col_stride_]; }
  const double* data() const { return data_; }
  std::ptrdiff_t row_stride() const { return row_stride_; }
  std::ptrdiff_t col_stride() const { return col_stride_; }

 private:
  const double* data_ = nullptr;
  int rows_ = 0;
  int cols_ = 0;
  std::ptrdiff_t row_stride_ = 1;
  std::ptrdiff_t col_stride_ = 0;
};

// A read-only view of a caller's vector of doubles (contiguous, or with a
// stride in elements); a std::vector<double> converts to its view.
class VectorView {
 public:
  VectorView() = default;
  VectorView(const std::vector<double>& v) : data_(v.data()), size_(v.size()) {}  // NOLINT
  explicit VectorView(const double* data, std::size_t size, std::ptrdiff_t stride = 1)
      : data_(data), size_(size), stride_(stride) {}
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  double operator[](std::size_t i) const { return data_[static_cast<std::ptrdiff_t>(i) * stride_]; }
  const double* data() const { return data_; }
  std::ptrdiff_t stride() const { return stride_; }
  std::vector<double> to_vector() const;

 private:
  const double* data_ = nullptr;
  std::size_t size_ = 0;
  std::ptrdiff_t stride_ = 1;
};

// A failure reported by a library routine: the routine's name (without the
// trailing underscore), its status code, and the sentence that explains it.
class Error : public std::runtime_error {
 public:
  Error(std::string routine, int code, std::string sentence);
  const std::string& routine() const noexcept { return routine_; }
  int code() const noexcept { return code_; }
  const std::string& sentence() const noexcept { return sentence_; }

 private:
  std::string routine_;
  int code_;
  std::string sentence_;
};

// Input rejected by this layer before any library call (mismatched lengths,
// a non-finite value, a problem whose lengths exceed 32 bits); code() is 0
// and routine() the name of the interface function.
class InputError : public Error {
 public:
  InputError(std::string function, std::string sentence);
};

// Memory the computation needs and cannot have: an array of this layer could
// not be allocated, or OpenBLAS's work buffer would not fit in the address
// space left (see Memory above).  code() is 0 and routine() the name of the
// interface function; nothing was changed, and the process may go on (with
// a smaller problem, or once memory is freed).
class OutOfMemory : public Error {
 public:
  OutOfMemory(std::string function, std::string sentence);
};

// A warning of the library: the result is complete, but the caller should
// know (lambda at an end of the search interval, a raised null space).
struct Warning {
  int code = 0;          // 0: none; -1 to -5
  std::string sentence;  // empty when code is 0
  explicit operator bool() const noexcept { return code != 0; }
};

// Status codes the hosts act on, by name.  Warnings (negative) mean the
// same for every fitting routine; errors are the routine's own.
namespace status {
constexpr int ok = 0;
constexpr int lambda_at_lower_end = -1;     // the criterion's minimum at or below the interval
constexpr int lambda_at_upper_end = -2;     // ... at or above it
constexpr int null_space_raised = -3;       // the penalty's rank below its stated dimension
constexpr int interpolation_limit_minimum = -4;   // criterion -> 0 as lambda -> 0, an interior minimum kept
constexpr int interpolation_limit_no_minimum = -5;  // ... and no interior minimum
constexpr int coefs_beyond_range = 9;       // drivers: coefficients not finite in double precision
constexpr int dtpss_covariates_differ = 2;  // dsgdc1 (replicate stage): covariates differ at a design point
constexpr int dtpss_replicates = 102;       // dtpss: the kernel singular (replicates not collapsed)
constexpr int dtpss_too_few_points = 201;   // dtpss: no more distinct points than null-space columns
constexpr int dptpss_too_few_points = 1001; // dptpss: the same
constexpr int dknot_few_distinct = 4;       // dknot: fewer distinct points than knots
}  // namespace status

// The sentence of share/messages.tsv for a routine ("dtpss", "dptpss",
// "dsnsm", "dpred") and status code; a generic sentence for a code that has
// no row.
std::string message(const std::string& routine, int code);

// The version of the library this interface was built with (the
// TESSVAR_VERSION_* of tessvar.h), and as "MAJOR.MINOR.PATCH".
struct Version {
  int major = 0, minor = 0, patch = 0;
};
Version version();
std::string version_string();

// Names of a fit's columns, as the caller's data had them (R colnames, data
// frame and pandas columns, CSV headers): one per coordinate, covariate and
// extra covariate of a partial fit (for a semi-norm fit, points names the
// columns of X).  Each group is empty or has one name per column; names are
// not empty and differ across the groups.  A fit keeps them, so that
// prediction data can be matched by name.
struct ColumnNames {
  std::vector<std::string> points;
  std::vector<std::string> covariates;
  std::vector<std::string> extra;
  bool empty() const { return points.empty() && covariates.empty() && extra.empty(); }
};

// How select_columns read prediction data.
enum class ColumnMatch {
  by_name,         // the fit's names found among the data's
  by_position,     // neither had names for the group, or only the fit
  unnamed_fit,     // the data had names, the fit none: by position; hosts warn (unnamed_fit_warning)
};
struct SelectedColumns {
  Matrix columns;  // data's rows, the fit's columns in its order
  ColumnMatch match = ColumnMatch::by_position;
};

// The columns of prediction data a fit reads for one group (what: "coordinates",
// "covariates", ...; ncol its number of columns): with names on both sides,
// the fit's names looked up among data_names (extra columns ignored, a
// missing or twice-present name an InputError naming it); otherwise by
// position, data having exactly ncol columns.
SelectedColumns select_columns(MatrixView data, const std::vector<std::string>& data_names,
                               const std::vector<std::string>& fit_names, int ncol, const std::string& what);

// The warning hosts give for ColumnMatch::unnamed_fit.
std::string unnamed_fit_warning(const std::string& what);

// The criterion that chooses lambda (SearchOptions::criterion): GCV, or the
// Gaussian restricted (REML) or marginal (ML) likelihood of the smoothing
// model with sigma^2 profiled out, as minus its logarithm up to a constant
// that does not depend on lambda.  Fits by thin plate and semi-norm
// drivers take all three; the others GCV only.
enum class Criterion { gcv = 0, reml = 1, ml = 2 };

// "gcv", "reml", "ml"; and back (false for any other name).
const char* criterion_name(Criterion c);
bool criterion_from_name(const std::string& name, Criterion& c);

// One row of the criterion's grid table.  gcv holds the value of the
// criterion the fit used (FitStats::criterion): GCV, or REML or ML.
struct GridRow {
  double log10_nlambda = 0.0;
  double gcv = 0.0;
  double true_loss = 0.0;  // meaningful only when true values were given
};

// The summary table: the chosen lambda and the limits lambda -> 0 and
// lambda -> infinity.  For the limits, log10_nlambda is 0 (not defined: no
// lambda was searched there) and gcv holds, at lambda -> 0, the limit of the
// GCV criterion, and at lambda -> infinity not a GCV value but Rinf/(N - k),
// the residual sum of squares of the fit by the null space alone over its
// residual degrees of freedom (N the observations the fit works with, k the
// null-space columns).  Hosts label the limit rows by what they hold.
struct Summary {
  GridRow chosen;
  GridRow at_zero;
  GridRow at_infinity;
};

// Figures every fit reports.
struct FitStats {
  int n = 0;                  // observations
  Criterion criterion = Criterion::gcv;  // what chose lambda; gcv below holds its value
  double lambda = 0.0;        // chosen smoothing parameter
  double log10_nlambda = 0.0; // log10(n * lambda)
  double gcv = 0.0;           // GCV value at lambda
  double rss = 0.0;           // residual sum of squares over all n
  double tr_resid = 0.0;      // tr(I - A(lambda))
  double edf = 0.0;           // effective degrees of freedom n - tr(I - A)
  double penalty = 0.0;       // penalty value at the fit
  // sigma^2 = RSS / tr(I - A), the estimate of the noise variance; NaN when
  // tr(I - A) is 0 (an interpolating fit leaves no residual freedom).
  double sigma2 = 0.0;
  // R^2 = 1 - RSS / sum((y - mean(y))^2); NaN when every y is the same.
  double r_squared = 0.0;
  std::array<double, 2> search_interval{{0.0, 0.0}};  // in log10(n*lambda)
  std::vector<double> fitted;           // caller's order
  std::vector<double> hat;              // caller's order; empty unless asked
  // Standard errors of the fitted values at the design points, caller's
  // order: se_i = sqrt(sigma2 * hat_i), the half-widths over 1.96 of the
  // Bayesian confidence intervals (the posterior variance of the fitted
  // function at the data under the spline's Gaussian prior).  Empty without the hat diagonal; NaN where sigma2
  // is.  At new points: TpsFit::predict_se (a fit with posterior) and
  // LowRankFit::predict_se (a fit with hat_diagonal).
  std::vector<double> se;
  std::vector<double> singular_values;  // of the decomposition
  std::vector<GridRow> grid;            // ngrid rows
  Summary summary;
  bool has_true_loss = false;
  Warning warning;
  ColumnNames names;  // the options' names, kept for prediction by name
};

// The order m a fit takes when the caller gives none: the lowest order of a
// thin plate spline in d dimensions (2m > d), and at least 2, so that the
// null space holds the linear functions.
inline int default_order(int d) { return d / 2 + 1 > 2 ? d / 2 + 1 : 2; }

// The highest order the library fits (its thin plate kernel constant is
// exact in double precision up to it), so a thin plate spline takes at most
// 2 * kMaxOrder - 1 coordinates; the automatic order exceeds it beyond that.
constexpr int kMaxOrder = 13;

// Grid points of the GCV search before the golden-section steps.
constexpr int kDefaultGrid = 20;

// Options shared by the fits.
//
// Options are aggregates: `TpsOptions o; o.order = 3;`, or in C++20
// `LowRankOptions{.nknot = 50}`.
struct SearchOptions {
  // Caller's search interval for log10(n*lambda); the drivers' default (two
  // decades beyond the extreme squared singular values) when absent.
  std::optional<std::array<double, 2>> search_interval;
  int grid = kDefaultGrid;  // grid points before the golden-section steps, >= 0
  // True function values at the observations (simulations): the true loss
  // (1/n)||f_hat - f||^2 fills the third column of the tables.
  std::optional<std::vector<double>> true_values;
  // Work arrays of the documented minimal lengths (the workspace query with
  // TESSVAR_WORKSPACE_QUERY_MINIMAL) instead of the optimal ones: the driver
  // then runs its minimal path, whose results are bit for bit those the
  // library has always computed, for reproducing results computed with it.
  // The default, the optimal lengths, runs the fast path (LAPACK's blocked
  // routines), whose results agree with the minimal path's to rounding.
  // Predictions have one path.
  bool minimal_path = false;
  ColumnNames names;  // of the caller's columns, when it has them
  // Observation weights w_i, one per observation, each finite and > 0
  // (refused naming the row otherwise): the fit minimizes sum w_i (y_i -
  // f(x_i))^2 + n lambda J(f), its rss and the criterion are weighted,
  // sigma2 = rss / tr(I - A) is the variance of an observation of weight
  // 1, se_i = sqrt(sigma2 hat_i / w_i) and R^2 is the weighted one.
  // Weights are precisions: scaling all of them leaves the fitted values
  // unchanged.  Absent: every weight 1, the unweighted fit bit for bit.
  std::optional<std::vector<double>> weights;
  // The criterion that chooses lambda.  GCV, the default, is bit for bit
  // the fit without this option.
  Criterion criterion = Criterion::gcv;
  // Threads.  A full-rank fit (and fit_seminorm, fit_compressed) runs
  // OpenBLAS on this many threads while it runs alone in the process (with
  // overlapping computations every one runs on one, as always); 0 picks by
  // the size: one thread below kBlasThreadsFrom rows (coefficients for the
  // semi-norm and compressed fits), where OpenBLAS's threads cost more than
  // they save, OpenBLAS's own count (OPENBLAS_NUM_THREADS, or its default)
  // from there on.  Other BLAS libraries keep their own count.  A low-rank
  // fit on rows uses it for its passes instead (LowRankOptions).
  int threads = 0;
};

// Below this size full-rank fits run OpenBLAS on one thread by default.
// Measured (OpenBLAS 0.3.21, 15 hardware threads, a quiet machine): at
// n = 1,000 eight threads took 0.75 x one thread's time and at 2,000
// 0.46 x, but on a loaded machine n = 1,000 took 4 to 16 s with OpenBLAS's
// default threads against 0.22 s on one.
constexpr int kBlasThreadsFrom = 2000;

struct TpsOptions : SearchOptions {
  bool hat_diagonal = true;
  int order = 0;  // m, with 2m > d; 0 picks default_order(d)
  // Replicated design points fitted once, with weights; without it a design
  // point observed twice makes the kernel singular.
  bool collapse_replicates = true;
  // Keep TpsFit::posterior_factor, what predict_se and coef_covariance
  // need: once O(n p^2 + p^3) time and p^2 numbers, p = u + ncov.
  bool posterior = false;
};

// A thin plate spline fit (also the result of the partial fit).
struct TpsFit : FitStats {
  int d = 0;
  int order = 0;
  int ncov = 0;            // covariates joining the polynomial part
  int nextra = 0;          // further linear covariates (partial fit only)
  int null_dim = 0;        // k: monomials plus ncov (plus nextra, partial)
  int nunique = 0;         // u, distinct design points carrying kernel terms
  double pure_error_ss = 0.0;  // of collapsed replicates (thin plate only)
  // Coefficients: monomials (graded, lexicographic within a degree), the
  // covariates, then one kernel coefficient per row of unique_points.
  std::vector<double> coefs;
  Matrix unique_points;    // nunique by d
  // With the options' posterior: the fit written in the knot basis of
  // unique_points (KnotBasis(unique_points, order): the rows
  // phi(x) = [T(x) | cov | extra | E(x, z) Q2], the covariates of each
  // observation as unpenalized columns, and the penalty
  // S = diag(0, 0, 0, Q2'E(z, z)Q2) of the same function space), the
  // p by p upper triangle G, p = u + ncov + nextra, with
  // G'G = X'WX + n lambda S over the n observations at the fit's lambda (W
  // the observation weights, I without).
  // Empty otherwise.
  Matrix posterior_factor;
  // Value of the fitted function at new points; covariates holds ncov +
  // nextra columns for those points (may be empty when there are none).
  std::vector<double> predict(MatrixView points, MatrixView covariates = MatrixView()) const;
  // Posterior standard errors of the fitted function at new points,
  // sqrt(sigma2 phi(x)'(X'WX + n lambda S)^-1 phi(x)) = sqrt(sigma2) ||G^-T phi(x)||
  // (the Bayesian interval of the spline's Gaussian prior, as at the design
  // points, where it equals se), in blocks of kDefaultBlock points; O(u^2)
  // per point.  sigma2 = rss / tr_resid with tr_resid degrees of freedom.
  // Needs posterior_factor (an InputError naming the option otherwise); NaN
  // where sigma2 is.  With covariates, covariates holds the ncov + nextra
  // values at each point, as for predict, and the standard error is that of
  // the whole fitted value there, covariate terms included.
  std::vector<double> predict_se(MatrixView points, MatrixView covariates = MatrixView()) const;
  // The posterior covariance of coefs, sigma2 (X'WX + n lambda S)^-1 of the
  // knot basis above mapped to coefs' layout (c = Q2 omega): the Bayesian
  // covariance of the spline's Gaussian prior with flat priors on the
  // monomials and covariates (mgcv's Vp, what vcov of a gam gives by
  // default), sigma2 = rss / tr_resid.  Its monomial and covariate block
  // is the covariance of those coefficients; the kernel block has rank
  // u - M (the coefficients satisfy T(z)'c = 0).  coefs.size() square;
  // O(p^3).  With unpenalized_only, only that block, k = M + ncov + nextra
  // square, in O(k p^2).  Needs posterior_factor (an InputError naming the
  // option).
  Matrix coef_covariance(bool unpenalized_only = false) const;
};

// Thin plate smoothing spline through (points, y), covariates joining the
// polynomial part (n by ncov, may be empty).
TpsFit fit_tps(MatrixView points, VectorView y, MatrixView covariates = MatrixView(),
               const TpsOptions& options = TpsOptions());

// The number u of distinct design points a fit that collapses replicates
// works with (TpsFit::nunique of fit_tps with collapse_replicates, and of
// fit_partial_tps): the points sorted by their coordinates and covariates,
// a row equal to the one before it in all of them, or whose coordinates lie
// closer to it than near_replicate_ratio() times the diagonal of the
// bounding box of all the points, joins its group.  points is n by d
// (d >= 1), covariates n by ncov or empty; 0 for no points.  Data whose
// points span a very wide range can thus have far fewer distinct points
// than different ones.
int count_distinct_points(MatrixView points, MatrixView covariates = MatrixView());

// sqrt(100 eps): sorted neighbours closer than this fraction of the
// diagonal of the bounding box count as replicates.
double near_replicate_ratio();

struct PartialOptions : SearchOptions {
  bool hat_diagonal = true;
  int order = 0;        // as for TpsOptions
  bool truncate = false;  // truncated decomposition at one machine epsilon
  bool posterior = false;  // as for TpsOptions (covariates and extra ones unpenalized columns); not with truncate
};

// Partial thin plate spline: covariates (n by ncov) join the polynomial part
// and must agree at replicated points; extra (n by nextra) are further linear
// terms that may differ among replicates.  Replicates always share one kernel
// function.
TpsFit fit_partial_tps(MatrixView points, VectorView y, MatrixView covariates, MatrixView extra,
                       const PartialOptions& options = PartialOptions());

struct SemiNormOptions : SearchOptions {
  bool hat_diagonal = true;
  bool truncate = false;          // truncated decomposition
  double truncation_tol = 1.0;    // in multiples of machine epsilon, >= 0
  // Keep SemiNormFit::posterior_factor, what predict_se and
  // coef_covariance need: O(n nprm^2 + nprm^3) once.  Not with truncate
  // (an InputError).
  bool posterior = false;
};

struct SemiNormFit : FitStats {
  int nprm = 0;
  int null_dim_given = 0;
  int null_dim = 0;          // after the rank test (raised on warning -3)
  int nsv = 0;               // singular values kept
  double truncation_ratio = 1.0;  // n lambda / (n lambda + dropped SS)
  std::vector<double> coefs;      // beta, nprm entries
  // With the options' posterior: the nprm by nprm upper triangle G with
  // G'G = X'WX + n lambda S at the fit's lambda; empty otherwise.
  Matrix posterior_factor;
  // X beta at new rows of X (nprm columns).
  std::vector<double> predict(MatrixView x) const;
  // Posterior standard errors of x'beta at new rows x of X,
  // sqrt(sigma2 x'(X'WX + n lambda S)^-1 x) = sqrt(sigma2) ||G^-T x||; at the
  // rows of the fit they are se.  Needs posterior_factor (an InputError
  // naming the option); NaN where sigma2 is.
  std::vector<double> predict_se(MatrixView x) const;
  // The posterior covariance sigma2 (X'WX + n lambda S)^-1 of beta (the
  // Bayesian one, flat on the null space of S; mgcv's Vp), nprm square.
  // Needs posterior_factor.
  Matrix coef_covariance() const;
};

// Semi-norm model: beta minimizes ||y - X beta||^2 + n lambda beta'S beta;
// S symmetric nonnegative definite (upper triangle read) with a null space
// of dimension null_dim.
SemiNormFit fit_seminorm(MatrixView x, VectorView y, MatrixView s, int null_dim,
                         const SemiNormOptions& options = SemiNormOptions());

// Value at new points of a thin plate fit given by its parts (what
// TpsFit::predict calls).
std::vector<double> predict_tps(MatrixView points, MatrixView covariates, int order, MatrixView design_points,
                                int ncov, int nextra, VectorView coefs);

// The periodic deconvolution example problem: a mixture density g on [0, 1]
// (shape 1..4) seen through a periodic normal kernel of width kernel_width,
// at the points t, in a truncated Fourier basis of nbas functions (nfour, or
// an odd number below it) with the squared derivative of the given order as
// penalty.  Fitted by fit_seminorm with a null space of dimension 1 (the
// constant).
struct PeriodicProblem {
  Matrix design;                     // t.size() by nbas: the kernel applied to each basis function
  Matrix penalty;                    // nbas by nbas, diagonal
  std::vector<double> truth;         // noise-free responses at t
  std::vector<double> density;       // g at t
  std::vector<double> kernel;        // the kernel at t
};
PeriodicProblem periodic_problem(const std::vector<double>& t, int nfour, int shape, double kernel_width,
                                 int nbas, int order = 2);

// Number of monomials of total degree below m in d variables.
int monomial_count(int order, int d);

// ---------------------------------------------------------------------------
// Low-rank fits on knots
//
// A thin plate spline through n observations costs O(u^2) memory and O(u^3)
// time in the u distinct design points.  A low-rank fit keeps only the
// kernel functions at K knots z_1..z_K: f(x) = T(x) delta + cov(x) gamma +
// sum_k c_k E(||x - z_k||) with T(z)'c = 0, a semi-norm model with p = K +
// ncov coefficients.  Its rows are folded in blocks into one (p + 1) by
// (p + 1) triangle (the Compression), from which lambda is chosen by GCV
// over all n observations exactly as the uncompressed fit would choose it;
// memory beyond the inputs is O(block p + p^2), time O(n p^2).  With every
// distinct design point a knot the fit is the full-rank fit of fit_tps.
//
// Defaults, the same for every host: nknot = kDefaultKnots knots chosen by
// the density rule (KnotRule::density, seed 0); the order of fit_tps;
// blocks of kDefaultBlock rows; no hat diagonal (it costs a second pass
// over the rows; on request); the grid and search interval of the other
// fits.

// Progress of a pass over many rows: called after each block on the thread
// that called the function, with the pass's name ("folding rows", "hat
// pass"), the rows done so far and the rows of the pass.  A host shows it
// (a bar, a line) and throttles it as it likes; an exception it throws
// ends the call that reported.
using Progress = std::function<void(const char* pass, long long done, long long total)>;

// The ranges a pass over n rows in blocks of `block` runs on `threads`
// threads (0: by the size, as LowRankOptions::threads): whole blocks, split
// as evenly as blocks allow; the rows where they start, then n.  The fold
// of fit_tps_lowrank is one Compression::add of each range into a
// compression of its own, the first range's the compression itself, the
// others combined into it in range order; a host that reads the rows in
// passes (from a file) folds the same ranges the same way and gets the
// same triangle, bit for bit.  Every pass runs OpenBLAS on one thread.
std::vector<long long> pass_ranges(long long n, int block, int threads);

// Knots of a low-rank fit when the caller names none, and rows per block.
constexpr int kDefaultKnots = 200;
constexpr int kDefaultBlock = 4096;

// nknot of the n design points (rows of points), chosen by farthest-point
// selection in coordinates scaled by their ranges: first the point nearest
// the centroid, then each time the point farthest from those chosen (the
// first such row on ties).  Deterministic, space filling, never the same
// point twice; fewer distinct points than nknot is an error.
Matrix choose_knots(MatrixView points, int nknot);

// The knots a fit asking for nknot (>= 1) gets from these design points
// under the farthest-point rule: nknot, capped at
// count_distinct_points(points), the distinct points in the one sense the
// library has (near replicates join their group).
int knot_count(MatrixView points, int nknot);

// How a low-rank fit chooses its knots when the caller gives none.
enum class KnotRule {
  // Knots that follow the data: a sample of knot_sample_size rows, those
  // with the smallest knot_sample_key(seed, row) (a uniform random sample
  // of the rows, the same however the rows are partitioned); its distinct
  // points, weighted by their counts and in coordinates scaled by the
  // sample's ranges, cut into K cells (each time the cell of the largest
  // sqrt(count) times extent^(d/2) cut across its widest coordinate at its
  // weighted median); each cell's knot its point nearest the cell's
  // weighted mean.  The knots' density follows about the square root of
  // the points' density: a sparse tail keeps knots in proportion to its
  // extent and share of the rows, where farthest-point selection spends a
  // third of them on a fraction of a percent of outlying points.
  // K = min(nknot, the distinct points of the sample).
  density = 0,
  // choose_knots(points, knot_count(points, nknot)): farthest-point
  // selection over every point, which fills the space the points span
  // (outliers first); the rule of earlier releases.
  farthest_point = 1,
};

// The rows the density rule samples when the points are many: at least
// this many, and 10 per knot.
constexpr int kDefaultKnotSample = 20000;

struct KnotOptions {
  KnotRule rule = KnotRule::density;
  std::uint64_t seed = 0;
  int sample = kDefaultKnotSample;
};

// The knots of a fit asking for nknot (>= 1) under opt (see KnotRule).
Matrix choose_knots(MatrixView points, int nknot, const KnotOptions& opt);

// The density rule in its two steps, for hosts that see the rows in parts:
// the key of row `row` (0-based position among all the rows), a 64-bit hash
// of the seed and the position, the same on every machine; the size of the
// sample for n rows, min(n, max(opt.sample, 10 nknot)); the rows of the
// smallest keys (ties cannot occur for distinct positions) in key order;
// and the knots from such a sample, which depend on the sample as a set of
// points, not on its order.
std::uint64_t knot_sample_key(std::uint64_t seed, long long row);
long long knot_sample_size(long long n, int nknot, const KnotOptions& opt);
Matrix knot_sample(MatrixView points, int nknot, const KnotOptions& opt);
Matrix knots_from_sample(MatrixView sample, int nknot);

// "density" / "farthest_point" and back (false for any other name).
const char* knot_rule_name(KnotRule rule);
bool knot_rule_from_name(const std::string& name, KnotRule& rule);

struct LowRankOptions : SearchOptions {
  bool hat_diagonal = false;     // a second pass over the rows; on request
  int order = 0;                 // m, with 2m > d; 0 picks default_order(d)
  int nknot = kDefaultKnots;     // knots chosen by choose_knots(points, nknot, knot_choice)
  KnotOptions knot_choice;       // the rule, seed and sample of that choice
  Matrix knots;                  // the caller's knots (K by d); when not empty nknot is ignored
  int block = kDefaultBlock;     // rows formed and folded at a time, >= 1
  Progress progress;             // the fold and the hat pass report to it, when set
  // SearchOptions::threads here counts the threads of the fold, the hat
  // pass and the fitted values: each takes a contiguous range of the blocks
  // and runs OpenBLAS on one thread; 0 picks by the size, one thread per 4
  // kDefaultBlock rows up to the machine's hardware threads.  The hat pass
  // and the fitted values give the same bits on any number; the fold's
  // triangle is combined from one per thread, so the fit moves by rounding
  // with the count (the same bits for the same count).
};

// The knot basis of a low-rank fit: the knots, the order, the QR form of
// T(z) whose orthogonal factor gives the null-space constraint T(z)'c = 0,
// and the penalty Q2'E(z, z)Q2 of the K - M free kernel coefficients.
// Copies share the basis (it is not changed after construction).
class KnotBasis {
 public:
  KnotBasis() = default;
  // order 0 picks default_order(d).  Fewer than M + 1 knots, two knots that
  // coincide, knots that do not determine the polynomial part, or a
  // non-finite coordinate are errors.
  explicit KnotBasis(MatrixView knots, int order = 0);

  bool empty() const { return !data_; }
  const Matrix& knots() const;
  int order() const;
  int d() const;
  int nknot() const;
  int nmono() const;  // M, the monomials of the null space
  // Same knots (bit for bit) and order.
  bool same_as(const KnotBasis& other) const;

  struct Data;  // the arrays of the knot basis
  const Data& data() const;

 private:
  std::shared_ptr<const Data> data_;
};

// The compressed rows of a low-rank problem: the upper triangle R (p + 1 by
// p + 1) with R'R = [X | y]'[X | y] over the nobs rows folded so far.
class Compression {
 public:
  Compression() = default;
  // No rows yet: a zero triangle, nobs 0, for ncov covariates.
  Compression(const KnotBasis& basis, int ncov);
  // A triangle kept from an earlier compression (of the same basis).
  Compression(const KnotBasis& basis, int ncov, MatrixView rfac, int nobs);

  // Folds the rows (points n by d, covariates n by ncov or empty when ncov
  // is 0, responses n) in blocks of `block` rows.  With weights (n, each
  // finite and > 0; empty for none) each row of the design and its
  // response is scaled by sqrt(w_i) before the fold: the triangle is then
  // that of the weighted problem, and rows added with and without weights
  // combine into one weighted least-squares problem (no weights: w_i = 1).
  // threads: as LowRankOptions::threads, but 1 by default (a host that
  // folds several compressions at once, as Dask does, owns its threads).
  void add(MatrixView points, MatrixView covariates, VectorView y, int block = kDefaultBlock,
           VectorView weights = VectorView(), const Progress& progress = Progress(), int threads = 1);
  // Folds the rows of another compression of the same basis and ncov.
  void combine(const Compression& other);

  const KnotBasis& basis() const { return basis_; }
  int ncov() const { return ncov_; }
  int nparam() const { return rfac_.cols() - 1; }  // p = K + ncov
  int nobs() const { return nobs_; }
  const Matrix& rfac() const { return rfac_; }

 private:
  void fold(double* xblk, int ldx, int nb);
  KnotBasis basis_;
  int ncov_ = 0;
  int nobs_ = 0;
  Matrix rfac_;
  std::vector<double> work_;
};

// Fitted values, hat diagonal and standard errors of rows of a low-rank fit.
struct RowFigures {
  std::vector<double> fitted, hat, se;
};

// A low-rank thin plate spline fit.  FitStats::n is the number of
// observations folded; fitted (and hat, se) are empty for fit_compressed,
// which has no rows (see hat_pass).  No singular values are returned.
struct LowRankFit : FitStats {
  int d = 0;
  int order = 0;
  int ncov = 0;
  int nknot = 0;       // K
  int null_dim = 0;    // M + ncov (raised on warning -3)
  Matrix knots;        // K by d
  // Coefficients in predict_tps's layout with the knots as design points:
  // monomials, covariates, one kernel coefficient per knot.
  std::vector<double> coefs;
  // The fit's own coordinates: monomials, covariates, the K - M free kernel
  // coefficients (c = Q2 omega).
  std::vector<double> beta;
  KnotBasis basis;
  // With hat_diagonal: the triangle G with G'G = R'R + n lambda S (p by p),
  // for hat_pass; empty otherwise.
  Matrix hat_factor;

  // Value of the fitted function at new points (covariates: ncov columns),
  // in blocks of kDefaultBlock points on `threads` threads (0: by the size,
  // as LowRankOptions::threads); the same bits on any number.
  std::vector<double> predict(MatrixView points, MatrixView covariates = MatrixView(), int threads = 1) const;
  // Fitted values, hat diagonal and standard errors sqrt(sigma2 h_i) of the
  // given rows, one pass in blocks; needs a fit with hat_diagonal.
  RowFigures hat_pass(MatrixView points, MatrixView covariates = MatrixView(), int block = kDefaultBlock,
                      const Progress& progress = Progress(), int threads = 1) const;
  // Posterior standard errors of the fitted function at any points,
  // sqrt(sigma2 ||G^-T phi(x)||^2), phi(x) the row [T | cov | E Q2] of x
  // (hat_pass's se, without the fitted values); needs hat_factor (an
  // InputError naming hat_diagonal otherwise).
  std::vector<double> predict_se(MatrixView points, MatrixView covariates = MatrixView(),
                                 int block = kDefaultBlock) const;
  // The posterior covariance sigma2 (R'R + n lambda S)^-1 of beta mapped to
  // coefs' layout (c = Q2 omega), as TpsFit::coef_covariance; needs
  // hat_factor (an InputError naming hat_diagonal otherwise).
  Matrix coef_covariance(bool unpenalized_only = false) const;
};

// Low-rank thin plate spline through (points, y), covariates (n by ncov, may
// be empty) joining the polynomial part; the knots of options (the caller's,
// or nknot chosen by choose_knots).  Fitted values always; the hat diagonal
// and standard errors with hat_diagonal.  True values (the true loss) are
// not taken.
LowRankFit fit_tps_lowrank(MatrixView points, VectorView y, MatrixView covariates = MatrixView(),
                           const LowRankOptions& options = LowRankOptions());

// The fit of compressed rows: the criterion, lambda and coefficients of the
// rows folded into the compression.  order, nknot, knots and block of
// options are not used (the basis has them); R^2 comes from the triangle;
// the fit keeps options.names.
LowRankFit fit_compressed(const KnotBasis& basis, const Compression& compression,
                          const LowRankOptions& options = LowRankOptions());

// ---------------------------------------------------------------------------
// Saved fits
//
// A fit (and a knot basis or compression) as bytes and back, for pickling,
// saveRDS and files.  The layout is versioned: the magic "TSVR", a u32
// format version, a u32 kind of object, then its fields in a fixed order,
// each tagged with its name and type, arrays, strings and matrices with
// their lengths; every number little-endian, the same bytes on any machine.
// A loaded object equals the saved one field for field, bit for bit.
// Reading checks every tag and length against the bytes left, then every
// field against the others and against what prediction and the hat pass
// will read (lengths, orders, finite coefficients, points, knots and
// triangles, knots that give a basis) and throws SavedStateError naming the
// first field that does not fit: a truncated or forged state never makes
// this layer read beyond the bytes or the library beyond its arrays.  Knot
// bases (of a low-rank fit, of a compression, or saved alone) are rebuilt
// from their knots and order, not read.  Bytes of a later format
// version are refused; an empty knot basis or compression is not saved
// (InputError).
class SavedStateError : public InputError {
 public:
  SavedStateError(std::string function, std::string sentence);
};

constexpr int kSavedFormatVersion = 2;

std::vector<std::uint8_t> save(const TpsFit& fit);
std::vector<std::uint8_t> save(const SemiNormFit& fit);
std::vector<std::uint8_t> save(const LowRankFit& fit);
std::vector<std::uint8_t> save(const KnotBasis& basis);
std::vector<std::uint8_t> save(const Compression& compression);

TpsFit load_tps_fit(const std::uint8_t* bytes, std::size_t size);
SemiNormFit load_seminorm_fit(const std::uint8_t* bytes, std::size_t size);
LowRankFit load_lowrank_fit(const std::uint8_t* bytes, std::size_t size);
KnotBasis load_knot_basis(const std::uint8_t* bytes, std::size_t size);
Compression load_compression(const std::uint8_t* bytes, std::size_t size);

}  // namespace tessvar

#endif  // TESSVAR_HPP
