// The fit command: a thin plate (or partial thin plate) smoothing spline
// through the columns of a CSV file, with outputs written all or nothing.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include <sys/stat.h>

#include "tessvar.h"

#include "commands.hpp"
#include "csv.hpp"
#include "fit_rows.hpp"
#include "output.hpp"
#include "progress.hpp"
#include "report.hpp"
#include "pictures.hpp"
#include "summary_json.hpp"

namespace tessvar_cli {

using tessvar::Matrix;

namespace {

Columns resolve_columns(const CsvTable& t, const FitArgs& a) {
  Columns c;
  std::map<int, std::string> used;
  auto take = [&](const std::string& name, const char* role) {
    const int j = t.column(name);
    auto it = used.find(j);
    if (it != used.end())
      throw UsageError("column '" + name + "' is used twice (as " + it->second + " and as " + role + ").");
    used[j] = role;
    return j;
  };
  const int ncol = static_cast<int>(t.header.size());
  if (!a.y.empty()) c.y = take(a.y, "response");
  for (const auto& s : a.cov) c.cov.push_back(take(s, "covariate"));
  for (const auto& s : a.extra) c.extra.push_back(take(s, "extra covariate"));
  if (!a.truth.empty()) c.truth = take(a.truth, "true values");
  if (!a.weights.empty()) c.weights = take(a.weights, "weights");
  for (const auto& s : a.x) c.x.push_back(take(s, "coordinate"));
  if (a.y.empty()) {
    // Without -y the response is the one column left that is neither named
    // as a coordinate (by -x, or else by its name) nor used otherwise.
    std::vector<int> left;
    for (int j = t.first_column(); j < ncol; ++j)
      if (!used.count(j) && (!a.x.empty() || !coordinate_name(t.header[j]))) left.push_back(j);
    if (left.size() != 1) {
      std::vector<std::string> ln;
      for (int j : left) ln.push_back("'" + t.header[j] + "'");
      throw UsageError(t.source + ": name the response column with -y NAME: " +
                       (left.empty() ? std::string("every column left is named as a coordinate")
                                     : "the columns " + join(ln) + " could each be it") +
                       " (the columns are: " + t.column_list() + "; coordinates are those of -x, or else columns "
                       "named x, x1, x2, ..., lon, long, longitude, lat, latitude, easting, northing).");
    }
    c.y = left[0];
    used[c.y] = "response";
  }
  if (a.x.empty())
    for (int j = t.first_column(); j < ncol; ++j)
      if (!used.count(j)) c.x.push_back(j);
  if (c.x.empty()) throw UsageError(t.source + ": no column is left for the coordinates (use --x).");
  return c;
}

Matrix read_matrix(const CsvTable& t, const std::vector<int>& cols) {
  const int n = static_cast<int>(t.rows.size());
  Matrix m(n, static_cast<int>(cols.size()));
  for (int j = 0; j < static_cast<int>(cols.size()); ++j)
    for (int i = 0; i < n; ++i) m(i, j) = t.number(i, cols[j]);
  return m;
}

// The points of a file that --na does not apply to (--predict, --knots-file):
// a missing value is an error naming its cell and what the file is for.
Matrix read_points(const CsvTable& t, const std::vector<int>& cols, const std::string& needs) {
  for (int i = 0; i < static_cast<int>(t.rows.size()); ++i)
    for (int j : cols)
      if (t.missing(i, j)) {
        const std::string v = t.rows[i][j];
        throw CsvError(t.place(i, j) + ": a missing value (" +
                       (v.find_first_not_of(" \t") == std::string::npos ? std::string("the cell is empty")
                                                                        : "'" + v + "'") +
                       "); " + needs + " (--na applies to the data file only).");
      }
  return read_matrix(t, cols);
}

std::vector<std::string> names(const CsvTable& t, const std::vector<int>& cols) {
  std::vector<std::string> r;
  for (int j : cols) r.push_back(t.header[j]);
  return r;
}

// "n thing" or "n things".
std::string count_of(int n, const std::string& thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// The bounding box of the design points, coordinate by coordinate, and the
// length of its diagonal (formed from the ranges divided by the largest, so
// that it does not overflow).
std::string bounding_box(const CsvTable& t, const Columns& c, const Matrix& x, double& diagonal) {
  const int n = x.rows(), d = x.cols();
  std::vector<double> range(d);
  std::string box;
  for (int j = 0; j < d; ++j) {
    const std::vector<double> col = x.col(j);
    const auto mm = std::minmax_element(col.begin(), col.end());
    range[j] = *mm.second - *mm.first;
    box += (j ? ", " : "") + t.header[c.x[j]] + " from " + fmtg(*mm.first) + " to " + fmtg(*mm.second);
  }
  const double r = n > 0 ? *std::max_element(range.begin(), range.end()) : 0.0;
  double s = 0.0;
  if (r > 0.0)
    for (double w : range) s += (w / r) * (w / r);
  diagonal = r * std::sqrt(s);
  return box;
}

// A library code that the tool can say better in terms of the file: which
// lines hold a design point with two values of a covariate that joins the
// polynomial part (code 2), how many distinct points there are against the
// polynomial and covariate columns (dtpss 201, dptpss 1001), and when fewer
// are left than the data hold, that the points span so wide a range that
// close ones count as replicates.  The library decides that the fit fails;
// this only finds the words, and returns the library's sentence for any
// other code.
std::string explain(const tessvar::Error& e, const CsvTable& t, const Columns& c, const Matrix& x, const Matrix& cov,
                    int order, bool distinct) {
  const int n = x.rows(), d = x.cols();
  std::map<std::vector<double>, int> first;
  for (int i = 0; i < n; ++i) {
    auto [it, fresh] = first.emplace(x.row(i), i);
    if (fresh || e.code() != tessvar::status::dtpss_covariates_differ) continue;
    const int p = it->second;
    for (int j = 0; j < cov.cols(); ++j)
      if (cov(i, j) != cov(p, j))
        return t.source + ": lines " + std::to_string(t.lines[p]) + " and " + std::to_string(t.lines[i]) +
               " have the same design point but different values of the covariate '" + t.header[c.cov[j]] + "' (" +
               fmtg(cov(p, j), "%.10g") + " and " + fmtg(cov(i, j), "%.10g") +
               "); a covariate that joins the polynomial part must agree at a design point (give varying ones "
               "with --extra).";
  }
  const bool too_few = (e.routine() == "dtpss" && e.code() == tessvar::status::dtpss_too_few_points) ||
                       (e.routine() == "dptpss" && e.code() == tessvar::status::dptpss_too_few_points);
  if (!too_few) return e.sentence();
  const int k = tessvar::monomial_count(order, d) + cov.cols();
  const std::string needs = "a thin plate spline of order " + std::to_string(order) + " in " +
                            count_of(d, "dimension") + " with " + count_of(cov.cols(), "covariate") + " has " +
                            std::to_string(k) + " polynomial and covariate columns and needs more than " +
                            std::to_string(k) + " distinct design points.";
  if (!distinct) return t.source + ": " + count_of(n, "design point") + " are too few: " + needs;
  // The groups the fit formed: exact replicates, and sorted neighbours
  // closer than a small fraction of the diagonal of the bounding box.
  const int u = tessvar::count_distinct_points(x, cov);
  const int exact = static_cast<int>(first.size());
  if (u >= exact) return t.source + ": " + count_of(u, "distinct design point") + " are too few: " + needs;
  double diagonal = 0.0;
  const std::string box = bounding_box(t, c, x, diagonal);
  return t.source + ": the design points span so wide a range that points close together count as replicates: " +
         "their bounding box is " + box + ", and points closer than " +
         fmtg(tessvar::near_replicate_ratio(), "%.2g") + " times its diagonal (" + fmtg(diagonal) +
         ") are merged, which leaves " + count_of(u, "distinct design point") + " of the " + std::to_string(exact) +
         " in the file; " + needs + " Look for an outlying or mis-scaled coordinate value.";
}

// Cells of the surface map along the longer side of the data's box.
constexpr int kSurfaceCells = 100;

// The picture formats, chosen by the name's extension.
enum class PictureFormat { svg, png };

PictureFormat picture_format(const std::string& path, const char* option) {
  if (path == "-") return PictureFormat::svg;  // standard output
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  std::string ext;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    for (char ch : path.substr(dot + 1)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ext == "svg") return PictureFormat::svg;
  if (ext == "png") {
    if (!png_available())
      throw UsageError(std::string(option) + " " + path +
                       ": this tessvar was built without cairo and cannot write PNG; give a .svg name for an SVG "
                       "picture.");
    return PictureFormat::png;
  }
  throw UsageError(std::string(option) + " " + path + ": the picture's format comes from the name's extension: " +
                   (png_available() ? ".svg for SVG or .png for PNG." : ".svg for SVG (this build writes no PNG)."));
}

std::string picture_bytes(const Drawing& d, const std::string& path) {
  return picture_format(path, "") == PictureFormat::png ? png_bytes(d) : svg_text(d);
}

std::string default_surface_name(const std::string& plot) {
  const auto dot = plot.rfind('.');
  const auto slash = plot.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return plot.substr(0, dot) + "-surface" + plot.substr(dot);
  return plot + "-surface.svg";
}


// The automatic order of d coordinates must be one the library fits.
void check_auto_order(const FitArgs& a, int ncoord) {
  if (!a.order && tessvar::default_order(ncoord) > tessvar::kMaxOrder)
    throw UsageError(a.data + ": the automatic order max(2, floor(d/2) + 1) for d = " + std::to_string(ncoord) +
                     " coordinates is " + std::to_string(tessvar::default_order(ncoord)) +
                     ", above the largest order the library supports (" + std::to_string(tessvar::kMaxOrder) +
                     "), and a thin plate spline needs 2m > d; give fewer coordinate columns, at most " +
                     std::to_string(2 * tessvar::kMaxOrder - 1) + " (name them with --x, or move some to --cov).");
}

// The options of a fit that its data decide: the number of coordinates
// for --surface, the grid for --plot, the two ends of --interval.
void check_data_options(const FitArgs& a, int d) {
  if (!a.plot.empty() && a.grid < 2) throw UsageError("--plot draws the GCV grid: it needs --grid 2 or more.");
  if (!a.surface.empty() && d != 2) throw UsageError("--surface needs exactly two coordinates.");
  if (!a.interval.empty() && a.interval.size() != 2)
    throw UsageError("--interval takes two numbers, LO,HI in log10(n*lambda).");
  if (!a.predict_out.empty() && a.predict.empty()) throw UsageError("--predict-out needs --predict.");
  if (a.title && a.plot.empty() && a.surface.empty())
    throw UsageError("--title names a picture: give --plot or --surface.");
  // The data's axes are drawn for one coordinate (the panel of --plot) and
  // for two (the surface map).
  const bool data_axes = (d == 1 && !a.plot.empty()) || (d == 2 && (!a.plot.empty() || !a.surface.empty()));
  if ((a.xlabel || a.ylabel) && !data_axes)
    throw UsageError(std::string(a.xlabel ? "--xlabel" : "--ylabel") +
                     " labels an axis of the data: the pictures draw them for one coordinate (--plot) or two "
                     "(--plot, --surface).");
}

// The field separator of --delimiter.
char field_delimiter(const std::string& d) {
  if (d == "comma") return ',';
  if (d == "semicolon") return ';';
  if (d == "tab") return '\t';
  const char c = d.size() == 1 ? d[0] : '\0';
  if (c == '\0' || static_cast<unsigned char>(c) >= 0x80)
    throw UsageError("--delimiter " + d + ": give one character, or comma, semicolon, tab.");
  if (c == '"' || c == '\n' || c == '\r')
    throw UsageError("--delimiter: a quote or a line break cannot separate fields.");
  if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-')
    throw UsageError(std::string("--delimiter ") + c + ": the character is part of numbers and cannot separate them.");
  return c;
}

// The data file's header must split into columns: one field is never a fit
// (it needs a coordinate and a response), and one holding another
// separator names the --delimiter to give.
void check_data_header(const CsvTable& t) {
  const std::string hint = t.separator_hint();
  if (!hint.empty()) throw CsvError(t.source + ": " + hint);
}

// The points of --predict with the columns of the fit, found by the fit's
// column names (those of the data's header) in the file's header, as the
// C++ interface's select_columns matches them: in any order, other columns
// ignored, a missing one an error naming it.  Covariates hold the
// covariates, then the extra ones.
struct PredictionPoints {
  std::optional<CsvTable> table;
  Matrix pts, cov;
};

PredictionPoints read_prediction_points(const FitArgs& a, const tessvar::ColumnNames& names, Progress& progress) {
  PredictionPoints r;
  if (a.predict.empty()) return r;
  progress.stage("reading " + a.predict);
  r.table = read_csv(a.predict, field_delimiter(a.delimiter));
  const CsvTable& t = *r.table;
  // Every column of the file, by its name; only those the fit names are
  // read as numbers (the others may hold text), the rest left NaN and never
  // selected.
  const int first = t.first_column(), ncol = static_cast<int>(t.header.size()) - first;
  const std::vector<std::string> data_names(t.header.begin() + first, t.header.end());
  std::vector<int> used;
  for (const auto* group : {&names.points, &names.covariates, &names.extra})
    for (const auto& nm : *group) {
      const auto at = std::find(data_names.begin(), data_names.end(), nm);
      if (at != data_names.end()) used.push_back(first + static_cast<int>(at - data_names.begin()));
    }
  const Matrix numbers = read_points(t, used, "every prediction point needs a value in each column of the fit");
  Matrix all(static_cast<int>(t.rows.size()), ncol, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t k = 0; k < used.size(); ++k)
    for (int i = 0; i < all.rows(); ++i) all(i, used[k] - first) = numbers(i, static_cast<int>(k));
  try {
    const auto group = [&](const std::vector<std::string>& fit_names, const char* what) {
      return fit_names.empty() ? Matrix(all.rows(), 0)
                               : tessvar::select_columns(all, data_names, fit_names,
                                                         static_cast<int>(fit_names.size()), what)
                                     .columns;
    };
    r.pts = group(names.points, "coordinates");
    const Matrix cov = group(names.covariates, "covariates"), extra = group(names.extra, "extra covariates");
    // predict() takes the covariates, then the extra ones.
    r.cov = Matrix(all.rows(), cov.cols() + extra.cols());
    for (int i = 0; i < all.rows(); ++i) {
      for (int j = 0; j < cov.cols(); ++j) r.cov(i, j) = cov(i, j);
      for (int j = 0; j < extra.cols(); ++j) r.cov(i, cov.cols() + j) = extra(i, j);
    }
  } catch (const tessvar::InputError& e) {
    const std::string hint = t.separator_hint();
    throw UsageError(a.predict + ": " + e.sentence() + " Its columns are: " + t.column_list() + "." +
                     (hint.empty() ? "" : " " + hint));
  }
  return r;
}

// The columns -o adds to the input: fitted, residual, and hat and se when
// asked for, renamed away from the input's own names.
std::vector<std::string> added_columns(const CsvTable& input, bool hat, bool se) {
  auto fresh = [&](std::string name) {
    while (input.has_column(name)) name = "tessvar_" + name;
    return name;
  };
  std::vector<std::string> added = {fresh("fitted"), fresh("residual")};
  if (hat) added.push_back(fresh("hat"));
  if (se) added.push_back(fresh("se"));
  return added;
}

// The header and the rows of -o start with the text of the input's record,
// byte for byte (blanks around fields, quotes, the line breaks inside quoted
// fields as they were), not with the fields as parsed: -o repeats the input
// unchanged.  The text is appended to one string, which becomes the
// output without a copy.
void write_out_header(std::string& s, const CsvTable& input, const std::vector<std::string>& added) {
  s += input.header_text;
  for (const auto& h : added) s += input.delimiter + csv_field(h, input.delimiter);
  s += "\n";
}

// A row of the input (its text as in the file) with the fit's columns for
// one observation: its fitted value, residual, hat value and standard error
// (used false for a row left out: NA in each).
void write_out_figures(std::string& s, const std::string& text, bool used, double fitted, double residual,
                       double hat, double se, std::size_t nadded, char delim) {
  s += text;
  if (!used) {
    for (std::size_t k = 0; k < nadded; ++k) s += delim + std::string("NA");
  } else {
    s += delim + csv_number(fitted) + delim + csv_number(residual);
    if (nadded > 2) s += delim + csv_number(hat);
    if (nadded > 3) s += delim + csv_number(se);
  }
  s += "\n";
}

// The same for observation i of a fit that holds every row's figures (i < 0:
// a row left out).
void write_out_row(std::string& s, const std::string& text, int i, const tessvar::FitStats& fit,
                   const std::vector<double>& y, std::size_t nadded, char delim) {
  if (i < 0) return write_out_figures(s, text, false, 0, 0, 0, 0, nadded, delim);
  write_out_figures(s, text, true, fit.fitted[i], y[i] - fit.fitted[i], nadded > 2 ? fit.hat[i] : 0.0,
                    nadded > 3 ? fit.se[i] : 0.0, nadded, delim);
}

// The predictions as CSV: the prediction points' columns of the fit, then
// the predicted values and, with --se, their posterior standard errors,
// fields separated by the input's delimiter.
std::string prediction_csv(const std::vector<std::string>& head_names, const PredictionPoints& pp,
                           const std::vector<double>& pred, const std::vector<double>& pred_se, char delim) {
  std::ostringstream s;
  std::vector<std::string> head = head_names;
  head.push_back("predicted");
  if (!pred_se.empty()) head.push_back("se");
  for (std::size_t j = 0; j < head.size(); ++j) s << (j ? std::string(1, delim) : "") << csv_field(head[j], delim);
  s << "\n";
  for (int i = 0; i < pp.pts.rows(); ++i) {
    for (int j = 0; j < pp.pts.cols(); ++j) s << csv_number(pp.pts(i, j)) << delim;
    for (int j = 0; j < pp.cov.cols(); ++j) s << csv_number(pp.cov(i, j)) << delim;
    s << csv_number(pred[i]);
    if (!pred_se.empty()) s << delim << csv_number(pred_se[i]);
    s << "\n";
  }
  return s.str();
}

// What the pictures need of a fit: its figures and its value at new points.
struct PictureFit {
  const tessvar::FitStats& stats;
  std::function<std::vector<double>(const Matrix&, const Matrix&)> predict;
};

// The observations a picture draws: however many rows the data have, at
// most this many, those of the smallest tessvar::knot_sample_key (a uniform
// sample of the rows, the same however the rows were read).
constexpr int kPictureRows = 20000;

// What the pictures show of the data: the rows drawn (coordinates,
// covariates of the fit, responses, and fitted values and standard errors
// at them when the fit has them), the box of every observation, the
// covariates' means over every observation, and for the surface map its
// cells, laid out and masked by every observation.
struct PictureRows {
  Matrix x, cov;
  std::vector<double> y, fitted, se;
  std::vector<double> lo, hi;
  std::vector<double> cov_mean;
  std::optional<SurfaceMap> map;
};

// The surface map's file: --surface, else beside --plot for two coordinates.
std::string surface_name(const FitArgs& a, int d) {
  if (!a.surface.empty()) return a.surface;
  if (!a.plot.empty() && a.plot != "-" && d == 2) return default_surface_name(a.plot);
  return std::string();
}

bool draws_pictures(const FitArgs& a) { return !a.plot.empty() || !a.surface.empty(); }

// The cells of the surface map over the box of the observations.
SurfaceMap surface_frame(const FitArgs& a, const std::vector<double>& lo, const std::vector<double>& hi) {
  SurfaceMap m;
  m.equal_aspect = a.equal_aspect;
  surface_layout(m, lo[0], hi[0], lo[1], hi[1], kSurfaceCells);
  return m;
}

// Masks the cells by the points of mp: at --mask-distance, else a tenth of
// the longer side of the observations' box.
void mask_surface(SurfaceMap& m, const FitArgs& a, const PictureRows& pr, const MaskPoints& mp) {
  const double dflt = 0.1 * std::max(pr.hi[0] - pr.lo[0], pr.hi[1] - pr.lo[1]);
  const std::array<std::vector<double>, 2> pts = mp.points();
  surface_mask(m, a.mask_distance.value_or(dflt), pts[0], pts[1]);
}

// The picture rows of a fit whose observations are all in memory (figures
// from the fit's fitted and se when it has them), drawn by the keys of seed.
PictureRows picture_rows(const FitArgs& a, const Matrix& x, const std::vector<double>& y, const Matrix& allcov,
                         const tessvar::FitStats& fit, std::uint64_t seed) {
  PictureRows p;
  if (!draws_pictures(a)) return p;
  const int n = x.rows(), d = x.cols(), nc = allcov.cols();
  SmallestKeys keys(kPictureRows, 0);
  for (int i = 0; i < n; ++i) {
    const std::uint64_t k = tessvar::knot_sample_key(seed, i);
    if (keys.wants(k)) keys.offer(k, i);
  }
  const std::vector<SmallestKeys::Entry> rows = keys.in_order();
  const int nr = static_cast<int>(rows.size());
  p.x = Matrix(nr, d);
  p.cov = Matrix(nr, nc);
  for (int r = 0; r < nr; ++r) {
    const int i = static_cast<int>(rows[r].row);
    for (int j = 0; j < d; ++j) p.x(r, j) = x(i, j);
    for (int j = 0; j < nc; ++j) p.cov(r, j) = allcov(i, j);
    p.y.push_back(y[i]);
    if (!fit.fitted.empty()) p.fitted.push_back(fit.fitted[i]);
    if (!fit.se.empty()) p.se.push_back(fit.se[i]);
  }
  for (int j = 0; j < d; ++j) {
    const std::vector<double> col = x.col(j);
    const auto mm = std::minmax_element(col.begin(), col.end());
    p.lo.push_back(*mm.first);
    p.hi.push_back(*mm.second);
  }
  p.cov_mean.assign(nc, 0.0);
  for (int j = 0; j < nc; ++j) {
    for (int i = 0; i < n; ++i) p.cov_mean[j] += allcov(i, j);
    p.cov_mean[j] /= n;
  }
  if (d == 2 && !surface_name(a, d).empty()) {
    SurfaceMap m = surface_frame(a, p.lo, p.hi);
    MaskPoints mp(m);
    for (int i = 0; i < n; ++i) mp.add(x(i, 0), x(i, 1));
    mask_surface(m, a, p, mp);
    p.map = std::move(m);
  }
  return p;
}

// The GCV picture of --plot (for d = 1 with the data, the fit and the band
// of the standard errors) and the surface map of --surface.
void add_pictures(OutputSet& outputs, const FitArgs& a, const PictureFit& pf, const PictureRows& pr,
                  const std::vector<std::string>& xnames, const std::string& yname, const std::string& title) {
  const tessvar::FitStats& fit = pf.stats;
  const int n = pr.x.rows(), d = pr.x.cols();
  if (!a.plot.empty()) {
    std::vector<double> gx, gv;
    for (const auto& r : fit.grid) gx.push_back(r.log10_nlambda), gv.push_back(r.gcv);
    std::optional<CurvePanel> panel;
    if (d == 1) {
      CurvePanel p;
      p.data_x = pr.x.col(0);
      p.data_y = pr.y;
      p.xlabel = a.xlabel.value_or(xnames[0]);
      p.ylabel = a.ylabel.value_or(yname);
      // The rows drawn in the order of x.
      std::vector<int> idx(n);
      for (int i = 0; i < n; ++i) idx[i] = i;
      std::stable_sort(idx.begin(), idx.end(), [&](int s1, int s2) { return pr.x(s1, 0) < pr.x(s2, 0); });
      if (pr.cov.cols() == 0) {
        // The fitted function on a fine grid over the data.
        const int np = 400;
        Matrix g(np, 1);
        for (int i = 0; i < np; ++i) g(i, 0) = pr.lo[0] + (pr.hi[0] - pr.lo[0]) * i / (np - 1.0);
        p.fit_x = g.col(0);
        p.fit_y = pf.predict(g, Matrix());
        p.fit_label = "fitted spline";
      } else {
        // With covariates the fit is not a curve in x alone: join the
        // fitted values at the data in the order of x.
        for (int i : idx) p.fit_x.push_back(pr.x(i, 0)), p.fit_y.push_back(pr.fitted[i]);
        p.fit_label = "fitted values at the data";
      }
      if (!pr.se.empty()) {
        // The Bayesian 95 % intervals at the design points, in the order of x.
        for (int i : idx) {
          p.band_x.push_back(pr.x(i, 0));
          p.band_lo.push_back(pr.fitted[i] - 1.96 * pr.se[i]);
          p.band_hi.push_back(pr.fitted[i] + 1.96 * pr.se[i]);
        }
        p.band_label = "95% Bayesian interval at the data (fitted +- 1.96 se)";
      }
      panel = p;
    }
    outputs.add(a.plot, picture_bytes(gcv_drawing(gx, gv, fit.log10_nlambda, fit.gcv, a.title.value_or(title), panel,
                                                  criterion_label(fit)),
                                      a.plot));
  }
  const std::string surface = surface_name(a, d);
  if (!surface.empty() && pr.map) {
    SurfaceMap m = *pr.map;
    m.px = pr.x.col(0);
    m.py = pr.x.col(1);
    const auto nodes = surface_nodes(m);
    const int nn = static_cast<int>(nodes.size()), nc = pr.cov.cols();
    Matrix g(nn, 2), gc(nn, nc);
    for (int r = 0; r < nn; ++r) {
      g(r, 0) = nodes[r][0], g(r, 1) = nodes[r][1];
      for (int j = 0; j < nc; ++j) gc(r, j) = pr.cov_mean[j];
    }
    m.z = pf.predict(g, gc);
    m.xlabel = a.xlabel.value_or(xnames[0]);
    m.ylabel = a.ylabel.value_or(xnames[1]);
    m.zlabel = "fitted " + yname;
    m.title = a.title.value_or("Fitted surface of " + yname + (nc ? " (covariates at their means)" : ""));
    outputs.add(surface, picture_bytes(surface_drawing(m), surface));
  }
}

// The last outputs of a fit: the predictions (a file of --predict-out, or
// returned as text to print), the summary JSON, the pictures; then every
// output is written.
std::string finish_outputs(OutputSet& outputs, const FitArgs& a, const PredictionPoints& pp,
                           const std::vector<double>& pred, const std::vector<double>& pred_se,
                           const std::vector<std::string>& head_names,
                           const PictureFit& pf, const PictureRows& pr,
                           const std::vector<std::string>& xnames, const std::string& yname, const std::string& title,
                           SummaryContext summary, Progress& progress) {
  std::string pred_text;
  if (pp.table) {
    const std::string text = prediction_csv(head_names, pp, pred, pred_se, field_delimiter(a.delimiter));
    if (!a.predict_out.empty())
      outputs.add(a.predict_out, text);
    else
      pred_text = text;
  }
  if (!a.summary_json.empty()) {
    summary.data = a.data;
    summary.response = yname;
    if (pp.table) summary.predictions = &pred;
    if (pp.table && !pred_se.empty()) summary.prediction_se = &pred_se;
    outputs.add(a.summary_json, summary_json(pf.stats, summary));
  }
  if (!a.plot.empty() || !a.surface.empty()) progress.stage("drawing");
  add_pictures(outputs, a, pf, pr, xnames, yname, title);
  progress.stage("writing");
  outputs.commit();
  progress.finish();
  return pred_text;
}

// The lines of the report that name the data's columns and the rows left out.
void print_columns(std::ostream& o, const std::vector<std::string>& xnames, const std::string& yname, int omitted,
                   std::size_t rows, const std::vector<std::string>& cnames) {
  print_line(o, "coordinates", join(xnames));
  print_line(o, "response", yname);
  if (omitted > 0) print_line(o, "rows left out (missing)", std::to_string(omitted) + " of " + std::to_string(rows));
  if (!cnames.empty()) print_line(o, "covariates", join(cnames));
}

// The options every fit checks before it reads the data.
void check_options(const FitArgs& a, bool hat) {
  if (a.order && *a.order < 1)
    throw UsageError("-m/--order " + std::to_string(*a.order) +
                     ": the order must be 1 or more (with 2m > d); leave -m out for the automatic order "
                     "max(2, floor(d/2) + 1).");
  if (a.grid < 0 || a.grid > kMaxGrid)
    throw UsageError("--grid " + std::to_string(a.grid) + ": the GCV grid takes 0 to " + std::to_string(kMaxGrid) +
                     " points.");
  if (a.na != "fail" && a.na != "omit")
    throw UsageError("--na " + a.na + ": rows with a missing value are either an error (--na fail, the default) "
                     "or left out (--na omit).");
  if (a.se && !hat) throw UsageError("--se needs the hat diagonal: leave out --no-hat.");
  if (a.threads < 0)
    throw UsageError("--threads " + std::to_string(a.threads) + ": give 0 (chosen by the size) or a count.");
  if (a.method != "gcv" && a.method != "reml" && a.method != "ml")
    throw UsageError("--method " + a.method + ": the criterion is gcv, reml or ml.");
  if (a.se && a.out.empty() && a.predict.empty())
    throw UsageError("--se writes a column of --out and of the --predict output: give -o FILE or --predict FILE.");
  if (a.mask_distance && !(*a.mask_distance >= 0))
    throw UsageError("--mask-distance takes a distance of 0 or more (0 draws every cell).");
  field_delimiter(a.delimiter);
  // The destinations named on the command line can be written and are
  // distinct files, before any data is read; the pictures' names say a
  // format this build writes.
  std::vector<std::string> dest;
  for (const std::string* f : {&a.out, &a.predict_out, &a.summary_json, &a.plot, &a.surface})
    if (!f->empty()) dest.push_back(*f);
  OutputSet::check(dest);
  if (!a.plot.empty()) picture_format(a.plot, "--plot");
  if (!a.surface.empty()) picture_format(a.surface, "--surface");
}

// Whether the minimal path's work arrays of a full-rank fit of these sizes
// stay within 32-bit lengths, as the driver's own workspace query answers
// (the query reads only the sizes and writes only work(1) and iwork(1)).
bool minimal_path_fits(const Matrix& x, std::vector<double>& y, int ncov, int nextra, int order, int grid,
                       bool partial, bool collapse, bool hat, bool interval) {
  const int32_t n = x.rows(), d = x.cols(), m = order, nc = ncov, ne = nextra, ldpts = std::max(1, x.rows()),
                ldcov = std::max(1, x.rows()), ngrid = grid, ldgtab = std::max(1, grid),
                query = TESSVAR_WORKSPACE_QUERY_MINIMAL;
  double one[8] = {0.0};
  double work1 = 0.0;
  int32_t ires[8] = {0}, iwork1 = 0, info = 0;
  double* pts = const_cast<double*>(x.data());
  if (partial) {
    const int32_t job = (hat ? TESSVAR_PTPSS_HAT : 0) + (interval ? TESSVAR_PTPSS_LIMITS : 0);
    dptpss_(pts, &ldpts, &n, &d, &m, one, &ldcov, &nc, &ne, y.data(), &ngrid, one, one, one, ires, one, one, one,
            &ldgtab, one, &work1, &query, &iwork1, &query, &job, &info);
  } else {
    const int32_t job = (collapse ? TESSVAR_TPSS_COLLAPSE : 0) + (hat ? TESSVAR_TPSS_HAT : 0) +
                        (interval ? TESSVAR_TPSS_LIMITS : 0);
    dtpss_(pts, &ldpts, &n, &d, &m, one, &ldcov, &nc, y.data(), &ngrid, one, one, one, ires, one, one, one, &ldgtab,
           one, &work1, &query, &iwork1, &query, &job, &info);
  }
  return info == 0 && work1 <= static_cast<double>(std::numeric_limits<int32_t>::max()) &&
         iwork1 <= std::numeric_limits<int32_t>::max();
}

// The way out of a full-rank fit refused for its size: the minimal path
// when its arrays fit where the default path's do not, else a low-rank fit.
std::string size_way_out(const FitArgs& a, int n, bool minimal_fits) {
  const std::string lowrank = "give --knots K for a low-rank fit on K knots (memory O(K^2), time O(n K^2); a few "
                              "hundred knots follow a smooth surface closely)";
  const std::string size = "a full-rank fit of n = " + std::to_string(n) + " points";
  if (a.minimal_path)
    return " " + a.data + ": " + size + " is beyond 32-bit lengths even on the minimal path (about n^2 doubles); " +
           lowrank + ".";
  if (minimal_fits)
    return " " + a.data + ": " + size + " holds about 3 n^2 doubles on the default (fast) path; --minimal-path " +
           "holds about n^2 and fits this size, or " + lowrank + ".";
  return " " + a.data + ": " + size + " is beyond 32-bit lengths on either path (about 3 n^2 doubles, n^2 with " +
         "--minimal-path); " + lowrank + ".";
}

// The options of the search every full-rank fit takes from the command
// line, and the names of the fit's columns.
void search_options(tessvar::SearchOptions& o, const FitArgs& a, const std::optional<std::vector<double>>& truth,
                    const tessvar::ColumnNames& names) {
  o.grid = a.grid;
  if (!a.interval.empty()) o.search_interval = std::array<double, 2>{{a.interval[0], a.interval[1]}};
  o.true_values = truth;
  o.minimal_path = a.minimal_path;
  o.threads = a.threads;
  o.names = names;
  tessvar::criterion_from_name(a.method, o.criterion);
}

// A refusal of the C++ interface for the size of the problem.
bool too_large(const tessvar::InputError& e) {
  return e.sentence().find("too large") != std::string::npos;
}

}  // namespace

bool coordinate_name(const std::string& name) {
  std::string s;
  for (char ch : name) s += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (s == "x" || s == "lon" || s == "long" || s == "longitude" || s == "lat" || s == "latitude" ||
      s == "easting" || s == "northing")
    return true;
  return s.size() > 1 && s[0] == 'x' && s.find_first_not_of("0123456789", 1) == std::string::npos;
}

int run_fit(const FitArgs& a) {
  if (a.lowrank()) return run_fit_lowrank(a);
  if (a.knot_rule || a.seed)
    throw UsageError(std::string(a.knot_rule ? "--knot-rule" : "--seed") +
                     " chooses the knots of a low-rank fit: give --knots K.");
  // The options that need no data are checked first.
  check_options(a, a.hat);
  Progress progress;
  progress.stage("reading " + a.data);
  const CsvTable input = read_csv(a.data, field_delimiter(a.delimiter));
  check_data_header(input);
  if (input.rows.empty()) throw UsageError(a.data + ": the file has a header but no data rows.");
  const Columns c = resolve_columns(input, a);
  std::vector<int> keep;
  const CsvTable table = kept_rows(input, c, a.na == "omit", keep);
  const int omitted = static_cast<int>(input.rows.size() - table.rows.size());
  if (table.rows.empty())
    throw UsageError(a.data + ": every row has a missing value in a column the fit uses; nothing is left to fit.");
  check_auto_order(a, static_cast<int>(c.x.size()));
  const Matrix x = read_matrix(table, c.x);
  const Matrix cov = read_matrix(table, c.cov);
  const Matrix extra = read_matrix(table, c.extra);
  std::vector<double> y(table.rows.size());
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = table.number(static_cast<int>(i), c.y);
  std::optional<std::vector<double>> truth;
  if (c.truth >= 0) {
    truth.emplace(table.rows.size());
    for (std::size_t i = 0; i < y.size(); ++i) (*truth)[i] = table.number(static_cast<int>(i), c.truth);
  }
  std::optional<std::vector<double>> weights;
  if (c.weights >= 0) {
    weights.emplace(table.rows.size());
    for (std::size_t i = 0; i < y.size(); ++i) (*weights)[i] = table.number(static_cast<int>(i), c.weights);
  }
  const int n = x.rows(), d = x.cols();
  check_data_options(a, d);

  // The fit carries the names of its columns, and the prediction points
  // are found by them; they are read before the fit so that a bad file
  // stops the run early.
  const std::vector<std::string> xnames = names(table, c.x), cnames = names(table, c.cov),
                                 enames = names(table, c.extra);
  const tessvar::ColumnNames colnames{xnames, cnames, enames};
  const PredictionPoints pp = read_prediction_points(a, colnames, progress);

  const bool partial = !c.extra.empty();
  // Standard errors at the --predict points need the posterior factor.
  const bool posterior = a.se && pp.table;
  progress.stage(std::string("fitting ") + (partial ? "partial " : "") + "thin plate spline (n = " +
                 std::to_string(n) + ")");
  tessvar::TpsFit fit;
  try {
    if (partial) {
      tessvar::PartialOptions o;
      search_options(o, a, truth, colnames);
      o.weights = weights;
      o.order = a.order.value_or(0);
      o.hat_diagonal = a.hat;
      o.posterior = posterior;
      fit = tessvar::fit_partial_tps(x, y, cov, extra, o);
    } else {
      tessvar::TpsOptions o;
      search_options(o, a, truth, colnames);
      o.weights = weights;
      o.order = a.order.value_or(0);
      o.collapse_replicates = a.collapse;
      o.hat_diagonal = a.hat;
      o.posterior = posterior;
      fit = tessvar::fit_tps(x, y, cov, o);
    }
  } catch (const tessvar::InputError& e) {
    if (!too_large(e)) throw;
    const int order = a.order.value_or(tessvar::default_order(d));
    const bool fits = !a.minimal_path && minimal_path_fits(x, y, cov.cols(), extra.cols(), order, a.grid, partial,
                                                           a.collapse, a.hat, !a.interval.empty());
    throw tessvar::InputError(e.routine(), e.sentence() + size_way_out(a, n, fits));
  } catch (const tessvar::OutOfMemory&) {
    throw;
  } catch (const tessvar::Error& e) {
    const int order = a.order.value_or(tessvar::default_order(d));
    throw tessvar::Error(e.routine(), e.code(), explain(e, table, c, x, cov, order, partial || a.collapse));
  }
  const int order = fit.order;

  // Covariates of the fit, in the order predict() takes them.
  Matrix allcov(n, cov.cols() + extra.cols());
  for (int j = 0; j < cov.cols(); ++j)
    for (int i = 0; i < n; ++i) allcov(i, j) = cov(i, j);
  for (int j = 0; j < extra.cols(); ++j)
    for (int i = 0; i < n; ++i) allcov(i, cov.cols() + j) = extra(i, j);

  OutputSet outputs;
  std::vector<double> pred, pred_se;
  if (pp.table) {
    progress.stage("predicting at " + std::to_string(pp.pts.rows()) + " points");
    pred = fit.predict(pp.pts, pp.cov);
    if (posterior) pred_se = fit.predict_se(pp.pts, pp.cov);
  }
  if (!a.out.empty()) {
    // The input as written, every row and field, with the new columns
    // beside it (NA in the rows left out for missing values).
    progress.stage("writing " + a.out);
    std::string s;
    const std::vector<std::string> added = added_columns(input, a.hat, a.se);
    write_out_header(s, input, added);
    std::vector<int> at(input.rows.size(), -1);
    for (int i = 0; i < n; ++i) at[keep[i]] = i;
    for (std::size_t r = 0; r < input.rows.size(); ++r)
      write_out_row(s, input.texts[r], at[r], fit, y, added.size(), input.delimiter);
    outputs.add(a.out, std::move(s));
  }
  std::vector<std::string> head = xnames;
  head.insert(head.end(), cnames.begin(), cnames.end());
  head.insert(head.end(), enames.begin(), enames.end());
  SummaryContext summary;
  summary.fit = std::string(partial ? "partial " : "") + "thin plate spline";
  summary.d = d;
  summary.order = order;
  summary.null_dim = fit.null_dim;
  summary.distinct_points = fit.nunique;
  const PictureRows pr = picture_rows(a, x, y, allcov, fit, 0);
  const std::string pred_text = finish_outputs(
      outputs, a, pp, pred, pred_se, head, PictureFit{fit, [&](const Matrix& p, const Matrix& q) { return fit.predict(p, q); }},
      pr, xnames, table.header[c.y], criterion_label(fit) + " of the thin plate spline fit to " + a.data, summary,
      progress);

  // The report, its text made valid UTF-8 (names and file names are the
  // file's bytes); on standard error when an output took standard output.
  std::ostringstream o;
  o << "tessvar fit: " << (partial ? "partial " : "") << "thin plate spline of order " << order << " in " << d
    << " dimension" << (d == 1 ? "" : "s") << " to " << a.data << "\n";
  print_columns(o, xnames, table.header[c.y], omitted, input.rows.size(), cnames);
  if (!enames.empty()) print_line(o, "extra covariates", join(enames));
  print_fit(o, fit, partial);
  print_tables(o, fit);
  if (!pred_text.empty()) o << "\nPredictions at the points of " << a.predict << "\n" << pred_text;
  if (!outputs.paths().empty()) o << "\nWrote " << join(outputs.paths()) << "\n";
  (outputs.wrote_stdout() ? std::cerr : std::cout) << utf8_text(o.str());
  return 0;
}

// The knots of --knots-file: its columns named as the coordinates when it
// has them all, else its columns in order when there are as many as
// coordinates.
Matrix read_knots_file(const std::string& path, const std::vector<std::string>& xnames, char delimiter) {
  const CsvTable t = read_csv(path, delimiter);
  if (t.rows.empty()) throw UsageError(path + ": the knots file has a header but no knots.");
  const int d = static_cast<int>(xnames.size());
  std::vector<int> cols;
  const bool by_name =
      std::all_of(xnames.begin(), xnames.end(), [&](const std::string& nm) { return t.has_column(nm); });
  if (by_name) {
    for (const auto& nm : xnames) cols.push_back(t.column(nm));
  } else {
    const int ncol = static_cast<int>(t.header.size()) - t.first_column();
    if (ncol != d)
      throw UsageError(path + ": the knots need the " + count_of(d, "coordinate") + " " + join(xnames) +
                       ": name the columns so, or give exactly " + std::to_string(d) +
                       " columns in that order (the file has: " + t.column_list() + ")." +
                       (t.separator_hint().empty() ? "" : " " + t.separator_hint()));
    for (int j = t.first_column(); j < static_cast<int>(t.header.size()); ++j) cols.push_back(j);
  }
  return read_points(t, cols, "every knot needs all its coordinates");
}

namespace {

// The knot rule and seed of --knot-rule and --seed, which only a fit that
// chooses its knots (--knots K) takes.
tessvar::KnotOptions knot_options(const FitArgs& a) {
  tessvar::KnotOptions k;
  if (!a.knot_rule && !a.seed) return k;
  const std::string opt = a.knot_rule ? "--knot-rule" : "--seed";
  if (!a.knots_file.empty())
    throw UsageError(opt + " chooses the knots of --knots K, and --knots-file gives them: leave one out.");
  if (!a.knots) throw UsageError(opt + " chooses the knots of a low-rank fit: give --knots K.");
  if (a.knot_rule && !tessvar::knot_rule_from_name(*a.knot_rule, k.rule))
    throw UsageError("--knot-rule " + *a.knot_rule +
                     ": the rule is density (knots that follow the data, the default) or farthest_point "
                     "(space-filling selection over every point).");
  if (a.seed) {
    const std::string& t = *a.seed;
    const bool digits = !t.empty() && t.size() <= 20 && t.find_first_not_of("0123456789") == std::string::npos;
    errno = 0;
    const unsigned long long v = digits ? std::strtoull(t.c_str(), nullptr, 10) : 0;
    if (!digits || errno == ERANGE)
      throw UsageError("--seed " + t + ": the seed is an unsigned 64-bit integer, 0 to " +
                       std::to_string(std::numeric_limits<std::uint64_t>::max()) + ".");
    if (k.rule != tessvar::KnotRule::density)
      throw UsageError("--seed draws the sample of the density rule; --knot-rule farthest_point takes no seed.");
    k.seed = v;
  }
  return k;
}

}  // namespace

int run_fit_lowrank(const FitArgs& a) {
  // The hat diagonal is a second pass over the rows: on with --hat or --se.
  const bool hat = a.hat_given ? a.hat : a.se;
  check_options(a, hat);
  if (a.knots && !a.knots_file.empty())
    throw UsageError("--knots and --knots-file exclude each other: give the number of knots or a file of knots.");
  if (a.knots && *a.knots < 1)
    throw UsageError("--knots " + std::to_string(*a.knots) +
                     ": a low-rank fit needs knots, more than the polynomial part has columns.");
  if (!a.extra.empty())
    throw UsageError("--extra: a low-rank fit (--knots, --knots-file) takes only covariates that join the "
                     "polynomial part (--cov).");
  if (!a.truth.empty()) throw UsageError("--true: a low-rank fit (--knots, --knots-file) computes no true loss.");
  const tessvar::KnotOptions knot_choice = knot_options(a);
  Progress progress;
  progress.stage("reading " + a.data);
  // -o reads the file a second time: only a regular file can be (a FIFO
  // is refused before opening it would wait for a writer), and the second
  // reading must find the same file as this one.
  std::error_code ec;
  if (!a.out.empty() && std::filesystem::exists(a.data, ec) && !std::filesystem::is_directory(a.data, ec) &&
      !std::filesystem::is_regular_file(a.data, ec))
    throw UsageError(a.data + ": -o with a low-rank fit reads the data file twice, and this is not a regular file "
                     "(a pipe or device can be read once only); give a file.");
  std::ifstream in;
  open_csv(a.data, in);
  const FileStamp first = stamp_of(a.data);
  if (!a.out.empty() && !first.regular)
    throw UsageError(a.data + ": -o with a low-rank fit reads the data file twice, and this is not a regular file "
                     "(a pipe or device can be read once only); give a file.");
  const char delim = field_delimiter(a.delimiter);
  CsvReader reader(in, a.data, delim);
  const CsvTable& head = reader.header();
  check_data_header(head);
  const Columns c = resolve_columns(head, a);
  const int d = static_cast<int>(c.x.size()), ncov = static_cast<int>(c.cov.size());
  check_auto_order(a, d);
  // What the header, the options and the other files decide is checked
  // before the rows are read.
  check_data_options(a, d);
  const std::vector<std::string> xnames = names(head, c.x), cnames = names(head, c.cov);
  tessvar::LowRankOptions o;
  o.order = a.order.value_or(0);
  o.hat_diagonal = hat;
  o.grid = a.grid;
  if (!a.interval.empty()) o.search_interval = std::array<double, 2>{{a.interval[0], a.interval[1]}};
  o.minimal_path = a.minimal_path;
  o.threads = a.threads;
  o.names.points = xnames;
  o.names.covariates = cnames;
  o.knot_choice = knot_choice;
  tessvar::criterion_from_name(a.method, o.criterion);
  if (!a.knots_file.empty()) {
    progress.stage("reading " + a.knots_file);
    o.knots = read_knots_file(a.knots_file, xnames, delim);
    // The fit folds the rows into a triangle of (K + ncov + 1)^2 entries.
    const long long side = static_cast<long long>(o.knots.rows()) + ncov + 1;
    if (side * side > std::numeric_limits<int32_t>::max())
      throw UsageError(a.knots_file + ": " + count_of(o.knots.rows(), "knot") + " with " +
                       count_of(ncov, "covariate") + " make a triangle of " + std::to_string(side) + "^2 entries, " +
                       "more than a 32-bit length can state; give at most " +
                       std::to_string(46340 - 1 - ncov) + " knots.");
  } else {
    o.nknot = *a.knots;
  }
  const PredictionPoints pp = read_prediction_points(a, o.names, progress);
  progress.stage("reading " + a.data);

  const bool weighted = c.weights >= 0;
  const bool surface = d == 2 && !surface_name(a, d).empty();
  tessvar::LowRankFit fit;
  OutputSet outputs;
  PictureRows pr;
  long long file_rows = 0;
  int n = 0;
  // A file that can be read again, and knots that a sample of its rows
  // decides (the density rule), are fitted in passes that hold a bounded
  // number of rows, as many as the file has: the sample (and the bounds of
  // the coordinates, the sums of the responses), then the rows folded into
  // the compression, then with -o the figures of each row written as they
  // come.  Otherwise every row is held, as the fit of every row at once.
  const bool streamed = first.regular && o.knots.empty() && o.knot_choice.rule == tessvar::KnotRule::density;
  if (streamed) {
    // Pass 1: the rows of the smallest sample keys, with their numbers
    // (coordinates, covariates, response, weight), out of every row read.
    const int width = d + ncov + 1 + (weighted ? 1 : 0);
    SmallestKeys sample(tessvar::knot_sample_size(std::numeric_limits<long long>::max(), o.nknot, o.knot_choice),
                        width);
    std::vector<double> lo(d, std::numeric_limits<double>::infinity()), hi(d, -lo[0]), cov_sum(ncov, 0.0);
    // The sums of the mean of the responses, in the order the fit of every
    // row at once adds them (its R^2), weighted with weights.
    double ysum = 0.0, wsum = 0.0, wysum = 0.0;
    // Where every block of the fit begins in the file: its first row's
    // byte and line.
    std::vector<std::pair<long long, int>> block_starts;
    CsvTable chunk;
    std::vector<int> keep;
    while (reader.read_rows(chunk, kReadRows) > 0) {
      const CsvTable kept = kept_rows(chunk, c, a.na == "omit", keep);
      file_rows += static_cast<long long>(chunk.rows.size());
      for (int i = 0; i < static_cast<int>(kept.rows.size()); ++i, ++n) {
        if (n % o.block == 0) block_starts.emplace_back(kept.offsets[i], kept.lines[i]);
        double* v = nullptr;
        const std::uint64_t key = tessvar::knot_sample_key(o.knot_choice.seed, n);
        if (sample.wants(key)) v = sample.offer(key, n);
        for (int j = 0; j < d; ++j) {
          const double xv = kept.number(i, c.x[j]);
          lo[j] = std::min(lo[j], xv);
          hi[j] = std::max(hi[j], xv);
          if (v) v[j] = xv;
        }
        for (int j = 0; j < ncov; ++j) {
          const double cv = kept.number(i, c.cov[j]);
          cov_sum[j] += cv;
          if (v) v[d + j] = cv;
        }
        const double yv = kept.number(i, c.y);
        ysum += yv;
        if (v) v[d + ncov] = yv;
        if (weighted) {
          const double wv = weight(kept, i, c.weights);
          wsum += wv;
          wysum += wv * yv;
          if (v) v[d + ncov + 1] = wv;
        }
      }
      if (file_rows > std::numeric_limits<int32_t>::max() - static_cast<long long>(kReadRows))
        throw UsageError(a.data + ": more rows than a 32-bit count can state.");
      progress.rows("reading", file_rows);
    }
    in.close();
    if (file_rows == 0) throw UsageError(a.data + ": the file has a header but no data rows.");
    if (n == 0)
      throw UsageError(a.data + ": every row has a missing value in a column the fit uses; nothing is left to fit.");
    const std::vector<SmallestKeys::Entry> rows = sample.in_order();
    const int ns = static_cast<int>(rows.size());
    Matrix spts(ns, d);
    for (int r = 0; r < ns; ++r)
      for (int j = 0; j < d; ++j) spts(r, j) = sample.values(rows[r])[j];
    progress.stage("choosing " + count_of(o.nknot, "knot") + " from a sample of " + std::to_string(ns) + " rows");
    const tessvar::KnotBasis basis(tessvar::knots_from_sample(spts, o.nknot), o.order);

    // Pass 2: every row folded (by ranges, on worker threads); the total
    // sum of squares about the mean, and the points that mask the surface
    // map.
    const DataFile f{a, c, delim, first, head.header_text, file_rows};
    const double ymean = ysum / n, wmean = wsum > 0.0 ? wysum / wsum : wysum;
    double tss = 0.0;
    if (surface) {
      pr.lo = lo;
      pr.hi = hi;
      pr.map = surface_frame(a, lo, hi);
    }
    std::optional<MaskPoints> mask;
    if (surface) mask.emplace(*pr.map);
    // The fold runs on worker threads, a range of rows at a time (each
    // worker reading its range from where the first pass found it), while
    // this thread reads every row in order for the sums that are formed in
    // order and for the mask.
    test_pause("second-pass");
    FoldRanges folds(f, head, basis, ncov, weighted, o.block, tessvar::pass_ranges(n, o.block, o.threads), block_starts);
    long long kept_rows_seen = 0;
    read_again(f, [&](const CsvTable&, const CsvTable& kept, const std::vector<int>&) {
      for (int i = 0; i < static_cast<int>(kept.rows.size()); ++i) {
        if (++kept_rows_seen > n) throw file_changed(a.data, "more of its rows are used than in the first reading");
        const double yv = kept.number(i, c.y);
        if (weighted) {
          const double e = yv - wmean;
          tss += kept.number(i, c.weights) * e * e;
        } else {
          tss += (yv - ymean) * (yv - ymean);
        }
        if (mask) mask->add(kept.number(i, c.x[0]), kept.number(i, c.x[1]));
      }
      progress.rows("folding rows", folds.folded(), n);
    });
    if (kept_rows_seen != n) throw file_changed(a.data, "fewer of its rows are used than in the first reading");
    const tessvar::Compression comp = folds.result(progress, n);
    // Pass 3 reads the rows into a buffer of its own.
    RowBuffer buf(c, weighted, kFoldRows);

    progress.stage("fitting low-rank thin plate spline (n = " + std::to_string(n) + ")");
    fit = tessvar::fit_compressed(basis, comp, o);
    // What the fit of every row at once states beyond the compression's
    // fit: R^2 about the mean of the responses (the weighted mean with
    // weights).
    fit.r_squared = tss > 0.0 ? 1.0 - fit.rss / tss : std::numeric_limits<double>::quiet_NaN();

    if (!a.out.empty()) {
      // Pass 3: every row and field as written, with the fit's columns
      // beside it, the figures formed kFoldRows at a time.
      const std::vector<std::string> added = added_columns(head, hat, a.se);
      const std::size_t handle = outputs.add_spooled(a.out);
      std::string text;
      write_out_header(text, head, added);
      // The rows read since the last figures: their text, and whether the
      // fit uses them.
      std::vector<std::pair<std::string, bool>> pending;
      long long done = 0, written = 0;
      const auto flush = [&] {
        tessvar::RowFigures figs;
        if (buf.size() > 0)
          figs = row_figures(fit, buf.points(), buf.covariates(), buf.weights(), pass_progress(progress, done, n),
                             o.threads);
        std::size_t k = 0;
        for (const auto& row : pending) {
          if (!row.second) {
            write_out_figures(text, row.first, false, 0, 0, 0, 0, added.size(), delim);
            continue;
          }
          const double fv = figs.fitted[k];
          write_out_figures(text, row.first, true, fv, buf.y(static_cast<int>(k)) - fv,
                            hat ? figs.hat[k] : 0.0, hat ? figs.se[k] : 0.0, added.size(), delim);
          ++k;
        }
        written += static_cast<long long>(pending.size());
        done += buf.size();
        pending.clear();
        buf.clear();
        outputs.append(handle, text);
        text.clear();
        if (!hat) progress.rows("writing", written, file_rows);
      };
      read_again(f, [&](const CsvTable& block, const CsvTable& kept, const std::vector<int>& used_rows) {
        std::size_t next = 0;
        for (int r = 0; r < static_cast<int>(block.rows.size()); ++r) {
          const bool used = next < used_rows.size() && used_rows[next] == r;
          pending.emplace_back(block.texts[r], used);
          if (!used) continue;
          if (done + buf.size() >= n) throw file_changed(a.data, "more of its rows are used than in the first reading");
          buf.push(kept, static_cast<int>(next++));
          if (buf.full()) flush();
        }
      });
      flush();
      if (done != n) throw file_changed(a.data, "fewer of its rows are used than in the first reading");
    }

    if (draws_pictures(a)) {
      // The rows drawn: the first of the sample in the order of its keys,
      // with their figures.
      const int nr = std::min(ns, kPictureRows);
      pr.x = Matrix(nr, d);
      pr.cov = Matrix(nr, ncov);
      std::vector<double> w;
      for (int r = 0; r < nr; ++r) {
        const double* v = sample.values(rows[r]);
        for (int j = 0; j < d; ++j) pr.x(r, j) = v[j];
        for (int j = 0; j < ncov; ++j) pr.cov(r, j) = v[d + j];
        pr.y.push_back(v[d + ncov]);
        if (weighted) w.push_back(v[d + ncov + 1]);
      }
      if (d == 1) {
        tessvar::RowFigures figs =
            row_figures(fit, pr.x, ncov ? tessvar::MatrixView(pr.cov) : tessvar::MatrixView(), w, tessvar::Progress(),
                        o.threads);
        pr.fitted = std::move(figs.fitted);
        pr.se = std::move(figs.se);
      }
      pr.lo = lo;
      pr.hi = hi;
      pr.cov_mean.assign(ncov, 0.0);
      for (int j = 0; j < ncov; ++j) pr.cov_mean[j] = cov_sum[j] / n;
      if (mask) mask_surface(*pr.map, a, pr, *mask);
    }
  } else {
    // The numbers the fit uses, read a block of rows at a time: the text of
    // the file is never held whole.
    std::vector<std::vector<double>> xcol(d), ccol(ncov);
    std::vector<double> y, w;
    std::vector<int> at;  // for each row of the file, its observation (-1: left out)
    CsvTable chunk;
    std::vector<int> keep;
    while (reader.read_rows(chunk, kReadRows) > 0) {
      const CsvTable kept = kept_rows(chunk, c, a.na == "omit", keep);
      const int base = static_cast<int>(y.size());
      std::size_t next = 0;
      for (int r = 0; r < static_cast<int>(chunk.rows.size()); ++r) {
        const bool used = next < keep.size() && keep[next] == r;
        at.push_back(used ? base + static_cast<int>(next) : -1);
        if (used) ++next;
      }
      for (int i = 0; i < static_cast<int>(kept.rows.size()); ++i) {
        for (int j = 0; j < d; ++j) xcol[j].push_back(kept.number(i, c.x[j]));
        for (int j = 0; j < ncov; ++j) ccol[j].push_back(kept.number(i, c.cov[j]));
        y.push_back(kept.number(i, c.y));
        if (weighted) w.push_back(weight(kept, i, c.weights));
      }
      if (at.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() - kReadRows))
        throw UsageError(a.data + ": more rows than a 32-bit count can state.");
      progress.rows("reading", static_cast<long long>(at.size()));
    }
    in.close();
    if (at.empty()) throw UsageError(a.data + ": the file has a header but no data rows.");
    if (y.empty())
      throw UsageError(a.data + ": every row has a missing value in a column the fit uses; nothing is left to fit.");
    n = static_cast<int>(y.size());
    file_rows = static_cast<long long>(at.size());
    Matrix x(n, d), cov(ncov > 0 ? n : 0, ncov);
    for (int j = 0; j < d; ++j) std::copy(xcol[j].begin(), xcol[j].end(), x.data() + static_cast<std::size_t>(n) * j);
    for (int j = 0; j < ncov; ++j)
      std::copy(ccol[j].begin(), ccol[j].end(), cov.data() + static_cast<std::size_t>(n) * j);
    xcol.clear();
    ccol.clear();
    if (weighted) o.weights = std::move(w);

    progress.stage("fitting low-rank thin plate spline (n = " + std::to_string(n) + ")");
    o.progress = pass_progress(progress, 0, n);
    try {
      fit = tessvar::fit_tps_lowrank(x, y, cov, o);
    } catch (const tessvar::InputError&) {
      throw;
    } catch (const tessvar::Error& e) {
      // The knot basis refuses knots: say which file they came from.
      if (e.routine() == "dtpkn" && !a.knots_file.empty())
        throw tessvar::Error(e.routine(), e.code(), a.knots_file + ": " + e.sentence());
      throw;
    }
    if (!a.out.empty()) {
      // A second pass over the file: every row and field as written, with
      // the fit's columns beside it.  It must read the file of the first
      // pass, unchanged, row for row.
      test_pause("second-pass");
      progress.stage("writing " + a.out);
      const std::vector<std::string> added = added_columns(head, hat, a.se);
      const std::size_t handle = outputs.add_spooled(a.out);
      std::string text;
      write_out_header(text, head, added);
      std::size_t r = 0;
      read_again(DataFile{a, c, delim, first, head.header_text, file_rows},
                 [&](const CsvTable& rows, const CsvTable&, const std::vector<int>&) {
                   for (const auto& t : rows.texts) write_out_row(text, t, at[r++], fit, y, added.size(), delim);
                   outputs.append(handle, text);
                   text.clear();
                   progress.rows("writing", static_cast<long long>(r), file_rows);
                 });
    }
    pr = picture_rows(a, x, y, cov, fit, o.knot_choice.seed);
  }

