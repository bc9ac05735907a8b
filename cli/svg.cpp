#include "svg.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace tessvar_cli {

namespace {

std::string fmt(double v, const char* f = "%.2f") {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Tick label: short, without trailing noise.
std::string tick_label(double v) {
  if (std::fabs(v) < 1e-12) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

// About `want` ticks at 1, 2 or 5 times a power of ten inside [lo, hi].
std::vector<double> nice_ticks(double lo, double hi, int want) {
  std::vector<double> t;
  if (!(hi > lo)) {
    t.push_back(lo);
    return t;
  }
  const double raw = (hi - lo) / want;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  double step = p;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * p;
    if (raw <= step) break;
  }
  for (double v = std::ceil(lo / step) * step; v <= hi + 1e-9 * step; v += step) t.push_back(v);
  return t;
}

// A rectangle of the picture with a data range mapped onto it.
struct Frame {
  double left, top, width, height;
  double xmin, xmax, ymin, ymax;
  double sx(double x) const { return left + (x - xmin) / (xmax - xmin) * width; }
  double sy(double y) const { return top + height - (y - ymin) / (ymax - ymin) * height; }
};

void widen(double& lo, double& hi) {
  if (!(hi > lo)) {
    const double c = lo, h = std::max(1.0, std::fabs(c)) * 0.5;
    lo = c - h;
    hi = c + h;
  } else {
    const double pad = 0.05 * (hi - lo);
    lo -= pad;
    hi += pad;
  }
}

void axes(std::ostringstream& o, const Frame& f, const std::string& xlabel, const std::string& ylabel) {
  o << "<rect x=\"" << fmt(f.left) << "\" y=\"" << fmt(f.top) << "\" width=\"" << fmt(f.width) << "\" height=\""
    << fmt(f.height) << "\" fill=\"none\" stroke=\"#333\"/>\n";
  o << "<g font-family=\"sans-serif\" font-size=\"11\" fill=\"#333\">\n";
  for (double v : nice_ticks(f.xmin, f.xmax, 6)) {
    const double x = f.sx(v);
    o << "<line x1=\"" << fmt(x) << "\" y1=\"" << fmt(f.top + f.height) << "\" x2=\"" << fmt(x) << "\" y2=\""
      << fmt(f.top + f.height + 4) << "\" stroke=\"#333\"/>";
    o << "<text x=\"" << fmt(x) << "\" y=\"" << fmt(f.top + f.height + 16) << "\" text-anchor=\"middle\">"
      << tick_label(v) << "</text>\n";
  }
  for (double v : nice_ticks(f.ymin, f.ymax, 5)) {
    const double y = f.sy(v);
    o << "<line x1=\"" << fmt(f.left - 4) << "\" y1=\"" << fmt(y) << "\" x2=\"" << fmt(f.left) << "\" y2=\""
      << fmt(y) << "\" stroke=\"#333\"/>";
    o << "<text x=\"" << fmt(f.left - 6) << "\" y=\"" << fmt(y + 4) << "\" text-anchor=\"end\">" << tick_label(v)
      << "</text>\n";
  }
  o << "<text x=\"" << fmt(f.left + f.width / 2) << "\" y=\"" << fmt(f.top + f.height + 34)
    << "\" text-anchor=\"middle\" font-size=\"13\">" << xml_escape(xlabel) << "</text>\n";
  o << "<text transform=\"translate(" << fmt(f.left - 48) << "," << fmt(f.top + f.height / 2)
    << ") rotate(-90)\" text-anchor=\"middle\" font-size=\"13\">" << xml_escape(ylabel) << "</text>\n";
  o << "</g>\n";
}

std::string polyline(const Frame& f, const std::vector<double>& x, const std::vector<double>& y,
                     const std::string& id, const std::string& style) {
  std::ostringstream o;
  o << "<polyline id=\"" << id << "\" fill=\"none\" " << style << " points=\"";
  for (std::size_t i = 0; i < x.size(); ++i) o << (i ? " " : "") << fmt(f.sx(x[i])) << "," << fmt(f.sy(y[i]));
  o << "\"/>\n";
  return o.str();
}

// Colours of the viridis map at five stops, interpolated linearly.
std::string colour(double t) {
  static const double stops[5][3] = {
      {68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};
  t = std::min(1.0, std::max(0.0, std::isfinite(t) ? t : 0.0));
  const double s = t * 4.0;
  const int k = std::min(3, static_cast<int>(s));
  const double w = s - k;
  char buf[16];
  int rgb[3];
  for (int c = 0; c < 3; ++c) rgb[c] = static_cast<int>(std::lround(stops[k][c] * (1 - w) + stops[k + 1][c] * w));
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return buf;
}

const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

}  // namespace

std::string xml_escape(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&apos;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') break;  // not allowed in XML
        r += c;
    }
  }
  return r;
}

