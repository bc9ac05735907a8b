/*
 * Builds two SVG pictures as strings: a criterion curve over log10(n lambda), with an optional
 * panel of data, fit and band, and a coloured surface map with contours and a colour bar. Both map
 * data to picture units through a Frame and share the axes and tick code. For a map,
 * surface_layout() sizes the grid and shows every cell, surface_nodes() lists the corners where z
 * is needed, and surface_mask() may hide cells far from the points. surface_svg() then draws from
 * the filled SurfaceMap.
 */
#include "svg.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "output.hpp"

namespace tessvar_cli {

namespace {

std::string fmt(double v, const char* f = "%.2f") {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Tick label: short, without trailing noise.
std::string tick_label(double v) {
  // Ticks come from repeated addition, so the one at zero may arrive as a tiny remainder and would
  // print with an exponent.
  if (std::fabs(v) < 1e-12) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

// About `want` ticks at 1, 2 or 5 times a power of ten inside [lo, hi].
std::vector<double> nice_ticks(double lo, double hi, int want) {
  std::vector<double> t;
  // An empty range, or one with a NaN end, gets a single tick at lo; the logarithm below needs a
  // positive width.
  if (!(hi > lo)) {
    t.push_back(lo);
    return t;
  }
  // For [0, 23] and want = 6, raw is 3.83 and p is 1; steps 1 and 2 are too small, so 5 is taken
  // and the ticks are 0, 5, 10, 15 and 20.
  const double raw = (hi - lo) / want;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  double step = p;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * p;
    if (raw <= step) break;
  }
  // The small tolerance keeps a last tick at hi that rounding in the sum has pushed just past it.
  for (double v = std::ceil(lo / step) * step; v <= hi + 1e-9 * step; v += step) t.push_back(v);
  return t;
}

// A rectangle of the picture with a data range mapped onto it.
struct Frame {
  double left, top, width, height;
  double xmin, xmax, ymin, ymax;
  double sx(double x) const { return left + (x - xmin) / (xmax - xmin) * width; }
  // SVG's y runs downward, so ymin falls on the bottom edge and ymax on the top one. Both maps
  // divide by the data range, which must not be empty; widen() and surface_layout() see to that.
  double sy(double y) const { return top + height - (y - ymin) / (ymax - ymin) * height; }
};

// Leaves room around the data. A single value c grows by half its size, at least 0.5, on each
// side: 0 gives [-0.5, 0.5] and 10 gives [5, 15]. A real range gains 5% at each end, so [0, 10]
// becomes [-0.5, 10.5].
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

// Ticks and labels lie outside the frame, with baselines up to 34 units below it and 48 to its
// left, so the caller's frame must leave that margin.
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
    // The baseline is set 4 units below the tick so that the digits stand about level with it.
    o << "<text x=\"" << fmt(f.left - 6) << "\" y=\"" << fmt(y + 4) << "\" text-anchor=\"end\">" << tick_label(v)
      << "</text>\n";
  }
  o << "<text x=\"" << fmt(f.left + f.width / 2) << "\" y=\"" << fmt(f.top + f.height + 34)
    << "\" text-anchor=\"middle\" font-size=\"13\">" << xml_escape(xlabel) << "</text>\n";
  o << "<text transform=\"translate(" << fmt(f.left - 48) << "," << fmt(f.top + f.height / 2)
    << ") rotate(-90)\" text-anchor=\"middle\" font-size=\"13\">" << xml_escape(ylabel) << "</text>\n";
  o << "</g>\n";
}

// Needs a y for each x, on the scale of the frame: for a log axis the caller takes the logarithms
// first. The id and style are written as given, without escaping.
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
  // NaN and both infinities take the first colour; other values outside [0, 1] take the nearer
  // end.
  t = std::min(1.0, std::max(0.0, std::isfinite(t) ? t : 0.0));
  const double s = t * 4.0;
  // The cap at 3 lets t = 1 use the last pair of stops with w = 1 rather than read past the table.
  // For t = 0.6, s is 2.4, k is 2 and w is 0.4, which gives (57, 167, 123), or #39a77b.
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

// Quotes are escaped as well, so the result fits inside attribute values and element text alike.
std::string xml_escape(const std::string& text) {
  // The pictures are declared UTF-8: bytes that are not are replaced first.
  const std::string s = utf8_text(text);
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&apos;"; break;
      default:
        // The cast matters where char is signed: the bytes of multi-byte characters would be
        // negative there and be dropped as control characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') break;  // not allowed in XML
        r += c;
    }
  }
  return r;
}

