// Pieces the source files of the C++ interface share: the input checks made
// before any library call, the bookkeeping around the library's computations
// (BLAS threads and buffers), and the filling of the figures every fit
// returns.  Not installed.
#ifndef TESSVAR_CXX_INTERNAL_HPP
#define TESSVAR_CXX_INTERNAL_HPP

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "tessvar.hpp"

namespace tessvar {
namespace detail {

// ---------------------------------------------------------------------------
// Checks (checks.cpp)

// The first non-finite entry of a matrix in the order of the observations
// (row by row), or of a vector, is refused with its position.
void require_finite(const char* fn, const std::string& what, MatrixView m);
void require_finite(const char* fn, const std::string& what, VectorView v);

// A length as the 32-bit integer the library takes (at least 1); a length
// beyond that range is refused.
int32_t checked_len(const char* fn, long long len, const char* what);

// The refusal of checked_len: a length beyond 32 bits.
class TooLarge : public InputError {
 public:
  using InputError::InputError;
};

// A full-rank fit's refusal for its size, said again with the way out: its
// n observations and u distinct points, and the low-rank fit on knots.
[[noreturn]] void full_rank_too_large(const TooLarge& e, int n, int u);
// The same for a length a routine wrote as a double (a workspace answer).
int32_t checked_len(const char* fn, double len, const char* what);

// The order of a fit: the caller's, or default_order(d) for 0.
inline int fit_order(int order, int d) { return order == 0 ? default_order(d) : order; }

// The checks every fit makes on its observations and search options (the
// weights among them).
void check_common(const char* fn, int n, VectorView y, const SearchOptions& opt);

// Column names, when given, one per column of each group, none empty and
// none given twice.
void check_names(const char* fn, const ColumnNames& names, int npoints, int ncov, int nextra);

// A matrix with columns must have one row per observation.
void check_rows(const char* fn, const std::string& what, MatrixView m, int n);

// A view as a column-major array for a routine of the library: the caller's
// memory when its rows are contiguous within each column, else a copy.
class ColumnMajor {
 public:
  explicit ColumnMajor(MatrixView v) : rows_(v.rows()) {
    if ((v.row_stride() == 1 && (v.cols() <= 1 || v.col_stride() >= v.rows())) || v.empty()) {
      data_ = v.data();
      ld_ = static_cast<int32_t>(std::max<std::ptrdiff_t>(1, std::max<std::ptrdiff_t>(v.col_stride(), v.rows())));
    } else {
      copy_ = Matrix(v);
      data_ = copy_.data();
      ld_ = std::max(1, v.rows());
    }
  }
  const double* data() const { return data_; }
  int32_t ld() const { return ld_; }
  int rows() const { return rows_; }

 private:
  Matrix copy_;
  const double* data_ = nullptr;
  int32_t ld_ = 1;
  int rows_ = 0;
};

// ---------------------------------------------------------------------------
// Fits (results.cpp)

// Throws OutOfMemory for an allocation of fn that failed; bytes, when not 0,
// is what the arrays of the computation needed.
[[noreturn]] void out_of_memory(const char* fn, double bytes = 0.0);

// Throws the library's error for a routine and status code.
[[noreturn]] void fail(const char* routine, int info);

// What a driver's criterion search reads and fills: the search interval
// (the caller's, or zeros that the driver replaces by its own), the grid
// size and table, the summary table and the result vector dres.
struct SearchTables {
  explicit SearchTables(const SearchOptions& opt)
      : lnlim(opt.search_interval.value_or(std::array<double, 2>{{0.0, 0.0}})),
        ngrid(opt.grid),
        ldgtab(std::max(1, opt.grid)),
        dres(5, 0.0),
        gtab(3 * static_cast<std::size_t>(ldgtab), 0.0),
        xtab(9, 0.0) {}
  std::array<double, 2> lnlim;
  int32_t ngrid, ldgtab;
  std::vector<double> dres, gtab, xtab;
};

// The figures every driver returns in the same slots: dres(1..4), the
// interval used, the tables, the fitted values, the hat diagonal (when it was
// asked for) and a warning; from the responses y the variance estimate,
// R^2 and the standard errors at the design points.
void fill_common(FitStats& r, int n, const SearchTables& t, bool loss, VectorView y,
                 const std::vector<double>& resp, const std::vector<double>& hatd, bool hat, const char* routine,
                 int info);

// With the options' weights: R^2 about the weighted mean, 1 - rss /
// sum w_i (y_i - ybar_w)^2, and se_i = sqrt(sigma2 hat_i / w_i); and the
// criterion the fit used.  Call after fill_common.
void fill_weighted(FitStats& r, VectorView y, const SearchOptions& opt);

// The weights and criterion code of an x routine: the options' weights,
// or the single 0.0 that says none.
struct WeightArgs {
  explicit WeightArgs(const SearchOptions& opt)
      : wt(opt.weights ? *opt.weights : std::vector<double>(1, 0.0)), crit(static_cast<int32_t>(opt.criterion)) {}
  std::vector<double> wt;
  int32_t crit;
};

// sigma^2 = rss / tr(I - A), R^2 = 1 - rss / sum((y - mean y)^2) and the
// standard errors sqrt(sigma^2 hat_i) of a fit whose rss, tr_resid and hat
// are filled.
void fill_variance(FitStats& r, VectorView y);

// The work lengths a driver answered to the workspace query.
struct WorkLengths {
  int32_t lwork = 1;
  int32_t liwork = 1;
};

// The workspace query a fit asks with: the optimal lengths (the fast path)
// unless the caller wants the minimal path.
int32_t workspace_query(const SearchOptions& opt);

// Asks a routine for its work lengths: query(work, iwork, info) calls it with
// lwork (and liwork) = a workspace query value (TESSVAR_WORKSPACE_QUERY or
// TESSVAR_WORKSPACE_QUERY_MINIMAL) and the other arguments as for the
// computation; the routine writes the lengths into work(1) and iwork(1)
// and touches nothing else, so 1-element arrays serve for work and iwork and
// for any output whose length depends on what the routine checks.  A status
// code is thrown as the routine's error, a length beyond 32 bits refused.
template <class Query>
WorkLengths query_work(const char* fn, const char* routine, Query query) {
  double work1 = 0.0;
  int32_t iwork1 = 0, info = 0;
  query(&work1, &iwork1, info);
  if (info != 0) fail(routine, info);
  return WorkLengths{checked_len(fn, work1, "double work array"),
                     checked_len(fn, static_cast<long long>(iwork1), "integer work array")};
}

// Held by a thread while it runs a computation of this layer (a fit, a
// fold, a hat pass, a prediction), from before its arrays are allocated
// until the library returns; nested scopes of one thread count once.  It
// counts the computations running in the process: with OpenBLAS, while two
// or more run it holds OpenBLAS at one thread, and restores the count it
// found when the last one ends; and whenever more run than ever before it
// checks that one more OpenBLAS work buffer fits in the address space and
// has OpenBLAS take it, throwing OutOfMemory for fn when it does not fit
// (OpenBLAS would retry that allocation for ever).  The computations
// themselves run unlocked.
class LibraryScope {
 public:
  explicit LibraryScope(const char* fn);
  // The same, and OpenBLAS on blas_threads threads while this computation
  // runs alone (its count restored after, or handed to the overlap's
  // bookkeeping when others joined), also when the scope is nested in
  // another of this thread; blas_threads <= 0 changes nothing.
  LibraryScope(const char* fn, int blas_threads);
  ~LibraryScope();
  LibraryScope(const LibraryScope&) = delete;
  LibraryScope& operator=(const LibraryScope&) = delete;