std::string gcv_svg(const std::vector<double>& grid_x, const std::vector<double>& grid_v, double lhat, double vhat,
                    const std::string& title, const std::optional<CurvePanel>& panel) {
  const double W = 680, H1 = 380, H2 = panel ? 400 : 0;
  std::ostringstream o;
  o << kHead << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << fmt(W, "%.0f") << "\" height=\""
    << fmt(H1 + H2, "%.0f") << "\" viewBox=\"0 0 " << fmt(W, "%.0f") << " " << fmt(H1 + H2, "%.0f") << "\">\n";
  o << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  o << "<text x=\"" << fmt(W / 2) << "\" y=\"24\" text-anchor=\"middle\" font-family=\"sans-serif\" "
       "font-size=\"15\">"
    << xml_escape(title) << "</text>\n";

  // GCV on a log scale when every value is positive.
  bool logscale = vhat > 0;
  for (double v : grid_v) logscale = logscale && v > 0;
  auto tv = [&](double v) { return logscale ? std::log10(v) : v; };
  std::vector<double> ys;
  for (double v : grid_v) ys.push_back(tv(v));
  double xmin = lhat, xmax = lhat, ymin = tv(vhat), ymax = tv(vhat);
  for (std::size_t i = 0; i < grid_x.size(); ++i) {
    xmin = std::min(xmin, grid_x[i]);
    xmax = std::max(xmax, grid_x[i]);
    ymin = std::min(ymin, ys[i]);
    ymax = std::max(ymax, ys[i]);
  }
  widen(xmin, xmax);
  widen(ymin, ymax);
  Frame f{80, 44, W - 110, H1 - 100, xmin, xmax, ymin, ymax};
  axes(o, f, "log10(n lambda)", logscale ? "log10 GCV" : "GCV");
  o << "<g id=\"gcv\">\n";
  o << polyline(f, grid_x, ys, "gcv-curve", "stroke=\"#1f77b4\" stroke-width=\"2\"");
  for (std::size_t i = 0; i < grid_x.size(); ++i)
    o << "<circle cx=\"" << fmt(f.sx(grid_x[i])) << "\" cy=\"" << fmt(f.sy(ys[i]))
      << "\" r=\"2.5\" fill=\"#1f77b4\"/>\n";
  const double xl = f.sx(lhat);
  o << "<line id=\"chosen-lambda\" x1=\"" << fmt(xl) << "\" y1=\"" << fmt(f.top) << "\" x2=\"" << fmt(xl)
    << "\" y2=\"" << fmt(f.top + f.height) << "\" stroke=\"#d62728\" stroke-dasharray=\"5,4\"/>\n";
  o << "<circle cx=\"" << fmt(xl) << "\" cy=\"" << fmt(f.sy(tv(vhat))) << "\" r=\"5\" fill=\"#d62728\"/>\n";
  // The label sits on the side of the mark with more room.
  const bool right = xl < f.left + 0.6 * f.width;
  o << "<text x=\"" << fmt(right ? xl + 6 : xl - 6) << "\" y=\"" << fmt(f.top + 14) << "\" text-anchor=\""
    << (right ? "start" : "end")
    << "\" font-family=\"sans-serif\" font-size=\"11\" fill=\"#d62728\">chosen: log10(n lambda) = "
    << fmt(lhat, "%.3f") << "</text>\n";
  o << "</g>\n";

  if (panel) {
    double a = 1e300, b = -1e300, c = 1e300, e = -1e300;
    for (double v : panel->data_x) a = std::min(a, v), b = std::max(b, v);
    for (double v : panel->fit_x) a = std::min(a, v), b = std::max(b, v);
    for (double v : panel->data_y) c = std::min(c, v), e = std::max(e, v);
    for (double v : panel->fit_y) c = std::min(c, v), e = std::max(e, v);
    widen(a, b);
    widen(c, e);
    Frame g{80, H1 + 20, W - 110, H2 - 90, a, b, c, e};
    axes(o, g, panel->xlabel, panel->ylabel);
    o << "<g id=\"data\">\n";
    for (std::size_t i = 0; i < panel->data_x.size(); ++i)
      o << "<circle cx=\"" << fmt(g.sx(panel->data_x[i])) << "\" cy=\"" << fmt(g.sy(panel->data_y[i]))
        << "\" r=\"2.5\" fill=\"#888\" fill-opacity=\"0.7\"/>\n";
    o << "</g>\n";
    o << polyline(g, panel->fit_x, panel->fit_y, "fit-curve", "stroke=\"#d62728\" stroke-width=\"2\"");
    o << "<text x=\"" << fmt(g.left + 8) << "\" y=\"" << fmt(g.top + 16)
      << "\" font-family=\"sans-serif\" font-size=\"11\"><tspan fill=\"#888\">&#9679; data</tspan>"
         "<tspan fill=\"#d62728\" dx=\"12\">&#8212; "
      << xml_escape(panel->fit_label) << "</tspan></text>\n";
  }
  o << "</svg>\n";
  return o.str();
}

