// A picture as a list of shapes in picture units (the origin at the top
// left, y downwards), drawn by two back ends from the same description: as
// SVG text, and as a PNG image through cairo when the tool was built with
// it.  So the SVG and the PNG of a fit show the same picture.
#ifndef TESSVAR_CLI_DRAWING_HPP
#define TESSVAR_CLI_DRAWING_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessvar_cli {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};
// "#rgb" or "#rrggbb".
Rgb rgb(const char* hex);
// "#rrggbb".
std::string hex(Rgb c);

// How a shape is painted: filled and/or stroked; no fill or no stroke when
// empty.
struct Style {
  std::optional<Rgb> fill;
  double fill_opacity = 1;
  std::optional<Rgb> stroke;
  double stroke_width = 1;
  double stroke_opacity = 1;
  std::vector<double> dash;  // on, off lengths; solid when empty
};

Style filled(const char* colour, double opacity = 1);
Style stroked(const char* colour, double width = 1);

// A piece of a line of text in a colour of its own, set dx after the piece
// before it.
struct TextRun {
  std::string text;  // UTF-8
  Rgb colour;
  double opacity = 1;
  double dx = 0;
};

struct Shape {
  enum Kind { kRect, kLine, kPolyline, kPolygon, kCircle, kPath, kText, kGroup, kGroupEnd };
  enum Anchor { kStart, kMiddle, kEnd };
  Kind kind = kRect;
  // kRect: x, y, width, height; kLine: x1, y1, x2, y2; kPolyline, kPolygon:
  // x, y pairs; kCircle: cx, cy, r; kPath: x, y pairs of segments (each
  // pair of points one straight segment); kText: x, y of the baseline.
  std::vector<double> xy;
  Style style;
  // kText
  std::vector<TextRun> runs;
  double font_size = 11;
  Anchor anchor = kStart;
  double rotate = 0;   // degrees, about (x, y), clockwise as in SVG
  bool halo = false;   // a white outline behind the letters, to read over lines
  // Names the SVG carries (for readers of the file and the tool's tests);
  // the PNG has no use for them.
  std::string id, cls;
  std::vector<std::pair<std::string, std::string>> attrs;
};

struct Drawing {
  double width = 0, height = 0;
  std::vector<Shape> shapes;

  Shape& add(Shape s);
  Shape& rect(double x, double y, double w, double h, Style st);
  Shape& line(double x1, double y1, double x2, double y2, Style st);
  Shape& polyline(std::vector<double> xy, Style st);
  Shape& polygon(std::vector<double> xy, Style st);
  Shape& circle(double cx, double cy, double r, Style st);
  Shape& segments(std::vector<double> xy, Style st);
  Shape& text(double x, double y, const std::string& s, double size, const char* colour = "#333",
              Shape::Anchor anchor = Shape::kStart);
  // A group of the shapes added until end_group(), for the SVG's structure.
  Shape& group(const std::string& id);
  void end_group();
};

// The drawing as an SVG document (UTF-8).
std::string svg_text(const Drawing& d);

// Whether this build writes PNG (cairo was found when it was configured).
bool png_available();
// Pixels of the PNG per picture unit: the image is drawn at twice the size
// of the SVG's view box, for print.
constexpr double kPngScale = 2.0;
// The drawing as PNG bytes, kPngScale pixels per unit; throws
// std::runtime_error when cairo fails (or PNG is not available).
std::string png_bytes(const Drawing& d);

}  // namespace tessvar_cli

#endif
