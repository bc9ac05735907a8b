// How far a low-rank thin plate fit (tessvar::fit_tps_lowrank) lies from the
// full-rank fit (tessvar::fit_tps) of the same data, for K = 100, 200, 400
// knots under both knot rules (KnotRule::density, KnotRule::farthest_point),
// GCV with the same search options for both fits.  Per data set and K:
//
//   sd          sqrt(sigma2) of the full-rank fit, the unit of the figures;
//   RMS         over the data, of (f_lowrank(x_i) - f_full(x_i)) / sd;
//   worst cell  a 50 x 50 grid over the bounding box of the points (50 cells
//               in one coordinate): the largest |f_lowrank - f_full| / sd at
//               the centre of a cell holding at least one data point, with
//               the cell, its points and the knots in it;
//   EDF         of both fits, and the ratio of their GCV scores (low / full);
//   time        of the low-rank fit over that of the full-rank fit.
//
// For the generated sets also the RMS error of each fit against the surface
// itself and the difference split between the square and the tail.  The
// reference levels are 0.05 sd RMS and 0.2 sd at the worst occupied cell for
// K = 400; a row that misses one is listed with its worst cells and refitted
// on the same knots at the full-rank fit's lambda, which tells a basis that
// cannot follow the full-rank fit from a different choice of lambda.
//
// Data: two generated sets (n = 3000 in two coordinates, a uniform square,
// and the same with 2 % of the points on a long tail in x) and, when Rscript
// is on the path, R's quakes (lat, long -> depth, -> mag), volcano (row, col
// -> height) and faithful (eruptions -> waiting), written as CSV by
// knot_accuracy_data.R (next to this file) into the data directory.
//
// Run: OPENBLAS_NUM_THREADS=1 build/bench/bench_knot_accuracy [data-dir [script]]
//   data-dir defaults to ./knot_accuracy_data; a set whose CSV is missing
//   there is written by the script, and skipped when that fails.
#include <link.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "loaded_blas.h"
#include "tessvar.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tessvar::KnotRule;
using tessvar::Matrix;

constexpr int kCells = 50;
constexpr double kRmsLevel = 0.05;
constexpr double kCellLevel = 0.2;
constexpr int kLevelKnots = 400;
constexpr int kListedCells = 8;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct DataSet {
  std::string name;
  std::string what;  // coordinates -> response
  Matrix x;
  std::vector<double> y;
  // Generated sets only: the surface at the points, and which points lie on
  // the tail (x > 1).
  std::vector<double> truth;
  std::vector<char> tail;
};

// ---------------------------------------------------------------------------
// Generated data

// A smooth surface whose first coordinate is read on a log scale, so that it
// stays of unit size along a tail in x.
double surface(double x, double y) {
  const double s = std::log1p(x) / std::log(2.0);
  return std::sin(6.0 * s) * std::cos(3.0 * y) + s * y;
}

// n points, uniform on [0,1]^2 except a share `tail` with x = 1 + an
// exponential of mean 3 (x reaches about 15 for 60 tail points); noise sd 0.1.
DataSet generated(int n, double tail, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::exponential_distribution<double> ex(1.0 / 3.0);
  std::normal_distribution<double> e(0.0, 1.0);
  DataSet d;
  d.name = tail > 0 ? "generated, heavy tail in x" : "generated, uniform square";
  char what[160];
  if (tail > 0)
    std::snprintf(what, sizeof what, "(x, y) -> f + N(0, 0.1^2); %.0f %% of x = 1 + Exp(mean 3), the rest in [0,1]^2",
                  100.0 * tail);
  else
    std::snprintf(what, sizeof what, "(x, y) -> f + N(0, 0.1^2); uniform on [0,1]^2");
  d.what = what;
  d.x = Matrix(n, 2);
  d.y.resize(n);
  d.truth.resize(n);
  d.tail.resize(n);
  const int ntail = static_cast<int>(std::lround(tail * n));
  for (int i = 0; i < n; ++i) {
    d.x(i, 0) = i < ntail ? 1.0 + ex(g) : u(g);
    d.x(i, 1) = u(g);
    d.truth[i] = surface(d.x(i, 0), d.x(i, 1));
    d.y[i] = d.truth[i] + 0.1 * e(g);
    d.tail[i] = d.x(i, 0) > 1.0;
  }
  return d;
}

