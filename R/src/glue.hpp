// The R side of the C++ interface: R's arrays as views, option lists as the
// interface's aggregates, results as R lists, and failures as values.
//
// R's double vectors and matrices are passed to the fits as views of their
// memory (REAL(), column-major), never copied here.  Every entry runs its
// body through guarded(): a tessvar::Error, an allocation failure or any
// other C++ exception comes back to R as a list of class "tessvar_failure"
// (kind, routine, code, sentence) that the R code signals as a condition,
// so that no R error is raised while C++ frames are live and no C++
// exception crosses into R.  R errors raised by cpp11 itself (an R
// allocation failing) pass through as cpp11::unwind_exception to
// END_CPP11, which resumes them once the C++ frames are gone.
#ifndef TESSVAR_R_GLUE_HPP
#define TESSVAR_R_GLUE_HPP

#include <cpp11.hpp>
#include <cpp11/declarations.hpp>
#include <tessvar.hpp>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace tvr {

// A double matrix (or vector, one column) of R as a view; R_NilValue as the
// empty view.
inline tessvar::MatrixView matrix_view(SEXP a) {
  if (a == R_NilValue) return tessvar::MatrixView();
  if (TYPEOF(a) != REALSXP) cpp11::stop("internal: a matrix of doubles was expected");
  SEXP dim = Rf_getAttrib(a, R_DimSymbol);
  int rows = Rf_length(a), cols = 1;
  if (dim != R_NilValue && Rf_length(dim) == 2) {
    rows = INTEGER(dim)[0];
    cols = INTEGER(dim)[1];
  }
  return tessvar::MatrixView(REAL(a), rows, cols);
}

inline tessvar::VectorView vector_view(SEXP a) {
  if (TYPEOF(a) != REALSXP) cpp11::stop("internal: a vector of doubles was expected");
  return tessvar::VectorView(REAL(a), static_cast<std::size_t>(Rf_xlength(a)));
}

// A field of an option list.
inline SEXP field(const cpp11::list& opts, const char* name) { return opts[name]; }
inline int int_field(const cpp11::list& opts, const char* name) { return cpp11::as_cpp<int>(opts[name]); }
inline bool bool_field(const cpp11::list& opts, const char* name) { return cpp11::as_cpp<bool>(opts[name]); }
inline double double_field(const cpp11::list& opts, const char* name) {
  return cpp11::as_cpp<double>(opts[name]);
}

inline std::vector<std::string> strings(SEXP a) {
  std::vector<std::string> out;
  if (a == R_NilValue) return out;
  cpp11::strings s(a);
  for (R_xlen_t i = 0; i < s.size(); ++i) out.push_back(std::string(s[i]));
  return out;
}

inline cpp11::writable::strings r_strings(const std::vector<std::string>& v) {
  cpp11::writable::strings out(static_cast<R_xlen_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) out[static_cast<R_xlen_t>(i)] = v[i];
  return out;
}

// The options every fit shares: grid, interval, true values, path, names.
inline void search_options(const cpp11::list& opts, tessvar::SearchOptions& o) {
  o.grid = int_field(opts, "grid");
  SEXP lim = field(opts, "lnlim");
  if (lim != R_NilValue) o.search_interval = std::array<double, 2>{{REAL(lim)[0], REAL(lim)[1]}};
  SEXP truth = field(opts, "truth");
  if (truth != R_NilValue) o.true_values = vector_view(truth).to_vector();
  o.minimal_path = bool_field(opts, "minimal_path");
  cpp11::list names(field(opts, "names"));
  o.names.points = strings(names["points"]);
  o.names.covariates = strings(names["covariates"]);
  o.names.extra = strings(names["extra"]);
  // Observation weights (NULL: every weight 1; the fit checks them row by
  // row) and the criterion by name.
  SEXP w = field(opts, "weights");
  if (w != R_NilValue) o.weights = vector_view(w).to_vector();
  if (field(opts, "threads") != R_NilValue) o.threads = int_field(opts, "threads");
  SEXP method = field(opts, "method");
  if (method != R_NilValue) {
    const std::string name = cpp11::as_cpp<std::string>(method);
    if (!tessvar::criterion_from_name(name, o.criterion))
      throw tessvar::InputError("fit", "method must be \"gcv\", \"reml\" or \"ml\", not \"" + name + "\".");
  }
}

inline cpp11::writable::doubles r_doubles(const std::vector<double>& v) {
  cpp11::writable::doubles out(static_cast<R_xlen_t>(v.size()));
  if (!v.empty()) std::memcpy(REAL(out), v.data(), v.size() * sizeof(double));
  return out;
}

// A column-major R matrix of rows by cols from element (i, j).
template <class F>
SEXP r_matrix(int rows, int cols, F at) {
  cpp11::writable::doubles_matrix<> m(rows, cols);
  double* p = REAL(m.data());
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) p[i + static_cast<R_xlen_t>(j) * rows] = at(i, j);
  return m;
}

