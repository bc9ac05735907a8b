// tessvar: fit thin plate smoothing splines to CSV data from the command line,
// and run the built-in examples.
//
// Exit codes: 0 success, 1 the library could not fit the data, 2 bad input or
// usage, 3 an output file could not be written.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "csv.hpp"
#include "output.hpp"
#include "svg.hpp"
#include "tessvar.h"
#include "tessvar.hpp"

namespace {

using tessvar::Matrix;
using namespace tessvar_cli;

// Bad input found by the tool itself (exit code 2).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A progress line on standard error, shown only when standard error is a
// terminal and only once the work has taken more than a second.
class Progress {
 public:
  Progress() : enabled_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {
    if (enabled_) worker_ = std::thread([this] { run(); });
  }
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void stage(const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    stage_ = s;
  }
  void finish() {
    if (!enabled_) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    worker_.join();
    if (shown_) std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    enabled_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      wake_.wait_for(lock, std::chrono::milliseconds(200));
      if (done_) break;
      const double t = std::chrono::duration<double>(Clock::now() - start_).count();
      if (t < 1.0) continue;
      std::fprintf(stderr, "\r\033[Ktessvar: %s ... %.1f s", stage_.c_str(), t);
      std::fflush(stderr);
      shown_ = true;
    }
  }
  bool enabled_;
  Clock::time_point start_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string stage_ = "starting";
  bool done_ = false;
  bool shown_ = false;
};

std::string fmtg(double v, const char* f = "%.6g") {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string join(const std::vector<std::string>& v, const std::string& sep = ", ") {
  std::string r;
  for (std::size_t i = 0; i < v.size(); ++i) r += (i ? sep : "") + v[i];
  return r;
}

int default_order(int d) { return std::max(2, d / 2 + 1); }

// ---------------------------------------------------------------------------
// Printing

void print_line(std::ostream& o, const std::string& label, const std::string& value) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "  %-28s %s\n", label.c_str(), value.c_str());
  o << buf;
}

void print_tables(std::ostream& o, const tessvar::FitStats& f) {
  const bool loss = f.has_true_loss;
  if (!f.grid.empty()) {
    o << "\nGCV grid\n";
    o << (loss ? "  log10(n*lambda)          GCV    true loss\n" : "  log10(n*lambda)          GCV\n");
    // The grid row nearest the chosen value is marked.
    std::size_t best = 0;
    for (std::size_t i = 0; i < f.grid.size(); ++i)
      if (std::fabs(f.grid[i].log10_nlambda - f.log10_nlambda) <
          std::fabs(f.grid[best].log10_nlambda - f.log10_nlambda))
        best = i;
    for (std::size_t i = 0; i < f.grid.size(); ++i) {
      char buf[160];
      if (loss)
        std::snprintf(buf, sizeof buf, "  %15.4f %12.6g %12.6g%s\n", f.grid[i].log10_nlambda, f.grid[i].gcv,
                      f.grid[i].true_loss, i == best ? "  <" : "");
      else
        std::snprintf(buf, sizeof buf, "  %15.4f %12.6g%s\n", f.grid[i].log10_nlambda, f.grid[i].gcv,
                      i == best ? "  <" : "");
      o << buf;
    }
  }
  o << "\nSummary\n";
  o << (loss ? "                    log10(n*lambda)          GCV    true loss\n"
             : "                    log10(n*lambda)          GCV\n");
  auto row = [&](const char* name, const tessvar::GridRow& r, bool has_l) {
    char buf[200];
    const std::string l = has_l ? fmtg(r.log10_nlambda, "%15.4f") : std::string(15 - 1, ' ') + "-";
    if (loss)
      std::snprintf(buf, sizeof buf, "  %-16s %s %12.6g %12.6g\n", name, l.c_str(), r.gcv, r.true_loss);
    else
      std::snprintf(buf, sizeof buf, "  %-16s %s %12.6g\n", name, l.c_str(), r.gcv);
    o << buf;
  };
  row("chosen lambda", f.summary.chosen, true);
  row("lambda -> 0", f.summary.at_zero, false);
  row("lambda -> inf", f.summary.at_infinity, false);
  o << "  (at lambda -> inf the GCV column holds RSS/(n - k) of the polynomial fit)\n";
}