// ---------------------------------------------------------------------------
// Real data from CSV files

struct Csv {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  int column(const std::string& name) const {
    for (std::size_t j = 0; j < names.size(); ++j)
      if (names[j] == name) return static_cast<int>(j);
    return -1;
  }
};

std::string unquote(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// A header of names, then numbers separated by commas (R's write.csv).
bool read_csv(const std::string& path, Csv& csv) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  std::stringstream hs(line);
  for (std::string cell; std::getline(hs, cell, ',');) csv.names.push_back(unquote(cell));
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<double> row;
    std::stringstream ls(line);
    for (std::string cell; std::getline(ls, cell, ',');) row.push_back(std::strtod(cell.c_str(), nullptr));
    if (row.size() != csv.names.size()) return false;
    csv.rows.push_back(row);
  }
  return !csv.rows.empty();
}

bool file_exists(const std::string& path) { return static_cast<bool>(std::ifstream(path)); }

// The set of columns `coords` -> `response` of a CSV file; false when the
// file or a column is missing.
bool from_csv(const std::string& path, const std::string& name, const std::vector<std::string>& coords,
              const std::string& response, DataSet& d) {
  Csv csv;
  if (!read_csv(path, csv)) return false;
  std::vector<int> cj;
  for (const auto& c : coords) cj.push_back(csv.column(c));
  const int rj = csv.column(response);
  if (rj < 0 || std::count(cj.begin(), cj.end(), -1) > 0) return false;
  const int n = static_cast<int>(csv.rows.size());
  d.name = name;
  d.what = "(";
  for (std::size_t j = 0; j < coords.size(); ++j) d.what += (j ? ", " : "") + coords[j];
  d.what += ") -> " + response;
  d.x = Matrix(n, static_cast<int>(coords.size()));
  d.y.resize(n);
  for (int i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < cj.size(); ++j) d.x(i, static_cast<int>(j)) = csv.rows[i][cj[j]];
    d.y[i] = csv.rows[i][rj];
  }
  return true;
}

std::string default_script() {
  const std::string here = __FILE__;
  const std::size_t slash = here.find_last_of('/');
  return (slash == std::string::npos ? std::string(".") : here.substr(0, slash)) + "/knot_accuracy_data.R";
}

// Writes the CSV files with Rscript unless they are all there already.
void write_real_data(const std::string& dir, const std::string& script) {
  if (file_exists(dir + "/quakes.csv") && file_exists(dir + "/volcano.csv") && file_exists(dir + "/faithful.csv"))
    return;
  if (std::system("command -v Rscript > /dev/null 2>&1") != 0) {
    std::printf("Rscript not found: the real data sets are skipped\n");
    return;
  }
  const std::string cmd = "Rscript '" + script + "' '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::printf("'%s' failed: the real data sets are skipped\n", cmd.c_str());
}

// ---------------------------------------------------------------------------
// The grid of cells over the bounding box

struct Grid {
  int d = 0;
  int ncol = 1, nrow = 1;  // cells along x (and y)
  double lo[2] = {0, 0}, width[2] = {1, 1};
  std::vector<int> points;  // per cell, the data points in it
  std::vector<int> occupied;
  Matrix centres;  // of the occupied cells

  int cell_of(const Matrix& p, int i) const {
    int c[2] = {0, 0};
    for (int j = 0; j < d; ++j) {
      const int k = static_cast<int>(std::floor((p(i, j) - lo[j]) / width[j]));
      c[j] = std::clamp(k, 0, (j == 0 ? ncol : nrow) - 1);
    }
    return c[0] + ncol * c[1];
  }
  std::string name(int cell) const {
    char buf[96];
    const int cx = cell % ncol, cy = cell / ncol;
    if (d == 1)
      std::snprintf(buf, sizeof buf, "cell %d (x %.4g)", cx, lo[0] + (cx + 0.5) * width[0]);
    else
      std::snprintf(buf, sizeof buf, "cell (%d,%d) (%.4g, %.4g)", cx, cy, lo[0] + (cx + 0.5) * width[0],
                    lo[1] + (cy + 0.5) * width[1]);
    return buf;
  }
};

