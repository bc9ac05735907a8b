// Low-rank thin plate fits on knots: the knot choice (dknot_), the knot basis
// (dtpkn_), the rows formed block by block (dtpxb_) and folded into one
// triangle (dqrfd_), the fit of the triangle (dtplr_), and the second pass
// over the rows for the hat diagonal (dlrhd_), which also gives posterior
// standard errors at new points, of a low-rank fit and of a full-rank one
// written in the knot basis of its distinct points.  No array here has n
// times p entries: the rows of the design exist one block at a time.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <thread>
#include <atomic>
#include <chrono>
#include <exception>

#include "internal.hpp"
#include "tessvar.h"

namespace tessvar {

using namespace detail;

// Turns knots into a basis, folds rows of data through that basis into a triangle whose size does
// not depend on the number of rows, and computes the smoothing fit from the triangle.
// fit_tps_lowrank runs the whole chain: choose_knots, KnotBasis, Compression::add, fit_compressed,
// then hat_pass or predict for the fitted values. The steps also work one by one, so compressions
// of the same basis can be filled separately and joined by combine before a fit. The KnotBasis
// constructor fills the arrays held here once; the block passes and the fit then read the same
// factorization.
struct KnotBasis::Data {
  Matrix knots;  // K by d
  int order = 0, d = 0, nknot = 0, nmono = 0;
  int32_t ldpen = 1;
  std::vector<double> tq, qraux, pen;  // K by M, M, ldpen by K - M
};

namespace {

const char* const kBasisFn = "KnotBasis";

// The rows a low-rank routine takes must have the knots' coordinates and the
// compression's covariates, one row per observation, every value finite.
// Of the design only a block of min(block, n) rows by K + ncov + 1 columns
// is ever formed: that is the array whose length must fit 32 bits, not the
// n rows of the whole design.
void check_block_inputs(const char* fn, const KnotBasis& basis, int ncov, MatrixView points, MatrixView covariates,
                        int block) {
  const int n = points.rows();
  if (n > 0 && points.cols() != basis.d())
    throw InputError(fn, "The points have " + std::to_string(points.cols()) + " coordinates; the knots have " +
                             std::to_string(basis.d()) + ".");
  if (ncov > 0 && n > 0 && (covariates.rows() != n || covariates.cols() != ncov))
    throw InputError(fn, "The fit has " + std::to_string(ncov) + " covariates: give a " + std::to_string(n) +
                             " by " + std::to_string(ncov) + " matrix of their values at the points.");
  if (ncov == 0 && covariates.cols() > 0)
    throw InputError(fn, "The fit has no covariates, but covariate values were given.");
  if (n > 0) checked_len(fn, static_cast<long long>(std::min(block, n)) * (basis.nknot() + ncov + 1), "design block");
  require_finite(fn, "design point", points);
  if (ncov > 0) require_finite(fn, "covariate", covariates);
}

// The loop of for_each_block advances by min(block, n), so a block of 0 would never move past the
// first row.
void check_block_size(const char* fn, int block) {
  if (block < 1) throw InputError(fn, "The block size must be 1 or more rows (" + std::to_string(block) + " given).");
}

// Rows r0 .. r0 + nb - 1 of a caller's matrix as a column-major array: the
// caller's own memory when its rows are contiguous within a column, else a
// copy of the block.
class BlockRows {
 public:
  BlockRows(MatrixView m, int nbmax) : m_(m) {
    // The caller's columns serve as they are when each is contiguous and
    // they do not overlap (a leading dimension of at least the rows).
    const bool direct = m.row_stride() == 1 && (m.cols() <= 1 || m.col_stride() >= m.rows());
    if (!direct && !m.empty()) copy_.assign(static_cast<std::size_t>(nbmax) * m.cols(), 0.0);
  }
  // The block's first element and leading dimension.
  const double* at(int r0, int nb, int32_t& ld) {
    if (copy_.empty()) {
      ld = static_cast<int32_t>(std::max<std::ptrdiff_t>({1, m_.col_stride(), m_.rows()}));
      return m_.data() + r0;
    }
    ld = std::max(1, nb);
    for (int j = 0; j < m_.cols(); ++j)
      for (int i = 0; i < nb; ++i) copy_[i + static_cast<std::size_t>(ld) * j] = m_(r0 + i, j);
    return copy_.data();
  }

