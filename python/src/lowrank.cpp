// The low-rank fits on knots: the knot choice, the knot basis, the row
// compression and its fit, predictions and the hat pass.  Folds, fits,
// predictions and hat passes run with the GIL released.
#include "bindings.hpp"

namespace tessvar_python {

namespace {

// A seed: a Python int 0 <= seed < 2**64 (the package checks it first with
// its own message).
std::uint64_t seed_of(py::handle seed) { return seed.cast<std::uint64_t>(); }

// Reads a Python integer through seed_of, so the GIL must be held here; callers build the options
// before they release it.
tessvar::KnotOptions knot_options(const std::string& rule, py::handle seed, int sample) {
  tessvar::KnotOptions o;
  // The call writes the parsed rule into o.rule and tells by its result whether the name was
  // known; an unknown name ends as a ValueError before any computation starts.
  if (!tessvar::knot_rule_from_name(rule, o.rule))
    throw py::value_error("knot_rule must be \"density\" or \"farthest_point\", not \"" + rule + "\"");
  // The cast throws for a value that does not fit an unsigned 64-bit integer, so a negative seed
  // does not wrap round to a large one.
  o.seed = seed_of(seed);
  o.sample = sample;
  return o;
}

// The fit's progress callback as a call of a Python callable (pass, done,
// total).  The fit runs with the GIL released and calls this on the thread
// that called it, so the GIL is taken for the call; an interrupt (Ctrl-C)
// or an exception of the callable ends the fit with that exception.  The
// callable is held as a handle (no reference count, which copies of the
// options made without the GIL must not touch): the caller's argument keeps
// it alive for the call.
tessvar::Progress progress_of(py::handle callback) {
  // None gives a default-constructed Progress rather than a lambda that would try to call None.
  if (callback.is_none()) return tessvar::Progress();
  // Captures only the borrowed pointer, so the returned object must not be kept beyond the binding
  // call that received the callback.
  return [f = callback](const char* pass, long long done, long long total) {
    // Taken before any Python call and held to the end of the lambda, so the callable's result, a
    // temporary Python object, is also released under the GIL. If an exception is thrown,
    // unwinding gives the GIL back in the state the computation expects.
    py::gil_scoped_acquire locked;
    // A nonzero result means that a signal handler has set a Python exception; error_already_set
    // picks it up and carries it through the C++ frames.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    f(pass, done, total);
  };
}

}  // namespace

// The longer computations follow one pattern: Python arguments are converted to views and options
// under the GIL, a scoped release covers the computation alone, and results become Python objects
// once the GIL is back. A new binding must keep that order, because no Python object may be
// created, converted or released while the GIL is not held.
void bind_lowrank(py::module_& m) {
  using tessvar::Compression;
  using tessvar::KnotBasis;
  using tessvar::LowRankFit;

  m.def(
      "choose_knots",
      [](py::handle points, int nknot, py::handle rule, py::handle seed, int sample) {
        // Declared outside the unlocked block, since p.view is used in it and p itself must be
        // destroyed with the GIL held.
        const Matrix2 p = matrix(points, "x");
        // No rule: farthest-point selection of exactly nknot points (fewer
        // distinct points is an error), the two-argument call.
        const bool exact = rule.is_none();
        // Without a rule, the seed and sample arguments are not read at all, so even an unusable
        // seed passes unnoticed in that case.
        const tessvar::KnotOptions o =
            exact ? tessvar::KnotOptions() : knot_options(rule.cast<std::string>(), seed, sample);
        // Lives outside the inner block so that the result survives until to_numpy can run under
        // the GIL.
        tessvar::Matrix k;
        {
          py::gil_scoped_release unlocked;
          // The two overloads differ in behaviour, not only in defaults: passing a
          // default-constructed o to the three-argument one would not be the exact selection.
          k = exact ? tessvar::choose_knots(p.view, nknot) : tessvar::choose_knots(p.view, nknot, o);
        }
        return to_numpy(k);
      },
      py::arg("points"), py::arg("nknot"), py::arg("rule") = py::none(), py::arg("seed") = 0,
      py::arg("sample") = tessvar::kDefaultKnotSample, "tessvar::choose_knots");
  m.def(
      "knot_sample_keys",
      [](py::handle seed, long long first_row, long long count) {
        // A count of 0 is allowed and gives an empty array; a negative one must be stopped here,
        // before it becomes an array size.
        if (first_row < 0 || count < 0) throw py::value_error("first_row and count must be 0 or more");
        const std::uint64_t s = seed_of(seed);
        py::array_t<std::uint64_t> out(static_cast<py::ssize_t>(count));
        // The raw pointer is fetched while the GIL is held, because mutable_data works on the
        // Python array; the loop then writes plain memory only.
        std::uint64_t* k = out.mutable_data();
        {
          py::gil_scoped_release unlocked;
          // Keys are asked for by absolute row number, so rows can be handled in blocks: first_row
          // = 10 and count = 3 fill k[0..2] with the keys of rows 10, 11 and 12.
          for (long long i = 0; i < count; ++i) k[i] = tessvar::knot_sample_key(s, first_row + i);
        }
        return out;
      },
      py::arg("seed"), py::arg("first_row"), py::arg("count"),
      "tessvar::knot_sample_key of the rows first_row .. first_row + count - 1");
  m.def(
      "knot_sample_size",
      [](long long n, int nknot, int sample) {
        // Only the sample size is set from the arguments; rule and seed keep their defaults. The
        // GIL stays held, as this is a single call on plain numbers.
        tessvar::KnotOptions o;
        o.sample = sample;
        return tessvar::knot_sample_size(n, nknot, o);
      },
      py::arg("n"), py::arg("nknot"), py::arg("sample") = tessvar::kDefaultKnotSample, "tessvar::knot_sample_size");
  m.def(
      "knots_from_sample",
      [](py::handle sample, int nknot) {
        const Matrix2 p = matrix(sample, "sample");
        tessvar::Matrix k;
        {
          py::gil_scoped_release unlocked;
          // Takes rows that were already sampled, so unlike choose_knots it has no rule, seed or
          // sample size to pass.
          k = tessvar::knots_from_sample(p.view, nknot);
        }
        return to_numpy(k);
      },
      py::arg("sample"), py::arg("nknot"), "tessvar::knots_from_sample");
  m.def(
      "knot_count",
      [](py::handle points, int nknot) {
        const Matrix2 p = matrix(points, "x");
        // Declared after p, hence destroyed before it: the GIL is back when p goes away and when
        // pybind11 turns the returned number into a Python int.
        py::gil_scoped_release unlocked;
        return tessvar::knot_count(p.view, nknot);
      },
      py::arg("points"), py::arg("nknot"), "tessvar::knot_count");
  m.def(
      "count_distinct_points",
      [](py::handle points, py::handle covariates) {
        // Covariates left at None go through the same matrix() conversion as an array, with no
        // separate branch here.
        const Matrix2 p = matrix(points, "x"), c = matrix(covariates, "cov");
        py::gil_scoped_release unlocked;
        return tessvar::count_distinct_points(p.view, c.view);
      },
      py::arg("points"), py::arg("covariates") = py::none(), "tessvar::count_distinct_points");

  py::class_<KnotBasis>(m, "KnotBasis", "tessvar::KnotBasis")
      .def(py::init([](py::handle knots, int order) {
             const Matrix2 k = matrix(knots, "knots");
             // Covers the construction of the basis; pybind11 makes the Python-owned object from
             // the returned value after the lambda has ended and the GIL is held again.
             py::gil_scoped_release unlocked;
             return KnotBasis(k.view, order);
           }),
           py::arg("knots"), py::arg("order") = 0)
      .def_property_readonly("knots", [](const KnotBasis& b) { return to_numpy(b.knots()); })
      .def_property_readonly("order", &KnotBasis::order)
      .def_property_readonly("d", &KnotBasis::d)
      .def_property_readonly("nknot", &KnotBasis::nknot)
      .def_property_readonly("nmono", &KnotBasis::nmono)
      .def("same_as", &KnotBasis::same_as)
      .def("save", [](const KnotBasis& b) { return to_bytes(tessvar::save(b)); });

  // Rows enter through add, and combine merges another compression into this one. Both work on the
  // object itself with the GIL released, so the GIL does not serialize them: one object must not
  // be used from two threads at once. The constructor overloads are tried in order, and a call
  // with a Compression as its argument falls through to the copy constructor because it is no
  // KnotBasis.
  py::class_<Compression>(m, "Compression", "tessvar::Compression")
      .def(py::init([](const KnotBasis& basis, int ncov, py::handle rfac, int nobs) {
             // Starts without a given factor; nobs is ignored on this path. With rfac, the object
             // is rebuilt from the factor together with its observation count.
             if (rfac.is_none()) return Compression(basis, ncov);
             const Matrix2 r = matrix(rfac, "rfac");
             return Compression(basis, ncov, r.view, nobs);
           }),
           py::arg("basis"), py::arg("ncov") = 0, py::arg("rfac") = py::none(), py::arg("nobs") = 0)
      .def(py::init<const Compression&>())
      .def(
          "add",
          [](Compression& c, py::handle points, py::handle covariates, py::handle y, int block, py::handle weights,
             py::handle progress) {
            const Matrix2 p = matrix(points, "x"), cv = matrix(covariates, "cov");
            const Vector1 yv = vector(y, "y"), wv = vector(weights, "weights");
            // The handle inside report stays valid because the progress argument outlives the call
            // to add.
            const tessvar::Progress report = progress_of(progress);
            // The GIL is released on this thread and report takes it back for each call of the
            // callable. If that call throws, unwinding destroys this guard first, so pybind11
            // handles the exception with the GIL held.
            py::gil_scoped_release unlocked;
            c.add(p.view, cv.view, yv.view, block, wv.view, report);
          },
          py::arg("points"), py::arg("covariates"), py::arg("y"), py::arg("block") = tessvar::kDefaultBlock,
          py::arg("weights") = py::none(), py::arg("progress") = py::none())
      .def(
          "combine",
          [](Compression& c, const Compression& other) {
            // Both compressions are arguments of the running call, which keeps them alive while
            // the GIL is released.
            py::gil_scoped_release unlocked;
            c.combine(other);
          },
          py::arg("other"))
      .def_property_readonly("basis", &Compression::basis)
      .def_property_readonly("ncov", &Compression::ncov)
      .def_property_readonly("nparam", &Compression::nparam)
      .def_property_readonly("nobs", &Compression::nobs)
      .def_property_readonly("rfac", [](const Compression& c) { return to_numpy(c.rfac()); })
      .def("save", [](const Compression& c) { return to_bytes(tessvar::save(c)); });

  // Kept in a variable, unlike the classes above, because bind_stats adds its members to the same
  // class object before the low-rank ones follow.
  py::class_<LowRankFit> fit(m, "LowRankFit", "tessvar::LowRankFit");
  bind_stats(fit);
  fit.def_readonly("d", &LowRankFit::d)
      .def_readonly("order", &LowRankFit::order)
      .def_readonly("ncov", &LowRankFit::ncov)
      .def_readonly("nknot", &LowRankFit::nknot)
      .def_readonly("null_dim", &LowRankFit::null_dim)
      .def_readonly("basis", &LowRankFit::basis)
      .def_property_readonly("knots", [](const LowRankFit& f) { return to_numpy(f.knots); })
      .def_property_readonly("coefs", [](const LowRankFit& f) { return to_numpy(f.coefs); })
      .def_property_readonly("beta", [](const LowRankFit& f) { return to_numpy(f.beta); })
      .def_property_readonly("hat_factor",
                             [](const LowRankFit& f) -> py::object {
                               // An empty factor becomes None instead of an array of size zero.
                               // The lambda needs its explicit py::object return type since the
                               // two return statements yield different types.
                               if (f.hat_factor.empty()) return py::none();
                               return to_numpy(f.hat_factor);
                             })
      .def(
          "predict",
          [](const LowRankFit& f, py::handle points, py::handle covariates) {
            // at_rows takes the Python arguments and hands views to the lambda, so predict and
            // predict_se differ only in the method they call. Capturing f by reference holds
            // because the lambda is used within this call.
            return at_rows(points, covariates,
                           [&](tessvar::MatrixView x, tessvar::MatrixView z) { return f.predict(x, z); });
          },
          py::arg("points"), py::arg("covariates") = py::none())
      .def(
          "hat_pass",
          [](const LowRankFit& f, py::handle points, py::handle covariates, int block, py::handle progress) {
            const Matrix2 p = matrix(points, "x"), c = matrix(covariates, "cov");
            const tessvar::Progress report = progress_of(progress);
            // Receives three results from one pass over the rows; they are returned as the tuple
            // (fitted, hat, se), an order that callers unpack by position.
            tessvar::RowFigures r;
            {
              py::gil_scoped_release unlocked;
              r = f.hat_pass(p.view, c.view, block, report);
            }
            return py::make_tuple(to_numpy(r.fitted), to_numpy(r.hat), to_numpy(r.se));
          },
          py::arg("points"), py::arg("covariates") = py::none(), py::arg("block") = tessvar::kDefaultBlock,
          py::arg("progress") = py::none())
      .def(
          "predict_se",
          [](const LowRankFit& f, py::handle points, py::handle covariates) {
            return at_rows(points, covariates,
                           [&](tessvar::MatrixView x, tessvar::MatrixView z) { return f.predict_se(x, z); });
          },
          py::arg("points"), py::arg("covariates") = py::none())
      .def(
          "coef_covariance",
          [](const LowRankFit& f, bool unpenalized_only) {
            // No array comes in, so only the result needs care: it is filled without the GIL and
            // converted after the inner block.
            tessvar::Matrix v;
            {
              py::gil_scoped_release unlocked;
              v = f.coef_covariance(unpenalized_only);
            }
            return to_numpy(v);
          },
          py::arg("unpenalized_only") = false);

  m.def(
      "fit_tps_lowrank",
      [](py::handle points, py::handle y, py::handle covariates, int order, int nknot, py::handle knots, int block,
         bool hat, int grid, py::handle lnlim, bool minimal_path, py::handle names, py::handle weights,
         const std::string& method, const std::string& knot_rule, py::handle seed, int knot_sample,
         py::handle progress, int threads) {
        // These views are read by the fit itself, so their owners stay in scope until the function
        // returns.
        const Matrix2 p = matrix(points, "x"), c = matrix(covariates, "cov");
        const Vector1 yv = vector(y, "y");
        tessvar::LowRankOptions o;
        search_options(o, grid, lnlim, py::none(), minimal_path, names_from(names));
        weights_and_criterion(o, weights, method);
        o.order = order;
        o.nknot = nknot;
        // The converted array is a temporary that ends with this statement, so the options take a
        // Matrix built from its view and not the view itself.
        if (!knots.is_none()) o.knots = tessvar::Matrix(matrix(knots, "knots").view);
        // Built even when explicit knots are given, so an unknown knot_rule raises a ValueError in
        // that case too.
        o.knot_choice = knot_options(knot_rule, seed, knot_sample);
        o.block = block;
        o.hat_diagonal = hat;
        o.progress = progress_of(progress);
        o.threads = threads;
        // Comes after the last use of a Python argument. Being the last local declared, it is
        // destroyed first, so o and the converted arrays are released with the GIL held again.
        py::gil_scoped_release unlocked;
        return tessvar::fit_tps_lowrank(p.view, yv.view, c.view, o);
      },
      py::arg("points"), py::arg("y"), py::arg("covariates") = py::none(), py::kw_only(), py::arg("order") = 0,
      py::arg("nknot") = tessvar::kDefaultKnots, py::arg("knots") = py::none(),
      py::arg("block") = tessvar::kDefaultBlock, py::arg("hat") = false, py::arg("grid") = tessvar::kDefaultGrid,
      py::arg("lnlim") = py::none(), py::arg("minimal_path") = false, py::arg("names") = py::none(),
      py::arg("weights") = py::none(), py::arg("method") = "gcv", py::arg("knot_rule") = "density",
      py::arg("seed") = 0, py::arg("knot_sample") = tessvar::kDefaultKnotSample, py::arg("progress") = py::none(),
      py::arg("threads") = 0,
      "tessvar::fit_tps_lowrank (progress: a callable of (pass, done, total), or None)");

  m.def(
      "fit_compressed",
      [](const KnotBasis& basis, const Compression& comp, bool hat, int grid, py::handle lnlim, bool minimal_path,
         py::handle names, const std::string& method) {
        // Points, responses and block size have no place here, because the rows were already
        // reduced by Compression.add; the options not set below keep their defaults.
        tessvar::LowRankOptions o;
        search_options(o, grid, lnlim, py::none(), minimal_path, names_from(names));
        weights_and_criterion(o, py::none(), method);  // the weights are in the compression
        o.hat_diagonal = hat;
        py::gil_scoped_release unlocked;
        return tessvar::fit_compressed(basis, comp, o);
      },
      py::arg("basis"), py::arg("compression"), py::kw_only(), py::arg("hat") = false,
      py::arg("grid") = tessvar::kDefaultGrid, py::arg("lnlim") = py::none(), py::arg("minimal_path") = false,
      py::arg("names") = py::none(), py::arg("method") = "gcv",
      "tessvar::fit_compressed");

  // The three loaders work alike: s stays alive while the library reads through its pointer and
  // size, and the GIL is held throughout. State that the library rejects with a SavedStateError
  // reaches Python as a ValueError.
  m.def("load_lowrank_fit", [](py::handle b) {
    const Bytes s = bytes_of(b);
    return tessvar::load_lowrank_fit(s.data(), s.size());
  });
  // The counterpart of KnotBasis.save.
  m.def("load_knot_basis", [](py::handle b) {
    const Bytes s = bytes_of(b);
    return tessvar::load_knot_basis(s.data(), s.size());
  });
  // The counterpart of Compression.save; the result is an ordinary Compression, so further add and
  // combine calls can continue from it.
  m.def("load_compression", [](py::handle b) {
    const Bytes s = bytes_of(b);
    return tessvar::load_compression(s.data(), s.size());
  });
}

}  // namespace tessvar_python