  std::vector<double> pred, pred_se;
  if (pp.table) {
    progress.stage("predicting at " + std::to_string(pp.pts.rows()) + " points");
    pred = fit.predict(pp.pts, pp.cov);
    if (a.se) pred_se = fit.predict_se(pp.pts, pp.cov);
  }
  std::vector<std::string> head_names = xnames;
  head_names.insert(head_names.end(), cnames.begin(), cnames.end());
  SummaryContext summary;
  summary.fit = "low-rank thin plate spline";
  summary.d = d;
  summary.order = fit.order;
  summary.null_dim = fit.null_dim;
  summary.knots = fit.nknot;
  if (a.knots_file.empty()) {
    summary.knot_rule = tessvar::knot_rule_name(o.knot_choice.rule);
    if (o.knot_choice.rule == tessvar::KnotRule::density) summary.seed = o.knot_choice.seed;
  }
  const std::string pred_text = finish_outputs(
      outputs, a, pp, pred, pred_se, head_names,
      PictureFit{fit, [&](const Matrix& p, const Matrix& q) { return fit.predict(p, q); }}, pr, xnames,
      head.header[c.y], criterion_label(fit) + " of the low-rank thin plate spline fit to " + a.data, summary,
      progress);

  // The report, its text made valid UTF-8; on standard error when an
  // output took standard output.
  std::ostringstream os;
  os << "tessvar fit: low-rank thin plate spline of order " << fit.order << " in " << d << " dimension"
     << (d == 1 ? "" : "s") << " on " << count_of(fit.nknot, "knot") << " to " << a.data << "\n";
  print_columns(os, xnames, head.header[c.y], static_cast<int>(file_rows - n), static_cast<std::size_t>(file_rows),
                cnames);
  std::string how = "from " + a.knots_file;
  if (a.knots_file.empty()) {
    how = std::string("chosen from the design points (") + tessvar::knot_rule_name(o.knot_choice.rule) + " rule";
    if (o.knot_choice.rule == tessvar::KnotRule::density) how += ", seed " + std::to_string(o.knot_choice.seed);
    how += ")";
  }
  print_line(os, "knots", how);
  print_lowrank_fit(os, fit);
  print_tables(os, fit);
  if (!pred_text.empty()) os << "\nPredictions at the points of " << a.predict << "\n" << pred_text;
  if (!outputs.paths().empty()) os << "\nWrote " << join(outputs.paths()) << "\n";
  (outputs.wrote_stdout() ? std::cerr : std::cout) << utf8_text(os.str());
  return 0;
}

}  // namespace tessvar_cli