// The figures of a thin plate fit, shared by the fit command and the demo.
void print_figures(std::ostream& o, const tessvar::TpsFit& f, bool partial) {
  print_line(o, "observations n", std::to_string(f.n));
  print_line(o, "distinct design points", std::to_string(f.nunique));
  print_line(o, "null-space columns k", std::to_string(f.null_dim));
  print_line(o, "lambda", fmtg(f.lambda, "%.6e"));
  print_line(o, "log10(n*lambda)", fmtg(f.log10_nlambda, "%.4f"));
  print_line(o, "GCV", fmtg(f.gcv));
  print_line(o, "RSS", fmtg(f.rss));
  print_line(o, "tr(I - A)", fmtg(f.tr_resid));
  print_line(o, "effective df n - tr(I - A)", fmtg(f.edf));
  print_line(o, "penalty", fmtg(f.penalty));
  if (!partial) print_line(o, "pure-error SS", fmtg(f.pure_error_ss));
}

void print_fit(std::ostream& o, const tessvar::TpsFit& f, bool partial) {
  print_figures(o, f, partial);
  print_line(o, "search interval",
             "[" + fmtg(f.search_interval[0], "%.4f") + ", " + fmtg(f.search_interval[1], "%.4f") + "]");
  if (f.warning) o << "  warning: " << f.warning.sentence << "\n";
}

// ---------------------------------------------------------------------------
// The fit command

struct FitArgs {
  std::string data;
  std::vector<std::string> x, cov, extra;
  std::string y, truth;
  int order = 0;
  bool no_collapse = false;
  bool hat = false;
  int grid = 20;
  std::vector<double> interval;
  std::string out, predict, predict_out, plot, surface;
};

struct Columns {
  std::vector<int> x, cov, extra;
  int y = -1, truth = -1;
};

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
  if (!a.y.empty())
    c.y = take(a.y, "response");
  else
    c.y = take(t.has_column("y") ? "y" : t.header.back(), "response");
  for (const auto& s : a.cov) c.cov.push_back(take(s, "covariate"));
  for (const auto& s : a.extra) c.extra.push_back(take(s, "extra covariate"));
  if (!a.truth.empty()) c.truth = take(a.truth, "true values");
  if (!a.x.empty()) {
    for (const auto& s : a.x) c.x.push_back(take(s, "coordinate"));
  } else {
    for (int j = 0; j < static_cast<int>(t.header.size()); ++j)
      if (!used.count(j)) c.x.push_back(j);
  }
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

std::vector<std::string> names(const CsvTable& t, const std::vector<int>& cols) {
  std::vector<std::string> r;
  for (int j : cols) r.push_back(t.header[j]);
  return r;
}

// Design points must be distinct enough for the order, and a covariate that
// joins the polynomial part must agree at a design point.
void check_design(const CsvTable& t, const Columns& c, const Matrix& x, const Matrix& cov, int order) {
  const int n = x.rows(), d = x.cols();
  std::map<std::vector<double>, int> first;
  for (int i = 0; i < n; ++i) {
    auto [it, fresh] = first.emplace(x.row(i), i);
    if (fresh) continue;
    const int p = it->second;
    for (int j = 0; j < cov.cols(); ++j)
      if (cov(i, j) != cov(p, j))
        throw UsageError(t.source + ": lines " + std::to_string(t.lines[p]) + " and " + std::to_string(t.lines[i]) +
                         " have the same design point but different values of the covariate '" +
                         t.header[c.cov[j]] + "' (" + fmtg(cov(p, j), "%.10g") + " and " +
                         fmtg(cov(i, j), "%.10g") +
                         "); a covariate that joins the polynomial part must agree at a design point (give "
                         "varying ones with --extra).");
  }
  const int u = static_cast<int>(first.size());
  const int k = tessvar::monomial_count(order, d) + cov.cols();
  if (u <= k)
    throw UsageError(t.source + ": " + std::to_string(u) + " distinct design point" + (u == 1 ? "" : "s") +
                     " are too few: a thin plate spline of order " + std::to_string(order) + " in " +
                     std::to_string(d) + " dimension" + (d == 1 ? "" : "s") + " with " +
                     std::to_string(cov.cols()) + " covariate" + (cov.cols() == 1 ? "" : "s") + " has " +
                     std::to_string(k) + " polynomial and covariate columns and needs more than " +
                     std::to_string(k) + " distinct design points.");
}

