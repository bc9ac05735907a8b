// The summary of a fit as JSON, for scripts: the figures of the text
// report, the search interval, the warning, the column names, the GCV grid
// and the summary rows, and the predictions at --predict points.
#ifndef TESSVAR_CLI_SUMMARY_JSON_HPP
#define TESSVAR_CLI_SUMMARY_JSON_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessvar.hpp"

namespace tessvar_cli {

// What the summary states beside the fit's own figures.
struct SummaryContext {
  std::string fit;       // "thin plate spline", "partial thin plate spline", "low-rank thin plate spline"
  std::string data;      // the data file
  std::string response;  // the response column
  int d = 0, order = 0, null_dim = 0;
  std::optional<int> distinct_points;  // full-rank fits
  std::optional<int> knots;            // low-rank fits: K
  std::optional<std::string> knot_rule;  // low-rank fits on knots they chose: the rule's name
  std::optional<std::uint64_t> seed;     // ... and the seed of the density rule
  const std::vector<double>* predictions = nullptr;  // with --predict, in the rows' order
  const std::vector<double>* prediction_se = nullptr;  // with --predict and --se, the same rows
};

// One JSON object (UTF-8, ending in a line break).  Numbers have 17
// significant digits, so that they read back exactly; a value that is not
// finite (sigma^2 of an interpolating fit, R^2 of a constant response) is
// null.
std::string summary_json(const tessvar::FitStats& f, const SummaryContext& c);

// A JSON string literal of s (invalid UTF-8 replaced by U+FFFD).
std::string json_string(const std::string& s);
// A JSON number of v with 17 significant digits, or null.
std::string json_number(double v);

}  // namespace tessvar_cli

#endif
