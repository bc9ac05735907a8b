// The pictures of a fit as drawings (drawing.hpp): the GCV curve, the data
// and fitted curve for one coordinate, the fitted surface for two.
#include "pictures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "output.hpp"

namespace tessvar_cli {

namespace {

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

void axes(Drawing& d, const Frame& f, const std::string& xlabel, const std::string& ylabel) {
  d.rect(f.left, f.top, f.width, f.height, stroked("#333"));
  for (double v : nice_ticks(f.xmin, f.xmax, 6)) {
    const double x = f.sx(v);
    d.line(x, f.top + f.height, x, f.top + f.height + 4, stroked("#333"));
    d.text(x, f.top + f.height + 16, tick_label(v), 11, "#333", Shape::kMiddle);
  }
  for (double v : nice_ticks(f.ymin, f.ymax, 5)) {
    const double y = f.sy(v);
    d.line(f.left - 4, y, f.left, y, stroked("#333"));
    d.text(f.left - 6, y + 4, tick_label(v), 11, "#333", Shape::kEnd);
  }
  d.text(f.left + f.width / 2, f.top + f.height + 34, xlabel, 13, "#333", Shape::kMiddle).id = "x-label";
  Shape& yl = d.text(f.left - 48, f.top + f.height / 2, ylabel, 13, "#333", Shape::kMiddle);
  yl.rotate = -90;
  yl.id = "y-label";
}

Shape& curve(Drawing& d, const Frame& f, const std::vector<double>& x, const std::vector<double>& y,
             const std::string& id, Style st) {
  std::vector<double> xy;
  for (std::size_t i = 0; i < x.size(); ++i) xy.push_back(f.sx(x[i])), xy.push_back(f.sy(y[i]));
  Shape& s = d.polyline(std::move(xy), std::move(st));
  s.id = id;
  return s;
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

// The title at the top of a picture W wide.
void title(Drawing& d, double W, const std::string& s) {
  d.text(W / 2, 24, s, 15, "#000000", Shape::kMiddle).id = "title";
}

}  // namespace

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
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') break;  // not allowed in XML
        r += c;
    }
  }
  return r;
}

Drawing gcv_drawing(const std::vector<double>& grid_x, const std::vector<double>& grid_v, double lhat, double vhat,
                    const std::string& title_text, const std::optional<CurvePanel>& panel,
                    const std::string& criterion) {
  const double W = 680, H1 = 380, H2 = panel ? 400 : 0;
  Drawing d;
  d.width = W;
  d.height = H1 + H2;
  d.rect(0, 0, W, H1 + H2, filled("#ffffff"));
  title(d, W, title_text);

  // GCV on a log scale when every value is positive (it spans decades); REML
  // and ML, minus log likelihoods that are often negative, on a linear one.
  bool logscale = criterion == "GCV" && vhat > 0;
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
  axes(d, f, "log10(n lambda)", logscale ? "log10 " + criterion : criterion);
  d.group("gcv");
  curve(d, f, grid_x, ys, "gcv-curve", stroked("#1f77b4", 2));
  for (std::size_t i = 0; i < grid_x.size(); ++i) d.circle(f.sx(grid_x[i]), f.sy(ys[i]), 2.5, filled("#1f77b4"));
  const double xl = f.sx(lhat);
  Style dashed = stroked("#d62728");
  dashed.dash = {5, 4};
  d.line(xl, f.top, xl, f.top + f.height, dashed).id = "chosen-lambda";
  d.circle(xl, f.sy(tv(vhat)), 5, filled("#d62728"));
  // The label sits on the side of the mark with more room.
  const bool right = xl < f.left + 0.6 * f.width;
  char chosen[96];
  std::snprintf(chosen, sizeof chosen, "chosen: log10(n lambda) = %.3f", lhat);
  d.text(right ? xl + 6 : xl - 6, f.top + 14, chosen, 11, "#d62728", right ? Shape::kStart : Shape::kEnd);
  d.end_group();

  if (panel) {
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
    axes(d, g, panel->xlabel, panel->ylabel);
    const bool band = !panel->band_x.empty();
    if (band) {
      // Up along the upper bound, back along the lower.
      std::vector<double> xy;
      const std::size_t nb = panel->band_x.size();
      for (std::size_t i = 0; i < nb; ++i) xy.push_back(g.sx(panel->band_x[i])), xy.push_back(g.sy(panel->band_hi[i]));
      for (std::size_t i = nb; i-- > 0;) xy.push_back(g.sx(panel->band_x[i])), xy.push_back(g.sy(panel->band_lo[i]));
      d.polygon(std::move(xy), filled("#d62728", 0.18)).id = "band";
    }
    d.group("data");
    for (std::size_t i = 0; i < panel->data_x.size(); ++i)
      d.circle(g.sx(panel->data_x[i]), g.sy(panel->data_y[i]), 2.5, filled("#888", 0.7));
    d.end_group();
    curve(d, g, panel->fit_x, panel->fit_y, "fit-curve", stroked("#d62728", 2));
    Shape legend;
    legend.kind = Shape::kText;
    legend.xy = {g.left + 8, g.top + 16};
    legend.runs.push_back(TextRun{"\u25CF data", rgb("#888"), 1, 0});
    legend.runs.push_back(TextRun{"\u2014 " + panel->fit_label, rgb("#d62728"), 1, 12});
    if (band) legend.runs.push_back(TextRun{"\u25A0 " + panel->band_label, rgb("#d62728"), 0.6, 18});
    legend.id = "legend";
    d.add(std::move(legend));
  }
  return d;
}