// grid_x and grid_v pair up by index. The chosen point (lhat, vhat) is passed apart because it
// need not be a grid point, and it is marked even when the grid is empty.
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
  // One zero, negative or NaN value puts the whole curve on the plain scale, as log10 has no
  // finite result for it.
  for (double v : grid_v) logscale = logscale && v > 0;
  auto tv = [&](double v) { return logscale ? std::log10(v) : v; };
  std::vector<double> ys;
  for (double v : grid_v) ys.push_back(tv(v));
  // The ranges start from the chosen point, so its mark stays inside the frame even when it lies
  // beyond the grid.
  double xmin = lhat, xmax = lhat, ymin = tv(vhat), ymax = tv(vhat);
  for (std::size_t i = 0; i < grid_x.size(); ++i) {
    xmin = std::min(xmin, grid_x[i]);
    xmax = std::max(xmax, grid_x[i]);
    ymin = std::min(ymin, ys[i]);
    ymax = std::max(ymax, ys[i]);
  }
  widen(xmin, xmax);
  widen(ymin, ymax);
  // The frame spans y = 44 to 324 of the 380 units, which leaves 56 below for tick labels and the
  // axis title.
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
    // The ends start reversed, so the first value replaces both. Data, curve and band share one
    // range so that all of them fit. A NaN is passed over, since std::min and std::max return
    // their first argument when the comparison is false.
    double a = 1e300, b = -1e300, c = 1e300, e = -1e300;
    for (double v : panel->data_x) a = std::min(a, v), b = std::max(b, v);
    for (double v : panel->fit_x) a = std::min(a, v), b = std::max(b, v);
    for (double v : panel->data_y) c = std::min(c, v), e = std::max(e, v);
    for (double v : panel->fit_y) c = std::min(c, v), e = std::max(e, v);
    for (double v : panel->band_lo) c = std::min(c, v);
    for (double v : panel->band_hi) e = std::max(e, v);
    widen(a, b);
    widen(c, e);
    Frame g{80, H1 + 20, W - 110, H2 - 90, a, b, c, e};
    axes(o, g, panel->xlabel, panel->ylabel);
    // An empty band_x means no band; otherwise band_lo and band_hi need a value for each of its
    // entries. The band is written before the points and the curve, so that they are painted over
    // it.
    const bool band = !panel->band_x.empty();
    if (band) {
      // Up along the upper bound, back along the lower.
      o << "<polygon id=\"band\" fill=\"#d62728\" fill-opacity=\"0.18\" stroke=\"none\" points=\"";
      const std::size_t nb = panel->band_x.size();
      for (std::size_t i = 0; i < nb; ++i)
        o << (i ? " " : "") << fmt(g.sx(panel->band_x[i])) << "," << fmt(g.sy(panel->band_hi[i]));
      // The test comes before the decrement, so the unsigned index runs from nb - 1 down to 0
      // without wrapping.
      for (std::size_t i = nb; i-- > 0;) o << " " << fmt(g.sx(panel->band_x[i])) << "," << fmt(g.sy(panel->band_lo[i]));
      o << "\"/>\n";
    }
    o << "<g id=\"data\">\n";
    for (std::size_t i = 0; i < panel->data_x.size(); ++i)
      o << "<circle cx=\"" << fmt(g.sx(panel->data_x[i])) << "\" cy=\"" << fmt(g.sy(panel->data_y[i]))
        << "\" r=\"2.5\" fill=\"#888\" fill-opacity=\"0.7\"/>\n";
    o << "</g>\n";
    o << polyline(g, panel->fit_x, panel->fit_y, "fit-curve", "stroke=\"#d62728\" stroke-width=\"2\"");
    o << "<text x=\"" << fmt(g.left + 8) << "\" y=\"" << fmt(g.top + 16)
      << "\" font-family=\"sans-serif\" font-size=\"11\"><tspan fill=\"#888\">&#9679; data</tspan>"
         "<tspan fill=\"#d62728\" dx=\"12\">&#8212; "
      << xml_escape(panel->fit_label) << "</tspan>";
    if (band)
      o << "<tspan fill=\"#d62728\" fill-opacity=\"0.6\" dx=\"18\">&#9632; " << xml_escape(panel->band_label)
        << "</tspan>";
    o << "</text>\n";
  }
  o << "</svg>\n";
  return o.str();
}