 private:
  bool counted_ = false;
  int own_saved_ = 0;  // OpenBLAS's count before this scope set its own (0: it set none)
};

// The OpenBLAS threads of a full-rank computation of this size under
// opt.threads (see SearchOptions::threads); 0 for OpenBLAS's own count.
int blas_threads_for(const SearchOptions& opt, long long size);

// Runs a fitting driver: call(coefs, sv, work, lwork, iwork, liwork, info)
// calls it with everything but those arrays bound.  Asks for the work lengths
// of the path opt selects, then sizes the outputs with size_outputs() (their
// lengths follow from the sizes the driver accepted in the query), then calls
// it with work arrays of exactly the answered lengths, every one allocated
// and zero-filled first (a failed allocation is thrown as OutOfMemory before
// the library is called).  A positive status is thrown; the returned status
// is 0 or a warning.
// size: the rows of a full-rank fit, the coefficients of a semi-norm or
// compressed one, for the default thread count.
template <class Call>
int32_t run_driver(const char* fn, const char* routine, const SearchOptions& opt, long long size,
                   std::vector<double>& coefs, std::vector<double>& sv, Call call,
                   const std::function<void()>& size_outputs) {
  const LibraryScope scope(fn, blas_threads_for(opt, size));
  double unsized = 0.0;
  const int32_t query = workspace_query(opt);
  const WorkLengths w = query_work(fn, routine, [&](double* work, int32_t* iwork, int32_t& info) {
    call(&unsized, &unsized, work, query, iwork, query, info);
  });
  std::vector<double> work;
  std::vector<int32_t> iwork;
  try {
    size_outputs();
    work.assign(w.lwork, 0.0);
    iwork.assign(w.liwork, 0);
  } catch (const std::bad_alloc&) {
    out_of_memory(fn, 8.0 * (static_cast<double>(w.lwork) + coefs.size() + sv.size()) + 4.0 * w.liwork);
  }
  int32_t info = 0;
  call(coefs.data(), sv.data(), work.data(), w.lwork, iwork.data(), w.liwork, info);
  if (info > 0) fail(routine, info);
  return info;
}

// The results of a thin plate driver beyond the common figures, from
// ires(1..4) and the arrays it returned: the unique design points in rows
// 1..u of pts, the coefficients, the singular values.
void fill_thin_plate(TpsFit& r, int d, int order, int ncov, const std::vector<int32_t>& ires, const Matrix& pts,
                     const std::vector<double>& coefs, const std::vector<double>& sv);

// ---------------------------------------------------------------------------
// Posterior standard errors (lowrank.cpp)

// The options' observation weights as a view, empty without weights.
inline VectorView weight_view(const SearchOptions& opt) {
  return opt.weights ? VectorView(*opt.weights) : VectorView();
}

// The posterior factor G of a thin plate fit (TpsFit::posterior_factor)
// from its observations, at its own lambda; linear holds the fit's
// covariates then its extra covariates (n by ncov + nextra, may be empty);
// weights (empty for none) the fit's observation weights, G'G = X'WX +
// n lambda S.
Matrix posterior_factor(const TpsFit& fit, MatrixView points, VectorView y, MatrixView linear, bool minimal_path,
                        VectorView weights);

// The posterior factor of a semi-norm fit (SemiNormFit::posterior_factor,
// posterior.cpp) from its design x, penalty s (upper triangle read) and
// observation weights (empty for none).
Matrix seminorm_posterior_factor(const char* fn, MatrixView x, MatrixView s, VectorView weights,
                                 const SemiNormFit& fit);

// The upper triangle G with G'G = A for the symmetric positive definite A
// in g (upper triangle read, G written over it, zeros below); false when A
// is not positive definite.
bool cholesky_upper(Matrix& g);

}  // namespace detail
}  // namespace tessvar

#endif  // TESSVAR_CXX_INTERNAL_HPP