Grid make_grid(const Matrix& x) {
  Grid g;
  g.d = x.cols();
  g.ncol = kCells;
  g.nrow = g.d == 2 ? kCells : 1;
  for (int j = 0; j < g.d; ++j) {
    double lo = x(0, j), hi = x(0, j);
    for (int i = 1; i < x.rows(); ++i) lo = std::min(lo, x(i, j)), hi = std::max(hi, x(i, j));
    g.lo[j] = lo;
    g.width[j] = (hi > lo ? hi - lo : 1.0) / kCells;
  }
  g.points.assign(static_cast<std::size_t>(g.ncol) * g.nrow, 0);
  for (int i = 0; i < x.rows(); ++i) ++g.points[g.cell_of(x, i)];
  for (int c = 0; c < static_cast<int>(g.points.size()); ++c)
    if (g.points[c] > 0) g.occupied.push_back(c);
  g.centres = Matrix(static_cast<int>(g.occupied.size()), g.d);
  for (std::size_t k = 0; k < g.occupied.size(); ++k) {
    const int c = g.occupied[k];
    const int cc[2] = {c % g.ncol, c / g.ncol};
    for (int j = 0; j < g.d; ++j) g.centres(static_cast<int>(k), j) = g.lo[j] + (cc[j] + 0.5) * g.width[j];
  }
  return g;
}

// ---------------------------------------------------------------------------
// One data set

struct Row {
  int nknot = 0;
  KnotRule rule = KnotRule::density;
  int used = 0;  // knots the fit got
  double rms = 0, worst = 0;
  int worst_cell = -1, worst_knots = 0, cells_over = 0;
  double edf = 0, gcv_ratio = 0, time_ratio = 0;
  std::vector<std::pair<double, int>> cells;  // |difference| / sd and cell, largest first
  std::vector<int> knots_in;                  // per cell, the knots in it
  double rms_bulk = 0, rms_tail = 0, true_rms = 0;  // generated sets
  int tail_knots = 0;
  std::string failure;
};

// The full-rank fit of a data set, and its values at the occupied cells.
struct Reference {
  const DataSet& ds;
  const tessvar::TpsFit& full;
  const Grid& grid;
  std::vector<double> at_cells;
  double sd = 0.0, seconds = 0.0;
};