std::string default_surface_name(const std::string& plot) {
  const auto dot = plot.rfind('.');
  const auto slash = plot.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return plot.substr(0, dot) + "-surface" + plot.substr(dot);
  return plot + "-surface.svg";
}

int run_fit(const FitArgs& a) {
  Progress progress;
  progress.stage("reading " + a.data);
  const CsvTable table = read_csv(a.data);
  if (table.rows.empty()) throw UsageError(a.data + ": the file has a header but no data rows.");
  const Columns c = resolve_columns(table, a);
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
  const int n = x.rows(), d = x.cols();
  const int order = a.order ? a.order : default_order(d);
  if (order < 1 || order > 13) throw UsageError("the order must lie between 1 and 13.");
  if (2 * order <= d)
    throw UsageError("order " + std::to_string(order) + " is too low for " + std::to_string(d) +
                     " coordinates: twice the order must exceed the number of coordinates.");
  if (!a.plot.empty() && a.grid < 2) throw UsageError("--plot draws the GCV grid: it needs --grid 2 or more.");
  if (!a.surface.empty() && d != 2) throw UsageError("--surface needs exactly two coordinates.");
  if (!a.interval.empty() && a.interval.size() != 2)
    throw UsageError("--interval takes two numbers, LO,HI in log10(n*lambda).");
  if (!a.predict_out.empty() && a.predict.empty()) throw UsageError("--predict-out needs --predict.");
  check_design(table, c, x, cov, order);

  // The prediction points are read before the fit so that a bad file stops
  // the run early.
  std::optional<CsvTable> ptable;
  Matrix ppts, pcov;
  if (!a.predict.empty()) {
    progress.stage("reading " + a.predict);
    ptable = read_csv(a.predict);
    std::vector<std::string> missing;
    std::vector<int> pc, pcv;
    for (int j : c.x) {
      if (ptable->has_column(table.header[j]))
        pc.push_back(ptable->column(table.header[j]));
      else
        missing.push_back(table.header[j]);
    }
    for (const auto* list : {&c.cov, &c.extra})
      for (int j : *list) {
        if (ptable->has_column(table.header[j]))
          pcv.push_back(ptable->column(table.header[j]));
        else
          missing.push_back(table.header[j]);
      }
    if (!missing.empty())
      throw UsageError(a.predict + ": header mismatch: the fit uses the column" + (missing.size() > 1 ? "s " : " ") +
                       join(missing) + ", which the prediction file lacks (its columns are: " +
                       join(ptable->header) + ").");
    ppts = read_matrix(*ptable, pc);
    pcov = read_matrix(*ptable, pcv);
  }

  const bool partial = !c.extra.empty();
  progress.stage(std::string("fitting ") + (partial ? "partial " : "") + "thin plate spline (n = " +
                 std::to_string(n) + ")");
  tessvar::TpsFit fit;
  if (partial) {
    tessvar::PartialOptions o;
    o.order = order;
    o.hat_diagonal = a.hat;
    o.grid = a.grid;
    if (!a.interval.empty()) o.search_interval = std::array<double, 2>{{a.interval[0], a.interval[1]}};
    o.true_values = truth;
    fit = tessvar::fit_partial_tps(x, y, cov, extra, o);
  } else {
    tessvar::TpsOptions o;
    o.order = order;
    o.collapse_replicates = !a.no_collapse;
    o.hat_diagonal = a.hat;
    o.grid = a.grid;
    if (!a.interval.empty()) o.search_interval = std::array<double, 2>{{a.interval[0], a.interval[1]}};
    o.true_values = truth;
    fit = tessvar::fit_tps(x, y, cov, o);
  }

  // Covariates of the fit, in the order predict() takes them.
  Matrix allcov(n, cov.cols() + extra.cols());
  for (int j = 0; j < cov.cols(); ++j)
    for (int i = 0; i < n; ++i) allcov(i, j) = cov(i, j);
  for (int j = 0; j < extra.cols(); ++j)
    for (int i = 0; i < n; ++i) allcov(i, cov.cols() + j) = extra(i, j);

  OutputSet outputs;
  std::vector<double> pred;
  if (ptable) {
    progress.stage("predicting at " + std::to_string(ppts.rows()) + " points");
    pred = fit.predict(ppts, pcov);
  }
  const std::vector<std::string> xnames = names(table, c.x), cnames = names(table, c.cov),
                                 enames = names(table, c.extra);
  if (!a.out.empty()) {
    progress.stage("writing " + a.out);
    std::ostringstream s;
    std::vector<std::string> head = xnames;
    head.insert(head.end(), cnames.begin(), cnames.end());
    head.insert(head.end(), enames.begin(), enames.end());
    head.push_back(table.header[c.y]);
    head.push_back("fitted");
    head.push_back("residual");
    if (a.hat) head.push_back("hat");
    for (std::size_t j = 0; j < head.size(); ++j) s << (j ? "," : "") << csv_field(head[j]);
    s << "\n";
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < d; ++j) s << csv_number(x(i, j)) << ",";
      for (int j = 0; j < allcov.cols(); ++j) s << csv_number(allcov(i, j)) << ",";
      s << csv_number(y[i]) << "," << csv_number(fit.fitted[i]) << "," << csv_number(y[i] - fit.fitted[i]);
      if (a.hat) s << "," << csv_number(fit.hat[i]);
      s << "\n";
    }
    outputs.add(a.out, s.str());
  }
  std::string pred_text;
  if (ptable) {
    std::ostringstream s;
    std::vector<std::string> head = xnames;
    head.insert(head.end(), cnames.begin(), cnames.end());
    head.insert(head.end(), enames.begin(), enames.end());
    head.push_back("predicted");
    for (std::size_t j = 0; j < head.size(); ++j) s << (j ? "," : "") << csv_field(head[j]);
    s << "\n";
    for (int i = 0; i < ppts.rows(); ++i) {
      for (int j = 0; j < d; ++j) s << csv_number(ppts(i, j)) << ",";
      for (int j = 0; j < pcov.cols(); ++j) s << csv_number(pcov(i, j)) << ",";
      s << csv_number(pred[i]) << "\n";
    }
    if (!a.predict_out.empty())
      outputs.add(a.predict_out, s.str());
    else
      pred_text = s.str();
  }
  if (!a.plot.empty() || !a.surface.empty()) progress.stage("drawing");
  if (!a.plot.empty()) {
    std::vector<double> gx, gv;
    for (const auto& r : fit.grid) gx.push_back(r.log10_nlambda), gv.push_back(r.gcv);
    std::optional<CurvePanel> panel;
    if (d == 1) {
      CurvePanel p;
      p.data_x = x.col(0);
      p.data_y = y;
      p.xlabel = xnames[0];
      p.ylabel = table.header[c.y];
      if (allcov.cols() == 0) {
        // The fitted function on a fine grid over the data.
        const auto mm = std::minmax_element(p.data_x.begin(), p.data_x.end());
        const int np = 400;
        Matrix g(np, 1);
        for (int i = 0; i < np; ++i) g(i, 0) = *mm.first + (*mm.second - *mm.first) * i / (np - 1.0);
        p.fit_x = g.col(0);
        p.fit_y = fit.predict(g);
        p.fit_label = "fitted spline";
      } else {
        // With covariates the fit is not a curve in x alone: join the
        // fitted values at the data in the order of x.
        std::vector<int> idx(n);
        for (int i = 0; i < n; ++i) idx[i] = i;
        std::sort(idx.begin(), idx.end(), [&](int s1, int s2) { return x(s1, 0) < x(s2, 0); });
        for (int i : idx) p.fit_x.push_back(x(i, 0)), p.fit_y.push_back(fit.fitted[i]);
        p.fit_label = "fitted values at the data";
      }
      panel = p;
    }
    outputs.add(a.plot, gcv_svg(gx, gv, fit.log10_nlambda, fit.gcv,
                                "GCV of the thin plate spline fit to " + a.data, panel));
  }
  std::string surface = a.surface;
  if (surface.empty() && !a.plot.empty() && d == 2) surface = default_surface_name(a.plot);
  if (!surface.empty()) {
    SurfaceMap m;
    m.nx = m.ny = 60;
    const auto xr = std::minmax_element(x.data(), x.data() + n);
    const auto yr = std::minmax_element(x.data() + n, x.data() + 2 * n);
    m.x0 = *xr.first, m.x1 = *xr.second, m.y0 = *yr.first, m.y1 = *yr.second;
    if (!(m.x1 > m.x0)) m.x0 -= 0.5, m.x1 += 0.5;
    if (!(m.y1 > m.y0)) m.y0 -= 0.5, m.y1 += 0.5;
    Matrix g(m.nx * m.ny, 2), gc(m.nx * m.ny, allcov.cols());
    std::vector<double> mean(allcov.cols(), 0.0);
    for (int j = 0; j < allcov.cols(); ++j) {
      for (int i = 0; i < n; ++i) mean[j] += allcov(i, j);
      mean[j] /= n;
    }
    for (int jj = 0; jj < m.ny; ++jj)
      for (int ii = 0; ii < m.nx; ++ii) {
        const int r = ii + m.nx * jj;
        g(r, 0) = m.x0 + (m.x1 - m.x0) * (ii + 0.5) / m.nx;
        g(r, 1) = m.y0 + (m.y1 - m.y0) * (jj + 0.5) / m.ny;
        for (int j = 0; j < allcov.cols(); ++j) gc(r, j) = mean[j];
      }
    m.z = fit.predict(g, gc);
    m.px = x.col(0);
    m.py = x.col(1);
    m.xlabel = xnames[0];
    m.ylabel = xnames[1];
    m.title = "Fitted surface of " + table.header[c.y] + (allcov.cols() ? " (covariates at their means)" : "");
    outputs.add(surface, surface_svg(m));
  }
  progress.stage("writing");
  outputs.commit();
  progress.finish();

  std::ostream& o = std::cout;
  o << "tessvar fit: " << (partial ? "partial " : "") << "thin plate spline of order " << order << " in " << d
    << " dimension" << (d == 1 ? "" : "s") << " to " << a.data << "\n";
  print_line(o, "coordinates", join(xnames));
  print_line(o, "response", table.header[c.y]);
  if (!cnames.empty()) print_line(o, "covariates", join(cnames));
  if (!enames.empty()) print_line(o, "extra covariates", join(enames));
  print_fit(o, fit, partial);
  print_tables(o, fit);
  if (!pred_text.empty()) o << "\nPredictions at the points of " << a.predict << "\n" << pred_text;
  if (!outputs.paths().empty()) o << "\nWrote " << join(outputs.paths()) << "\n";
  return 0;
}