std::string gcv_svg(const std::vector<double>& grid_x, const std::vector<double>& grid_v, double lhat, double vhat,
                    const std::string& title_text, const std::optional<CurvePanel>& panel,
                    const std::string& criterion) {
  return svg_text(gcv_drawing(grid_x, grid_v, lhat, vhat, title_text, panel, criterion));
}

void surface_layout(SurfaceMap& m, double x0, double x1, double y0, double y1, int cells) {
  if (!(x1 > x0)) x0 -= 0.5, x1 += 0.5;
  if (!(y1 > y0)) y0 -= 0.5, y1 += 0.5;
  if (!m.equal_aspect) {
    m.nx = m.ny = std::max(1, cells);
    m.x0 = x0, m.x1 = x1, m.y0 = y0, m.y1 = y1;
    m.shown.assign(static_cast<std::size_t>(m.nx) * m.ny, 1);
    m.mask_distance = 0;
    return;
  }
  const double h = std::max(x1 - x0, y1 - y0) / cells;
  m.nx = std::max(1, static_cast<int>(std::lround((x1 - x0) / h)));
  m.ny = std::max(1, static_cast<int>(std::lround((y1 - y0) / h)));
  // The cells are square: the box grows about its centre to whole cells.
  const double cx = 0.5 * (x0 + x1), cy = 0.5 * (y0 + y1);
  m.x0 = cx - 0.5 * m.nx * h, m.x1 = cx + 0.5 * m.nx * h;
  m.y0 = cy - 0.5 * m.ny * h, m.y1 = cy + 0.5 * m.ny * h;
  m.shown.assign(static_cast<std::size_t>(m.nx) * m.ny, 1);
  m.mask_distance = 0;
}

std::vector<std::array<double, 2>> surface_nodes(const SurfaceMap& m) {
  std::vector<std::array<double, 2>> r;
  r.reserve(static_cast<std::size_t>(m.nx + 1) * (m.ny + 1));
  for (int j = 0; j <= m.ny; ++j)
    for (int i = 0; i <= m.nx; ++i)
      r.push_back({{m.x0 + (m.x1 - m.x0) * i / m.nx, m.y0 + (m.y1 - m.y0) * j / m.ny}});
  return r;
}

void surface_mask(SurfaceMap& m, double distance) { surface_mask(m, distance, m.px, m.py); }