// Here cells is the number of cells along the longer side and must be positive. A box of 10 by 4
// with 50 cells gives h = 0.2, nx = 50 and ny = 20.
void surface_layout(SurfaceMap& m, double x0, double x1, double y0, double y1, int cells) {
  // Points that share one coordinate give a side of no length; it becomes 1 unit, so that h cannot
  // be zero when both sides are empty.
  if (!(x1 > x0)) x0 -= 0.5, x1 += 0.5;
  if (!(y1 > y0)) y0 -= 0.5, y1 += 0.5;
  const double h = std::max(x1 - x0, y1 - y0) / cells;
  // A side much shorter than one cell would round to none, hence the minimum of 1.
  m.nx = std::max(1, static_cast<int>(std::lround((x1 - x0) / h)));
  m.ny = std::max(1, static_cast<int>(std::lround((y1 - y0) / h)));
  // The cells are square: the box grows about its centre to whole cells.
  const double cx = 0.5 * (x0 + x1), cy = 0.5 * (y0 + y1);
  m.x0 = cx - 0.5 * m.nx * h, m.x1 = cx + 0.5 * m.nx * h;
  m.y0 = cy - 0.5 * m.ny * h, m.y1 = cy + 0.5 * m.ny * h;
  // There is one flag per cell, row by row from y0, at i + nx * j. This clears any earlier mask,
  // so surface_mask() has to come after the layout.
  m.shown.assign(static_cast<std::size_t>(m.nx) * m.ny, 1);
  m.mask_distance = 0;
}

// The nodes are the cell corners, nx + 1 by ny + 1 of them, with x running fastest. surface_svg()
// reads z in this same order, so the surface values must be stored as the nodes are listed.
std::vector<std::array<double, 2>> surface_nodes(const SurfaceMap& m) {
  std::vector<std::array<double, 2>> r;
  r.reserve(static_cast<std::size_t>(m.nx + 1) * (m.ny + 1));
  for (int j = 0; j <= m.ny; ++j)
    for (int i = 0; i <= m.nx; ++i)
      r.push_back({{m.x0 + (m.x1 - m.x0) * i / m.nx, m.y0 + (m.y1 - m.y0) * j / m.ny}});
  return r;
}

void surface_mask(SurfaceMap& m, double distance) {
  // A zero, negative, NaN or infinite distance means no mask: the flags stay as they were, which
  // is every cell shown straight after surface_layout().
  if (!(distance > 0) || !std::isfinite(distance)) {
    m.mask_distance = 0;
    return;
  }
  m.mask_distance = distance;
  // Cells start hidden and each point turns some on, so with no points the whole map stays hidden.
  std::fill(m.shown.begin(), m.shown.end(), 0);
  const double hx = (m.x1 - m.x0) / m.nx, hy = (m.y1 - m.y0) / m.ny, d2 = distance * distance;
  // Each point shows the cells whose centre lies within the distance: only
  // the cells of the square around it need a look.
  for (std::size_t p = 0; p < m.px.size(); ++p) {
    // With m.x0 = 0, hx = 1, a point at 3.2 and distance 1.5, i0 is 1 and i1 is 4. The centre test
    // below then drops cell 1, whose centre 1.5 is 1.7 away. The clamps keep the indices on the
    // grid, and a point far outside it gives an empty loop.
    const int i0 = std::max(0, static_cast<int>(std::floor((m.px[p] - distance - m.x0) / hx)));
    const int i1 = std::min(m.nx - 1, static_cast<int>(std::floor((m.px[p] + distance - m.x0) / hx)));
    const int j0 = std::max(0, static_cast<int>(std::floor((m.py[p] - distance - m.y0) / hy)));
    const int j1 = std::min(m.ny - 1, static_cast<int>(std::floor((m.py[p] + distance - m.y0) / hy)));
    for (int j = j0; j <= j1; ++j)
      for (int i = i0; i <= i1; ++i) {
        const double dx = m.x0 + (i + 0.5) * hx - m.px[p], dy = m.y0 + (j + 0.5) * hy - m.py[p];
        if (dx * dx + dy * dy <= d2) m.shown[i + static_cast<std::size_t>(m.nx) * j] = 1;
      }
  }
}

