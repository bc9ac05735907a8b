// The pictures of a fit, as drawings that the SVG and PNG back ends of
// drawing.hpp paint alike: the GCV curve with the chosen smoothing parameter
// marked, the data with the fitted curve for one coordinate, and the fitted
// surface as a colour map with labelled contour lines for two.
#ifndef TESSVAR_CLI_PICTURES_HPP
#define TESSVAR_CLI_PICTURES_HPP

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "drawing.hpp"

namespace tessvar_cli {

struct CurvePanel {          // d = 1: data and fitted curve
  std::vector<double> data_x, data_y;
  std::vector<double> fit_x, fit_y;  // increasing fit_x
  std::string xlabel, ylabel;
  std::string fit_label;     // legend text of the fitted curve
  // A confidence band at the design points (increasing band_x), drawn
  // under the curve when not empty.
  std::vector<double> band_x, band_lo, band_hi;
  std::string band_label;
};

// Values of the criterion that chose lambda ("GCV", "REML" or "ML", the
// label of its axis) against log10(n*lambda) (grid_x, grid_v), the chosen
// point (lhat, vhat) marked, under the title; below it the curve panel when
// given.  GCV is drawn on a log scale when every value is positive, REML
// and ML on a linear one.
Drawing gcv_drawing(const std::vector<double>& grid_x, const std::vector<double>& grid_v, double lhat, double vhat,
                    const std::string& title, const std::optional<CurvePanel>& panel,
                    const std::string& criterion = "GCV");
// The same as SVG text.
std::string gcv_svg(const std::vector<double>& grid_x, const std::vector<double>& grid_v, double lhat, double vhat,
                    const std::string& title, const std::optional<CurvePanel>& panel,
                    const std::string& criterion = "GCV");

// d = 2: colour map of f on a grid of cells over the box [x0, x1] x
// [y0, y1]: square cells drawn with equal scales on both axes
// (equal_aspect), or as many cells along each side of a square panel, each
// axis scaled to its own range (coordinates in different units).  A cell is shown
// only where its centre lies within mask_distance of an observation (a
// surface far from the data says nothing about them); its colour is the
// mean of the values at its corners; contour lines join the corner values
// at the levels marked on the colour bar, each line labelled with its level.
struct SurfaceMap {
  int nx = 0, ny = 0;        // cells
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  std::vector<double> z;     // (nx+1)*(ny+1) values at the corners, z[i + (nx+1)*j] at (x0 + i h, y0 + j h)
  std::vector<char> shown;   // nx*ny: cell i + nx*j is drawn
  double mask_distance = 0;  // the distance used, for the caption; 0: every cell shown
  std::vector<double> px, py;  // data points drawn
  bool equal_aspect = true;
  std::string xlabel, ylabel, zlabel, title;
};

// Lays out the cells over the box, every cell shown: with equal_aspect
// square cells, `cells` along its longer side (the shorter side gets at
// least one); otherwise `cells` along each side.
void surface_layout(SurfaceMap& m, double x0, double x1, double y0, double y1, int cells);
// The corners of the cells as (x, y) pairs in the order of z.
std::vector<std::array<double, 2>> surface_nodes(const SurfaceMap& m);
// Hides the cells whose centre is farther than `distance` from every point
// (px, py); distance <= 0 or not finite leaves every cell shown.  Without
// equal_aspect the distance is measured with each coordinate scaled to the
// range of the longer side of the box.
void surface_mask(SurfaceMap& m, double distance);
// The same for the points (xs, ys) instead of those drawn.
void surface_mask(SurfaceMap& m, double distance, const std::vector<double>& xs, const std::vector<double>& ys);

// The observations that decide the mask of a laid-out map when they are
// too many to keep: the squares of a grid eight times finer than the cells
// that hold one or more, each standing for its points by its centre (so a
// cell's distance to the data is off by at most half a square's diagonal),
// whatever the number of rows.
class MaskPoints {
 public:
  explicit MaskPoints(const SurfaceMap& m);
  void add(double x, double y);
  // The centres of the squares that hold points: x, then y.
  std::array<std::vector<double>, 2> points() const;

 private:
  static constexpr int kFine = 8;
  double x0_, y0_, hx_, hy_;
  int nx_, ny_;
  std::vector<char> seen_;
};
// The default masking distance: a tenth of the longer side of the box of
// the points.
double default_mask_distance(const std::vector<double>& px, const std::vector<double>& py);

Drawing surface_drawing(const SurfaceMap& map);
// The same as SVG text.
std::string surface_svg(const SurfaceMap& map);

// Text escaped for XML character data and attribute values, invalid UTF-8
// replaced by U+FFFD and the control characters XML excludes left out.
std::string xml_escape(const std::string& s);

}  // namespace tessvar_cli

#endif
