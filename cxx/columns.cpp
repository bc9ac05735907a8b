// Prediction data read by the names of a fit's columns.
#include <algorithm>

#include "internal.hpp"

namespace tessvar {

namespace {

std::string listed(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
  return s;
}

}  // namespace

// With names on both sides the result follows the fit's column order and other data columns are
// ignored: data z, x, y for a fit on x, y copies columns 1 and 2 into 0 and 1. Otherwise the
// columns are taken as they stand and their count must equal ncol.
SelectedColumns select_columns(MatrixView data, const std::vector<std::string>& data_names,
                               const std::vector<std::string>& fit_names, int ncol, const std::string& what) {
  const char* fn = "select_columns";
  // Checked first because a position found in data_names is later used as a column index into
  // data.
  if (!data_names.empty() && static_cast<long long>(data_names.size()) != data.cols())
    throw InputError(fn, "The prediction data have " + std::to_string(data.cols()) + " columns but " +
                             std::to_string(data_names.size()) + " column names.");
  SelectedColumns r;
  if (!fit_names.empty() && !data_names.empty()) {
    r.match = ColumnMatch::by_name;
    r.columns = Matrix(data.rows(), static_cast<int>(fit_names.size()));
    for (std::size_t k = 0; k < fit_names.size(); ++k) {
      const auto first = std::find(data_names.begin(), data_names.end(), fit_names[k]);
      if (first == data_names.end())
        throw InputError(fn, "The prediction data have no column '" + fit_names[k] + "' (the fit's " + what +
                                 " are " + listed(fit_names) + ").");
      // Only names the fit uses are searched for a repeat; duplicates among ignored columns do no
      // harm.
      if (std::find(first + 1, data_names.end(), fit_names[k]) != data_names.end())
        throw InputError(fn, "The prediction data have two columns named '" + fit_names[k] + "'.");
      const int j = static_cast<int>(first - data_names.begin());
      for (int i = 0; i < data.rows(); ++i) r.columns(i, static_cast<int>(k)) = data(i, j);
    }
    return r;
  }
  // A fit with no such columns accepts empty data whatever column count it states.
  if (data.cols() != ncol && !(ncol == 0 && data.empty()))
    throw InputError(fn, "The prediction data have " + std::to_string(data.cols()) + " columns of " + what +
                             "; the fit has " + std::to_string(ncol) + ".");
  // unnamed_fit marks names that could not be used, so it needs ncol > 0; with no columns to read
  // there is nothing to mistake.
  r.match = fit_names.empty() && !data_names.empty() && ncol > 0 ? ColumnMatch::unnamed_fit : ColumnMatch::by_position;
  r.columns = Matrix(data);
  return r;
}

std::string unnamed_fit_warning(const std::string& what) {
  return "The prediction data have column names, but the fit was made without names: its " + what +
         " are read by position.";
}

}  // namespace tessvar