// A tenth of the longer side of the points' bounding box: x over [0, 20] and y over [0, 5] give 2.
// No points, or points that all coincide, give 0, which surface_mask() takes as no mask.
double default_mask_distance(const std::vector<double>& px, const std::vector<double>& py) {
  if (px.empty()) return 0;
  const auto xr = std::minmax_element(px.begin(), px.end());
  const auto yr = std::minmax_element(py.begin(), py.end());
  return 0.1 * std::max(*xr.second - *xr.first, *yr.second - *yr.first);
}

namespace {

// The contour segments of one cell at a level, by marching squares on its
// corner values (a, b, c, e counter-clockwise from the lower left); the two
// ambiguous cases are settled by the mean of the corners.
void cell_contour(std::ostringstream& o, const Frame& f, double xl, double yl, double hx, double hy, double a,
                  double b, double c, double e, double level) {
  const double v[4] = {a, b, c, e};
  // From corner 0 at the lower left, edge 0 is the bottom, 1 the right, 2 the top and 3 the left.
  const double cx[4] = {xl, xl + hx, xl + hx, xl}, cy[4] = {yl, yl, yl + hy, yl + hy};
  // Crossing points on the four edges (edge k from corner k to k+1).
  double qx[4], qy[4];
  bool cut[4];
  for (int k = 0; k < 4; ++k) {
    const int l = (k + 1) % 4;
    // A corner equal to the level counts as not below it, so the ends of a cut edge differ and the
    // division below is not by zero. Neighbouring cells judge a shared edge by the same two
    // values, so their segments meet there.
    cut[k] = (v[k] < level) != (v[l] < level);
    if (cut[k]) {
      // Linear interpolation: corner values 2 and 6 at level 3 give t = 0.25, a quarter of the way
      // along the edge.
      const double t = (level - v[k]) / (v[l] - v[k]);
      qx[k] = cx[k] + t * (cx[l] - cx[k]);
      qy[k] = cy[k] + t * (cy[l] - cy[k]);
    }
  }
  int edges[4], ne = 0;
  for (int k = 0; k < 4; ++k)
    if (cut[k]) edges[ne++] = k;
  auto seg = [&](int p, int q) {
    o << "M" << fmt(f.sx(qx[p])) << "," << fmt(f.sy(qy[p])) << "L" << fmt(f.sx(qx[q])) << "," << fmt(f.sy(qy[q]));
  };
  // Going round the cell, the side of the level changes an even number of times, so ne is 0, 2 or
  // 4, and 0 draws nothing.
  if (ne == 2) {
    seg(edges[0], edges[1]);
  } else if (ne == 4) {
    // A saddle: the centre decides which corners join.
    const bool centre_low = 0.25 * (a + b + c + e) < level;
    // When the centre is on the side of a and c, these two join and the segments cut off b and e;
    // otherwise a and c are cut off. With a = c = 0, b = e = 10 and level 4 the mean is 5, so b
    // and e join.
    if (centre_low == (a < level)) {
      seg(0, 1);
      seg(2, 3);
    } else {
      seg(3, 0);
      seg(1, 2);
    }
  }
}

}  // namespace

