// The page rasteriser. Strokes are quadrilaterals per piece (square caps when solid, butt ends when
// dashed, no joins), dashes are walked along the outline, rounded corners are polygons; cairo
// fills the anti-aliased polygons and draws the glyphs of the embedded faces, the image module
// decodes and scales the pictures.
#include "pdfexport/raster.h"

#include <cairo.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <optional>

#include "imaging/imaging.h"
#include "pdfexport/internal.h"

namespace blv::pdfexport {

namespace {

// A4 in millimetres.
constexpr double kPageW = 210;
constexpr double kPageH = 297;
// Largest side cairo draws.
constexpr double kMaxSide = 32767;

struct point {
  double x = 0;
  double y = 0;
};

point lerp(point a, point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// The outline of a rounded rectangle: four corner arcs of 7 points each (every 15 degrees,
// clockwise from the top right, y down), closed by the first point again.
std::vector<point> roundRect(double x, double y, double w, double h, double r) {
  const std::array<point, 4> centres{point{x + w - r, y + r}, point{x + w - r, y + h - r}, point{x + r, y + h - r},
                                     point{x + r, y + r}};
  const std::array<double, 4> starts{-90, 0, 90, 180};
  std::vector<point> pts;
  pts.reserve(29);
  for (std::size_t k = 0; k < 4; ++k) {
    for (int i = 0; i <= 6; ++i) {
      const double a = (starts[k] + i * 15) * std::numbers::pi / 180;
      pts.push_back({centres[k].x + r * std::cos(a), centres[k].y + r * std::sin(a)});
    }
  }
  pts.push_back(pts.front());
  return pts;
}

struct cairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct scaledFontFree {
  void operator()(cairo_scaled_font_t* f) const { cairo_scaled_font_destroy(f); }
};
struct fontOptionsFree {
  void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};

// Premultiplied native-endian ARGB of an opaque colour text.
uint32_t opaque(const std::string& hex) {
  const auto c = render::ParseColor(hex);
  return 0xff000000u | (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | uint32_t{c[2]};
}

// One Render call: the page bitmap being drawn and what it made on the way.
class rasterizer {
 public:
  rasterizer(const render::Job& job, const fontSet& fonts, double dpi, int w, int h, uint8_t* pix,
             internal::rasterCounts* counts)
      : job_(job), fonts_(fonts), dpi_(dpi), scale_(dpi / 25.4), w_(w), h_(h), pix_(pix), counts_(counts) {
    surface_.reset(cairo_image_surface_create_for_data(pix, CAIRO_FORMAT_ARGB32, w, h, w * 4));
    cr_.reset(cairo_create(surface_.get()));
    opts_.reset(cairo_font_options_create());
    cairo_font_options_set_hint_style(opts_.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(opts_.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(opts_.get(), CAIRO_ANTIALIAS_GRAY);
  }

  Result<void> Status() const {
    const cairo_status_t st = cairo_status(cr_.get());
    if (st != CAIRO_STATUS_SUCCESS) return Fail(Error(cairo_status_to_string(st)));
    return {};
  }

  // Draws one operation.
  void op(const render::Op& o) {
    if (o.Kind == "fill") {
      fill(o);
    } else if (o.Kind == "rect") {
      const std::vector<point> pts{{o.X, o.Y}, {o.X + o.W, o.Y}, {o.X + o.W, o.Y + o.H}, {o.X, o.Y + o.H}, {o.X, o.Y}};
      stroke(pts, o.Dash, o.Width, o.Color);
    } else if (o.Kind == "line") {
      stroke({{o.X, o.Y}, {o.X2, o.Y2}}, {}, o.Width, o.Color);
    } else if (o.Kind == "rrect") {
      stroke(roundRect(o.X, o.Y, o.W, o.H, o.Radius), o.Dash, o.Width, o.Color);
    } else if (o.Kind == "text") {
      text(o);
    } else if (o.Kind == "image") {
      image(o);
    }
  }

  // The bitmap is complete: cairo lets go of it.
  void Finish() {
    cr_.reset();
    cairo_surface_finish(surface_.get());
    surface_.reset();
  }

 private:
  // Millimetres to whole pixels, half away from zero; kept within int range.
  int px(double mm) const { return static_cast<int>(std::clamp(std::round(mm * scale_), -1e9, 1e9)); }

  // The pixel box of (x, y, w, h) in millimetres, corners in order, cut to the bitmap.
  struct box {
    int x0, y0, x1, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
  };
  box pixelBox(double x, double y, double w, double h) const {
    int x0 = px(x), y0 = px(y), x1 = px(x + w), y1 = px(y + h);
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    return {x0, y0, x1, y1};
  }
  box clip(box b) const {
    return {std::clamp(b.x0, 0, w_), std::clamp(b.y0, 0, h_), std::clamp(b.x1, 0, w_), std::clamp(b.y1, 0, h_)};
  }

  uint32_t* row(int y) const { return reinterpret_cast<uint32_t*>(pix_ + static_cast<std::size_t>(y) * w_ * 4); }

  // The pixels are set to the colour, not blended.
  void fill(const render::Op& o) {
    const box b = clip(pixelBox(o.X, o.Y, o.W, o.H));
    if (b.empty()) return;
    const uint32_t c = opaque(o.Color);
    cairo_surface_flush(surface_.get());
    for (int y = b.y0; y < b.y1; ++y) std::fill(row(y) + b.x0, row(y) + b.x1, c);
    cairo_surface_mark_dirty_rectangle(surface_.get(), b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
  }

  // A polyline of pieces; solid with square ends, or dashed (on, off in millimetres) with butt
  // ends, the pattern running on across vertices.
  void stroke(const std::vector<point>& pts, const std::vector<double>& dash, double width, const std::string& color) {
    const double half = 0.5 * std::max(width * scale_, 1.0);
    const auto c = render::ParseColor(color);
    cairo_set_source_rgb(cr_.get(), c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
    // A pattern without a positive length in both entries could never be walked.
    const bool dashed = dash.size() >= 2 && dash[0] > 0 && dash[1] > 0;
    if (!dashed) {
      for (std::size_t i = 1; i < pts.size(); ++i) quad(pts[i - 1], pts[i], true, half);
      return;
    }
    bool down = true;
    double remaining = dash[0];
    for (std::size_t i = 1; i < pts.size(); ++i) {
      const point a = pts[i - 1], b = pts[i];
      const double len = std::hypot(b.x - a.x, b.y - a.y);
      for (double t = 0; t < len;) {
        const double step = std::min(remaining, len - t);
        if (down) quad(lerp(a, b, t / len), lerp(a, b, (t + step) / len), false, half);
        remaining -= step;
        if (remaining <= 1e-9) {
          down = !down;
          remaining = down ? dash[0] : dash[1];
        }
        const double next = t + step;
        if (next <= t) break;
        t = next;
      }
    }
  }

  // One piece from a to b (millimetres) as a filled quadrilateral of half-width half (pixels).
  void quad(point a, point b, bool caps, double half) {
    a = {a.x * scale_, a.y * scale_};
    b = {b.x * scale_, b.y * scale_};
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (!(len >= 1e-6)) return;
    const point u{(b.x - a.x) / len, (b.y - a.y) / len};
    if (caps) {
      a = {a.x - half * u.x, a.y - half * u.y};
      b = {b.x + half * u.x, b.y + half * u.y};
    }
    const point n{-u.y * half, u.x * half};
    cairo_t* cr = cr_.get();
    cairo_new_path(cr);
    cairo_move_to(cr, a.x + n.x, a.y + n.y);
    cairo_line_to(cr, b.x + n.x, b.y + n.y);
    cairo_line_to(cr, b.x - n.x, b.y - n.y);
    cairo_line_to(cr, a.x - n.x, a.y - n.y);
    cairo_close_path(cr);
    cairo_fill(cr);
  }

  // The face of a style at a size, made once per call; an unknown style gives the regular face.
  cairo_scaled_font_t* face(const std::string& style, double size) {
    const std::string key = fmt::format("{}/{:.2f}", style, size);
    if (auto it = faces_.find(key); it != faces_.end()) return it->second.get();
    // Pixel size in 1/64 pixel, as FreeType takes it.
    const double pxSize = std::floor(0.5 + size * dpi_ * 64 / 72) / 64;
    cairo_matrix_t fm, ctm;
    cairo_matrix_init_scale(&fm, pxSize, pxSize);
    cairo_matrix_init_identity(&ctm);
    cairo_scaled_font_t* f = cairo_scaled_font_create(fonts_.of(style).cairo, &fm, &ctm, opts_.get());
    faces_[key].reset(f);
    if (counts_ != nullptr) ++counts_->faces;
    return f;
  }

  // Glyphs of the embedded face, each at the sum of the advances before it (as in the PDF), the
  // baseline's start on whole 1/64 pixels.
  void text(const render::Op& o) {
    cairo_scaled_font_t* f = face(o.Font, o.Size);
    if (cairo_scaled_font_status(f) != CAIRO_STATUS_SUCCESS) return;
    const pdfexport::face& ff = fonts_.of(o.Font);
    const double x0 = std::trunc(o.X * scale_ * 64) / 64;
    const double y0 = std::trunc(o.Y * scale_ * 64) / 64;
    const double em = o.Size * dpi_ / 72;
    const std::u32string rs = runes(o.Text);
    std::vector<cairo_glyph_t> glyphs;
    glyphs.reserve(rs.size());
    int64_t u = 0;
    for (char32_t c : rs) {
      glyphs.push_back({c <= 0xFFFF ? static_cast<unsigned long>(ff.glyph[c]) : 0ul, x0 + static_cast<double>(u) * em / 1000, y0});
      u += ff.adv(c);
    }
    const auto c = render::ParseColor(o.Color);
    cairo_set_source_rgb(cr_.get(), c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
    cairo_set_scaled_font(cr_.get(), f);
    cairo_show_glyphs(cr_.get(), glyphs.data(), static_cast<int>(glyphs.size()));
  }

  // The job's PNG of a name, decoded once per call; nothing for a missing name or data that is
  // no readable PNG.
  const imaging::Image* picture(const std::string& name) {
    auto it = pictures_.find(name);
    if (it == pictures_.end()) {
      std::optional<imaging::Image> img;
      const auto data = job_.Images.find(name);
      if (data != job_.Images.end() && imaging::Sniff(data->second) == imaging::Format::PNG) {
        if (auto d = imaging::Decode(data->second); d && d->W > 0 && d->H > 0) img = std::move(*d);
      }
      it = pictures_.emplace(name, std::move(img)).first;
      if (counts_ != nullptr) ++counts_->pictures;
    }
    return it->second ? &*it->second : nullptr;
  }

  // The whole picture scaled into its box and blended over the page: nearest-neighbour for the
  // payment code (hard module edges), Catmull-Rom for every other picture.
  void image(const render::Op& o) {
    const imaging::Image* img = picture(o.Image);
    if (img == nullptr) return;
    const box full = pixelBox(o.X, o.Y, o.W, o.H);
    const box b = clip(full);
    if (b.empty()) return;
    const imaging::Image scaled =
        imaging::Scale(*img, full.x1 - full.x0, full.y1 - full.y0,
                       o.Image == "giro" ? imaging::Filter::Nearest : imaging::Filter::CatmullRom);
    cairo_surface_flush(surface_.get());
    for (int y = b.y0; y < b.y1; ++y) {
      uint32_t* dst = row(y);
      for (int x = b.x0; x < b.x1; ++x) {
        const uint8_t* s = scaled.At(x - full.x0, y - full.y0);
        const uint32_t a = s[3];
        if (a == 0) continue;
        const uint32_t d = dst[x];
        const auto over = [a](uint32_t src, uint32_t under) {
          return (src * a + 127) / 255 + (under * (255 - a) + 127) / 255;
        };
        const uint32_t oa = a + ((d >> 24) * (255 - a) + 127) / 255;
        const uint32_t orr = over(s[0], (d >> 16) & 0xff);
        const uint32_t og = over(s[1], (d >> 8) & 0xff);
        const uint32_t ob = over(s[2], d & 0xff);
        dst[x] = (std::min(oa, 255u) << 24) | (std::min(orr, 255u) << 16) | (std::min(og, 255u) << 8) |
                 std::min(ob, 255u);
      }
    }
    cairo_surface_mark_dirty_rectangle(surface_.get(), b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
  }

  const render::Job& job_;
  const fontSet& fonts_;
  double dpi_;
  double scale_;
  int w_;
  int h_;
  uint8_t* pix_;
  internal::rasterCounts* counts_;
  surfacePtr surface_;
  std::unique_ptr<cairo_t, cairoFree> cr_;
  std::unique_ptr<cairo_font_options_t, fontOptionsFree> opts_;
  std::map<std::string, std::unique_ptr<cairo_scaled_font_t, scaledFontFree>> faces_;
  std::map<std::string, std::optional<imaging::Image>> pictures_;
};

}  // namespace

namespace internal {

Result<Bitmap> render(const render::Job& job, int page, double dpi, rasterCounts* counts) {
  if (page < 0 || static_cast<std::size_t>(page) >= job.Pages.size()) {
    return Fail(Error(fmt::format("Seite {} gibt es nicht", static_cast<int64_t>(page) + 1)));
  }
  const auto& fonts = Fonts();
  if (!fonts) return Fail(fonts.error());

  const double wf = std::round(kPageW * dpi / 25.4);
  const double hf = std::round(kPageH * dpi / 25.4);
  if (!(wf >= 1 && hf >= 1 && wf <= kMaxSide && hf <= kMaxSide)) {
    return Fail(Error(cairo_status_to_string(CAIRO_STATUS_INVALID_SIZE)));
  }
  Bitmap bm{static_cast<int>(wf), static_cast<int>(hf), {}};
  // Opaque white in any byte order.
  bm.Pix.assign(static_cast<std::size_t>(bm.Width) * static_cast<std::size_t>(bm.Height) * 4, 0xff);

  rasterizer r(job, **fonts, dpi, bm.Width, bm.Height, bm.Pix.data(), counts);
  for (const render::Op& o : job.Pages[static_cast<std::size_t>(page)]) r.op(o);
  if (auto ok = r.Status(); !ok) return Fail(ok.error());
  r.Finish();

  // cairo's native-endian ARGB becomes RGBA bytes.
  for (std::size_t i = 0; i < bm.Pix.size(); i += 4) {
    uint32_t v;
    std::memcpy(&v, &bm.Pix[i], 4);
    bm.Pix[i] = static_cast<uint8_t>(v >> 16);
    bm.Pix[i + 1] = static_cast<uint8_t>(v >> 8);
    bm.Pix[i + 2] = static_cast<uint8_t>(v);
    bm.Pix[i + 3] = static_cast<uint8_t>(v >> 24);
  }
  return bm;
}

}  // namespace internal

Result<Bitmap> Render(const render::Job& job, int page, double dpi) {
  return internal::render(job, page, dpi, nullptr);
}

}  // namespace blv::pdfexport