inline SEXP r_matrix(const tessvar::Matrix& m) {
  return r_matrix(m.rows(), m.cols(), [&](int i, int j) { return m(i, j); });
}

inline SEXP r_raw(const std::vector<std::uint8_t>& bytes) {
  cpp11::writable::raws out(static_cast<R_xlen_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(RAW(out), bytes.data(), bytes.size());
  return out;
}

// The saved form of a fit (the bytes of tessvar::save), kept by the R
// object, and the fit rebuilt from an R object (state.cpp).
SEXP saved_state(const tessvar::TpsFit& f);
SEXP saved_state(const tessvar::SemiNormFit& f);
SEXP saved_state(const tessvar::LowRankFit& f);
tessvar::TpsFit tps_fit(const cpp11::list& fit);
tessvar::SemiNormFit seminorm_fit(const cpp11::list& fit);
tessvar::LowRankFit lowrank_fit(const cpp11::list& fit);

// The figures every fit reports, under the names of the R package's fits.
inline void put_stats(cpp11::writable::list& out, const tessvar::FitStats& f) {
  using namespace cpp11::literals;
  const bool loss = f.has_true_loss;
  const int ng = static_cast<int>(f.grid.size());
  out.push_back("n"_nm = f.n);
  out.push_back("lambda"_nm = f.lambda);
  out.push_back("penalty"_nm = f.penalty);
  out.push_back("rss"_nm = f.rss);
  out.push_back("trace"_nm = f.tr_resid);
  out.push_back("df"_nm = f.edf);
  out.push_back("gcv"_nm = f.gcv);  // the value of the criterion named by method
  out.push_back("method"_nm = tessvar::criterion_name(f.criterion));
  out.push_back("log10_nlambda"_nm = f.log10_nlambda);
  out.push_back("sigma2"_nm = f.sigma2);
  out.push_back("r.squared"_nm = f.r_squared);
  const tessvar::GridRow* rows[3] = {&f.summary.chosen, &f.summary.at_zero, &f.summary.at_infinity};
  out.push_back("summary"_nm = r_matrix(3, 3, [&](int i, int j) {
                  return j == 0 ? rows[i]->log10_nlambda : j == 1 ? rows[i]->gcv : rows[i]->true_loss;
                }));
  out.push_back("grid"_nm = r_matrix(ng, loss ? 3 : 2, [&](int i, int j) {
                  const tessvar::GridRow& g = f.grid[static_cast<std::size_t>(i)];
                  return j == 0 ? g.log10_nlambda : j == 1 ? g.gcv : g.true_loss;
                }));
  out.push_back("lnlim"_nm = cpp11::writable::doubles({f.search_interval[0], f.search_interval[1]}));
  out.push_back("fitted.values"_nm = r_doubles(f.fitted));
  if (!f.hat.empty()) {
    out.push_back("hat"_nm = r_doubles(f.hat));
    out.push_back("se"_nm = r_doubles(f.se));
  }
  out.push_back("sv"_nm = r_doubles(f.singular_values));
  out.push_back("warning"_nm = cpp11::writable::list({"code"_nm = f.warning.code,
                                                        "sentence"_nm = f.warning.sentence}));
  cpp11::writable::list names({"points"_nm = r_strings(f.names.points),
                               "covariates"_nm = r_strings(f.names.covariates),
                               "extra"_nm = r_strings(f.names.extra)});
  out.push_back("names"_nm = names);
}

inline SEXP failure(const char* kind, const std::string& routine, int code, const std::string& sentence) {
  using namespace cpp11::literals;
  cpp11::writable::list out({"kind"_nm = kind, "routine"_nm = routine, "code"_nm = code,
                             "sentence"_nm = sentence});
  out.attr("class") = "tessvar_failure";
  return out;
}

// Runs body (returning SEXP); a C++ failure becomes a "tessvar_failure".
template <class F>
SEXP guarded(F body) {
  try {
    return body();
  } catch (cpp11::unwind_exception&) {
    throw;
  } catch (const tessvar::OutOfMemory& e) {
    return failure("memory", e.routine(), e.code(), e.sentence());
  } catch (const tessvar::SavedStateError& e) {
    return failure("saved", e.routine(), e.code(), e.sentence());
  } catch (const tessvar::InputError& e) {
    return failure("input", e.routine(), e.code(), e.sentence());
  } catch (const tessvar::Error& e) {
    return failure("library", e.routine(), e.code(), e.sentence());
  } catch (const std::bad_alloc&) {
    return failure("memory", "", 0, "memory for the computation could not be allocated");
  } catch (const std::exception& e) {
    return failure("other", "", 0, e.what());
  }
}

}  // namespace tvr

#endif  // TESSVAR_R_GLUE_HPP