// Needs z filled at every node of surface_nodes(), hidden cells included in the indexing, and
// shown sized for nx by ny cells.
std::string surface_svg(const SurfaceMap& m) {
  // Rows of z hold nx + 1 nodes while rows of shown hold nx cells, so the two need different
  // strides.
  const std::size_t nx1 = static_cast<std::size_t>(m.nx) + 1;
  auto zc = [&](int i, int j) { return m.z[i + nx1 * j]; };
  // A cell has one flat colour, from the mean of its four corners, whereas the contours use the
  // corners themselves.
  auto cellz = [&](int i, int j) { return 0.25 * (zc(i, j) + zc(i + 1, j) + zc(i, j + 1) + zc(i + 1, j + 1)); };
  auto shown = [&](int i, int j) { return m.shown[i + static_cast<std::size_t>(m.nx) * j] != 0; };
  // The colour range is that of the cells shown.
  double zmin = 1e300, zmax = -1e300;
  int nshown = 0;
  for (int j = 0; j < m.ny; ++j)
    for (int i = 0; i < m.nx; ++i)
      if (shown(i, j)) {
        ++nshown;
        for (double v : {zc(i, j), zc(i + 1, j), zc(i, j + 1), zc(i + 1, j + 1)})
          zmin = std::min(zmin, v), zmax = std::max(zmax, v);
      }
  // With every cell hidden there is no range, and a flat surface has an empty one. Both become 1
  // wide, as the colours and bar labels divide by zmax - zmin.
  if (nshown == 0) zmin = 0, zmax = 1;
  if (!(zmax > zmin)) zmax = zmin + 1.0;
  // Equal scales: the longer side of the box gets 440 units.
  const double xr = m.x1 - m.x0, yr = m.y1 - m.y0, scale = 440.0 / std::max(xr, yr);
  // A box of 10 by 4 is drawn 440 by 176. The floor of 20 units keeps a thin box visible at the
  // cost of equal scales: 100 by 1 would be only 4.4 units high.
  const double pw = std::max(20.0, xr * scale), ph = std::max(20.0, yr * scale);
  const double left = 80, top = 44;
  const double bx = left + pw + 30, bw = 18, W = bx + bw + 90, H = top + ph + 76;
  std::ostringstream o;
  o << kHead << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << fmt(W, "%.0f") << "\" height=\""
    << fmt(H, "%.0f") << "\" viewBox=\"0 0 " << fmt(W, "%.0f") << " " << fmt(H, "%.0f") << "\">\n";
  o << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  o << "<text x=\"" << fmt(W / 2) << "\" y=\"24\" text-anchor=\"middle\" font-family=\"sans-serif\" "
       "font-size=\"15\">"
    << xml_escape(m.title) << "</text>\n";
  Frame f{left, top, pw, ph, m.x0, m.x1, m.y0, m.y1};
  // This grey ground shows wherever a cell is masked. The data attributes carry the box with 17
  // digits, enough to read the doubles back exactly and turn picture positions into data
  // coordinates.
  o << "<rect id=\"plot-area\" x=\"" << fmt(f.left) << "\" y=\"" << fmt(f.top) << "\" width=\"" << fmt(pw)
    << "\" height=\"" << fmt(ph) << "\" fill=\"#f0f0f0\" data-x0=\"" << fmt(m.x0, "%.17g") << "\" data-x1=\""
    << fmt(m.x1, "%.17g") << "\" data-y0=\"" << fmt(m.y0, "%.17g") << "\" data-y1=\"" << fmt(m.y1, "%.17g")
    << "\"/>\n";
  const double cw = pw / m.nx, ch = ph / m.ny;
  o << "<g id=\"surface\" data-cells=\"" << m.nx * m.ny << "\" data-masked=\"" << m.nx * m.ny - nshown
    << "\" data-mask-distance=\"" << fmt(m.mask_distance, "%.17g") << "\">\n";
  // Row 0 is at the bottom, so the top edge of row j lies (j + 1) * ch above the foot of the plot.
  // Each rectangle is 0.25 units too large, to overlap its neighbours and hide seams.
  for (int j = 0; j < m.ny; ++j)
    for (int i = 0; i < m.nx; ++i)
      if (shown(i, j))
        o << "<rect x=\"" << fmt(f.left + i * cw) << "\" y=\"" << fmt(f.top + ph - (j + 1) * ch) << "\" width=\""
          << fmt(cw + 0.25) << "\" height=\"" << fmt(ch + 0.25) << "\" fill=\""
          << colour((cellz(i, j) - zmin) / (zmax - zmin)) << "\"/>\n";
  o << "</g>\n";
  // Contour lines at the labelled levels of the colour bar.
  const std::vector<double> levels = nice_ticks(zmin, zmax, 8);
  const double hx = (m.x1 - m.x0) / m.nx, hy = (m.y1 - m.y0) / m.ny;
  o << "<g id=\"contours\" fill=\"none\" stroke=\"#222\" stroke-width=\"0.7\" stroke-opacity=\"0.75\">\n";
  for (double level : levels) {
    // All segments of a level go into one path; a level that crosses no shown cell writes no
    // element. Hidden cells are skipped, so the lines end at the mask.
    std::ostringstream path;
    for (int j = 0; j < m.ny; ++j)
      for (int i = 0; i < m.nx; ++i)
        if (shown(i, j))
          cell_contour(path, f, m.x0 + i * hx, m.y0 + j * hy, hx, hy, zc(i, j), zc(i + 1, j), zc(i + 1, j + 1),
                       zc(i, j + 1), level);
    if (!path.str().empty())
      o << "<path class=\"contour\" data-level=\"" << tick_label(level) << "\" d=\"" << path.str() << "\"/>\n";
  }
  o << "</g>\n";
  // Drawn after the cells, whose slight excess would otherwise cover part of the frame line.
  axes(o, f, m.xlabel, m.ylabel);
  o << "<g id=\"data\">\n";
  for (std::size_t i = 0; i < m.px.size(); ++i)
    o << "<circle cx=\"" << fmt(f.sx(m.px[i])) << "\" cy=\"" << fmt(f.sy(m.py[i]))
      << "\" r=\"1.3\" fill=\"black\" fill-opacity=\"0.7\"/>\n";
  o << "</g>\n";
  if (m.mask_distance > 0)
    o << "<text id=\"mask-note\" x=\"" << fmt(f.left) << "\" y=\"" << fmt(H - 8)
      << "\" font-family=\"sans-serif\" font-size=\"10\" fill=\"#555\">grey: farther than "
      << tick_label(m.mask_distance) << " from every observation (not drawn)</text>\n";
  // Colour bar: the colours of the range shown, the contour levels marked
  // and labelled, the quantity named beside it.
  const double by = top, bh = ph;
  o << "<g id=\"colour-bar\">\n";
  // The strips run from the bottom up, each with the colour at its middle, and overlap by 0.3
  // units against seams.
  for (int s = 0; s < 64; ++s)
    o << "<rect x=\"" << fmt(bx) << "\" y=\"" << fmt(by + bh - (s + 1) * bh / 64) << "\" width=\"" << fmt(bw)
      << "\" height=\"" << fmt(bh / 64 + 0.3) << "\" fill=\"" << colour((s + 0.5) / 64) << "\"/>\n";
  o << "<rect x=\"" << fmt(bx) << "\" y=\"" << fmt(by) << "\" width=\"" << fmt(bw) << "\" height=\"" << fmt(bh)
    << "\" fill=\"none\" stroke=\"#333\"/>\n";
  o << "<g font-family=\"sans-serif\" font-size=\"11\" fill=\"#333\">\n";
  for (double v : levels) {
    // The same linear map as for the cell colours, so each mark sits at the colour of its value.
    // For a range of 0 to 10 and a bar of 440 units, 2.5 lies 110 above the foot.
    const double y = by + bh - (v - zmin) / (zmax - zmin) * bh;
    o << "<line x1=\"" << fmt(bx) << "\" y1=\"" << fmt(y) << "\" x2=\"" << fmt(bx + bw + 3) << "\" y2=\"" << fmt(y)
      << "\" stroke=\"#222\"/>";
    o << "<text class=\"tick\" x=\"" << fmt(bx + bw + 5) << "\" y=\"" << fmt(y + 4) << "\">" << tick_label(v)
      << "</text>\n";
  }
  o << "<text id=\"colour-bar-title\" transform=\"translate(" << fmt(bx + bw + 62) << "," << fmt(by + bh / 2)
    << ") rotate(-90)\" text-anchor=\"middle\" font-size=\"13\">" << xml_escape(m.zlabel) << "</text>\n";
  o << "</g>\n</g>\n</svg>\n";
  return o.str();
}

}  // namespace tessvar_cli
