// The drawing model and its SVG back end.
#include "drawing.hpp"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "pictures.hpp"

namespace tessvar_cli {

namespace {

// Any other character counts as 0, so a bad digit in a colour darkens that channel and raises no
// error.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Fixed notation with two decimals, for coordinates: 12.3456 becomes 12.35 and 3 becomes 3.00.
std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Three significant digits without trailing zeros: 0.5 stays 0.5 and 0.12345 becomes 0.123. Stroke
// widths, dash lengths, radii, font sizes and angles are written through it as well as opacities.
std::string opacity(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

// A missing fill has to be written as "none", because SVG fills a shape with black by default. A
// missing stroke can be left out, and so can widths and opacities of 1, since those are the SVG
// defaults.
void style_attrs(std::ostringstream& o, const Style& s) {
  o << " fill=\"" << (s.fill ? hex(*s.fill) : "none") << "\"";
  if (s.fill && s.fill_opacity != 1) o << " fill-opacity=\"" << opacity(s.fill_opacity) << "\"";
  if (s.stroke) {
    o << " stroke=\"" << hex(*s.stroke) << "\"";
    if (s.stroke_width != 1) o << " stroke-width=\"" << opacity(s.stroke_width) << "\"";
    if (s.stroke_opacity != 1) o << " stroke-opacity=\"" << opacity(s.stroke_opacity) << "\"";
    if (!s.dash.empty()) {
      o << " stroke-dasharray=\"";
      for (std::size_t i = 0; i < s.dash.size(); ++i) o << (i ? "," : "") << opacity(s.dash[i]);
      o << "\"";
    }
  }
}

// The values are escaped, but the attribute names in attrs are written as they stand, so they must
// already be valid XML names.
void names(std::ostringstream& o, const Shape& s) {
  if (!s.id.empty()) o << " id=\"" << xml_escape(s.id) << "\"";
  if (!s.cls.empty()) o << " class=\"" << xml_escape(s.cls) << "\"";
  for (const auto& a : s.attrs) o << " " << a.first << "=\"" << xml_escape(a.second) << "\"";
}

void points(std::ostringstream& o, const std::vector<double>& xy) {
  o << " points=\"";
  // Numbers are taken in pairs and an odd one at the end is dropped: {1, 2, 3, 4} gives "1.00,2.00
  // 3.00,4.00", and an empty list gives an empty attribute.
  for (std::size_t i = 0; i + 1 < xy.size(); i += 2) o << (i ? " " : "") << num(xy[i]) << "," << num(xy[i + 1]);
  o << "\"";
}

}  // namespace

// A null pointer, a text without the leading # or one with neither 3 nor 6 digits gives black, the
// default of Rgb.
Rgb rgb(const char* h) {
  Rgb c;
  if (!h || h[0] != '#') return c;
  const std::size_t n = std::strlen(h + 1);
  auto at = [&](int k) { return static_cast<std::uint8_t>(hex_digit(h[1 + k])); };
  if (n == 3) {
    // Multiplying by 17 repeats the digit, as the short form means: "#333" gives 3 * 17 = 51 =
    // 0x33, the same as "#333333". The largest digit gives 15 * 17 = 255, which still fits the
    // byte.
    c.r = static_cast<std::uint8_t>(17 * at(0)), c.g = static_cast<std::uint8_t>(17 * at(1));
    c.b = static_cast<std::uint8_t>(17 * at(2));
  } else if (n == 6) {
    c.r = static_cast<std::uint8_t>(16 * at(0) + at(1)), c.g = static_cast<std::uint8_t>(16 * at(2) + at(3));
    c.b = static_cast<std::uint8_t>(16 * at(4) + at(5));
  }
  return c;
}

// Each channel is padded to two digits, so rgb() reads the result back to the same colour.
std::string hex(Rgb c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
  return buf;
}

Style filled(const char* colour, double op) {
  Style s;
  s.fill = rgb(colour);
  s.fill_opacity = op;
  return s;
}

Style stroked(const char* colour, double width) {
  Style s;
  s.stroke = rgb(colour);
  s.stroke_width = width;
  return s;
}

// The reference points into the shapes vector, and the next add() may move its elements. Set the
// id, class or other fields through it before adding another shape.
Shape& Drawing::add(Shape s) {
  shapes.push_back(std::move(s));
  return shapes.back();
}

namespace {
Shape shape(Shape::Kind k, std::vector<double> xy, Style st) {
  Shape s;
  s.kind = k;
  s.xy = std::move(xy);
  s.style = std::move(st);
  return s;
}
}  // namespace

Shape& Drawing::rect(double x, double y, double w, double h, Style st) {
  return add(shape(Shape::kRect, {x, y, w, h}, std::move(st)));
}
Shape& Drawing::line(double x1, double y1, double x2, double y2, Style st) {
  return add(shape(Shape::kLine, {x1, y1, x2, y2}, std::move(st)));
}
Shape& Drawing::polyline(std::vector<double> xy, Style st) {
  return add(shape(Shape::kPolyline, std::move(xy), std::move(st)));
}
Shape& Drawing::polygon(std::vector<double> xy, Style st) {
  return add(shape(Shape::kPolygon, std::move(xy), std::move(st)));
}
Shape& Drawing::circle(double cx, double cy, double r, Style st) {
  return add(shape(Shape::kCircle, {cx, cy, r}, std::move(st)));
}
// Four numbers make one segment, so a single shape can hold many unconnected lines under one
// style.
Shape& Drawing::segments(std::vector<double> xy, Style st) {
  return add(shape(Shape::kPath, std::move(xy), std::move(st)));
}
Shape& Drawing::text(double x, double y, const std::string& s, double size, const char* colour,
                     Shape::Anchor anchor) {
  Shape t = shape(Shape::kText, {x, y}, Style());
  // The one run has opacity 1 and no offset, which svg_text() writes as plain text; further runs
  // can be appended through the returned reference. The colour sits in the run, so the style stays
  // empty.
  t.runs.push_back(TextRun{s, rgb(colour), 1, 0});
  t.font_size = size;
  t.anchor = anchor;
  return add(std::move(t));
}
// Each group() needs a matching end_group(), because the opening and closing tags are written just
// where these two markers stand in the list.
Shape& Drawing::group(const std::string& id) {
  Shape g;
  g.kind = Shape::kGroup;
  g.id = id;
  return add(std::move(g));
}
void Drawing::end_group() {
  Shape g;
  g.kind = Shape::kGroupEnd;
  add(std::move(g));
}

// Shapes are written in list order, so later ones lie over earlier ones. The coordinates are
// indexed by kind, so a shape passed straight to add() must hold as many numbers as its kind
// needs.
std::string svg_text(const Drawing& d) {
  std::ostringstream o;
  char size[128];
  // Size and view box get the same rounded whole numbers, which makes one picture unit one SVG
  // pixel.
  std::snprintf(size, sizeof size, "width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\"", d.width, d.height,
                d.width, d.height);
  o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" " << size << ">\n";
  for (const Shape& s : d.shapes) {
    const auto& v = s.xy;
    // The continue statements go on to the next shape, for kinds that close their own element; a
    // break leads to the shared ending that writes the style and "/>".
    switch (s.kind) {
      case Shape::kGroup:
        o << "<g";
        names(o, s);
        o << ">\n";
        continue;
      case Shape::kGroupEnd:
        o << "</g>\n";
        continue;
      case Shape::kRect:
        o << "<rect";
        names(o, s);
        o << " x=\"" << num(v[0]) << "\" y=\"" << num(v[1]) << "\" width=\"" << num(v[2]) << "\" height=\""
          << num(v[3]) << "\"";
        break;
      case Shape::kLine:
        o << "<line";
        names(o, s);
        o << " x1=\"" << num(v[0]) << "\" y1=\"" << num(v[1]) << "\" x2=\"" << num(v[2]) << "\" y2=\"" << num(v[3])
          << "\"";
        break;
      case Shape::kPolyline:
      case Shape::kPolygon:
        o << (s.kind == Shape::kPolyline ? "<polyline" : "<polygon");
        names(o, s);
        points(o, v);
        break;
      case Shape::kCircle:
        o << "<circle";
        names(o, s);
        o << " cx=\"" << num(v[0]) << "\" cy=\"" << num(v[1]) << "\" r=\"" << opacity(v[2]) << "\"";
        break;
      case Shape::kPath:
        o << "<path";
        names(o, s);
        o << " d=\"";
        // Each segment starts with its own M, so nothing joins it to the one before; fewer than
        // four numbers left at the end are ignored.
        for (std::size_t i = 0; i + 3 < v.size(); i += 4)
          o << "M" << num(v[i]) << "," << num(v[i + 1]) << "L" << num(v[i + 2]) << "," << num(v[i + 3]);
        o << "\"";
        break;
      case Shape::kText: {
        o << "<text";
        names(o, s);
        o << " x=\"" << num(v[0]) << "\" y=\"" << num(v[1]) << "\"";
        if (s.rotate != 0)
          o << " transform=\"rotate(" << opacity(s.rotate) << " " << num(v[0]) << " " << num(v[1]) << ")\"";
        if (s.anchor != Shape::kStart)
          o << " text-anchor=\"" << (s.anchor == Shape::kMiddle ? "middle" : "end") << "\"";
        o << " font-family=\"sans-serif\" font-size=\"" << opacity(s.font_size) << "\"";
        // The conditional yields a temporary copy that the reference keeps alive. Without runs it
        // is an empty black one, and the loop below then writes nothing.
        const TextRun& first = s.runs.empty() ? TextRun{} : s.runs[0];
        o << " fill=\"" << hex(first.colour) << "\"";
        // The paint order puts the white stroke beneath the fill, so the outline does not eat into
        // the letters.
        if (s.halo) o << " stroke=\"#ffffff\" stroke-width=\"3\" stroke-linejoin=\"round\" paint-order=\"stroke\"";
        o << ">";
        // A single plain run already has its colour on the text element; several runs, or one with
        // an opacity or offset, need a tspan each.
        if (s.runs.size() == 1 && first.opacity == 1 && first.dx == 0) {
          o << xml_escape(first.text);
        } else {
          for (const TextRun& r : s.runs) {
            o << "<tspan fill=\"" << hex(r.colour) << "\"";
            if (r.opacity != 1) o << " fill-opacity=\"" << opacity(r.opacity) << "\"";
            if (r.dx != 0) o << " dx=\"" << opacity(r.dx) << "\"";
            o << ">" << xml_escape(r.text) << "</tspan>";
          }
        }
        o << "</text>\n";
        continue;
      }
    }
    style_attrs(o, s.style);
    o << "/>\n";
  }
  o << "</svg>\n";
  return o.str();
}

}  // namespace tessvar_cli