 private:
  MatrixView m_;
  std::vector<double> copy_;
};

// The rows r0 .. r0 + nb - 1 of the design [T | cov | E Q2 | y], formed by
// dtpxb_ straight from the caller's arrays (copied a block at a time when
// they are not column-major), handed to f(xblk, ldx, nb, r0) one block at a
// time, for the blocks of `block` rows that start at rows first, first +
// block, ... below last (first a multiple of block).  resp may be empty (a
// pass that needs no responses: the response column is zero).
template <class F>
void for_each_block(const KnotBasis& basis, int ncov, MatrixView points, MatrixView covariates, VectorView resp,
                    int block, F f, int first, int last) {
  if (last <= first) return;
  const KnotBasis::Data& b = basis.data();
  const int nbmax = std::min(block, points.rows());
  const int32_t ldx = nbmax, dd = b.d, nc = ncov;
  const int32_t ldknot = b.nknot, nk = b.nknot, m = b.order, ldtq = b.nknot;
  std::vector<double> xblk(static_cast<std::size_t>(ldx) * (b.nknot + ncov + 1));
  // Responses: the caller's when contiguous, else a block's copy (zeros
  // when there are none).
  const bool resp_direct = !resp.empty() && (resp.size() < 2 || resp.stride() == 1);
  std::vector<double> rblk(resp_direct ? 0 : nbmax, 0.0);
  BlockRows prow(points, nbmax), crow(covariates, nbmax);
  std::vector<int32_t> iwork(b.d);
  const double dummy = 0.0;
  for (int r0 = first; r0 < last; r0 += nbmax) {
    const int32_t nb = std::min(nbmax, last - r0);
    int32_t ldpts = 1, ldcov = 1;
    const double* ppts = prow.at(r0, nb, ldpts);
    const double* pcov = ncov > 0 ? crow.at(r0, nb, ldcov) : &dummy;
    if (!resp_direct && !resp.empty())
      for (int i = 0; i < nb; ++i) rblk[i] = resp[r0 + i];
    const double* presp = resp_direct ? resp.data() + r0 : rblk.data();
    int32_t info = 0;
    dtpxb_(ppts, &ldpts, &nb, &dd, pcov, &ldcov, &nc, presp, b.knots.data(), &ldknot, &nk, &m, b.tq.data(), &ldtq,
           b.qraux.data(), xblk.data(), &ldx, iwork.data(), &info);
    if (info != 0) fail("dtpxb", info);
    f(xblk.data(), ldx, nb, r0);
  }
}

// A range of a pass stops at its next block once another has failed.
struct StopPass {};

// Passes over the rows on several threads.  A pass of n rows in blocks of
// `block` runs on t threads, each over a contiguous range of whole blocks
// (thread 0, the caller, the first range), so the blocks are those of the
// one-thread pass.  Work per row (forming the row, the hat pass) gives
// the same bits on any number of threads; a fold gives one triangle per
// range, combined in range order, the same bits for the same t.
//
// Threads pay once each has several blocks of its own: below
// kRowsPerThread rows per thread the starts and the combination of the
// triangles (O(p^3) each) cost more than they save.
constexpr long long kRowsPerThread = 4LL * kDefaultBlock;

// The first row of range t of nthreads over n rows in blocks of `block`.
long long range_start(long long n, int block, int nthreads, int t) {
  const long long nblocks = (n + block - 1) / block;
  return std::min(n, (nblocks * t / nthreads) * block);
}

int pass_threads(int requested, long long n, int block) {
  const long long nblocks = (n + block - 1) / block;
  long long t = requested;
  if (t <= 0) {
    const long long hw = std::max(1u, std::thread::hardware_concurrency());
    t = std::min(hw, std::max(1LL, n / kRowsPerThread));
  }
  return static_cast<int>(std::max(1LL, std::min(t, nblocks)));
}

}  // namespace

std::vector<long long> pass_ranges(long long n, int block, int threads) {
  if (block < 1) throw InputError("pass_ranges", "The block size must be 1 or more.");
  if (n <= 0) return {0};
  const int t = pass_threads(threads, n, block);
  std::vector<long long> starts;
  for (int k = 0; k <= t; ++k) starts.push_back(range_start(n, block, t, k));
  return starts;
}

namespace {

// Runs range(t, first_row, last_row) for the threads t = 0..nthreads-1 of a
// pass of n rows, t = 0 on the calling thread, which meanwhile reports the
// rows done (counted by the ranges in done) to progress; the first error of
// a range, in range order, is thrown once every thread has ended.  A
// progress report that throws ends the pass: the other ranges stop at their
// next block.
template <class Range>
void in_ranges(long long n, int block, int nthreads, const Progress& progress, const char* pass,
               std::atomic<long long>& done, std::atomic<bool>& stop, Range range) {
  auto rows_of = [&](int t) { return range_start(n, block, nthreads, t); };
  std::vector<std::exception_ptr> errors(nthreads);
  std::atomic<int> running{nthreads - 1};
  std::vector<std::thread> pool;
  pool.reserve(nthreads - 1);
  for (int t = 1; t < nthreads; ++t)
    pool.emplace_back([&, t] {
      try {
        range(t, static_cast<int>(rows_of(t)), static_cast<int>(rows_of(t + 1)));
      } catch (const StopPass&) {
      } catch (...) {
        errors[t] = std::current_exception();
        stop = true;
      }
      --running;
    });
  try {
    range(0, 0, static_cast<int>(rows_of(1)));
    while (running > 0) {
      if (progress) progress(pass, done.load(), n);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } catch (const StopPass&) {
    // Another range failed; its error is thrown below.
    while (running > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } catch (...) {
    errors[0] = std::current_exception();
    stop = true;
  }
  for (std::thread& th : pool) th.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
  if (progress && nthreads > 1) progress(pass, n, n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Knots

Matrix choose_knots(MatrixView points_view, int nknot) try {
  const char* fn = "choose_knots";
  const int n = points_view.rows(), d = points_view.cols();
  if (n < 1 || d < 1) throw InputError(fn, "Knots are chosen from one or more points of one or more coordinates.");
  require_finite(fn, "design point", points_view);
  const Matrix points(points_view);
  const int32_t ldpts = n, nn = n, dd = d, nk = nknot, ldknot = std::max(1, nknot);
  std::vector<int32_t> kidx(std::max(1, nknot));
  std::vector<double> knots;
  double unsized = 0.0;
  const auto call = [&](double* knot_out, double* work, int32_t lwork, int32_t& info) {
    dknot_(points.data(), &ldpts, &nn, &dd, &nk, knot_out, &ldknot, kidx.data(), work, &lwork, &info);
  };
  const WorkLengths w = query_work(fn, "dknot", [&](double* work, int32_t*, int32_t& info) {
    call(&unsized, work, TESSVAR_WORKSPACE_QUERY, info);
  });
  // The query accepted 1 <= nknot <= n.
  knots.assign(static_cast<std::size_t>(ldknot) * d, 0.0);
  std::vector<double> work(w.lwork);
  int32_t info = 0;
  call(knots.data(), work.data(), w.lwork, info);
  if (info != 0) fail("dknot", info);
  Matrix r(nknot, d);
  std::copy(knots.begin(), knots.end(), r.data());
  return r;
} catch (const std::bad_alloc&) {
  out_of_memory("choose_knots");
}

int knot_count(MatrixView points, int nknot) {
  if (nknot < 1) throw InputError("knot_count", "The number of knots must be 1 or more (" + std::to_string(nknot) + " given).");
  return std::min(nknot, count_distinct_points(points));
}

// ---------------------------------------------------------------------------
// The knot basis

KnotBasis::KnotBasis(MatrixView knots, int order) try {
  const int nknot = knots.rows(), d = knots.cols();
  if (nknot < 1 || d < 1) throw InputError(kBasisFn, "The knots must be one or more points of one or more coordinates.");
  require_finite(kBasisFn, "knot", knots);
  auto b = std::make_shared<Data>();
  b->knots = Matrix(knots);
  b->order = fit_order(order, d);
  b->d = d;
  b->nknot = nknot;
  b->nmono = monomial_count(b->order, d);
  const int nfree = nknot - b->nmono;
  b->ldpen = std::max(1, nfree);
  const LibraryScope scope(kBasisFn);
  const int32_t ldknot = nknot, nk = nknot, dd = d, m = b->order, ldtq = nknot;
  std::vector<int32_t> iwork(d);
  double unsized = 0.0;
  const auto call = [&](double* tq, double* qraux, double* pen, double* work, int32_t lwork, int32_t& info) {
    dtpkn_(b->knots.data(), &ldknot, &nk, &dd, &m, tq, &ldtq, qraux, pen, &b->ldpen, work, &lwork, iwork.data(),
           &info);
  };
  const WorkLengths w = query_work(kBasisFn, "dtpkn", [&](double* work, int32_t*, int32_t& info) {
    call(&unsized, &unsized, &unsized, work, TESSVAR_WORKSPACE_QUERY, info);
  });
  // The query accepted the order and nknot > M.
  b->tq.assign(static_cast<std::size_t>(nknot) * b->nmono, 0.0);
  b->qraux.assign(b->nmono, 0.0);
  b->pen.assign(static_cast<std::size_t>(b->ldpen) * nfree, 0.0);
  std::vector<double> work(w.lwork);
  int32_t info = 0;
  call(b->tq.data(), b->qraux.data(), b->pen.data(), work.data(), w.lwork, info);
  if (info != 0) fail("dtpkn", info);
  data_ = std::move(b);
} catch (const std::bad_alloc&) {
  out_of_memory("KnotBasis");
}

// The accessors below read through this test, so on an empty basis they throw an InputError and do
// not dereference a null pointer.
const KnotBasis::Data& KnotBasis::data() const {
  if (!data_) throw InputError(kBasisFn, "The knot basis is empty: construct it from knots first.");
  return *data_;
}

const Matrix& KnotBasis::knots() const { return data().knots; }
int KnotBasis::order() const { return data().order; }
int KnotBasis::d() const { return data().d; }
int KnotBasis::nknot() const { return data().nknot; }
int KnotBasis::nmono() const { return data().nmono; }

// Two empty bases count as the same. Otherwise the knots must agree exactly and in the same order,
// since each knot's position fixes what the columns of a triangle mean. The factor and penalty
// arrays need no comparison: they are computed from the knots and the order.
bool KnotBasis::same_as(const KnotBasis& other) const {
  if (data_ == other.data_) return true;
  if (!data_ || !other.data_) return false;
  const Data &a = *data_, &b = *other.data_;
  if (a.order != b.order || a.d != b.d || a.nknot != b.nknot) return false;
  return std::equal(a.knots.data(), a.knots.data() + static_cast<std::size_t>(a.nknot) * a.d, b.knots.data());
}

// ---------------------------------------------------------------------------
// The compression

Compression::Compression(const KnotBasis& basis, int ncov) try : basis_(basis), ncov_(ncov) {
  const char* fn = "Compression";
  if (ncov < 0) throw InputError(fn, "The number of covariates must be 0 or more.");
  const int p = basis.nknot() + ncov;
  checked_len(fn, static_cast<long long>(p + 1) * (p + 1), "triangle");
  rfac_ = Matrix(p + 1, p + 1, 0.0);
  // The fold's work: the length of its fast path.
  const int32_t ncol = p + 1, ldr = p + 1, ldx = 1, nb = 0;
  int32_t nobs = 0;
  double unsized = 0.0;
  const WorkLengths w = query_work(fn, "dqrfd", [&](double* work, int32_t*, int32_t& info) {
    const int32_t query = TESSVAR_WORKSPACE_QUERY;
    dqrfd_(&unsized, &ldx, &nb, &ncol, rfac_.data(), &ldr, &nobs, work, &query, &info);
  });
  work_.assign(w.lwork, 0.0);
} catch (const std::bad_alloc&) {
  out_of_memory("Compression");
}

Compression::Compression(const KnotBasis& basis, int ncov, MatrixView rfac, int nobs) : Compression(basis, ncov) {
  const char* fn = "Compression";
  if (rfac.rows() != rfac_.rows() || rfac.cols() != rfac_.cols())
    throw InputError(fn, "The triangle is " + std::to_string(rfac.rows()) + " by " + std::to_string(rfac.cols()) +
                             "; a basis of " + std::to_string(basis.nknot()) + " knots with " +
                             std::to_string(ncov) + " covariates needs " + std::to_string(rfac_.rows()) + " by " +
                             std::to_string(rfac_.cols()) + ".");
  if (nobs < 0) throw InputError(fn, "The number of observations folded must be 0 or more.");
  require_finite(fn, "triangle", rfac);
  // Only the upper triangle is the factor.
  for (int j = 0; j < rfac.cols(); ++j)
    for (int i = 0; i <= j; ++i) rfac_(i, j) = rfac(i, j);
  nobs_ = nobs;
}

// Updates the triangle in place with nb more rows. The observation count goes through a local
// variable and is stored only after the status has been tested.
void Compression::fold(double* xblk, int ldx, int nb) {
  const int32_t ld = ldx, nrow = nb, ncol = rfac_.cols(), ldr = rfac_.rows(), lwork = static_cast<int32_t>(work_.size());
  int32_t nobs = nobs_, info = 0;
  dqrfd_(xblk, &ld, &nrow, &ncol, rfac_.data(), &ldr, &nobs, work_.data(), &lwork, &info);
  if (info != 0) fail("dqrfd", info);
  nobs_ = nobs;
}

void Compression::add(MatrixView points, MatrixView covariates, VectorView y, int block, VectorView weights,
                      const Progress& progress, int threads) try {
  const char* fn = "Compression::add";
  if (basis_.empty()) throw InputError(fn, "The compression has no knot basis: construct it from one first.");
  check_block_size(fn, block);
  const int n = points.rows();
  if (static_cast<long long>(y.size()) != n)
    throw InputError(fn, "There are " + std::to_string(n) + " points but " + std::to_string(y.size()) +
                             " responses.");
  check_block_inputs(fn, basis_, ncov_, points, covariates, block);
  require_finite(fn, "response", y);
  const bool weighted = !weights.empty();
  if (weighted) {
    // The fits' own checks of the weights, with their sentences.
    SearchOptions w;
    w.weights = weights.to_vector();
    check_common(fn, n, y, w);
  }
  if (n == 0) return;
  // OpenBLAS on one thread for the whole fold, however many ranges: each
  // range's triangle is then the same bits whichever thread folds it, and
  // whether or not others run beside it.
  const LibraryScope scope(fn, 1);
  const int ncol = rfac_.cols();
  const int nthreads = pass_threads(threads, n, block);
  // The first range folds into this triangle, as the one-thread pass does;
  // each further range into a triangle of its own, combined in order.
  std::vector<Compression> parts;
  for (int t = 1; t < nthreads; ++t) parts.emplace_back(basis_, ncov_);
  std::atomic<long long> done{0};
  std::atomic<bool> stop{false};
  in_ranges(n, block, nthreads, progress, "folding rows", done, stop, [&](int t, int first, int last) {
    std::optional<LibraryScope> own;
    if (t > 0) own.emplace(fn);  // each thread a computation of its own (OpenBLAS at one thread)
    Compression& target = t == 0 ? *this : parts[t - 1];
    for_each_block(basis_, ncov_, points, covariates, y, block, [&](double* xblk, int ldx, int nb, int r0) {
      if (stop) throw StopPass{};
      // sqrt(w_i) times row i of [X | y]: the rows of the weighted problem.
      if (weighted) {
        for (int i = 0; i < nb; ++i) {
          const double rw = std::sqrt(weights[r0 + i]);
          for (int j = 0; j < ncol; ++j) xblk[i + static_cast<std::size_t>(ldx) * j] *= rw;
        }
      }
      target.fold(xblk, ldx, nb);
      done += nb;
      if (t == 0 && progress) progress("folding rows", done.load(), n);
    }, first, last);
  });
  for (const Compression& part : parts) combine(part);
} catch (const std::bad_alloc&) {
  out_of_memory("Compression::add");
}

void Compression::combine(const Compression& other) try {
  const char* fn = "Compression::combine";
  if (basis_.empty() || !basis_.same_as(other.basis_) || ncov_ != other.ncov_)
    throw InputError(fn, "Only compressions of the same knots, order and number of covariates combine.");
  const long long total = static_cast<long long>(nobs_) + other.nobs_;
  if (total > std::numeric_limits<int32_t>::max())
    throw InputError(fn, "The combined compression would hold " + std::to_string(total) +
                             " observations, more than a 32-bit count can state.");
  // The other triangle is a block of p + 1 rows (zero below the diagonal)
  // with the same cross-product as the rows it stands for.
  const int nc = rfac_.cols();
  std::vector<double> tri(static_cast<std::size_t>(nc) * nc, 0.0);
  for (int j = 0; j < nc; ++j)
    for (int i = 0; i <= j; ++i) tri[i + static_cast<std::size_t>(nc) * j] = other.rfac_(i, j);
  const int before = nobs_;
  const LibraryScope scope(fn, 1);  // OpenBLAS on one thread, as in every fold
  fold(tri.data(), nc, nc);
  nobs_ = static_cast<int>(before + other.nobs_);
} catch (const std::bad_alloc&) {
  out_of_memory("Compression::combine");
}

// ---------------------------------------------------------------------------
// Fits

LowRankFit fit_compressed(const KnotBasis& basis, const Compression& comp, const LowRankOptions& opt) try {
  const char* fn = "fit_compressed";
  if (basis.empty() || !basis.same_as(comp.basis()))
    throw InputError(fn, "The compression was made with another knot basis.");
  if (opt.true_values) throw InputError(fn, "A low-rank fit takes no true values (the true loss needs every row).");
  if (opt.weights)
    throw InputError(fn, "A fit of compressed rows takes no weights: give them to Compression::add, which folds "
                         "the weighted rows.");
  check_common(fn, 0, {}, opt);
  const KnotBasis::Data& b = basis.data();
  const int ncov = comp.ncov(), p = comp.nparam(), K = b.nknot, M = b.nmono;
  check_names(fn, opt.names, b.d, ncov, 0);
  const bool hat = opt.hat_diagonal;
  const int32_t job = (hat ? TESSVAR_SNSM_HAT : 0) + (opt.search_interval ? TESSVAR_SNSM_LIMITS : 0);
  const int32_t ldr = p + 1, nobs = comp.nobs(), nk = K, dd = b.d, m = b.order, nc = ncov, ldtq = K;
  SearchTables t(opt);
  const int32_t ldg = p;
  std::vector<double> gfac(hat ? static_cast<std::size_t>(p) * p : 1, 0.0);
  std::vector<int32_t> ires(3, 0);
  const int32_t crit = static_cast<int32_t>(opt.criterion);
  // dtplrx under GCV is dtplr; its own name only for another criterion.
  const char* routine = opt.criterion != Criterion::gcv ? "dtplrx" : "dtplr";
  // run_driver's two sized outputs are here coefs and beta.
  const auto call = [&](double* coefs, double* beta, double* work, int32_t lwork, int32_t* iwork, int32_t liwork,
                        int32_t& info) {
    dtplrx_(comp.rfac().data(), &ldr, &nobs, &nk, &dd, &m, &nc, b.tq.data(), &ldtq, b.qraux.data(), b.pen.data(),
            &b.ldpen, t.lnlim.data(), &t.ngrid, t.dres.data(), ires.data(), coefs, beta, t.gtab.data(), &t.ldgtab,
            t.xtab.data(), gfac.data(), &ldg, iwork, &liwork, work, &lwork, &job, &crit, &info);
  };
  std::vector<double> coefs, beta;
  // opt.threads counts the passes' threads; the fit of the p by p triangle
  // takes OpenBLAS's by its own size.
  SearchOptions by_size = opt;
  by_size.threads = 0;
  const int32_t info = run_driver(fn, routine, by_size, p, coefs, beta, call, [&] {
    coefs.assign(static_cast<std::size_t>(M) + ncov + K, 0.0);
    beta.assign(p, 0.0);
  });

  LowRankFit r;
  fill_common(r, comp.nobs(), t, false, {}, {}, {}, false, routine, info);
  r.criterion = opt.criterion;
  r.names = opt.names;
  // R^2 from the triangle: its first column is that of the constant
  // monomial, so rfac(1, p+1)^2 = (sum y)^2 / N and the rest of the last
  // column holds the total sum of squares about the mean.
  double tss = 0.0;
  for (int i = 1; i <= p; ++i) tss += comp.rfac()(i, p) * comp.rfac()(i, p);
  r.r_squared = tss > 0.0 ? 1.0 - r.rss / tss : std::numeric_limits<double>::quiet_NaN();
  r.d = b.d;
  r.order = b.order;
  r.ncov = ncov;
  r.nknot = K;
  r.null_dim = ires[2];
  r.knots = b.knots;
  r.coefs = std::move(coefs);
  r.beta = std::move(beta);
  r.basis = basis;
  if (hat) {
    r.hat_factor = Matrix(p, p);
    for (int j = 0; j < p; ++j)
      for (int i = 0; i <= j; ++i) r.hat_factor(i, j) = gfac[i + static_cast<std::size_t>(p) * j];
  }
  return r;
} catch (const std::bad_alloc&) {
  out_of_memory("fit_compressed");
}

namespace {
std::vector<double> predict_in_blocks(const LowRankFit& f, MatrixView points, MatrixView covariates, int threads);
}  // namespace

LowRankFit fit_tps_lowrank(MatrixView points, VectorView y, MatrixView covariates, const LowRankOptions& opt) try {
  const char* fn = "fit_tps_lowrank";
  const int n = points.rows(), d = points.cols();
  check_common(fn, n, y, opt);
  if (opt.true_values) throw InputError(fn, "A low-rank fit takes no true values (no true loss is computed).");
  check_rows(fn, "covariates", covariates, n);
  check_block_size(fn, opt.block);
  if (n < 1 || d < 1) throw InputError(fn, "A fit needs one or more points of one or more coordinates.");
  require_finite(fn, "design point", points);
  require_finite(fn, "covariate", covariates);
  check_names(fn, opt.names, d, covariates.cols(), 0);
  Matrix knots = opt.knots;
  if (knots.empty()) {
    if (opt.nknot < 1) throw InputError(fn, "The number of knots must be 1 or more (" + std::to_string(opt.nknot) + " given).");
    knots = choose_knots(points, opt.nknot, opt.knot_choice);
  } else if (knots.cols() != d) {
    throw InputError(fn, "The knots have " + std::to_string(knots.cols()) + " coordinates; the points have " +
                             std::to_string(d) + ".");
  }
  // One computation from the knot basis to the last pass over the rows.
  const LibraryScope scope(fn);
  const KnotBasis basis(knots, opt.order);
  Compression comp(basis, covariates.cols());
  comp.add(points, covariates, y, opt.block, weight_view(opt), opt.progress, opt.threads);
  // The weights are in the triangle now.
  LowRankOptions fit_opt = opt;
  fit_opt.weights.reset();
  LowRankFit r = fit_compressed(basis, comp, fit_opt);
  if (opt.hat_diagonal) {
    RowFigures rows = r.hat_pass(points, covariates, opt.block, opt.progress, opt.threads);
    r.fitted = std::move(rows.fitted);
    r.hat = std::move(rows.hat);
    // The rows of the weighted problem are sqrt(w_i) x_i': h_i = w_i x_i'(G'G)^-1 x_i.
    if (opt.weights)
      for (int i = 0; i < n; ++i) r.hat[i] *= (*opt.weights)[i];
  } else {
    r.fitted = predict_in_blocks(r, points, covariates, opt.threads);
  }
  fill_variance(r, y);
  fill_weighted(r, y, opt);
  return r;
} catch (const std::bad_alloc&) {
  out_of_memory("fit_tps_lowrank");
}

namespace {

// The fitted function at the points in blocks of kDefaultBlock, the blocks
// spread over `threads` threads (the same bits on any number): the
// prediction routine's work holds a row of the basis per point, (K + M)
// numbers.
std::vector<double> predict_in_blocks(const LowRankFit& f, MatrixView points, MatrixView covariates, int threads) {
  const int npred = points.rows();
  const bool shapes_fit = points.cols() == f.d && (f.ncov == 0 ? covariates.cols() == 0
                                                                 : covariates.rows() == npred && covariates.cols() == f.ncov);
  // A small set of points, or one predict_tps refuses (it names the fault).
  if (npred <= kDefaultBlock || !shapes_fit)
    return predict_tps(points, covariates, f.order, f.knots, f.ncov, 0, f.coefs);
  std::vector<double> pred(npred);
  std::atomic<long long> done{0};
  std::atomic<bool> stop{false};
  in_ranges(npred, kDefaultBlock, pass_threads(threads, npred, kDefaultBlock), Progress(), "", done, stop,
            [&](int t, int first, int last) {
              std::optional<LibraryScope> own;
              if (t > 0) own.emplace("predict");
              for (int r0 = first; r0 < last; r0 += kDefaultBlock) {
                if (stop) throw StopPass{};
                const int nb = std::min(kDefaultBlock, last - r0);
                Matrix pb(nb, f.d), cb(f.ncov > 0 ? nb : 0, f.ncov);
                for (int j = 0; j < f.d; ++j)
                  for (int i = 0; i < nb; ++i) pb(i, j) = points(r0 + i, j);
                for (int j = 0; j < f.ncov; ++j)
                  for (int i = 0; i < nb; ++i) cb(i, j) = covariates(r0 + i, j);
                const std::vector<double> part = predict_tps(pb, cb, f.order, f.knots, f.ncov, 0, f.coefs);
                std::copy(part.begin(), part.end(), pred.begin() + r0);
              }
            });
  return pred;
}

}  // namespace

std::vector<double> LowRankFit::predict(MatrixView points, MatrixView covariates, int threads) const try {
  return predict_in_blocks(*this, points, covariates, threads);
} catch (const std::bad_alloc&) {
  out_of_memory("LowRankFit::predict");
}

RowFigures LowRankFit::hat_pass(MatrixView points, MatrixView covariates, int block, const Progress& progress,
                                int threads) const try {
  const char* fn = "hat_pass";
  if (hat_factor.empty() || basis.empty())
    throw InputError(fn, "The hat pass needs the hat factor: fit with hat_diagonal.");
  check_block_size(fn, block);
  check_block_inputs(fn, basis, ncov, points, covariates, block);
  const LibraryScope scope(fn, 1);  // OpenBLAS on one thread, as in the fold
  const int nrow_all = points.rows(), p = static_cast<int>(beta.size());
  RowFigures r;
  r.fitted.assign(nrow_all, 0.0);
  r.hat.assign(nrow_all, 0.0);
  const int32_t np = p, ldg = hat_factor.rows();
  if (nrow_all > 0) {
    std::atomic<long long> done{0};
    std::atomic<bool> stop{false};
    in_ranges(nrow_all, block, pass_threads(threads, nrow_all, block), progress, "hat pass", done, stop,
              [&](int t, int first, int last) {
                std::optional<LibraryScope> own;
                if (t > 0) own.emplace(fn);
                for_each_block(basis, ncov, points, covariates, VectorView(), block,
                               [&](double* xblk, int ldx, int nb, int r0) {
                                 if (stop) throw StopPass{};
                                 const int32_t ld = ldx, nrow = nb;
                                 int32_t info = 0;
                                 dlrhd_(xblk, &ld, &nrow, &np, beta.data(), hat_factor.data(), &ldg,
                                        r.fitted.data() + r0, r.hat.data() + r0, &info);
                                 if (info != 0) fail("dlrhd", info);
                                 done += nb;
                                 if (t == 0 && progress) progress("hat pass", done.load(), nrow_all);
                               },
                               first, last);
              });
  }
  r.se.reserve(nrow_all);
  for (double h : r.hat) r.se.push_back(std::sqrt(sigma2 * std::max(0.0, h)));
  return r;
} catch (const std::bad_alloc&) {
  out_of_memory("hat_pass");
}

// ---------------------------------------------------------------------------
// Posterior standard errors at new points

std::vector<double> LowRankFit::predict_se(MatrixView points, MatrixView covariates, int block) const {
  if (hat_factor.empty())
    throw InputError("predict_se", "Standard errors at new points need the hat factor: fit with hat_diagonal.");
  return hat_pass(points, covariates, block).se;
}

namespace {

// The covariance sigma2 J G^-1 G^-T J' of the coefficients (delta, gamma, c)
// from the triangle G of the fit's own coordinates (delta, gamma, omega),
// G'G = X'X + n lambda S, where J = diag(I, Q2) maps omega to the kernel
// coefficients c = Q2 omega and nlinear columns of covariates follow the
// monomials.  G^-1 is the hat pass's X G^-1 of the identity rows; Q2 is
// applied as Q [0; omega] with the reflectors of the knot basis.  With
// unpenalized_only, the block of the monomials and covariates alone, the
// same in both coordinates: sigma2 Z'Z with G'Z = [I | 0]' solved forward,
// O(k p^2) for k such coefficients.
Matrix covariance_in_coefs(const char* fn, const KnotBasis& basis, const Matrix& g, int nlinear, double sigma2,
                           bool unpenalized_only) {
  const KnotBasis::Data& b = basis.data();
  const int p = g.rows(), K = b.nknot, M = b.nmono, lead = M + nlinear, ncoef = lead + K;
  if (p != lead + K - M) throw InputError(fn, "The posterior factor does not match the fit's coefficients.");
  if (unpenalized_only) {
    Matrix z(p, lead);
    for (int c = 0; c < lead; ++c)
      for (int j = c; j < p; ++j) {  // rows above c are zero: G' is lower triangular
        double t = j == c ? 1.0 : 0.0;
        for (int k = c; k < j; ++k) t -= g(k, j) * z(k, c);
        z(j, c) = t / g(j, j);
      }
    Matrix v(lead, lead);
    for (int j = 0; j < lead; ++j)
      for (int i = 0; i <= j; ++i) {
        double t = 0.0;
        for (int k = j; k < p; ++k) t += z(k, i) * z(k, j);
        v(i, j) = v(j, i) = sigma2 * t;
      }
    return v;
  }
  Matrix w(p, p);
  for (int i = 0; i < p; ++i) w(i, i) = 1.0;
  {
    const int32_t np = p, ld = p, ldg = g.rows();
    std::vector<double> zero(p, 0.0), fit(p), hat(p);
    int32_t info = 0;
    dlrhd_(w.data(), &ld, &np, &np, zero.data(), g.data(), &ldg, fit.data(), hat.data(), &info);
    if (info != 0) fail("dlrhd", info);
  }
  Matrix a(ncoef, p);
  std::vector<double> tq = b.tq, y(K), qy(K);
  const int32_t nk = K, ldtq = K, nm = M, qy_only = 10000;
  for (int k = 0; k < p; ++k) {
    for (int i = 0; i < lead; ++i) a(i, k) = w(i, k);
    std::fill(y.begin(), y.begin() + M, 0.0);
    for (int i = lead; i < p; ++i) y[M + i - lead] = w(i, k);
    int32_t info = 0;
    dqrsl_(tq.data(), &ldtq, &nk, &nm, b.qraux.data(), y.data(), qy.data(), nullptr, nullptr, nullptr, nullptr,
           &qy_only, &info);
    for (int i = 0; i < K; ++i) a(lead + i, k) = qy[i];
  }
  Matrix v(ncoef, ncoef);
  for (int j = 0; j < ncoef; ++j)
    for (int i = 0; i <= j; ++i) {
      double s = 0.0;
      for (int k = 0; k < p; ++k) s += a(i, k) * a(j, k);
      v(i, j) = v(j, i) = sigma2 * s;
    }
  return v;
}

}  // namespace

Matrix LowRankFit::coef_covariance(bool unpenalized_only) const try {
  if (hat_factor.empty() || basis.empty())
    throw InputError("coef_covariance", "The covariance of the coefficients needs the hat factor: fit with hat_diagonal.");
  const LibraryScope scope("coef_covariance");
  return covariance_in_coefs("coef_covariance", basis, hat_factor, ncov, sigma2, unpenalized_only);
} catch (const std::bad_alloc&) {
  out_of_memory("coef_covariance");
}

namespace detail {

// A thin plate fit is the low-rank fit with every distinct design point a
// knot: the same function space, penalty and criterion.  Covariates (and
// the partial fit's extra ones) are unpenalized columns of the rows beside
// the monomials; at the fit the kernel coefficients come out orthogonal to
// them as well as to the monomials, but that is a property of the minimizer,
// not a constraint of the space, so the knot basis with the covariates as
// further columns is the fit's own problem.  The low-rank machinery thus
// gives its posterior factor: the rows folded once (O(n u^2)), then the
// compressed fit held at the full fit's log10(n lambda) (a one-point
// interval, no grid) forms G.
Matrix posterior_factor(const TpsFit& fit, MatrixView points, VectorView y, MatrixView linear, bool minimal_path,
                        VectorView weights) {
  const KnotBasis basis(fit.unique_points, fit.order);
  Compression comp(basis, linear.cols());
  comp.add(points, linear, y, kDefaultBlock, weights);
  const int p = comp.nparam();
  if (comp.nobs() < p) {
    // Covariates without replicates: more coefficients than observations,
    // which the compressed fit refuses, though X'X + n lambda S is positive
    // definite ([T | cov] has full column rank).  Formed from the triangle
    // and factored here.
    const KnotBasis::Data& b = basis.data();
    const int lead = p - (b.nknot - b.nmono);
    const double nlambda = fit.n * fit.lambda;
    const Matrix& r = comp.rfac();
    Matrix g(p, p);
    for (int j = 0; j < p; ++j)
      for (int i = 0; i <= j; ++i) {
        double t = 0.0;
        for (int k = 0; k <= i; ++k) t += r(k, i) * r(k, j);
        if (i >= lead) t += nlambda * b.pen[(i - lead) + static_cast<std::size_t>(b.ldpen) * (j - lead)];
        g(i, j) = t;
      }
    if (!cholesky_upper(g))
      throw InputError("posterior", "X'X + n lambda S is not positive definite at the fit's lambda: no posterior.");
    return g;
  }
  LowRankOptions o;
  o.hat_diagonal = true;
  o.grid = 0;
  o.search_interval = std::array<double, 2>{{fit.log10_nlambda, fit.log10_nlambda}};
  o.minimal_path = minimal_path;
  return fit_compressed(basis, comp, o).hat_factor;
}

}  // namespace detail

std::vector<double> TpsFit::predict_se(MatrixView points, MatrixView covariates) const try {
  const char* fn = "predict_se";
  if (posterior_factor.empty())
    throw InputError(fn, "Standard errors at new points need the posterior factor: fit with the option posterior on.");
  if (points.rows() > 0 && points.cols() != d)
    throw InputError(fn, "The prediction points have " + std::to_string(points.cols()) + " coordinates; the fit has " +
                             std::to_string(d) + ".");
  // The knot basis is rebuilt from the points and order (O(u^2 M), the
  // cost of M predictions), the hat pass of that basis reads G.
  LowRankFit shell;
  shell.basis = KnotBasis(unique_points, order);
  shell.ncov = ncov + nextra;
  shell.hat_factor = posterior_factor;
  shell.beta.assign(posterior_factor.rows(), 0.0);
  shell.sigma2 = sigma2;
  return shell.hat_pass(points, covariates, kDefaultBlock).se;
} catch (const std::bad_alloc&) {
  out_of_memory("predict_se");
}

Matrix TpsFit::coef_covariance(bool unpenalized_only) const try {
  const char* fn = "coef_covariance";
  if (posterior_factor.empty())
    throw InputError(fn, "The covariance of the coefficients needs the posterior factor: fit with the option "
                         "posterior on.");
  const LibraryScope scope(fn);
  return covariance_in_coefs(fn, KnotBasis(unique_points, order), posterior_factor, ncov + nextra, sigma2,
                             unpenalized_only);
} catch (const std::bad_alloc&) {
  out_of_memory("coef_covariance");
}

}  // namespace tessvar