void surface_mask(SurfaceMap& m, double distance, const std::vector<double>& xs, const std::vector<double>& ys) {
  if (!(distance > 0) || !std::isfinite(distance)) {
    m.mask_distance = 0;
    return;
  }
  m.mask_distance = distance;
  std::fill(m.shown.begin(), m.shown.end(), 0);
  const double hx = (m.x1 - m.x0) / m.nx, hy = (m.y1 - m.y0) / m.ny, d2 = distance * distance;
  // On a square panel each coordinate is scaled to the longer side's
  // range, so that the distance means the same across the panel whatever
  // the units; with equal scales both stay as they are.
  const double side = std::max(m.x1 - m.x0, m.y1 - m.y0);
  const double sx = m.equal_aspect ? 1.0 : side / (m.x1 - m.x0), sy = m.equal_aspect ? 1.0 : side / (m.y1 - m.y0);
  const double rx = distance / sx, ry = distance / sy;
  // Each point shows the cells whose centre lies within the distance: only
  // the cells of the box around it need a look.
  for (std::size_t p = 0; p < xs.size(); ++p) {
    const int i0 = std::max(0, static_cast<int>(std::floor((xs[p] - rx - m.x0) / hx)));
    const int i1 = std::min(m.nx - 1, static_cast<int>(std::floor((xs[p] + rx - m.x0) / hx)));
    const int j0 = std::max(0, static_cast<int>(std::floor((ys[p] - ry - m.y0) / hy)));
    const int j1 = std::min(m.ny - 1, static_cast<int>(std::floor((ys[p] + ry - m.y0) / hy)));
    for (int j = j0; j <= j1; ++j)
      for (int i = i0; i <= i1; ++i) {
        const double dx = (m.x0 + (i + 0.5) * hx - xs[p]) * sx, dy = (m.y0 + (j + 0.5) * hy - ys[p]) * sy;
        if (dx * dx + dy * dy <= d2) m.shown[i + static_cast<std::size_t>(m.nx) * j] = 1;
      }
  }
}

MaskPoints::MaskPoints(const SurfaceMap& m)
    : x0_(m.x0), y0_(m.y0), hx_((m.x1 - m.x0) / (kFine * m.nx)), hy_((m.y1 - m.y0) / (kFine * m.ny)),
      nx_(kFine * m.nx), ny_(kFine * m.ny), seen_(static_cast<std::size_t>(nx_) * ny_, 0) {}

void MaskPoints::add(double x, double y) {
  const int i = std::min(nx_ - 1, std::max(0, static_cast<int>(std::floor((x - x0_) / hx_))));
  const int j = std::min(ny_ - 1, std::max(0, static_cast<int>(std::floor((y - y0_) / hy_))));
  seen_[i + static_cast<std::size_t>(nx_) * j] = 1;
}

std::array<std::vector<double>, 2> MaskPoints::points() const {
  std::array<std::vector<double>, 2> r;
  const std::size_t count = static_cast<std::size_t>(std::count(seen_.begin(), seen_.end(), 1));
  r[0].reserve(count);
  r[1].reserve(count);
  for (int j = 0; j < ny_; ++j)
    for (int i = 0; i < nx_; ++i)
      if (seen_[i + static_cast<std::size_t>(nx_) * j]) {
        r[0].push_back(x0_ + (i + 0.5) * hx_);
        r[1].push_back(y0_ + (j + 0.5) * hy_);
      }
  return r;
}

double default_mask_distance(const std::vector<double>& px, const std::vector<double>& py) {
  if (px.empty()) return 0;
  const auto xr = std::minmax_element(px.begin(), px.end());
  const auto yr = std::minmax_element(py.begin(), py.end());
  return 0.1 * std::max(*xr.second - *xr.first, *yr.second - *yr.first);
}

