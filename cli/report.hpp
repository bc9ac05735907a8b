// The figures and tables of a fit as the tool prints them, shared by the fit
// command and the demo.
#ifndef TESSVAR_CLI_REPORT_HPP
#define TESSVAR_CLI_REPORT_HPP

#include <ostream>
#include <string>
#include <vector>

#include "tessvar.hpp"

namespace tessvar_cli {

// A number in printf format f.
std::string fmtg(double v, const char* f = "%.6g");
std::string join(const std::vector<std::string>& v, const std::string& sep = ", ");

// "  label ... value", the label padded to one column.
void print_line(std::ostream& o, const std::string& label, const std::string& value);
// The GCV grid (the row nearest the chosen value marked) and the summary.
// The name of the criterion that chose the fit's lambda: GCV, REML, ML.
std::string criterion_label(const tessvar::FitStats& f);
void print_tables(std::ostream& o, const tessvar::FitStats& f);
// The figures of a thin plate fit.
void print_figures(std::ostream& o, const tessvar::TpsFit& f, bool partial);
// The figures, the search interval and a warning.
void print_fit(std::ostream& o, const tessvar::TpsFit& f, bool partial);
// The same for a low-rank fit.
void print_lowrank_fit(std::ostream& o, const tessvar::LowRankFit& f);

}  // namespace tessvar_cli

#endif
