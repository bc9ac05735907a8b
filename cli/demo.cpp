// The demo command: the built-in examples, through the C++ interface.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>

#include "commands.hpp"
#include "output.hpp"
#include "progress.hpp"
#include "report.hpp"
#include "pictures.hpp"

namespace tessvar_cli {

using tessvar::Matrix;

namespace {

// Normal deviates from a fixed-seed Mersenne twister by the Box-Muller
// transform, so the demo prints the same figures on every platform.
class Normal {
 public:
  explicit Normal(uint32_t seed) : gen_(seed) {}
  // A draw is a 32-bit integer, and the added half keeps the result strictly between 0 and 1: the
  // smallest is 0.5 / 2^32, about 1.2e-10. The logarithm in operator() therefore never sees zero.
  double uniform() { return (static_cast<double>(gen_()) + 0.5) / 4294967296.0; }
  // One pair of uniforms gives two deviates: the cosine one is returned at once and the sine one
  // waits in spare_ for the next call. An added or dropped draw shifts the deviates that follow
  // it, and with them the printed figures.
  double operator()() {
    if (have_) {
      have_ = false;
      return spare_;
    }
    // Declarators in one declaration are evaluated left to right, so u1 takes the earlier draw; as
    // two arguments of a single call their order would be unspecified.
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
  // The first term peaks where both of its squares vanish, at (2/9, 2/9), and the third at (7/9,
  // 1/3); the last one cuts a dip of up to 0.2 around (4/9, 7/9).
  return 0.75 * std::exp(-((9 * x - 2) * (9 * x - 2) + (9 * y - 2) * (9 * y - 2)) / 4) +
         0.75 * std::exp(-(9 * x + 1) * (9 * x + 1) / 49 - (9 * y + 1) / 10) +
         0.5 * std::exp(-((9 * x - 7) * (9 * x - 7) + (9 * y - 3) * (9 * y - 3)) / 4) -
         0.2 * std::exp(-(9 * x - 4) * (9 * x - 4) - (9 * y - 7) * (9 * y - 7));
}

}  // namespace

// Both fits run first, then the pictures are drawn and committed if plot_dir is not empty, and the
// report is printed last. An exception from a fit or a picture thus leaves before the first report
// line.
int run_demo(const std::string& plot_dir) {
  Progress progress;
  OutputSet outputs;
  std::ostream& o = std::cout;

  // 1. A thin plate spline through noisy values of Franke's surface: 250
  // distinct points, 25 of them observed three times, noise sd 0.05.
  progress.stage("thin plate demo");
  // The coordinates and the noise come from this one generator, in that order, so changing the
  // number of points also changes the noise.
  Normal rng(20240611u);
  const int nd = 250, nrep = 25, n = nd + 2 * nrep;
  Matrix x(n, 2);
  std::vector<double> y(n), f(n);
  for (int i = 0; i < nd; ++i) x(i, 0) = rng.uniform(), x(i, 1) = rng.uniform();
  for (int r = 0; r < nrep; ++r)
    for (int c = 0; c < 2; ++c) {
      // The two copies for r take rows 250 + 2r and 251 + 2r, and their source is row 10r. For r =
      // 24 rows 298 and 299 repeat row 240, the last of the 300 rows being 299.
      const int i = nd + 2 * r + c, src = 10 * r;
      x(i, 0) = x(src, 0), x(i, 1) = x(src, 1);
    }
  const double sd = 0.05;
  for (int i = 0; i < n; ++i) {
    f[i] = franke(x(i, 0), x(i, 1));
    // A repeated point has the same true value as its source but draws noise of its own, which
    // makes it a real replicate.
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
  const int nfour = 64, nx = 128, shape = 2, nbas = 41;
  const double kwid = 0.05;
  std::vector<double> tpts(nx);
  // The points are the midpoints of 128 equal cells, from 0.5/128 = 0.0039 to 127.5/128 = 0.9961,
  // so neither end of the period is sampled twice.
  for (int i = 0; i < nx; ++i) tpts[i] = (i + 0.5) / nx;
  const tessvar::PeriodicProblem prob = tessvar::periodic_problem(tpts, nfour, shape, kwid, nbas);
  const std::vector<double>& ytrue = prob.truth;
  // A generator of its own keeps the noise here independent of how many draws the first demo
  // makes.
  Normal rng2(7u);
  double yrange = 0.0;
  // This is the largest absolute value, not maximum minus minimum; the noise below has 2 % of it
  // as its standard deviation.
  for (double v : ytrue) yrange = std::max(yrange, std::fabs(v));
  std::vector<double> yobs(nx);
  for (int i = 0; i < nx; ++i) yobs[i] = ytrue[i] + 0.02 * yrange * rng2();
  tessvar::SemiNormOptions sopt;
  sopt.truncate = true;
  sopt.truncation_tol = 1e6;
  sopt.grid = 15;
  sopt.true_values = ytrue;
  const tessvar::SemiNormFit sfit = tessvar::fit_seminorm(prob.design, yobs, prob.penalty, 1, sopt);

  if (!plot_dir.empty()) {
    progress.stage("drawing");
    // The folder is made when it is missing.
    std::error_code ec;
    // With an error code the call reports failure through ec instead of throwing, and a folder
    // that already exists is no error.
    std::filesystem::create_directories(plot_dir, ec);
    if (ec) throw OutputError("cannot make the folder '" + plot_dir + "': " + ec.message() + ".");
    std::vector<double> gx, gv;
    for (const auto& r : fit.grid) gx.push_back(r.log10_nlambda), gv.push_back(r.gcv);
    outputs.add(plot_dir + "/demo-tps-gcv.svg",
                gcv_svg(gx, gv, fit.log10_nlambda, fit.gcv, "GCV of the thin plate demo", std::nullopt));
    SurfaceMap m;
    m.px = x.col(0);
    m.py = x.col(1);
    // The layout sets up the cells that the mask and then the nodes are formed from, so these
    // three calls must keep their order.
    surface_layout(m, 0.0, 1.0, 0.0, 1.0, 100);
    surface_mask(m, default_mask_distance(m.px, m.py));
    const auto nodes = surface_nodes(m);
    Matrix g(static_cast<int>(nodes.size()), 2);
    for (int r = 0; r < g.rows(); ++r) g(r, 0) = nodes[r][0], g(r, 1) = nodes[r][1];
    // Row r of g is node r, so the predicted values line up with the nodes of the map.
    m.z = fit.predict(g);
    m.xlabel = "x1";
    m.ylabel = "x2";
    m.zlabel = "fitted value";
    m.title = "Thin plate fit to noisy values of Franke's surface";
    outputs.add(plot_dir + "/demo-tps-surface.svg", surface_svg(m));
    // The vectors are used again for the second GCV curve; without the clearing it would begin
    // with the points of the first.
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
  if (fit.warning) o << "  warning: " << fit.warning.sentence << "\n";
  print_tables(o, fit);
  o << "\nPredictions beside the true surface\n        x1        x2    predicted         true\n";
  const Matrix at = Matrix::from_rows({{0.1, 0.1}, {0.25, 0.75}, {0.5, 0.5}, {0.75, 0.25}, {0.9, 0.9}});
  const std::vector<double> pr = fit.predict(at);
  for (int i = 0; i < at.rows(); ++i) {
    char buf[120];
    // With figures of ordinary size a line takes 47 characters including its line break, well
    // inside the buffer.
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
  // The list is empty when no folder was given, since pictures are added only in the block above.
  if (!outputs.paths().empty()) o << "\nWrote " << join(outputs.paths()) << "\n";
  return 0;
}

}  // namespace tessvar_cli
