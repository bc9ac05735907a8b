// The checks the interface makes before any library call: those that depend
// on its own data types (shapes of the matrices and vectors, finite values,
// lengths within the library's 32-bit integers).  Everything else is the
// library's to check; its status codes come back as tessvar::Error.
#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "internal.hpp"

namespace tessvar {
namespace detail {

namespace {

// Largest length a 32-bit integer argument can state.
constexpr long long kMaxLen = std::numeric_limits<int32_t>::max();

// Takes zero-based indices and words them from one: what "response" with i = 4 and matrix false
// gives "response entry 5". j is ignored unless matrix is true.
std::string ordinal_entry(const std::string& what, int i, int j, bool matrix) {
  std::ostringstream s;
  if (matrix)
    s << what << " row " << (i + 1) << ", column " << (j + 1);
  else
    s << what << " entry " << (i + 1);
  return s.str();
}

// Stream formatting keeps small magnitudes readable: -1e-9 comes out as "-1e-09", where
// std::to_string would print "-0.000000". NaN and infinities print as words, which the finiteness
// messages rely on.
std::string number_text(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

}  // namespace

void require_finite(const char* fn, const std::string& what, MatrixView m) {
  for (int i = 0; i < m.rows(); ++i)
    for (int j = 0; j < m.cols(); ++j)
      if (!std::isfinite(m(i, j)))
        throw InputError(fn, ordinal_entry(what, i, j, true) + " is not finite (" + number_text(m(i, j)) + ").");
}

void require_finite(const char* fn, const std::string& what, VectorView v) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i]))
      throw InputError(fn, ordinal_entry(what, static_cast<int>(i), 0, false) + " is not finite (" +
                               number_text(v[i]) + ").");
}

int32_t checked_len(const char* fn, long long len, const char* what) {
  // Compared in 64 bits before the cast, so an oversized length is refused rather than wrapped:
  // 2147483647 passes, 2147483648 throws.
  if (len > kMaxLen)
    throw TooLarge(fn, std::string("The problem is too large: the ") + what + " would need " +
                           std::to_string(len) + " entries, more than a 32-bit length can state.");
  // An empty array still gets length 1, so callers must not read the result as the true count of
  // entries.
  return static_cast<int32_t>(std::max(1LL, len));
}

// The bound is tested before the cast because converting a double outside the range of long long
// is undefined. From 9.0e15 (just under 2^53) upwards, and for NaN, whose comparison is false,
// kMaxLen + 1 stands in, and the integer overload refuses it.
int32_t checked_len(const char* fn, double len, const char* what) {
  // Every count below 2^53 is exact in a double; a larger one is beyond 32
  // bits in any case.
  return checked_len(fn, len < 9.0e15 ? static_cast<long long>(len) : kMaxLen + 1, what);
}

// Throws a plain InputError, so a handler for TooLarge further out does not catch it a second
// time. The routine and the sentence of the first refusal are kept and the advice is appended.
void full_rank_too_large(const TooLarge& e, int n, int u) {
  throw InputError(e.routine(), e.sentence() + " A full-rank fit holds about 3 n^2 numbers (n^2 on the minimal path) "
                   "for its n = " + std::to_string(n) + " observations (" + std::to_string(u) +
                   " distinct points); a low-rank fit on K knots holds O(K^2) whatever n is: fit_tps_lowrank, "
                   "knots = K in Python and R, --knots K in the tool.");
}