// ---------------------------------------------------------------------------
// The demo command

// Normal deviates from a fixed-seed Mersenne twister by the Box-Muller
// transform, so the demo prints the same figures on every platform.
class Normal {
 public:
  explicit Normal(uint32_t seed) : gen_(seed) {}
  double uniform() { return (static_cast<double>(gen_()) + 0.5) / 4294967296.0; }
  double operator()() {
    if (have_) {
      have_ = false;
      return spare_;
    }
    const double u1 = uniform(), u2 = uniform();
    const double r = std::sqrt(-2.0 * std::log(u1)), t = 2.0 * 3.14159265358979323846 * u2;
    spare_ = r * std::sin(t);
    have_ = true;
    return r * std::cos(t);
  }

 private:
  std::mt19937 gen_;
  bool have_ = false;
  double spare_ = 0.0;
};

// Franke's test surface on the unit square.
double franke(double x, double y) {
  return 0.75 * std::exp(-((9 * x - 2) * (9 * x - 2) + (9 * y - 2) * (9 * y - 2)) / 4) +
         0.75 * std::exp(-(9 * x + 1) * (9 * x + 1) / 49 - (9 * y + 1) / 10) +
         0.5 * std::exp(-((9 * x - 7) * (9 * x - 7) + (9 * y - 3) * (9 * y - 3)) / 4) -
         0.2 * std::exp(-(9 * x - 4) * (9 * x - 4) - (9 * y - 7) * (9 * y - 7));
}

