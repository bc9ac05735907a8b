// The commands of the tool `tessvar` and the error of bad input found by the
// tool itself.
#ifndef TESSVAR_CLI_COMMANDS_HPP
#define TESSVAR_CLI_COMMANDS_HPP

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tessvar.hpp"

namespace tessvar_cli {

// Bad input found by the tool itself (exit code 2).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest --grid the tool takes: the GCV grid table holds three
// doubles a point, so a few megabytes at this bound, and far more points
// than a curve of the criterion can show.
constexpr int kMaxGrid = 100000;

// The options of `tessvar fit`, as parsed.
struct FitArgs {
  std::string data;
  std::vector<std::string> x, cov, extra;
  std::string y, truth;
  // The column of observation weights (finite, > 0), and the criterion that
  // chooses lambda: gcv, reml or ml.
  std::string weights;
  std::string method = "gcv";
  // The order as given with -m; without -m the C++ interface's automatic
  // order tessvar::default_order(d).
  std::optional<int> order;
  bool collapse = tessvar::TpsOptions().collapse_replicates;
  bool hat = tessvar::TpsOptions().hat_diagonal;
  int grid = tessvar::SearchOptions().grid;
  bool minimal_path = tessvar::SearchOptions().minimal_path;
  // The fit's threads (tessvar::SearchOptions::threads; 0: by the size).
  int threads = tessvar::SearchOptions().threads;
  std::vector<double> interval;
  std::string out, predict, predict_out, plot, surface;
  // The summary as JSON (a file, or - for standard output).
  std::string summary_json;
  // The pictures' title and the labels of the data's axes (the coordinate
  // and response of the 1-D panel of --plot, the coordinates of the
  // surface map); the tool's own when absent.
  std::optional<std::string> title, xlabel, ylabel;
  // The field separator of the data, --predict and --knots-file files, and
  // of the CSV files written: one character or comma, semicolon, tab.
  std::string delimiter = "comma";
  std::string na = "fail";  // rows with a missing value: "fail" or "omit"
  bool se = false;          // standard errors at the design points, a column of --out
  // A low-rank fit: on this many knots chosen from the design points, or on
  // the knots of a CSV file (columns named as the coordinates, or in their
  // order).
  std::optional<int> knots;
  std::string knots_file;
  // How --knots K chooses them: the rule's name (density, farthest_point)
  // and the seed of the density rule's sample, as given (checked by the
  // fit); absent when not given.
  std::optional<std::string> knot_rule, seed;
  bool hat_given = false;  // --hat or --no-hat on the command line
  bool lowrank() const { return knots.has_value() || !knots_file.empty(); }
  // Surface cells farther than this from every observation are not drawn;
  // without it a tenth of the longer side of the data's box; 0 draws all.
  std::optional<double> mask_distance;
  // The surface map with equal scales on both axes (coordinates in the same
  // units); by default a square panel.
  bool equal_aspect = false;
};

// The columns whose names mark a coordinate when no -x names them: x, x
// followed by digits, lon, long, longitude, lat, latitude, easting,
// northing (in any case).
bool coordinate_name(const std::string& name);

// `tessvar fit`: returns the exit code of a completed run; throws on bad
// input (UsageError, CsvError, tessvar::InputError), a library error
// (tessvar::Error) or an output that cannot be written (OutputError).
int run_fit(const FitArgs& a);
// The low-rank fit of `tessvar fit --knots K` or `--knots-file F` (what
// run_fit calls then): the data read and the output written in blocks of
// rows; the hat diagonal only with --hat or --se.
int run_fit_lowrank(const FitArgs& a);

// `tessvar demo`: the built-in examples, with SVG pictures into plot_dir
// when it is not empty.
int run_demo(const std::string& plot_dir);

}  // namespace tessvar_cli

#endif
