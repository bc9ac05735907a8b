// The PNG back end of the drawing model, through cairo: the shapes of the
// SVG, painted in the same order with the same colours, at kPngScale pixels
// per picture unit.
#include <cairo.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "drawing.hpp"
#include "output.hpp"

namespace tessvar_cli {

namespace {

void source(cairo_t* cr, Rgb c, double opacity) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, opacity);
}

// Fills and strokes the current path as the style says.
void paint(cairo_t* cr, const Style& s) {
  if (s.fill) {
    source(cr, *s.fill, s.fill_opacity);
    if (s.stroke)
      cairo_fill_preserve(cr);
    else
      cairo_fill(cr);
  }
  if (s.stroke) {
    source(cr, *s.stroke, s.stroke_opacity);
    cairo_set_line_width(cr, s.stroke_width);
    cairo_set_dash(cr, s.dash.empty() ? nullptr : s.dash.data(), static_cast<int>(s.dash.size()), 0);
    cairo_stroke(cr);
  }
  cairo_new_path(cr);
}

void text(cairo_t* cr, const Shape& s) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, s.font_size);
  // The runs' width, for the anchor.
  double width = 0;
  std::vector<std::string> texts;
  for (const TextRun& r : s.runs) {
    texts.push_back(utf8_text(r.text));  // cairo takes valid UTF-8 only
    cairo_text_extents_t e;
    cairo_text_extents(cr, texts.back().c_str(), &e);
    width += r.dx + e.x_advance;
  }
  cairo_save(cr);
  cairo_translate(cr, s.xy[0], s.xy[1]);
  cairo_rotate(cr, s.rotate * M_PI / 180.0);
  double x = s.anchor == Shape::kStart ? 0 : s.anchor == Shape::kMiddle ? -width / 2 : -width;
  for (std::size_t k = 0; k < s.runs.size(); ++k) {
    x += s.runs[k].dx;
    cairo_move_to(cr, x, 0);
    cairo_text_path(cr, texts[k].c_str());
    double cx = 0, cy = 0;
    cairo_get_current_point(cr, &cx, &cy);
    if (s.halo) {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_set_line_width(cr, 3);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_set_dash(cr, nullptr, 0, 0);
      cairo_stroke_preserve(cr);
    }
    source(cr, s.runs[k].colour, s.runs[k].opacity);
    cairo_fill(cr);
    x = cx;
  }
  cairo_restore(cr);
}

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool png_available() { return true; }

std::string png_bytes(const Drawing& d) {
  const int w = static_cast<int>(std::lround(d.width * kPngScale));
  const int h = static_cast<int>(std::lround(d.height * kPngScale));
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h), cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string("cannot draw the PNG: ") +
                             cairo_status_to_string(cairo_surface_status(surface.get())));
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> ctx(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = ctx.get();
  cairo_scale(cr, kPngScale, kPngScale);
  // The SVG's canvas is transparent where nothing is drawn; the pictures
  // paint a white background first, and the image starts white as well.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  for (const Shape& s : d.shapes) {
    const auto& v = s.xy;
    switch (s.kind) {
      case Shape::kGroup:
      case Shape::kGroupEnd:
        break;
      case Shape::kRect:
        // Filled cells side by side show seams when their edges are
        // smoothed; a filled rectangle's edges are sharp, as in the SVG.
        cairo_set_antialias(cr, s.style.stroke ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
        cairo_rectangle(cr, v[0], v[1], v[2], v[3]);
        paint(cr, s.style);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        break;
      case Shape::kLine:
        cairo_move_to(cr, v[0], v[1]);
        cairo_line_to(cr, v[2], v[3]);
        paint(cr, s.style);
        break;
      case Shape::kPolyline:
      case Shape::kPolygon:
        for (std::size_t i = 0; i + 1 < v.size(); i += 2)
          (i ? cairo_line_to : cairo_move_to)(cr, v[i], v[i + 1]);
        if (s.kind == Shape::kPolygon) cairo_close_path(cr);
        paint(cr, s.style);
        break;
      case Shape::kCircle:
        cairo_new_sub_path(cr);
        cairo_arc(cr, v[0], v[1], v[2], 0, 2 * M_PI);
        paint(cr, s.style);
        break;
      case Shape::kPath:
        for (std::size_t i = 0; i + 3 < v.size(); i += 4) {
          cairo_move_to(cr, v[i], v[i + 1]);
          cairo_line_to(cr, v[i + 2], v[i + 3]);
        }
        paint(cr, s.style);
        break;
      case Shape::kText:
        text(cr, s);
        break;
    }
  }
  cairo_surface_flush(surface.get());
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string("cannot draw the PNG: ") + cairo_status_to_string(cairo_status(cr)));
  std::string bytes;
  const cairo_status_t st = cairo_surface_write_to_png_stream(surface.get(), append, &bytes);
  if (st != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string("cannot encode the PNG: ") + cairo_status_to_string(st));
  return bytes;
}

}  // namespace tessvar_cli