int run_demo(const std::string& plot_dir) {
  Progress progress;
  OutputSet outputs;
  std::ostream& o = std::cout;

  // 1. A thin plate spline through noisy values of Franke's surface: 250
  // distinct points, 25 of them observed three times, noise sd 0.05.
  progress.stage("thin plate demo");
  Normal rng(20240611u);
  const int nd = 250, nrep = 25, n = nd + 2 * nrep;
  Matrix x(n, 2);
  std::vector<double> y(n), f(n);
  for (int i = 0; i < nd; ++i) x(i, 0) = rng.uniform(), x(i, 1) = rng.uniform();
  for (int r = 0; r < nrep; ++r)
    for (int c = 0; c < 2; ++c) {
      const int i = nd + 2 * r + c, src = 10 * r;
      x(i, 0) = x(src, 0), x(i, 1) = x(src, 1);
    }
  const double sd = 0.05;
  for (int i = 0; i < n; ++i) {
    f[i] = franke(x(i, 0), x(i, 1));
    y[i] = f[i] + sd * rng();
  }
  tessvar::TpsOptions opt;
  opt.order = 2;
  opt.collapse_replicates = true;
  opt.hat_diagonal = true;
  opt.grid = 15;
  opt.true_values = f;
  const tessvar::TpsFit fit = tessvar::fit_tps(x, y, Matrix(), opt);
  double maxhat = 0.0;
  for (double h : fit.hat) maxhat = std::max(maxhat, h);

  progress.stage("deconvolution demo");
  // 2. The periodic deconvolution problem: a mixture density on [0, 1]
  // blurred by a periodic normal kernel, observed at 128 points with noise,
  // fitted in a Fourier basis with a second-derivative penalty.
  const int32_t nfour = 64, nx = 128, imu = 2, nbas = 41, porder = 2;
  const double kwid = 0.05;
  std::vector<double> tpts(nx), fval(nx), kval(nx), ftab(4 * (nfour / 2 + 1));
  for (int i = 0; i < nx; ++i) tpts[i] = (i + 0.5) / nx;
  int32_t info = 0;
  mktpar_(&nfour, &nx, &imu, &kwid, ftab.data(), tpts.data(), fval.data(), kval.data(), &info);
  if (info != 0) throw tessvar::Error("mktpar", info, "the example generator rejected its arguments.");
  const int32_t ldx = nx, ldp = nbas;
  std::vector<double> xmat(static_cast<std::size_t>(nx) * nbas), ytrue(nx), pen(static_cast<std::size_t>(nbas) * nbas),
      fser(nx), kser(nx);
  mkxys_(&nfour, &nx, &nbas, &porder, tpts.data(), ftab.data(), xmat.data(), &ldx, ytrue.data(), pen.data(), &ldp,
         fser.data(), kser.data(), &info);
  if (info != 0) throw tessvar::Error("mkxys", info, "the example generator rejected its arguments.");
  Matrix X(nx, nbas), S(nbas, nbas);
  std::copy(xmat.begin(), xmat.end(), X.data());
  std::copy(pen.begin(), pen.end(), S.data());
  Normal rng2(7u);
  double yrange = 0.0;
  for (double v : ytrue) yrange = std::max(yrange, std::fabs(v));
  std::vector<double> yobs(nx);
  for (int i = 0; i < nx; ++i) yobs[i] = ytrue[i] + 0.02 * yrange * rng2();
  tessvar::SemiNormOptions sopt;
  sopt.truncate = true;
  sopt.truncation_tol = 1e6;
  sopt.grid = 15;
  sopt.true_values = ytrue;
  const tessvar::SemiNormFit sfit = tessvar::fit_seminorm(X, yobs, S, 1, sopt);

  if (!plot_dir.empty()) {
    progress.stage("drawing");
    std::vector<double> gx, gv;
    for (const auto& r : fit.grid) gx.push_back(r.log10_nlambda), gv.push_back(r.gcv);
    outputs.add(plot_dir + "/demo-tps-gcv.svg",
                gcv_svg(gx, gv, fit.log10_nlambda, fit.gcv, "GCV of the thin plate demo", std::nullopt));
    SurfaceMap m;
    m.nx = m.ny = 50;
    m.x0 = m.y0 = 0.0;
    m.x1 = m.y1 = 1.0;
    Matrix g(m.nx * m.ny, 2);
    for (int j = 0; j < m.ny; ++j)
      for (int i = 0; i < m.nx; ++i) g(i + m.nx * j, 0) = (i + 0.5) / m.nx, g(i + m.nx * j, 1) = (j + 0.5) / m.ny;
    m.z = fit.predict(g);
    m.px = x.col(0);
    m.py = x.col(1);
    m.xlabel = "x1";
    m.ylabel = "x2";
    m.title = "Thin plate fit to noisy values of Franke's surface";
    outputs.add(plot_dir + "/demo-tps-surface.svg", surface_svg(m));
    gx.clear(), gv.clear();
    for (const auto& r : sfit.grid) gx.push_back(r.log10_nlambda), gv.push_back(r.gcv);
    CurvePanel p;
    p.data_x = tpts;
    p.data_y = yobs;
    p.fit_x = tpts;
    p.fit_y = sfit.fitted;
    p.xlabel = "t";
    p.ylabel = "observed (blurred) value";
    p.fit_label = "fitted values";
    outputs.add(plot_dir + "/demo-deconvolution-gcv.svg",
                gcv_svg(gx, gv, sfit.log10_nlambda, sfit.gcv, "GCV of the deconvolution demo", p));
    outputs.commit();
  }
  progress.finish();

  o << "tessvar demo 1: thin plate spline (order 2) through noisy values of Franke's surface\n";
  print_figures(o, fit, false);
  print_line(o, "largest hat diagonal", fmtg(maxhat));
  print_line(o, "noise variance (true)", fmtg(sd * sd));
  print_line(o, "RSS / tr(I - A)", fmtg(fit.rss / fit.tr_resid));
  if (fit.warning) o << "  warning: " << fit.warning.sentence << "\n";
  print_tables(o, fit);
  o << "\nPredictions beside the true surface\n        x1        x2    predicted         true\n";
  const Matrix at = Matrix::from_rows({{0.1, 0.1}, {0.25, 0.75}, {0.5, 0.5}, {0.75, 0.25}, {0.9, 0.9}});
  const std::vector<double> pr = fit.predict(at);
  for (int i = 0; i < at.rows(); ++i) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "  %8.3f  %8.3f  %11.6f  %11.6f\n", at(i, 0), at(i, 1), pr[i],
                  franke(at(i, 0), at(i, 1)));
    o << buf;
  }

  o << "\ntessvar demo 2: periodic deconvolution, " << nbas << " Fourier coefficients from " << nx
    << " blurred noisy observations (semi-norm model, truncated decomposition)\n";
  print_line(o, "lambda", fmtg(sfit.lambda, "%.6e"));
  print_line(o, "log10(n*lambda)", fmtg(sfit.log10_nlambda, "%.4f"));
  print_line(o, "GCV", fmtg(sfit.gcv));
  print_line(o, "true loss at chosen lambda", fmtg(sfit.summary.chosen.true_loss));
  print_line(o, "true loss at lambda -> 0", fmtg(sfit.summary.at_zero.true_loss));
  print_line(o, "true loss at lambda -> inf", fmtg(sfit.summary.at_infinity.true_loss));
  print_line(o, "truncation ratio", fmtg(sfit.truncation_ratio, "%.10f"));
  print_line(o, "singular values kept", std::to_string(sfit.nsv) + " of " + std::to_string(nbas - 1));
  print_line(o, "null-space dimension", std::to_string(sfit.null_dim));
  if (sfit.warning) o << "  warning: " << sfit.warning.sentence << "\n";
  if (!outputs.paths().empty()) o << "\nWrote " << join(outputs.paths()) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tessvar: thin plate smoothing splines with the smoothing parameter chosen by GCV"};
  app.require_subcommand(1);

  FitArgs fa;
  CLI::App* fit = app.add_subcommand("fit", "fit a thin plate smoothing spline to the columns of a CSV file");
  fit->add_option("data", fa.data, "CSV file with a header line")->required();
  fit->add_option("-x,--x", fa.x, "coordinate columns (default: every column not otherwise used)")->delimiter(',');
  fit->add_option("-y,--y", fa.y, "response column (default: 'y', else the last column)");
  fit->add_option("--cov", fa.cov, "covariate columns joining the polynomial part")->delimiter(',');
  fit->add_option("--extra", fa.extra,
                  "further linear covariates that may differ at replicated points (partial spline)")
      ->delimiter(',');
  fit->add_option("--true", fa.truth, "column of true function values (simulations): adds the true loss");
  fit->add_option("-m,--order", fa.order, "order m of the spline, 2m > d (default max(2, d/2 + 1))");
  fit->add_flag("--no-collapse", fa.no_collapse, "do not collapse replicated design points");
  fit->add_flag("--hat", fa.hat, "compute the hat diagonal");
  fit->add_option("--grid", fa.grid, "grid points of the GCV search before golden section")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  fit->add_option("--interval", fa.interval, "search interval LO,HI in log10(n*lambda) (default from the data)")
      ->delimiter(',')
      ->expected(2);
  fit->add_option("-o,--out", fa.out, "CSV of the data with fitted values, residuals (and hat diagonal)");
  fit->add_option("--predict", fa.predict, "CSV of points (with the same column names) to predict at");
  fit->add_option("--predict-out", fa.predict_out, "CSV for the predictions (default: printed)");
  fit->add_option("--plot", fa.plot, "SVG of the GCV curve (for d = 1 with the data and the fit)");
  fit->add_option("--surface", fa.surface,
                  "SVG colour map of the fitted surface, d = 2 (default with --plot: PLOT-surface.svg)");

  std::string plot_dir;
  CLI::App* demo = app.add_subcommand("demo", "run the built-in examples (no input files)");
  demo->add_option("--plot-dir", plot_dir, "directory for SVG pictures of the examples");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  try {
    if (fit->parsed()) return run_fit(fa);
    if (demo->parsed()) return run_demo(plot_dir);
  } catch (const CsvError& e) {
    std::cerr << "tessvar: " << e.what() << "\n";
    return 2;
  } catch (const UsageError& e) {
    std::cerr << "tessvar: " << e.what() << "\n";
    return 2;
  } catch (const tessvar::InputError& e) {
    std::cerr << "tessvar: " << e.sentence() << "\n";
    return 2;
  } catch (const tessvar::Error& e) {
    std::cerr << "tessvar: the fit failed: " << e.sentence() << " (" << e.routine() << " status " << e.code()
              << ")\n";
    if (e.routine() == "dtpss" && e.code() == 102 && fa.no_collapse)
      std::cerr << "tessvar: the data may have replicated design points; fit without --no-collapse.\n";
    return 1;
  } catch (const OutputError& e) {
    std::cerr << "tessvar: " << e.what() << "\n";
    return 3;
  } catch (const std::exception& e) {
    std::cerr << "tessvar: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
