#include "summary_json.hpp"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "output.hpp"

namespace tessvar_cli {

std::string json_string(const std::string& text) {
  const std::string s = utf8_text(text);
  std::string r = "\"";
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          r += buf;
        } else {
          r += ch;
        }
    }
  }
  return r + "\"";
}

std::string json_number(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

namespace {

std::string strings(const std::vector<std::string>& v) {
  std::string r = "[";
  for (std::size_t i = 0; i < v.size(); ++i) r += (i ? ", " : "") + json_string(v[i]);
  return r + "]";
}

std::string numbers(const std::vector<double>& v) {
  std::string r = "[";
  for (std::size_t i = 0; i < v.size(); ++i) r += (i ? ", " : "") + json_number(v[i]);
  return r + "]";
}

}  // namespace

std::string summary_json(const tessvar::FitStats& f, const SummaryContext& c) {
  std::ostringstream o;
  const bool loss = f.has_true_loss;
  o << "{\n";
  o << "  \"tessvar\": " << json_string(tessvar::version_string()) << ",\n";
  o << "  \"fit\": " << json_string(c.fit) << ",\n";
  o << "  \"data\": " << json_string(c.data) << ",\n";
  o << "  \"columns\": {\"coordinates\": " << strings(f.names.points) << ", \"covariates\": "
    << strings(f.names.covariates) << ", \"extra\": " << strings(f.names.extra)
    << ", \"response\": " << json_string(c.response) << "},\n";
  o << "  \"d\": " << c.d << ",\n  \"order\": " << c.order << ",\n  \"n\": " << f.n << ",\n";
  if (c.distinct_points) o << "  \"distinct_points\": " << *c.distinct_points << ",\n";
  if (c.knots) o << "  \"knots\": " << *c.knots << ",\n";
  if (c.knot_rule) o << "  \"knot_rule\": " << json_string(*c.knot_rule) << ",\n";
  if (c.seed) o << "  \"seed\": " << *c.seed << ",\n";
  o << "  \"null_space_columns\": " << c.null_dim << ",\n";
  o << "  \"lambda\": " << json_number(f.lambda) << ",\n";
  o << "  \"log10_nlambda\": " << json_number(f.log10_nlambda) << ",\n";
  // The criterion that chose lambda, and its value there under its name.
  const std::string crit = tessvar::criterion_name(f.criterion);
  const bool gcv = f.criterion == tessvar::Criterion::gcv;
  o << "  \"criterion\": " << json_string(crit) << ",\n";
  o << "  " << json_string(crit) << ": " << json_number(f.gcv) << ",\n";
  o << "  \"rss\": " << json_number(f.rss) << ",\n";
  o << "  \"tr_resid\": " << json_number(f.tr_resid) << ",\n";
  o << "  \"edf\": " << json_number(f.edf) << ",\n";
  o << "  \"penalty\": " << json_number(f.penalty) << ",\n";
  o << "  \"sigma2\": " << json_number(f.sigma2) << ",\n";
  o << "  \"r_squared\": " << json_number(f.r_squared) << ",\n";
  o << "  \"search_interval\": [" << json_number(f.search_interval[0]) << ", " << json_number(f.search_interval[1])
    << "],\n";
  o << "  \"warning\": {\"code\": " << f.warning.code << ", \"sentence\": "
    << (f.warning ? json_string(f.warning.sentence) : std::string("null")) << "},\n";
  // The criterion: the grid, then the summary rows by what each holds (the
  // limit rows have no lambda; the one at infinity is no GCV value).
  o << "  \"grid\": [";
  for (std::size_t i = 0; i < f.grid.size(); ++i) {
    o << (i ? ",\n    " : "\n    ") << "{\"log10_nlambda\": " << json_number(f.grid[i].log10_nlambda)
      << ", " << json_string(crit) << ": " << json_number(f.grid[i].gcv);
    if (loss) o << ", \"true_loss\": " << json_number(f.grid[i].true_loss);
    o << "}";
  }
  o << (f.grid.empty() ? "],\n" : "\n  ],\n");
  auto row = [&](const char* name, const tessvar::GridRow& r, const char* holds, bool has_lambda) {
    o << "    " << json_string(name) << ": {";
    if (has_lambda) o << "\"log10_nlambda\": " << json_number(r.log10_nlambda) << ", ";
    o << json_string(holds) << ": " << json_number(r.gcv);
    if (loss) o << ", \"true_loss\": " << json_number(r.true_loss);
    o << "}";
  };
  o << "  \"summary\": {\n";
  row("chosen", f.summary.chosen, crit.c_str(), true);
  o << ",\n";
  // A likelihood's limit at lambda -> 0 is infinite: its value at the
  // lower end of the search interval instead.
  row("lambda_to_zero", f.summary.at_zero, gcv ? "gcv_limit" : (crit + "_at_lower_end").c_str(), false);
  o << ",\n";
  // Rinf/(N - k): the residual sum of squares of the fit by the null space
  // alone over its residual degrees of freedom.
  row("lambda_to_infinity", f.summary.at_infinity, gcv ? "rinf_over_n_minus_k" : (crit + "_limit").c_str(), false);
  o << "\n  }";
  if (c.predictions) o << ",\n  \"predictions\": " << numbers(*c.predictions);
  // Posterior standard errors of the predictions, sigma2 (above) with
  // tr_resid degrees of freedom.
  if (c.prediction_se) o << ",\n  \"prediction_se\": " << numbers(*c.prediction_se);
  o << "\n}\n";
  return o.str();
}

}  // namespace tessvar_cli
