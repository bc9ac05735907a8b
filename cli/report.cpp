// The figures and tables of a fit as the tool prints them.
#include "report.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace tessvar_cli {

std::string fmtg(double v, const char* f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string join(const std::vector<std::string>& v, const std::string& sep) {
  std::string r;
  for (std::size_t i = 0; i < v.size(); ++i) r += (i ? sep : "") + v[i];
  return r;
}

void print_line(std::ostream& o, const std::string& label, const std::string& value) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "  %-28s %s\n", label.c_str(), value.c_str());
  o << buf;
}

// The criterion's name in the report: GCV, REML, ML.
std::string criterion_label(const tessvar::FitStats& f) {
  std::string s = tessvar::criterion_name(f.criterion);
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

void print_tables(std::ostream& o, const tessvar::FitStats& f) {
  const bool loss = f.has_true_loss;
  const std::string crit = criterion_label(f);
  if (!f.grid.empty()) {
    char head[96];
    std::snprintf(head, sizeof head, "  log10(n*lambda) %12s%s\n", crit.c_str(), loss ? "    true loss" : "");
    o << "\n" << crit << " grid\n" << head;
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
  // The summary table by what each row holds: the limit rows have no
  // log10(n*lambda), and the lambda -> inf row holds Rinf/(N - k) of the fit
  // by the null space alone, not a GCV value.
  o << "\nSummary\n";
  o << "  row              log10(n*lambda)  holds                          value" << (loss ? "    true loss" : "")
    << "\n";
  auto row = [&](const char* name, const tessvar::GridRow& r, bool has_l, const char* holds) {
    char buf[240];
    const std::string l = has_l ? fmtg(r.log10_nlambda, "%15.4f") : std::string(15 - 1, ' ') + "-";
    std::snprintf(buf, sizeof buf, "  %-16s %s  %-24s %12.6g", name, l.c_str(), holds, r.gcv);
    o << buf;
    if (loss) o << fmtg(r.true_loss, " %12.6g");
    o << "\n";
  };
  if (f.criterion == tessvar::Criterion::gcv) {
    row("chosen lambda", f.summary.chosen, true, "GCV");
    row("lambda -> 0", f.summary.at_zero, false, "GCV limit");
    row("lambda -> inf", f.summary.at_infinity, false, "Rinf/(N - k), not GCV");
    o << "  (Rinf/(N - k): residual sum of squares of the fit by the null space alone over its N - k degrees of "
         "freedom)\n";
  } else {
    // A likelihood is infinite as lambda -> 0: that row holds its value at
    // the lower end of the search interval.
    row("chosen lambda", f.summary.chosen, true, crit.c_str());
    row("lower end", f.summary.at_zero, false, (crit + " at the lower end").c_str());
    row("lambda -> inf", f.summary.at_infinity, false, (crit + " limit").c_str());
    o << "  (" << crit << ": minus the log likelihood, sigma^2 profiled out, up to a constant)\n";
  }
}

namespace {

// The figures every fit has, from lambda to R^2.
void print_stats(std::ostream& o, const tessvar::FitStats& f) {
  print_line(o, "lambda", fmtg(f.lambda, "%.6e"));
  print_line(o, "log10(n*lambda)", fmtg(f.log10_nlambda, "%.4f"));
  print_line(o, "criterion", criterion_label(f));
  print_line(o, criterion_label(f), fmtg(f.gcv));
  print_line(o, "RSS", fmtg(f.rss));
  print_line(o, "tr(I - A)", fmtg(f.tr_resid));
  print_line(o, "effective df n - tr(I - A)", fmtg(f.edf));
  print_line(o, "penalty", fmtg(f.penalty));
  print_line(o, "sigma^2 = RSS / tr(I - A)", fmtg(f.sigma2));
  print_line(o, "R^2", fmtg(f.r_squared, "%.6f"));
}

void print_search(std::ostream& o, const tessvar::FitStats& f) {
  print_line(o, "search interval",
             "[" + fmtg(f.search_interval[0], "%.4f") + ", " + fmtg(f.search_interval[1], "%.4f") + "]");
  if (f.warning) o << "  warning: " << f.warning.sentence << "\n";
}

}  // namespace

// The figures of a thin plate fit, shared by the fit command and the demo.
void print_figures(std::ostream& o, const tessvar::TpsFit& f, bool partial) {
  print_line(o, "observations n", std::to_string(f.n));
  print_line(o, "distinct design points", std::to_string(f.nunique));
  print_line(o, "null-space columns k", std::to_string(f.null_dim));
  print_stats(o, f);
  if (!partial) print_line(o, "pure-error SS", fmtg(f.pure_error_ss));
}

void print_fit(std::ostream& o, const tessvar::TpsFit& f, bool partial) {
  print_figures(o, f, partial);
  print_search(o, f);
}

void print_lowrank_fit(std::ostream& o, const tessvar::LowRankFit& f) {
  print_line(o, "observations n", std::to_string(f.n));
  print_line(o, "knots K", std::to_string(f.nknot));
  print_line(o, "null-space columns k", std::to_string(f.null_dim));
  print_stats(o, f);
  print_search(o, f);
}

}  // namespace tessvar_cli
