// SVG pictures of a fit, written directly as text: the GCV curve with the
// chosen smoothing parameter marked, the data with the fitted curve for one
// coordinate, and the fitted surface as a colour map for two.
#ifndef TESSVAR_CLI_SVG_HPP
#define TESSVAR_CLI_SVG_HPP

#include <optional>
#include <string>
#include <vector>

namespace tessvar_cli {

struct CurvePanel {          // d = 1: data and fitted curve
  std::vector<double> data_x, data_y;
  std::vector<double> fit_x, fit_y;  // increasing fit_x
  std::string xlabel, ylabel;
  std::string fit_label;     // legend text of the fitted curve
};

// GCV values against log10(n*lambda) (grid_x, grid_v), the chosen point
// (lhat, vhat) marked; below it the curve panel when given.
std::string gcv_svg(const std::vector<double>& grid_x, const std::vector<double>& grid_v, double lhat, double vhat,
                    const std::string& title, const std::optional<CurvePanel>& panel);

struct SurfaceMap {          // d = 2: colour map of f on a regular grid
  int nx = 0, ny = 0;
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  std::vector<double> z;     // nx*ny values, z[i + nx*j] at (x_i, y_j) cell centres
  std::vector<double> px, py;  // data points
  std::string xlabel, ylabel, title;
};

std::string surface_svg(const SurfaceMap& map);

// Text escaped for XML character data and attribute values.
std::string xml_escape(const std::string& s);

}  // namespace tessvar_cli

#endif