std::string surface_svg(const SurfaceMap& m) {
  const double W = 640, H = 560;
  double zmin = 1e300, zmax = -1e300;
  for (double v : m.z) zmin = std::min(zmin, v), zmax = std::max(zmax, v);
  if (!(zmax > zmin)) zmax = zmin + 1.0;
  std::ostringstream o;
  o << kHead << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << fmt(W, "%.0f") << "\" height=\""
    << fmt(H, "%.0f") << "\" viewBox=\"0 0 " << fmt(W, "%.0f") << " " << fmt(H, "%.0f") << "\">\n";
  o << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  o << "<text x=\"" << fmt(W / 2) << "\" y=\"24\" text-anchor=\"middle\" font-family=\"sans-serif\" "
       "font-size=\"15\">"
    << xml_escape(m.title) << "</text>\n";
  Frame f{80, 44, 440, 440, m.x0, m.x1, m.y0, m.y1};
  const double cw = f.width / m.nx, ch = f.height / m.ny;
  o << "<g id=\"surface\" shape-rendering=\"crispEdges\">\n";
  for (int j = 0; j < m.ny; ++j)
    for (int i = 0; i < m.nx; ++i)
      o << "<rect x=\"" << fmt(f.left + i * cw) << "\" y=\"" << fmt(f.top + f.height - (j + 1) * ch)
        << "\" width=\"" << fmt(cw + 0.3) << "\" height=\"" << fmt(ch + 0.3) << "\" fill=\""
        << colour((m.z[i + static_cast<std::size_t>(m.nx) * j] - zmin) / (zmax - zmin)) << "\"/>\n";
  o << "</g>\n";
  axes(o, f, m.xlabel, m.ylabel);
  o << "<g id=\"data\">\n";
  for (std::size_t i = 0; i < m.px.size(); ++i)
    o << "<circle cx=\"" << fmt(f.sx(m.px[i])) << "\" cy=\"" << fmt(f.sy(m.py[i]))
      << "\" r=\"2.2\" fill=\"white\" stroke=\"black\" stroke-width=\"0.8\"/>\n";
  o << "</g>\n";
  // Colour bar.
  const double bx = 550, by = 44, bw = 18, bh = 440;
  o << "<g id=\"colour-bar\">\n";
  for (int s = 0; s < 64; ++s)
    o << "<rect x=\"" << fmt(bx) << "\" y=\"" << fmt(by + bh - (s + 1) * bh / 64) << "\" width=\"" << fmt(bw)
      << "\" height=\"" << fmt(bh / 64 + 0.3) << "\" fill=\"" << colour((s + 0.5) / 64) << "\"/>\n";
  o << "<rect x=\"" << fmt(bx) << "\" y=\"" << fmt(by) << "\" width=\"" << fmt(bw) << "\" height=\"" << fmt(bh)
    << "\" fill=\"none\" stroke=\"#333\"/>\n";
  o << "<g font-family=\"sans-serif\" font-size=\"11\" fill=\"#333\">\n";
  for (double v : nice_ticks(zmin, zmax, 6)) {
    const double y = by + bh - (v - zmin) / (zmax - zmin) * bh;
    o << "<text x=\"" << fmt(bx + bw + 4) << "\" y=\"" << fmt(y + 4) << "\">" << tick_label(v) << "</text>\n";
  }
  o << "</g>\n</g>\n</svg>\n";
  return o.str();
}

}  // namespace tessvar_cli
