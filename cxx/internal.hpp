// Pieces the source files of the C++ interface share: the input checks made
// before any library call, the lock around the fits, and the filling of the
// figures every fit returns.  Not installed.
#ifndef TESSVAR_CXX_INTERNAL_HPP
#define TESSVAR_CXX_INTERNAL_HPP

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tessvar.hpp"

namespace tessvar {
namespace detail {

// ---------------------------------------------------------------------------
// Checks (checks.cpp)

// The first non-finite entry of a matrix in the order of the observations
// (row by row), or of a vector, is refused with its position.
void require_finite(const char* fn, const std::string& what, const Matrix& m);
void require_finite(const char* fn, const std::string& what, const std::vector<double>& v);

// A length as the 32-bit integer the library takes (at least 1); a length
// beyond that range is refused.
int32_t checked_len(const char* fn, long long len, const char* what);

// The order m of a fit (0 picks the default) and the number of monomials of
// its null space.
int resolve_order(const char* fn, int order, int d);
int basis_size(const char* fn, int order, int d);

// The checks every fit makes on its observations and search options.
void check_common(const char* fn, int n, const std::vector<double>& y, const SearchOptions& opt);

// A matrix with columns must have one row per observation.
void check_rows(const char* fn, const std::string& what, const Matrix& m, int n);

// ---------------------------------------------------------------------------
// Fits (results.cpp)

// The drivers share the library's criterion record: one fit at a time in
// this process, whichever thread asks.
std::mutex& fit_mutex();

// Throws the library's error for a routine and status code.
[[noreturn]] void fail(const char* routine, int info);

// The figures every driver returns in the same slots: dres(1..4), the
// interval used, the tables, the fitted values, the hat diagonal (when it was
// asked for) and a warning.
void fill_common(FitStats& r, int n, const std::vector<double>& dres, const std::array<double, 2>& lnlim,
                 int ngrid, int ldgtab, const std::vector<double>& gtab, const std::vector<double>& xtab,
                 bool loss, const std::vector<double>& resp, const std::vector<double>& hatd, bool hat,
                 const char* routine, int info);

// Rows 1..rows of the design points left by a thin plate driver: the points
// that carry the kernel coefficients.
Matrix leading_rows(const Matrix& pts, int rows);

}  // namespace detail
}  // namespace tessvar

#endif  // TESSVAR_CXX_INTERNAL_HPP