namespace {

// The contour segments of one cell at a level, by marching squares on its
// corner values (a, b, c, e counter-clockwise from the lower left), appended
// to xy in picture units; the two ambiguous cases are settled by the mean of
// the corners.
void cell_contour(std::vector<double>& xy, const Frame& f, double xl, double yl, double hx, double hy, double a,
                  double b, double c, double e, double level) {
  const double v[4] = {a, b, c, e};
  const double cx[4] = {xl, xl + hx, xl + hx, xl}, cy[4] = {yl, yl, yl + hy, yl + hy};
  // Crossing points on the four edges (edge k from corner k to k+1).
  double qx[4], qy[4];
  bool cut[4];
  for (int k = 0; k < 4; ++k) {
    const int l = (k + 1) % 4;
    cut[k] = (v[k] < level) != (v[l] < level);
    if (cut[k]) {
      const double t = (level - v[k]) / (v[l] - v[k]);
      qx[k] = cx[k] + t * (cx[l] - cx[k]);
      qy[k] = cy[k] + t * (cy[l] - cy[k]);
    }
  }
  int edges[4], ne = 0;
  for (int k = 0; k < 4; ++k)
    if (cut[k]) edges[ne++] = k;
  auto seg = [&](int p, int q) {
    xy.insert(xy.end(), {f.sx(qx[p]), f.sy(qy[p]), f.sx(qx[q]), f.sy(qy[q])});
  };
  if (ne == 2) {
    seg(edges[0], edges[1]);
  } else if (ne == 4) {
    // A saddle: the centre decides which corners join.
    const bool centre_low = 0.25 * (a + b + c + e) < level;
    if (centre_low == (a < level)) {
      seg(0, 1);
      seg(2, 3);
    } else {
      seg(3, 0);
      seg(1, 2);
    }
  }
}

// Where the label of a contour goes: at the middle of one of its segments,
// inside the plot area, clear of the labels placed before (by four label
// sizes, distances in label widths across and label heights up and down)
// and, among the places clear of them, near the centre of the plot.
std::optional<std::array<double, 2>> label_place(const std::vector<double>& xy, const Frame& f, double w, double h,
                                                 const std::vector<std::array<double, 2>>& placed) {
  const std::size_t nseg = xy.size() / 4;
  std::optional<std::array<double, 2>> best;
  double best_score = -1;
  const std::size_t tries = std::min<std::size_t>(nseg, 24);
  for (std::size_t t = 0; t < tries; ++t) {
    const std::size_t k = (2 * t + 1) * nseg / (2 * tries);
    const double mx = 0.5 * (xy[4 * k] + xy[4 * k + 2]), my = 0.5 * (xy[4 * k + 1] + xy[4 * k + 3]);
    if (mx - w / 2 < f.left + 2 || mx + w / 2 > f.left + f.width - 2 || my - h / 2 < f.top + 2 ||
        my + h / 2 > f.top + f.height - 2)
      continue;
    double clear = 4;
    for (const auto& p : placed) clear = std::min(clear, std::max(std::fabs(mx - p[0]) / w, std::fabs(my - p[1]) / h));
    const double off_centre = std::hypot((mx - f.left - f.width / 2) / f.width, (my - f.top - f.height / 2) / f.height);
    const double score = clear - off_centre;
    if (score > best_score) best_score = score, best = std::array<double, 2>{{mx, my}};
  }
  return best;
}

}  // namespace

