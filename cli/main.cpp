// tessvar: fit thin plate smoothing splines to CSV data from the command line,
// and run the built-in examples.
//
// Exit codes: 0 success, 1 the library could not fit the data, 2 bad input or
// usage, 3 an output file could not be written.
#include <CLI/CLI.hpp>

#include <iostream>
#include <new>

#include "commands.hpp"
#include "csv.hpp"
#include "drawing.hpp"
#include "output.hpp"
#include "tessvar.hpp"

using namespace tessvar_cli;

namespace {

// Declares the options, parses the command line, runs the chosen subcommand and turns each
// exception into an exit code. Options are bound by reference to fa and plot_dir, so parse fills
// them in place and both must live until the run ends. The code is returned, not passed to exit,
// because main still has to hand it to finish_stdout, which may change a 0 into 3.
int run(int argc, char** argv) {
  CLI::App app{"tessvar: thin plate smoothing splines with the smoothing parameter chosen by GCV"};
  // Exactly one of fit and demo must be named; without one, parse throws and the run ends with 2
  // through the ParseError handler.
  app.require_subcommand(1);
  app.set_version_flag("--version", "tessvar " + tessvar::version_string());
  // The parser's own messages start like the tool's.
  app.failure_message(
      [](const CLI::App* a, const CLI::Error& e) { return "tessvar: " + CLI::FailureMessage::simple(a, e); });

  // The initial values of this object are the defaults of the command line. Help texts below read
  // fa.collapse and fa.hat, and capture_default_str copies the value bound to its option, so the
  // options must be declared before parse overwrites anything.
  FitArgs fa;
  CLI::App* fit = app.add_subcommand("fit", "fit a thin plate smoothing spline to the columns of a CSV file");
  fit->add_option("data", fa.data, "CSV file with a header line")->required();
  // The delimiter splits one argument, so -x lon,lat gives the same two names as -x lon -x lat.
  fit->add_option("-x,--x", fa.x, "coordinate columns (default: every column not otherwise used)")->delimiter(',');
  fit->add_option("-y,--y", fa.y,
                  "response column; may be left out only when one column is left that is neither a coordinate "
                  "(named by -x, or else named x, x1, x2, ..., lon, long, longitude, lat, latitude, easting, "
                  "northing) nor used otherwise");
  fit->add_option("--cov", fa.cov, "covariate columns joining the polynomial part")->delimiter(',');
  fit->add_option("--extra", fa.extra,
                  "further linear covariates that may differ at replicated points (partial spline)")
      ->delimiter(',');
  fit->add_option("--true", fa.truth, "column of true function values (simulations): adds the true loss");
  fit->add_option("--weights", fa.weights,
                  "column of observation weights, each finite and > 0: the fit minimizes sum w_i (y_i - f(x_i))^2 "
                  "+ n lambda J(f) (weights as precisions)");
  // IsMember rejects any other word while parsing, and letter case counts, so GCV in capitals is a
  // usage error.
  fit->add_option("--method", fa.method,
                  "criterion that chooses lambda: gcv (the default), reml or ml (the Gaussian restricted or "
                  "marginal likelihood)")
      ->check(CLI::IsMember({"gcv", "reml", "ml"}));
  // The default in the help keeps 2m > d: for d = 3 it is max(2, 1 + 1) = 2 and 4 > 3, for d = 4
  // it is max(2, 2 + 1) = 3 and 6 > 4.
  fit->add_option("-m,--order", fa.order,
                  "order m of the spline, 1 to " + std::to_string(tessvar::kMaxOrder) +
                      " with 2m > d (default: leave it out for max(2, floor(d/2) + 1))");
  // The ! makes --no-collapse store false in the same bool, so the two names are one option.
  fit->add_flag("--collapse,!--no-collapse", fa.collapse,
                std::string("collapse replicated design points (default ") + (fa.collapse ? "on" : "off") + ")");
  // The option is kept because the bool alone cannot tell a default from a choice; its count is
  // read after parsing.
  CLI::Option* hat = fit->add_flag("--hat,!--no-hat", fa.hat,
                                   std::string("compute the hat diagonal, a column of --out (default ") +
                                       (fa.hat ? "on" : "off") +
                                       "; for a low-rank fit off unless --hat or --se: it is a second pass)");
  fit->add_option("--grid", fa.grid,
                  "grid points of the GCV search before golden section, 0 to " + std::to_string(kMaxGrid))
      ->capture_default_str();
  // expected(2) counts the numbers after the split at the comma: 1,4 is a full interval, while a
  // lone 1 is a usage error.
  fit->add_option("--interval", fa.interval, "search interval LO,HI in log10(n*lambda) (default from the data)")
      ->delimiter(',')
      ->expected(2);
  fit->add_flag("--minimal-path", fa.minimal_path,
                "run the library's minimal path (work arrays of the minimal lengths), for reproducing "
                "results computed with it; the default, the fast path with LAPACK's blocked routines, "
                "agrees with it to rounding");
  fit->add_option("--threads", fa.threads,
                  "threads of the fit: OpenBLAS's for a full-rank fit, the passes over the rows' with --knots; "
                  "0 picks by the size (one thread below 2000 observations for a full-rank fit, one per 16384 "
                  "rows on knots)")
      ->capture_default_str();
  fit->add_option("-o,--out", fa.out,
                  "CSV of the input as read, every field unchanged, with the columns fitted, residual (and hat, "
                  "se) beside it; NA in rows left out by --na omit");
  fit->add_option("--na", fa.na,
                  "rows with a missing value (empty, NA, N/A, NaN, nan, NULL) in a column the fit uses: 'fail' "
                  "(the default: an error naming the line and column) or 'omit' (left out of the fit)")
      ->check(CLI::IsMember({"fail", "omit"}));
  fit->add_flag("--se", fa.se,
                "write the standard errors of the fitted values at the design points, se = sqrt(sigma^2 A_ii) "
                "with sigma^2 = RSS / tr(I - A) (Bayesian intervals: fitted +- 1.96 se), as a column of --out; "
                "with --predict also the posterior standard errors at those points, a column se");
  fit->add_option("--predict", fa.predict,
                  "CSV of points to predict at, its columns found by the names of the fit's (in any order; other "
                  "columns ignored)");
  fit->add_option("--predict-out", fa.predict_out, "CSV for the predictions (default: printed)");
  // Put together at run time because PNG output depends on the build; --plot and --surface share
  // the sentence.
  const std::string formats = tessvar_cli::png_available() ? "the name's extension picks SVG (.svg) or PNG (.png)"
                                                            : "SVG (.svg); this build writes no PNG (no cairo)";
  fit->add_option("--plot", fa.plot, "picture of the GCV curve (for d = 1 with the data and the fit); " + formats);
  fit->add_option("--surface", fa.surface,
                  "colour map of the fitted surface with contour lines labelled by level, d = 2 (default with "
                  "--plot: PLOT-surface.svg or .png); " + formats);
  fit->add_option("--title", fa.title, "title of the pictures (default: what they show and the data file)");
  fit->add_option("--xlabel", fa.xlabel,
                  "label of the data's x axis in the pictures: the coordinate of the 1-D panel of --plot, the first "
                  "coordinate of the surface map (default: the column's name)");
  fit->add_option("--ylabel", fa.ylabel,
                  "label of the data's y axis: the response of the 1-D panel of --plot, the second coordinate of "
                  "the surface map (default: the column's name)");
  fit->add_option("--summary-json", fa.summary_json,
                  "JSON of the fit's figures, search interval, warning, column names, GCV grid and summary rows "
                  "(and the predictions with --predict), numbers with 17 significant digits, null where not "
                  "finite; - for standard output (the report then goes to standard error)");
  fit->add_option("--delimiter", fa.delimiter,
                  "field separator of the data, --predict and --knots-file files and of the CSV written: one "
                  "character, or comma, semicolon, tab")
      ->capture_default_str();
  fit->add_flag("--equal-aspect", fa.equal_aspect,
                "draw the surface map with equal scales on both axes, for coordinates in the same units (default: "
                "a square panel, each axis scaled to its own range)");
  fit->add_option("--mask-distance", fa.mask_distance,
                  "the surface map leaves out the cells farther than this from every observation, in the units "
                  "of the coordinates (on the square panel, without --equal-aspect, each coordinate scaled to the "
                  "range of the longer side of the data's box; default a tenth of that side; 0 draws every cell)");

  CLI::Option* knots = fit->add_option(
      "--knots", fa.knots,
      "low-rank fit on K knots chosen from the design points (by --knot-rule; at most the distinct points): "
      "for large data, memory O(K^2), time O(n K^2); the data are read in blocks");
  fit->add_option("--knot-rule", fa.knot_rule,
                  "how --knots K chooses them: density (the default: knots that follow the data, from a sample "
                  "of rows drawn by --seed; a file is read in passes and never held whole) or farthest_point "
                  "(space-filling selection over every point, held in memory)");
  fit->add_option("--seed", fa.seed,
                  "seed of the density rule's sample of rows, an unsigned 64-bit integer (default 0); the same "
                  "seed gives the same knots on every machine");
  // excludes makes the parser refuse --knots and --knots-file together, in either order, so at
  // most one source of knots reaches run_fit.
  fit->add_option("--knots-file", fa.knots_file,
                  "low-rank fit on the knots of this CSV file (columns named as the coordinates, or exactly as "
                  "many columns in the coordinates' order)")
      ->excludes(knots);

  std::string plot_dir;
  CLI::App* demo = app.add_subcommand("demo", "run the built-in examples (no input files)");
  demo->add_option("--plot-dir", plot_dir, "directory for SVG pictures of the examples");

  // Help and version requests are thrown as exceptions derived from ParseError, so their handlers
  // must stand before its handler; otherwise --help would end with 2 instead of the 0 that
  // app.exit returns for it.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Every usage error exits with 2, as bad input does.
    app.exit(e);
    // app.exit is called for the message it prints. Its own return value varies with the kind of
    // error and is dropped.
    return 2;
  }
  // Handlers are tried from top to bottom, so a more specific type must stay above its base:
  // std::bad_alloc derives from std::exception, and below it would lose its own message.
  try {
    // Counts --no-hat as well as --hat, so hat_given means that the user chose, and fa.hat says
    // what. It must be set before run_fit receives fa.
    fa.hat_given = hat->count() > 0;
    if (fit->parsed()) return run_fit(fa);
    if (demo->parsed()) return run_demo(plot_dir);
  } catch (const CsvError& e) {
    // A message may quote names in any encoding; utf8_text replaces the invalid bytes so that the
    // terminal or log gets valid UTF-8.
    std::cerr << "tessvar: " << utf8_text(e.what()) << "\n";
    return 2;
  } catch (const UsageError& e) {
    std::cerr << "tessvar: " << utf8_text(e.what()) << "\n";
    return 2;
  } catch (const tessvar::InputError& e) {
    std::cerr << "tessvar: " << utf8_text(e.sentence()) << "\n";
    return 2;
  } catch (const tessvar::OutOfMemory& e) {
    std::cerr << "tessvar: out of memory: " << utf8_text(e.sentence()) << "\n";
    // Too little memory counts as a failed run, 1, not as bad input, 2; the std::bad_alloc handler
    // below returns the same.
    return 1;
  } catch (const tessvar::Error& e) {
    std::cerr << "tessvar: the fit failed: " << utf8_text(e.sentence()) << " (" << e.routine() << " status " << e.code()
              << ")\n";
    // The hint is printed only when the user turned collapsing off. With fa.collapse on, dropping
    // --no-collapse could change nothing.
    if (e.routine() == "dtpss" && e.code() == tessvar::status::dtpss_replicates && !fa.collapse)
      std::cerr << "tessvar: the data may have replicated design points; fit without --no-collapse.\n";
    return 1;
  } catch (const OutputError& e) {
    std::cerr << "tessvar: " << utf8_text(e.what()) << "\n";
    return 3;
  } catch (const std::bad_alloc&) {
    std::cerr << "tessvar: out of memory: the data or the options ask for more memory than the machine gives.\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "tessvar: " << utf8_text(e.what()) << "\n";
    return 1;
  }
  // Reached only if neither subcommand was parsed, which require_subcommand(1) already turns into
  // a parse error.
  return 0;
}

}  // namespace

// Standard output is flushed and checked last: a report or help text that
// could not be written is a failure (exit 3), not a silent loss.
int main(int argc, char** argv) { return finish_stdout(run(argc, argv)); }

