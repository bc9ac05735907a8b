// tessvar::Matrix: the dense column-major matrix of the C++ interface.
#include <algorithm>
#include <stdexcept>

#include "tessvar.hpp"

namespace tessvar {

Matrix::Matrix(int rows, int cols, double fill) : rows_(rows), cols_(cols) {
  // This must come before the casts below, since -1 converted to std::size_t becomes a huge count.
  if (rows < 0 || cols < 0) throw std::invalid_argument("tessvar::Matrix: negative size");
  // Each factor is widened before multiplying: 50000 by 50000 is 2.5e9 elements, which overflows a
  // 32-bit int.
  data_.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), fill);
}

// Delegates sizing and the negative check, then copies through the view's own indexing, so the
// matrix owns its values.
Matrix::Matrix(const MatrixView& view) : Matrix(view.rows(), view.cols()) {
  for (int j = 0; j < cols_; ++j)
    for (int i = 0; i < rows_; ++i) (*this)(i, j) = view(i, j);
}

std::vector<double> VectorView::to_vector() const {
  std::vector<double> v(size_);
  for (std::size_t i = 0; i < size_; ++i) v[i] = (*this)[i];
  return v;
}

Matrix Matrix::from_rows(const std::vector<std::vector<double>>& rows) {
  const int nr = static_cast<int>(rows.size());
  // The first row fixes the width; testing nr first keeps an empty list from reading rows[0] and
  // yields a 0 by 0 matrix.
  const int nc = nr ? static_cast<int>(rows[0].size()) : 0;
  Matrix m(nr, nc);
  for (int i = 0; i < nr; ++i) {
    if (static_cast<int>(rows[i].size()) != nc)
      throw std::invalid_argument("tessvar::Matrix::from_rows: rows of different lengths");
    for (int j = 0; j < nc; ++j) m(i, j) = rows[i][j];
  }
  return m;
}

Matrix Matrix::column(const std::vector<double>& values) {
  Matrix m(static_cast<int>(values.size()), 1);
  // A single column is contiguous in column-major storage, so one straight copy fills it.
  std::copy(values.begin(), values.end(), m.data());
  return m;
}

std::vector<double> Matrix::row(int i) const {
  std::vector<double> r(cols_);
  for (int j = 0; j < cols_; ++j) r[j] = (*this)(i, j);
  return r;
}

std::vector<double> Matrix::col(int j) const {
  // Column j is one contiguous run of rows_ values: with 3 rows, column 2 spans offsets 6 up to
  // but excluding 9.
  return std::vector<double>(data_.begin() + static_cast<std::ptrdiff_t>(index(0, j)),
                             data_.begin() + static_cast<std::ptrdiff_t>(index(0, j) + rows_));
}

}  // namespace tessvar
