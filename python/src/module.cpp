// tessvar._tessvar: the Python extension over the C++ interface
// (include/tessvar.hpp).  The package tessvar wraps it in its Python classes;
// this module only converts arrays, releases the GIL around computations
// and turns the interface's exceptions into Python's:
//   tessvar::SavedStateError, tessvar::InputError -> ValueError
//   tessvar::OutOfMemory                          -> MemoryError
//   tessvar::Error                                -> tessvar.TessvarError(routine, code, sentence)
#include "bindings.hpp"

namespace tessvar_python {

namespace {

// pybind11 calls this with an exception that left a binding. One that matches no handler leaves
// this function again, and pybind11 offers it to the next registered translator.
void translate(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const tessvar::OutOfMemory& e) {
    // Handlers are tried from top to bottom, so the general tessvar::Error stands last; placed
    // first, it would catch every class derived from it.
    PyErr_SetString(PyExc_MemoryError, e.what());
  } catch (const tessvar::InputError& e) {  // SavedStateError too
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const tessvar::Error& e) {
    // Looked up when an error occurs, not when the module loads, so the extension can be imported
    // before tessvar._errors. If the import or the constructor call fails, that Python exception
    // is raised instead.
    py::object cls = py::module_::import("tessvar._errors").attr("TessvarError");
    py::object err = cls(e.routine(), e.code(), e.sentence());
    // PyErr_SetObject takes its own references, so cls and err may drop theirs at the end of the
    // handler.
    PyErr_SetObject(cls.ptr(), err.ptr());
  }
}

}  // namespace

}  // namespace tessvar_python

PYBIND11_MODULE(_tessvar, m) {
  namespace py = pybind11;
  using namespace tessvar_python;
  m.doc() = "The C++ interface of the tessvar library (include/tessvar.hpp), for the tessvar package.";
  // Translators are consulted when an exception is thrown, so this one also serves the functions
  // bound further down.
  py::register_exception_translator(&translate);

  // The bindings use these same constants as argument defaults, so Python code that reads them
  // here agrees with a call that leaves the argument out.
  m.attr("DEFAULT_GRID") = tessvar::kDefaultGrid;
  m.attr("DEFAULT_KNOTS") = tessvar::kDefaultKnots;
  m.attr("DEFAULT_BLOCK") = tessvar::kDefaultBlock;
  m.attr("DEFAULT_KNOT_SAMPLE") = tessvar::kDefaultKnotSample;
  m.attr("MAX_ORDER") = tessvar::kMaxOrder;
  m.attr("SAVED_FORMAT_VERSION") = tessvar::kSavedFormatVersion;

  // Gives Python code names to compare with instead of literal numbers.
  py::module_ st = m.def_submodule("status", "Status codes of the library by name (tessvar::status).");
  st.attr("OK") = tessvar::status::ok;
  st.attr("LAMBDA_AT_LOWER_END") = tessvar::status::lambda_at_lower_end;
  st.attr("LAMBDA_AT_UPPER_END") = tessvar::status::lambda_at_upper_end;
  st.attr("NULL_SPACE_RAISED") = tessvar::status::null_space_raised;
  st.attr("INTERPOLATION_LIMIT_MINIMUM") = tessvar::status::interpolation_limit_minimum;
  st.attr("INTERPOLATION_LIMIT_NO_MINIMUM") = tessvar::status::interpolation_limit_no_minimum;
  st.attr("COEFS_BEYOND_RANGE") = tessvar::status::coefs_beyond_range;
  st.attr("DTPSS_COVARIATES_DIFFER") = tessvar::status::dtpss_covariates_differ;
  st.attr("DTPSS_REPLICATES") = tessvar::status::dtpss_replicates;
  st.attr("DTPSS_TOO_FEW_POINTS") = tessvar::status::dtpss_too_few_points;
  st.attr("DPTPSS_TOO_FEW_POINTS") = tessvar::status::dptpss_too_few_points;
  st.attr("DKNOT_FEW_DISTINCT") = tessvar::status::dknot_few_distinct;

  // Needs the routine as well as the code, because the same number differs between routines: 4
  // means too few distinct points from dknot but a coordinate that is not finite from dtpkn.
  m.def("message", &tessvar::message, py::arg("routine"), py::arg("code"), "tessvar::message");
  // A tuple of numbers compares correctly in Python, where (1, 10, 0) is above (1, 9, 0) although
  // the strings would sort the other way.
  m.def("version", [] {
    const tessvar::Version v = tessvar::version();
    return py::make_tuple(v.major, v.minor, v.patch);
  });
  m.def("version_string", &tessvar::version_string);
  m.def("default_order", &tessvar::default_order, py::arg("d"), "tessvar::default_order");
  m.def("monomial_count", &tessvar::monomial_count, py::arg("order"), py::arg("d"));
  m.def("near_replicate_ratio", &tessvar::near_replicate_ratio);
  m.def("unnamed_fit_warning", &tessvar::unnamed_fit_warning, py::arg("what"));
  // (columns, match) with match "by_name", "by_position" or "unnamed_fit".
  m.def(
      "select_columns",
      [](py::handle data, const std::vector<std::string>& data_names, const std::vector<std::string>& fit_names,
         int ncol, const std::string& what) {
        const Matrix2 d = matrix(data, what.c_str());
        tessvar::SelectedColumns s = tessvar::select_columns(d.view, data_names, fit_names, ncol, what);
        // by_position is the fallback of the chain, so a value added to ColumnMatch would be
        // reported under that name until it gets its own branch.
        const char* match = s.match == tessvar::ColumnMatch::by_name       ? "by_name"
                            : s.match == tessvar::ColumnMatch::unnamed_fit ? "unnamed_fit"
                                                                           : "by_position";
        return py::make_tuple(to_numpy(s.columns), match);
      },
      py::arg("data"), py::arg("data_names"), py::arg("fit_names"), py::arg("ncol"), py::arg("what"),
      "tessvar::select_columns");

  // Both calls add to this same module object. A function registered under a name already used
  // becomes a further overload of it, not a replacement, so names must stay distinct across the
  // binding functions.
  bind_fits(m);
  bind_lowrank(m);
}
