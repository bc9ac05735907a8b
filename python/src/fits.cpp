// The full-rank fits (thin plate, partial thin plate, semi-norm), their
// results and predictions.  Every computation runs with the GIL released:
// the numpy arrays it reads are held by the views' owners for its length.
#include "bindings.hpp"

namespace tessvar_python {

namespace {

using tessvar::MatrixView;

// Turns the full-rank fits into Python classes and functions. bind_fits registers the two result
// classes first, each given the shared figures by bind_stats and then its own members, and after
// them the functions that fit, predict and load. A fitting call turns its Python arguments into
// views and an options struct while it holds the GIL, releases the GIL for the computation, and
// hands the result back as an instance of a registered class. Figures held in vectors and matrices
// reach Python as new numpy arrays, built only once the GIL is held again.
py::array_t<double> grid_table(const std::vector<tessvar::GridRow>& grid) {
  // The shape is the row count by 3, so an empty grid gives a 0 by 3 array that can still be
  // indexed by column. The memory starts uninitialised, and the loop must fill all three columns
  // of each row.
  py::array_t<double> a({static_cast<py::ssize_t>(grid.size()), static_cast<py::ssize_t>(3)});
  // The accessor checks the number of dimensions once and then leaves out bounds checks, so the
  // loop must keep to the size the array was made with.
  auto w = a.mutable_unchecked<2>();
  for (std::size_t i = 0; i < grid.size(); ++i) {
    w(i, 0) = grid[i].log10_nlambda;
    w(i, 1) = grid[i].gcv;
    w(i, 2) = grid[i].true_loss;
  }
  return a;
}

// The row order is part of the Python interface: row 0 is the chosen fit, row 1 the one at zero,
// row 2 the one at infinity. The columns are those of grid_table, so summary[0, 1] is the gcv of
// the chosen fit.
py::array_t<double> summary_table(const tessvar::Summary& s) {
  return grid_table({s.chosen, s.at_zero, s.at_infinity});
}

}  // namespace

// The body is here and not in the header, so another source file can call it only for a type that
// is explicitly instantiated in this one.
template <class T>
void bind_stats(py::class_<T>& c) {
  // The trailing underscore in lambda_ is needed because lambda is a Python keyword. The array
  // properties below copy on every access, so writing to a returned array leaves the fit
  // unchanged. An empty fitted, hat or se reads as None, while empty singular_values give an array
  // of length 0.
  c.def_readonly("n", &T::n)
      .def_readonly("lambda_", &T::lambda)
      .def_readonly("log10_nlambda", &T::log10_nlambda)
      .def_readonly("gcv", &T::gcv)
      .def_readonly("rss", &T::rss)
      .def_readonly("tr_resid", &T::tr_resid)
      .def_readonly("edf", &T::edf)
      .def_readonly("penalty", &T::penalty)
      .def_readonly("sigma2", &T::sigma2)
      .def_readonly("r_squared", &T::r_squared)
      .def_readonly("has_true_loss", &T::has_true_loss)
      .def_property_readonly("criterion", [](const T& f) { return std::string(tessvar::criterion_name(f.criterion)); })
      .def_property_readonly("search_interval",
                             [](const T& f) {
                               // to_numpy takes a vector, so the interval's values are copied into
                               // one first.
                               return to_numpy(std::vector<double>(f.search_interval.begin(), f.search_interval.end()));
                             })
      .def_property_readonly("fitted", [](const T& f) { return to_numpy_or_none(f.fitted); })
      .def_property_readonly("hat", [](const T& f) { return to_numpy_or_none(f.hat); })
      .def_property_readonly("se", [](const T& f) { return to_numpy_or_none(f.se); })
      .def_property_readonly("singular_values", [](const T& f) { return to_numpy(f.singular_values); })
      .def_property_readonly("grid", [](const T& f) { return grid_table(f.grid); })
      .def_property_readonly("summary", [](const T& f) { return summary_table(f.summary); })
      .def_property_readonly("warning_code", [](const T& f) { return f.warning.code; })
      .def_property_readonly("warning_sentence", [](const T& f) { return f.warning.sentence; })
      .def_property_readonly("names", [](const T& f) { return names_to(f.names); })
      .def("save", [](const T& f) { return to_bytes(tessvar::save(f)); });
}

// Emits the code for LowRankFit, which this file does not otherwise use; without it a call from
// another source file would not link. TpsFit and SemiNormFit need no such line, since bind_fits
// calls bind_stats for them here.
template void bind_stats(py::class_<tessvar::LowRankFit>&);

// The classes are registered before the functions that return them, so that pybind11 can write
// their Python names into the function signatures.
void bind_fits(py::module_& m) {
  py::class_<tessvar::TpsFit> tps(m, "TpsFit", "A thin plate (or partial thin plate) fit of the C++ interface.");
  bind_stats(tps);
  tps.def_readonly("d", &tessvar::TpsFit::d)
      .def_readonly("order", &tessvar::TpsFit::order)
      .def_readonly("ncov", &tessvar::TpsFit::ncov)
      .def_readonly("nextra", &tessvar::TpsFit::nextra)
      .def_readonly("null_dim", &tessvar::TpsFit::null_dim)
      .def_readonly("nunique", &tessvar::TpsFit::nunique)
      .def_readonly("pure_error_ss", &tessvar::TpsFit::pure_error_ss)
      .def_property_readonly("coefs", [](const tessvar::TpsFit& f) { return to_numpy(f.coefs); })
      .def_property_readonly("unique_points", [](const tessvar::TpsFit& f) { return to_numpy(f.unique_points); })
      .def(
          "predict",
          [](const tessvar::TpsFit& f, py::handle points, py::handle covariates) {
            // Capturing f by reference is enough: at_rows calls the lambda before it returns, and
            // the caller's argument keeps the fit alive meanwhile. Covariates of None become an
            // empty view.
            return at_rows(points, covariates,
                           [&](tessvar::MatrixView x, tessvar::MatrixView z) { return f.predict(x, z); });
          },
          py::arg("points"), py::arg("covariates") = py::none())
      .def_property_readonly("has_posterior", [](const tessvar::TpsFit& f) { return !f.posterior_factor.empty(); })
      .def(
          "predict_se",
          [](const tessvar::TpsFit& f, py::handle points, py::handle covariates) {
            return at_rows(points, covariates,
                           [&](tessvar::MatrixView x, tessvar::MatrixView z) { return f.predict_se(x, z); });
          },
          py::arg("points"), py::arg("covariates") = py::none())
      .def(
          "coef_covariance",
          [](const tessvar::TpsFit& f, bool unpenalized_only) {
            // Declared outside the inner block so that the result outlives the GIL release;
            // to_numpy creates a Python object and must run after that block has ended.
            tessvar::Matrix v;
            {
              py::gil_scoped_release unlocked;
              v = f.coef_covariance(unpenalized_only);
            }
            return to_numpy(v);
          },
          py::arg("unpenalized_only") = false);

  py::class_<tessvar::SemiNormFit> sn(m, "SemiNormFit", "A semi-norm fit of the C++ interface.");
  bind_stats(sn);
  sn.def_readonly("nprm", &tessvar::SemiNormFit::nprm)
      .def_readonly("null_dim_given", &tessvar::SemiNormFit::null_dim_given)
      .def_readonly("null_dim", &tessvar::SemiNormFit::null_dim)
      .def_readonly("nsv", &tessvar::SemiNormFit::nsv)
      .def_readonly("truncation_ratio", &tessvar::SemiNormFit::truncation_ratio)
      .def_property_readonly("coefs", [](const tessvar::SemiNormFit& f) { return to_numpy(f.coefs); })
      .def(
          "predict",
          [](const tessvar::SemiNormFit& f, py::handle x) {
            // A one-dimensional x is read as one column: shape (5,) means 5 rows of 1 column, not
            // one row of 5 values. A single row must be passed with shape (1, 5).
            const Matrix2 xv = matrix(x, "X");
            std::vector<double> out;
            {
              py::gil_scoped_release unlocked;
              out = f.predict(xv.view);
            }
            return to_numpy(out);
          },
          py::arg("x"))
      .def_property_readonly("has_posterior",
                             [](const tessvar::SemiNormFit& f) { return !f.posterior_factor.empty(); })
      .def(
          "predict_se",
          [](const tessvar::SemiNormFit& f, py::handle x) {
            const Matrix2 xv = matrix(x, "X");
            std::vector<double> out;
            {
              py::gil_scoped_release unlocked;
              out = f.predict_se(xv.view);
            }
            return to_numpy(out);
          },
          py::arg("x"))
      .def("coef_covariance", [](const tessvar::SemiNormFit& f) {
        tessvar::Matrix v;
        {
          py::gil_scoped_release unlocked;
          v = f.coef_covariance();
        }
        return to_numpy(v);
      });

  m.def(
      "fit_tps",
      [](py::handle points, py::handle y, py::handle covariates, int order, bool hat, bool collapse, int grid,
         py::handle lnlim, py::handle truth, bool minimal_path, py::handle names, bool posterior, py::handle weights,
         const std::string& method, int threads) {
        // These locals own the arrays behind the views, so they must stay in scope until the fit
        // has returned.
        const Matrix2 p = matrix(points, "x"), c = matrix(covariates, "cov");
        const Vector1 yv = vector(y, "y");
        tessvar::TpsOptions o;
        // Reads Python objects and may raise, so it has to come before the GIL is released. The
        // true values, like the weights below, are copied into the options, which then hold no
        // view of numpy memory.
        search_options(o, grid, lnlim, truth, minimal_path, names_from(names));
        // An unknown method name raises ValueError here, before any fitting starts.
        weights_and_criterion(o, weights, method);
        o.threads = threads;
        o.order = order;
        o.hat_diagonal = hat;
        o.collapse_replicates = collapse;
        o.posterior = posterior;
        // Declared last on purpose: locals are destroyed in reverse order, so the GIL is taken
        // back before the array owners above drop their Python references. Moving this line above
        // them would change reference counts without the GIL.
        py::gil_scoped_release unlocked;
        return tessvar::fit_tps(p.view, yv.view, c.view, o);
      },
      py::arg("points"), py::arg("y"), py::arg("covariates") = py::none(), py::kw_only(), py::arg("order") = 0,
      py::arg("hat") = true, py::arg("collapse") = true, py::arg("grid") = tessvar::kDefaultGrid,
      py::arg("lnlim") = py::none(), py::arg("truth") = py::none(), py::arg("minimal_path") = false,
      py::arg("names") = py::none(), py::arg("posterior") = false, py::arg("weights") = py::none(),
      py::arg("method") = "gcv", py::arg("threads") = 0, "tessvar::fit_tps");

  m.def(
      "fit_partial_tps",
      [](py::handle points, py::handle y, py::handle covariates, py::handle extra, int order, bool hat, bool truncate,
         int grid, py::handle lnlim, py::handle truth, bool minimal_path, py::handle names, bool posterior,
         py::handle weights, const std::string& method, int threads) {
        // Covariates and extra are each optional, and None gives an empty view for either.
        const Matrix2 p = matrix(points, "x"), c = matrix(covariates, "cov"), e = matrix(extra, "extra");
        const Vector1 yv = vector(y, "y");
        tessvar::PartialOptions o;
        search_options(o, grid, lnlim, truth, minimal_path, names_from(names));
        weights_and_criterion(o, weights, method);
        o.threads = threads;
        o.order = order;
        o.hat_diagonal = hat;
        o.truncate = truncate;
        o.posterior = posterior;
        // Must stay after every conversion and every owner, as in fit_tps.
        py::gil_scoped_release unlocked;
        return tessvar::fit_partial_tps(p.view, yv.view, c.view, e.view, o);
      },
      py::arg("points"), py::arg("y"), py::arg("covariates") = py::none(), py::arg("extra") = py::none(),
      py::kw_only(), py::arg("order") = 0, py::arg("hat") = true, py::arg("truncate") = false,
      py::arg("grid") = tessvar::kDefaultGrid, py::arg("lnlim") = py::none(), py::arg("truth") = py::none(),
      py::arg("minimal_path") = false, py::arg("names") = py::none(), py::arg("posterior") = false,
      py::arg("weights") = py::none(), py::arg("method") = "gcv", py::arg("threads") = 0,
      "tessvar::fit_partial_tps");

  // pybind11 pairs the py::arg list with the lambda's parameters by position, so the two must
  // change together. Here posterior comes after method, unlike in the other two fitting functions.
  m.def(
      "fit_seminorm",
      [](py::handle x, py::handle y, py::handle s, int null_dim, bool hat, py::handle truncation_tol, int grid,
         py::handle lnlim, py::handle truth, bool minimal_path, py::handle names, py::handle weights,
         const std::string& method, bool posterior, int threads) {
        const Matrix2 xv = matrix(x, "X"), sv = matrix(s, "S");
        const Vector1 yv = vector(y, "y");
        tessvar::SemiNormOptions o;
        search_options(o, grid, lnlim, truth, minimal_path, names_from(names));
        weights_and_criterion(o, weights, method);
        o.threads = threads;
        o.hat_diagonal = hat;
        o.posterior = posterior;
        // The test is for None and not for zero: a truncation_tol of 0.0 still turns truncation
        // on, with tolerance 0. With None both options keep their defaults.
        if (!truncation_tol.is_none()) {
          o.truncate = true;
          o.truncation_tol = py::cast<double>(truncation_tol);
        }
        py::gil_scoped_release unlocked;
        return tessvar::fit_seminorm(xv.view, yv.view, sv.view, null_dim, o);
      },
      py::arg("x"), py::arg("y"), py::arg("s"), py::arg("null_dim"), py::kw_only(), py::arg("hat") = true,
      py::arg("truncation_tol") = py::none(), py::arg("grid") = tessvar::kDefaultGrid,
      py::arg("lnlim") = py::none(), py::arg("truth") = py::none(), py::arg("minimal_path") = false,
      py::arg("names") = py::none(), py::arg("weights") = py::none(), py::arg("method") = "gcv",
      py::arg("posterior") = false, py::arg("threads") = 0,
      "tessvar::fit_seminorm (truncation_tol None: no truncation)");

  // Predicts from the separate parts of a fit, so no TpsFit object is needed.
  m.def(
      "predict_tps",
      [](py::handle points, py::handle covariates, int order, py::handle design_points, int ncov, int nextra,
         py::handle coefs) {
        const Matrix2 p = matrix(points, "x"), c = matrix(covariates, "cov"), dp = matrix(design_points, "points");
        // Accepts shape (k,) or (k, 1); a matrix with more columns raises ValueError.
        const Vector1 cf = vector(coefs, "coef");
        std::vector<double> out;
        {
          py::gil_scoped_release unlocked;
          out = tessvar::predict_tps(p.view, c.view, order, dp.view, ncov, nextra, cf.view);
        }
        return to_numpy(out);
      },
      py::arg("points"), py::arg("covariates"), py::arg("order"), py::arg("design_points"), py::arg("ncov"),
      py::arg("nextra"), py::arg("coefs"), "tessvar::predict_tps");

  // s holds the buffer request until the function returns, so the pointer stays valid while the
  // fit is read. The GIL is kept throughout.
  m.def("load_tps_fit", [](py::handle b) {
    const Bytes s = bytes_of(b);
    return tessvar::load_tps_fit(s.data(), s.size());
  });
  m.def("load_seminorm_fit", [](py::handle b) {
    const Bytes s = bytes_of(b);
    return tessvar::load_seminorm_fit(s.data(), s.size());
  });
}

}  // namespace tessvar_python
