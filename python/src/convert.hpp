// Conversions between numpy arrays and the views and results of the C++
// interface, shared by the extension's sources.
//
// Arrays are read where they are: a float64 array of any strides becomes a
// MatrixView or VectorView of its own memory (rows = the first axis).  Only
// an array of another type, or one whose strides are not whole doubles
// (a field of a structured array, unaligned memory), is converted, once.
// The py::array that owns the memory is kept with the view, so the memory
// outlives the call even with the GIL released.
#ifndef TESSVAR_PYTHON_CONVERT_HPP
#define TESSVAR_PYTHON_CONVERT_HPP

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tessvar.hpp"

namespace tessvar_python {

namespace py = pybind11;

// A numpy array of doubles and the view of it the interface reads.
struct Matrix2 {
  py::array owner;
  tessvar::MatrixView view;
};

struct Vector1 {
  py::array owner;
  tessvar::VectorView view;
};

// The array itself when it holds aligned doubles, else a float64 copy.
inline py::array doubles(py::handle obj, const char* what) {
  py::array a = py::array::ensure(obj);
  if (!a) throw py::type_error(std::string(what) + " must be an array of numbers");
  const bool ok_type = a.dtype().is(py::dtype::of<double>());
  bool ok_layout = (reinterpret_cast<std::uintptr_t>(a.data()) % alignof(double)) == 0;
  for (py::ssize_t k = 0; k < a.ndim(); ++k)
    if (a.strides(k) % static_cast<py::ssize_t>(sizeof(double)) != 0) ok_layout = false;
  if (ok_type && ok_layout) return a;
  // A copy by numpy.array is aligned (pybind11's ensure() keeps unaligned memory).
  return py::module_::import("numpy").attr("array")(a, py::arg("dtype") = "float64", py::arg("order") = "C");
}

inline int checked_int(py::ssize_t v, const char* what) {
  if (v > std::numeric_limits<int>::max())
    throw py::value_error(std::string(what) + " has more rows or columns than a 32-bit count can state");
  return static_cast<int>(v);
}

// A matrix of rows by columns (a vector: one column); None gives the empty
// view, which the interface reads as "no columns".
inline Matrix2 matrix(py::handle obj, const char* what) {
  Matrix2 m;
  if (obj.is_none()) return m;
  m.owner = doubles(obj, what);
  const py::ssize_t step = static_cast<py::ssize_t>(sizeof(double));
  const auto* data = static_cast<const double*>(m.owner.data());
  if (m.owner.ndim() != 1 && m.owner.ndim() != 2)
    throw py::value_error(std::string(what) + " must be a vector or a matrix, not " +
                          std::to_string(m.owner.ndim()) + "-dimensional");
  const int rows = checked_int(m.owner.shape(0), what);
  const int cols = m.owner.ndim() == 2 ? checked_int(m.owner.shape(1), what) : 1;
  std::ptrdiff_t rs = m.owner.strides(0) / step;
  std::ptrdiff_t cs = m.owner.ndim() == 2 ? m.owner.strides(1) / step : rows;
  // numpy gives any stride to an axis of length 1; the interface reads a
  // view with unit row stride as column-major with leading dimension
  // col_stride, which must then be at least the number of rows.
  if (rows <= 1) rs = 1;
  if (cols <= 1 && rs == 1) cs = std::max(1, rows);
  m.view = tessvar::MatrixView::strided(data, rows, cols, rs, cs);
  return m;
}

inline Vector1 vector(py::handle obj, const char* what) {
  Vector1 v;
  if (obj.is_none()) return v;
  v.owner = doubles(obj, what);
  if (v.owner.ndim() != 1 && !(v.owner.ndim() == 2 && v.owner.shape(1) == 1))
    throw py::value_error(std::string(what) + " must be a vector");
  checked_int(v.owner.shape(0), what);
  v.view = tessvar::VectorView(static_cast<const double*>(v.owner.data()), static_cast<std::size_t>(v.owner.shape(0)),
                               v.owner.strides(0) / static_cast<py::ssize_t>(sizeof(double)));
  return v;
}

// Results as new numpy arrays.
inline py::array_t<double> to_numpy(const std::vector<double>& v) {
  py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// A Matrix (column-major) as a Fortran-ordered numpy array.
inline py::array_t<double> to_numpy(const tessvar::Matrix& m) {
  py::array_t<double, py::array::f_style> a({static_cast<py::ssize_t>(m.rows()), static_cast<py::ssize_t>(m.cols())});
  std::copy(m.data(), m.data() + static_cast<std::size_t>(m.rows()) * m.cols(), a.mutable_data());
  return a;
}

// A fit's figures at rows given by the caller (points, and covariates or
// None), read as views and computed with the GIL released:
// compute(points_view, covariates_view) returns one number per row.
template <class Compute>
py::array_t<double> at_rows(py::handle points, py::handle covariates, Compute compute) {
  const Matrix2 p = matrix(points, "x"), c = matrix(covariates, "cov");
  std::vector<double> out;
  {
    py::gil_scoped_release unlocked;
    out = compute(p.view, c.view);
  }
  return to_numpy(out);
}

inline py::object to_numpy_or_none(const std::vector<double>& v) {
  if (v.empty()) return py::none();
  return to_numpy(v);
}

inline py::bytes to_bytes(const std::vector<std::uint8_t>& b) {
  return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
}

// The buffer of a bytes-like object (bytes, bytearray, memoryview).
struct Bytes {
  py::buffer_info info;
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(info.ptr); }
  std::size_t size() const { return static_cast<std::size_t>(info.size * info.itemsize); }
};

inline Bytes bytes_of(py::handle obj) {
  if (!PyObject_CheckBuffer(obj.ptr())) throw py::type_error("the saved state must be bytes");
  py::buffer buf = py::reinterpret_borrow<py::buffer>(obj);
  Bytes b{buf.request()};
  bool contiguous = b.info.ndim <= 1 && (b.info.ndim == 0 || b.info.strides[0] == b.info.itemsize);
  if (!contiguous) throw py::type_error("the saved state must be contiguous bytes");
  return b;
}

// Column names: None, or a tuple (points, covariates, extra) of lists of
// strings (None for a group without names).
inline tessvar::ColumnNames names_from(py::handle obj) {
  tessvar::ColumnNames n;
  if (obj.is_none()) return n;
  py::tuple t = py::cast<py::tuple>(obj);
  if (t.size() != 3) throw py::value_error("names must be (points, covariates, extra)");
  std::vector<std::string>* groups[] = {&n.points, &n.covariates, &n.extra};
  for (std::size_t k = 0; k < 3; ++k)
    if (!t[k].is_none()) *groups[k] = py::cast<std::vector<std::string>>(t[k]);
  return n;
}

inline py::object names_list(const std::vector<std::string>& v) {
  if (v.empty()) return py::none();
  return py::cast(v);
}

inline py::tuple names_to(const tessvar::ColumnNames& n) {
  return py::make_tuple(names_list(n.points), names_list(n.covariates), names_list(n.extra));
}

// The search options every fit takes, from keyword arguments.
inline void search_options(tessvar::SearchOptions& o, int grid, py::handle interval, py::handle true_values,
                           bool minimal_path, const tessvar::ColumnNames& names) {
  o.grid = grid;
  if (!interval.is_none()) {
    Vector1 iv = vector(interval, "lnlim");
    if (iv.view.size() != 2) throw py::value_error("lnlim must hold two values (lower, upper) of log10(n*lambda)");
    o.search_interval = std::array<double, 2>{{iv.view[0], iv.view[1]}};
  }
  if (!true_values.is_none()) o.true_values = vector(true_values, "truth").view.to_vector();
  o.minimal_path = minimal_path;
  o.names = names;
}

// The observation weights (None: every weight 1) and the criterion by its
// name ("gcv", "reml", "ml"); the fit checks the weights row by row.
inline void weights_and_criterion(tessvar::SearchOptions& o, py::handle weights, const std::string& method) {
  if (!weights.is_none()) o.weights = vector(weights, "weights").view.to_vector();
  if (!tessvar::criterion_from_name(method, o.criterion))
    throw py::value_error("method must be \"gcv\", \"reml\" or \"ml\", not \"" + method + "\"");
}

}  // namespace tessvar_python

#endif  // TESSVAR_PYTHON_CONVERT_HPP