// The low-rank fit on nknot knots under rule, compared with the reference.
Row compare(const Reference& ref, int nknot, KnotRule rule, const tessvar::SearchOptions& search) {
  const DataSet& ds = ref.ds;
  const Grid& grid = ref.grid;
  const std::vector<double>& full = ref.full.fitted;
  const int n = ds.x.rows();
  Row r;
  r.nknot = nknot;
  r.rule = rule;
  tessvar::LowRankOptions o;
  static_cast<tessvar::SearchOptions&>(o) = search;
  o.nknot = nknot;
  o.knot_choice.rule = rule;
  tessvar::LowRankFit low;
  try {
    const auto t0 = Clock::now();
    low = tessvar::fit_tps_lowrank(ds.x, ds.y, Matrix(), o);
    r.time_ratio = seconds_since(t0) / ref.seconds;
  } catch (const tessvar::Error& e) {
    r.failure = e.what();
    return r;
  }
  r.used = low.nknot;
  double ss = 0.0;
  for (int i = 0; i < n; ++i) ss += (low.fitted[i] - full[i]) * (low.fitted[i] - full[i]);
  r.rms = std::sqrt(ss / n) / ref.sd;
  const std::vector<double> low_at = low.predict(grid.centres);
  for (std::size_t c = 0; c < grid.occupied.size(); ++c)
    r.cells.emplace_back(std::fabs(low_at[c] - ref.at_cells[c]) / ref.sd, grid.occupied[c]);
  std::sort(r.cells.begin(), r.cells.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  r.worst = r.cells.front().first;
  r.worst_cell = r.cells.front().second;
  r.cells_over = static_cast<int>(
      std::count_if(r.cells.begin(), r.cells.end(), [](const auto& c) { return c.first > kCellLevel; }));
  r.knots_in.assign(grid.points.size(), 0);
  for (int i = 0; i < low.knots.rows(); ++i) ++r.knots_in[grid.cell_of(low.knots, i)];
  r.worst_knots = r.knots_in[r.worst_cell];
  if (!ds.truth.empty()) {
    double sb = 0, st = 0, se = 0;
    int nb = 0;
    for (int i = 0; i < n; ++i) {
      const double dv = low.fitted[i] - full[i];
      (ds.tail[i] ? st : sb) += dv * dv;
      nb += !ds.tail[i];
      se += (low.fitted[i] - ds.truth[i]) * (low.fitted[i] - ds.truth[i]);
    }
    r.rms_bulk = std::sqrt(sb / nb) / ref.sd;
    r.rms_tail = n > nb ? std::sqrt(st / (n - nb)) / ref.sd : 0.0;
    r.true_rms = std::sqrt(se / n) / ref.sd;
    for (int i = 0; i < low.knots.rows(); ++i) r.tail_knots += low.knots(i, 0) > 1.0;
  }
  r.edf = low.edf;
  r.gcv_ratio = low.gcv / ref.full.gcv;
  if (low.warning) r.failure = "warning: " + low.warning.sentence;
  return r;
}

void run(const DataSet& ds) {
  const int n = ds.x.rows();
  tessvar::SearchOptions search;  // the defaults, the same for both fits
  tessvar::TpsOptions fo;
  static_cast<tessvar::SearchOptions&>(fo) = search;

  std::printf("\n### %s: %s, n = %d, d = %d\n\n", ds.name.c_str(), ds.what.c_str(), n, ds.x.cols());
  tessvar::TpsFit full;
  double full_seconds = 0.0;
  try {
    const auto t0 = Clock::now();
    full = tessvar::fit_tps(ds.x, ds.y, Matrix(), fo);
    full_seconds = seconds_since(t0);
  } catch (const tessvar::Error& e) {
    std::printf("full-rank fit failed: %s\n", e.what());
    return;
  }
  const Grid grid = make_grid(ds.x);
  const Reference ref{ds, full, grid, full.predict(grid.centres), std::sqrt(full.sigma2), full_seconds};
  std::printf("Full rank: %d distinct points, sd = %.5g, EDF %.2f, log10(n lambda) %.3f, GCV %.5g, %.2f s%s%s\n",
              full.nunique, ref.sd, full.edf, full.log10_nlambda, full.gcv, full_seconds,
              full.warning ? "; warning: " : "", full.warning ? full.warning.sentence.c_str() : "");
  std::printf("Grid: %d of %d cells occupied\n\n", static_cast<int>(grid.occupied.size()),
              static_cast<int>(grid.points.size()));
  if (!(ref.sd > 0.0)) {
    std::printf("sd is not positive: no figures relative to it\n");
    return;
  }

  std::vector<Row> rows;
  for (int k : {100, 200, 400})
    for (KnotRule rule : {KnotRule::density, KnotRule::farthest_point}) rows.push_back(compare(ref, k, rule, search));

  std::printf("| K | rule | knots | RMS / sd | worst cell / sd | worst cell: centre, points, knots | cells > %.1f sd "
              "| EDF low | EDF full | GCV low / full | time low / full |\n",
              kCellLevel);
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    if (r.used == 0) {
      std::printf("| %d | %s | failed: %s |\n", r.nknot, tessvar::knot_rule_name(r.rule), r.failure.c_str());
      continue;
    }
    std::printf("| %d | %s | %d | %.4f | %.4f | %s, %d, %d | %d | %.2f | %.2f | %.5f | %.3f |\n", r.nknot,
                tessvar::knot_rule_name(r.rule), r.used, r.rms, r.worst, grid.name(r.worst_cell).c_str(),
                grid.points[r.worst_cell], r.worst_knots, r.cells_over, r.edf, full.edf, r.gcv_ratio,
                r.time_ratio);
  }
  if (!ds.truth.empty()) {
    // Against the surface itself, and the difference split between the
    // square and the tail.
    double se = 0;
    int ntail = 0;
    for (int i = 0; i < n; ++i) {
      se += (full.fitted[i] - ds.truth[i]) * (full.fitted[i] - ds.truth[i]);
      ntail += ds.tail[i];
    }
    std::printf("\nRMS(fit - surface) / sd of the full-rank fit: %.4f; %d points on the tail (x > 1)\n\n",
                std::sqrt(se / n) / ref.sd, ntail);
    std::printf("| K | rule | RMS(low - surface) / sd | RMS / sd in [0,1]^2 | RMS / sd on the tail | knots on the tail |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
      if (r.used == 0) continue;
      char on_tail[16] = "-";
      if (ntail > 0) std::snprintf(on_tail, sizeof on_tail, "%.4f", r.rms_tail);
      std::printf("| %d | %s | %.4f | %.4f | %s | %d |\n", r.nknot, tessvar::knot_rule_name(r.rule), r.true_rms,
                  r.rms_bulk, on_tail, r.tail_knots);
    }
  }
  for (const Row& r : rows)
    if (r.used > 0 && !r.failure.empty())
      std::printf("\nK = %d, %s: %s\n", r.nknot, tessvar::knot_rule_name(r.rule), r.failure.c_str());

  // Where the rows at K = 400 miss the reference levels, and whether the
  // miss is the basis or the choice of lambda: the same knots at the
  // full-rank fit's lambda.
  tessvar::SearchOptions at_full = search;
  at_full.search_interval = std::array<double, 2>{{full.log10_nlambda, full.log10_nlambda}};
  for (const Row& r : rows) {
    if (r.used == 0 || r.nknot != kLevelKnots || (r.rms <= kRmsLevel && r.worst <= kCellLevel)) continue;
    std::printf("\nK = %d, %s misses", r.nknot, tessvar::knot_rule_name(r.rule));
    if (r.rms > kRmsLevel) std::printf(" RMS %.4f > %.2f (x%.1f)", r.rms, kRmsLevel, r.rms / kRmsLevel);
    if (r.worst > kCellLevel) std::printf(" worst cell %.4f > %.1f (x%.1f)", r.worst, kCellLevel, r.worst / kCellLevel);
    const Row same = compare(ref, r.nknot, r.rule, at_full);
    if (same.used > 0)
      std::printf("; at the full-rank lambda: RMS %.4f, worst cell %.4f", same.rms, same.worst);
    std::printf("; its worst cells (|difference| / sd, points, knots in the cell):\n");
    for (int c = 0; c < std::min<int>(kListedCells, static_cast<int>(r.cells.size())); ++c) {
      const int cell = r.cells[c].second;
      std::printf("  %-36s %.4f  %5d points  %3d knots\n", grid.name(cell).c_str(), r.cells[c].first,
                  grid.points[cell], r.knots_in[cell]);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "knot_accuracy_data";
  const std::string script = argc > 2 ? argv[2] : default_script();
  const char* threads = std::getenv("OPENBLAS_NUM_THREADS");
  std::printf("Low-rank thin plate fits against the full-rank fit; GCV, grid of %d, default search interval\n",
              tessvar::kDefaultGrid);
  std::printf("BLAS: OPENBLAS_NUM_THREADS=%s\n", threads ? threads : "(unset)");
  print_loaded_blas();

  std::vector<DataSet> sets = {generated(3000, 0.0, 21), generated(3000, 0.02, 22)};
  write_real_data(dir, script);
  DataSet d;
  if (from_csv(dir + "/quakes.csv", "quakes", {"lat", "long"}, "depth", d)) sets.push_back(d);
  if (from_csv(dir + "/quakes.csv", "quakes", {"lat", "long"}, "mag", d)) sets.push_back(d);
  if (from_csv(dir + "/faithful.csv", "faithful", {"eruptions"}, "waiting", d)) sets.push_back(d);
  if (from_csv(dir + "/volcano.csv", "volcano", {"row", "col"}, "height", d)) sets.push_back(d);
  for (const DataSet& s : sets) run(s);
  return 0;
}