Drawing surface_drawing(const SurfaceMap& m) {
  const std::size_t nx1 = static_cast<std::size_t>(m.nx) + 1;
  auto zc = [&](int i, int j) { return m.z[i + nx1 * j]; };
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
  if (nshown == 0) zmin = 0, zmax = 1;
  if (!(zmax > zmin)) zmax = zmin + 1.0;
  // Equal scales: the longer side of the box gets 440 units; else a
  // square of 440.
  const double xr = m.x1 - m.x0, yr = m.y1 - m.y0, scale = 440.0 / std::max(xr, yr);
  const double pw = m.equal_aspect ? std::max(20.0, xr * scale) : 440.0;
  const double ph = m.equal_aspect ? std::max(20.0, yr * scale) : 440.0;
  const double left = 80, top = 44;
  const double bx = left + pw + 30, bw = 18, W = bx + bw + 90, H = top + ph + 76;
  Drawing d;
  d.width = std::round(W);
  d.height = std::round(H);
  d.rect(0, 0, d.width, d.height, filled("#ffffff"));
  title(d, W, m.title);
  Frame f{left, top, pw, ph, m.x0, m.x1, m.y0, m.y1};
  Shape& area = d.rect(f.left, f.top, pw, ph, filled("#f0f0f0"));
  area.id = "plot-area";
  char buf[64];
  for (const auto& kv : {std::make_pair("data-x0", m.x0), std::make_pair("data-x1", m.x1),
                         std::make_pair("data-y0", m.y0), std::make_pair("data-y1", m.y1)}) {
    std::snprintf(buf, sizeof buf, "%.17g", kv.second);
    area.attrs.emplace_back(kv.first, buf);
  }
  const double cw = pw / m.nx, ch = ph / m.ny;
  Shape& cells = d.group("surface");
  cells.attrs = {{"data-cells", std::to_string(m.nx * m.ny)}, {"data-masked", std::to_string(m.nx * m.ny - nshown)}};
  std::snprintf(buf, sizeof buf, "%.17g", m.mask_distance);
  cells.attrs.emplace_back("data-mask-distance", buf);
  for (int j = 0; j < m.ny; ++j)
    for (int i = 0; i < m.nx; ++i)
      if (shown(i, j))
        d.rect(f.left + i * cw, f.top + ph - (j + 1) * ch, cw + 0.25, ch + 0.25,
               filled(colour((cellz(i, j) - zmin) / (zmax - zmin)).c_str()));
  d.end_group();
  // Contour lines at the labelled levels of the colour bar, each labelled
  // with its level where it runs.
  const std::vector<double> levels = nice_ticks(zmin, zmax, 8);
  const double hx = (m.x1 - m.x0) / m.nx, hy = (m.y1 - m.y0) / m.ny;
  Style line = stroked("#222", 0.7);
  line.stroke_opacity = 0.75;
  std::vector<std::vector<double>> paths;
  d.group("contours");
  for (double level : levels) {
    std::vector<double> xy;
    for (int j = 0; j < m.ny; ++j)
      for (int i = 0; i < m.nx; ++i)
        if (shown(i, j))
          cell_contour(xy, f, m.x0 + i * hx, m.y0 + j * hy, hx, hy, zc(i, j), zc(i + 1, j), zc(i + 1, j + 1),
                       zc(i, j + 1), level);
    if (!xy.empty()) {
      Shape& p = d.segments(xy, line);
      p.cls = "contour";
      p.attrs.emplace_back("data-level", tick_label(level));
    }
    paths.push_back(std::move(xy));
  }
  d.end_group();
  d.group("contour-labels");
  std::vector<std::array<double, 2>> placed;
  const double label_size = 9;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    if (paths[k].empty()) continue;
    const std::string s = tick_label(levels[k]);
    // About 0.6 of the font size a character in a sans-serif face.
    const auto at = label_place(paths[k], f, 0.6 * label_size * s.size() + 4, label_size + 2, placed);
    if (!at) continue;
    placed.push_back(*at);
    Shape& t = d.text((*at)[0], (*at)[1] + 0.35 * label_size, s, label_size, "#111", Shape::kMiddle);
    t.halo = true;
    t.cls = "contour-label";
    t.attrs.emplace_back("data-level", s);
  }
  d.end_group();
  axes(d, f, m.xlabel, m.ylabel);
  d.group("data");
  for (std::size_t i = 0; i < m.px.size(); ++i) d.circle(f.sx(m.px[i]), f.sy(m.py[i]), 1.3, filled("#000000", 0.7));
  d.end_group();
  if (m.mask_distance > 0)
    d.text(f.left, H - 8, "grey: farther than " + tick_label(m.mask_distance) + " from every observation (not drawn)",
           10, "#555")
        .id = "mask-note";
  // Colour bar: the colours of the range shown, the contour levels marked
  // and labelled, the quantity named beside it.
  const double by = top, bh = ph;
  d.group("colour-bar");
  for (int s = 0; s < 64; ++s)
    d.rect(bx, by + bh - (s + 1) * bh / 64, bw, bh / 64 + 0.3, filled(colour((s + 0.5) / 64).c_str()));
  d.rect(bx, by, bw, bh, stroked("#333"));
  for (double v : levels) {
    const double y = by + bh - (v - zmin) / (zmax - zmin) * bh;
    d.line(bx, y, bx + bw + 3, y, stroked("#222"));
    d.text(bx + bw + 5, y + 4, tick_label(v), 11, "#333").cls = "tick";
  }
  Shape& bar_title = d.text(bx + bw + 62, by + bh / 2, m.zlabel, 13, "#333", Shape::kMiddle);
  bar_title.rotate = -90;
  bar_title.id = "colour-bar-title";
  d.end_group();
  return d;
}

std::string surface_svg(const SurfaceMap& m) { return svg_text(surface_drawing(m)); }

}  // namespace tessvar_cli