// Stops at the first failure. Each vector's length is compared with n before its entries are
// looked at, so a wrong length is reported ahead of a bad value.
void check_common(const char* fn, int n, VectorView y, const SearchOptions& opt) {
  // A negative count must stop here, since blas_threads_for treats everything not above 0 as a
  // choice by size.
  if (opt.threads < 0)
    throw InputError(fn, "threads is " + std::to_string(opt.threads) + "; give 0 (chosen by the size) or a count.");
  if (static_cast<long long>(y.size()) != n)
    throw InputError(fn, "There are " + std::to_string(n) + " observations but " + std::to_string(y.size()) +
                             " responses.");
  require_finite(fn, "response", y);
  // Only finiteness is tested here, not the order of the two ends. Without an interval,
  // SearchTables hands the driver zeros, which it replaces by its own.
  if (opt.search_interval) {
    const auto& iv = *opt.search_interval;
    if (!std::isfinite(iv[0]) || !std::isfinite(iv[1]))
      throw InputError(fn, "The search interval for log10(n*lambda) must have finite ends.");
  }
  if (opt.true_values) {
    if (static_cast<long long>(opt.true_values->size()) != n)
      throw InputError(fn, "There are " + std::to_string(n) + " observations but " +
                               std::to_string(opt.true_values->size()) + " true values.");
    require_finite(fn, "true value", *opt.true_values);
  }
  if (opt.weights) {
    const std::vector<double>& w = *opt.weights;
    if (static_cast<long long>(w.size()) != n)
      throw InputError(fn, "There are " + std::to_string(n) + " observations but " + std::to_string(w.size()) +
                               " weights.");
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (!std::isfinite(w[i]))
        throw InputError(fn, "weight row " + std::to_string(i + 1) + " is not finite (" + number_text(w[i]) + ").");
      // Zero is refused along with negative weights: fill_weighted's standard errors divide by
      // w_i, and a single 0.0 is how WeightArgs says there are no weights.
      if (!(w[i] > 0.0))
        throw InputError(fn, "weight row " + std::to_string(i + 1) + " is not positive (" + number_text(w[i]) + ").");
    }
  }
  // An enum can hold a value outside its named ones when cast from an integer, and WeightArgs
  // passes the value on as a bare code.
  if (opt.criterion != Criterion::gcv && opt.criterion != Criterion::reml && opt.criterion != Criterion::ml)
    throw InputError(fn, "The criterion must be GCV, REML or ML (code " +
                             std::to_string(static_cast<int>(opt.criterion)) + ").");
}

void check_rows(const char* fn, const std::string& what, MatrixView m, int n) {
  // A matrix without columns passes whatever its row count, so an absent block needs no matching
  // shape.
  if (m.cols() > 0 && m.rows() != n)
    throw InputError(fn, "The " + what + " have " + std::to_string(m.rows()) + " rows for " + std::to_string(n) +
                             " observations.");
}

void check_names(const char* fn, const ColumnNames& names, int npoints, int ncov, int nextra) {
  const struct {
    const std::vector<std::string>& names;
    int ncol;
    const char* what;
  } groups[] = {{names.points, npoints, "coordinates"}, {names.covariates, ncov, "covariates"},
                {names.extra, nextra, "extra covariates"}};
  // Shared by the three groups, so a covariate named like a coordinate is refused as well as a
  // repeat within one group.
  std::vector<std::string> seen;
  for (const auto& g : groups) {
    // A group without names counts as unnamed and passes even when it has columns; the other
    // groups are still checked.
    if (g.names.empty()) continue;
    if (static_cast<long long>(g.names.size()) != g.ncol)
      throw InputError(fn, std::string("There are ") + std::to_string(g.names.size()) + " names for " +
                               std::to_string(g.ncol) + " " + g.what + ".");
    for (const std::string& name : g.names) {
      if (name.empty()) throw InputError(fn, std::string("A name of the ") + g.what + " is empty.");
      if (std::find(seen.begin(), seen.end(), name) != seen.end())
        throw InputError(fn, "The column name '" + name + "' is given twice.");
      seen.push_back(name);
    }
  }
}

}  // namespace detail

// Any value other than reml and ml reads as "gcv", unknown codes included.
const char* criterion_name(Criterion c) {
  switch (c) {
    case Criterion::reml: return "reml";
    case Criterion::ml: return "ml";
    default: return "gcv";
  }
}

// Matches exactly, case included, and leaves c untouched when it returns false. Comparing through
// criterion_name keeps both directions in step; a new criterion needs a case there, a place in
// this list and acceptance in check_common.
bool criterion_from_name(const std::string& name, Criterion& c) {
  for (Criterion k : {Criterion::gcv, Criterion::reml, Criterion::ml}) {
    if (name == criterion_name(k)) {
      c = k;
      return true;
    }
  }
  return false;
}

}  // namespace tessvar
