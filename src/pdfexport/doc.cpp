/*
 * Lays a document out page by page and finishes it either as a render::Job or as PDF bytes. Pages
 * and PDF share one path: layout builds the view, start prepares fonts and footer, run places the
 * blocks from top to bottom, and finishJob closes the last page. Text and drawing helpers append
 * operations in millimetres to the recorder rec, using the font last set by font(), while y is the
 * running position and bottom the limit for the body. The first error is held in err, after which
 * the drawing helpers do nothing, so callers check it at the end.
 */
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/text.h"
#include "i18n/i18n.h"
#include "pdfexport/blocks.h"
#include "pdfexport/internal.h"
#include "pdfexport/pdfexport.h"
#include "render/labels.h"

namespace blv::pdfexport {

namespace {

using render::rgb;

// Millimetres per point for glyph advances (the true size of a point).
constexpr double kGlyphMM = 25.4 / 72.0;
// Decoded images larger than this are refused before decoding.
constexpr uint64_t kMaxImagePixels = 25'000'000;

// White space where a line may break; the no-break spaces hold their neighbours together.
bool BreakSpace(char32_t c) {
  return c != 0xA0 && c != 0x2007 && c != 0x202F && u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Also true for an empty string, which is how split turns an empty paragraph into an empty line.
bool Blank(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); });
}

// Unlike BreakSpace this removes no-break spaces too, as they have nothing to hold together at the
// end of a line.
std::u32string_view Trim(std::u32string_view s) {
  while (!s.empty() && u_isUWhiteSpace(static_cast<UChar32>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && u_isUWhiteSpace(static_cast<UChar32>(s.back()))) s.remove_suffix(1);
  return s;
}

// Read position in PNG bytes owned by the caller; the bytes must stay in place until cairo has
// finished decoding.
struct pngStream {
  std::string_view data;
  std::size_t pos = 0;
};

cairo_status_t ReadPNG(void* closure, unsigned char* out, unsigned int length) {
  auto* s = static_cast<pngStream*>(closure);
  // pos never passes the end, so the subtraction cannot wrap. A short rest is an error, not a
  // partial read, because cairo expects exactly length bytes.
  if (s->data.size() - s->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, s->data.data() + s->pos, length);
  s->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// An operation of kind with its first point or box.
render::Op Box(std::string_view kind, double x, double y, double w, double h) {
  render::Op op;
  op.Kind = std::string(kind);
  op.X = x;
  op.Y = y;
  op.W = w;
  op.H = h;
  return op;
}

// The caller makes sure that four bytes exist from at onwards. The bytes 00 00 01 2C give 1 × 256
// + 44 = 300.
uint32_t BigEndian32(std::string_view s, std::size_t at) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

}  // namespace

// Colours.

rgb pdfDoc::ink() const { return color ? rgb{29, 31, 35} : rgb{0, 0, 0}; }
// The one text colour that is not pure black when colour is off: it becomes #1a1a1a.
rgb pdfDoc::muted() const { return color ? rgb{91, 97, 107} : rgb{26, 26, 26}; }
rgb pdfDoc::rule() const { return color ? rgb{201, 204, 209} : rgb{0, 0, 0}; }
rgb pdfDoc::accent() const { return color ? rgb{31, 78, 140} : rgb{0, 0, 0}; }
rgb pdfDoc::lineInk() const { return color ? rgb{139, 150, 168} : rgb{0, 0, 0}; }
rgb pdfDoc::warn() const { return color ? rgb{138, 75, 0} : rgb{0, 0, 0}; }
rgb pdfDoc::stampText() const { return color ? rgb{36, 50, 74} : rgb{0, 0, 0}; }

// Keeps the first error only, since later ones may merely follow from it.
void pdfDoc::fail(Error e) {
  if (!err) err = std::move(e);
}

// Text primitives.

void pdfDoc::font(std::string_view style, rgb c, double pt) {
  // The font is set twice, in cur and size for measuring and in rec for the recorded text; both
  // must agree or alignment and line breaks would not match what is drawn.
  cur = &fonts->of(style);
  size = pt;
  rec.style = std::string(style);
  rec.size = pt;
  rec.color = c;
}

// Advances are in thousandths of the font size: 500 units at 10 pt are 500 × 10 × 0.35278 / 1000,
// about 1.76 mm.
double pdfDoc::units(int64_t u) const { return static_cast<double>(u) * size * kGlyphMM / 1000.0; }

double pdfDoc::w(std::string_view text) const {
  if (err) return 0;
  // Summing whole units and converting once avoids adding up rounding errors per character.
  int64_t u = 0;
  for (char32_t c : runes(text)) u += cur->adv(c);
  return units(u);
}

// Breaks text into lines for the current font, so font() must come first. Each line feed starts a
// new paragraph, and the result holds at least one line, even for empty text. With equal advances
// and room for five characters, "ab cde fg" overflows at "e" and breaks after "ab", then overflows
// at "g" and breaks after "cde", leaving "fg".
std::vector<std::string> pdfDoc::split(std::string_view text, double width) const {
  std::vector<std::string> out;
  const std::u32string all = cleanRunes(text);
  std::u32string_view rest = all;
  for (;;) {
    const std::size_t lf = rest.find(U'\n');
    const std::u32string_view piece = rest.substr(0, lf);
    if (Blank(piece)) {
      out.emplace_back();
    } else {
      // Greedy filling: break at the last white space that fits, or inside a word that alone is
      // wider than the width; the white space at a break is dropped.
      std::size_t start = 0;
      while (start < piece.size()) {
        int64_t sum = 0;
        std::size_t lastSpace = std::u32string_view::npos;
        std::size_t i = start;
        for (; i < piece.size(); ++i) {
          // Noted before the width test, so a space that itself overflows still counts as the
          // break and the word before it stays whole.
          if (BreakSpace(piece[i])) lastSpace = i;
          sum += cur->adv(piece[i]);
          if (units(sum) > width) break;
        }
        std::size_t end = i;
        std::size_t next = i;
        if (i < piece.size()) {
          if (lastSpace != std::u32string_view::npos && lastSpace >= start) {
            end = lastSpace;
            next = lastSpace + 1;
          } else if (i == start) {
            // Not even one character fits; taking it anyway moves start forward, without which the
            // loop would never end.
            end = next = start + 1;
          }
        }
        out.push_back(utf8(Trim(piece.substr(start, end - start))));
        start = next;
        while (start < piece.size() && BreakSpace(piece[start])) ++start;
      }
    }
    if (lf == std::u32string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (out.empty()) out.emplace_back();
  return out;
}

// Tries sizes from max downwards in steps of 0.25 and returns min untested when none fits. It
// changes the current font as it goes, and after falling through to min the font still has the
// last size tried, so the caller sets the font again.
double pdfDoc::fitSize(std::string_view text, std::string_view style, double max, double min, double width) {
  for (double s = max; s > min; s -= 0.25) {
    font(style, ink(), s);
    if (w(text) <= width) return s;
  }
  return min;
}

std::string pdfDoc::ellipsis(std::string_view text, double width) const {
  const std::u32string t = oneLineRunes(text);
  // Prefix sums of the advances: each shorter candidate is measured in constant time.
  std::vector<int64_t> prefix(t.size() + 1, 0);
  for (std::size_t i = 0; i < t.size(); ++i) prefix[i + 1] = prefix[i] + cur->adv(t[i]);
  // Text that fits comes back whole, without dots.
  if (err || units(prefix.back()) <= width) return utf8(t);
  const int64_t dots = cur->adv(U'\u2026');
  // Drops characters from the end until the rest and the dots fit. Ten characters of 2 mm with 2
  // mm dots in 15 mm leave six, as 12 + 2 fits and 14 + 2 does not. One character is kept however
  // narrow the width is.
  std::size_t n = t.size();
  while (n > 1 && units(prefix[n] + dots) > width) --n;
  return utf8(Trim(std::u32string_view(t).substr(0, n))) + "\u2026";
}

// Places one line in a box whose top left corner is x, y. Nothing is clipped or wrapped: text
// wider than the box starts left of x when aligned "R", so callers shorten or split it first.
void pdfDoc::cell(std::string_view text, std::string_view align, double x, double y, double width, double) {
  if (err) return;
  std::string t = oneLine(text);
  double off = 0;
  if (align == "C") {
    off = (width - w(t)) / 2;
  } else if (align == "R") {
    off = width - w(t);
  }
  // The recorder takes the baseline, which is put 0.8 of the font size below the top of the box.
  rec.text(std::move(t), x + off, y + 0.8 * size * kPt);
}

// Returns the height of the wrapped text whether or not it draws, so a caller can measure a block
// with draw false, make room for it, and then draw it at the same size. It neither moves the
// running y nor starts a page.
double pdfDoc::para(std::string_view text, std::string_view style, rgb c, bool draw, double x, double y,
                    double width, double pt, double factor, std::string_view align) {
  font(style, c, pt);
  const std::vector<std::string> lines = split(text, width);
  const double h = lh(pt, factor);
  if (draw) {
    for (std::size_t i = 0; i < lines.size(); ++i) cell(lines[i], align, x, y + static_cast<double>(i) * h, width, h);
  }
  return h * static_cast<double>(lines.size());
}

// Draws at the running position and moves it below the last line, going on to a new page where
// needed. The first line is placed without a check, so the caller provides room for it.
void pdfDoc::flowPara(std::string_view text, std::string_view style, rgb c, double x, double width, double pt,
                      double factor) {
  font(style, c, pt);
  const std::vector<std::string> lines = split(text, width);
  const double h = lh(pt, factor);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0 && bottom < y + h) {
      newPage();
      // newPage leaves the font of the short head behind; without this the remaining lines would
      // be drawn in it.
      font(style, c, pt);
    }
    cell(lines[i], "L", x, y, width, h);
    y += h;
  }
}

// Sets a label with its value beside it and returns the height of the taller one. Like para, it
// only measures when draw is false.
double pdfDoc::pair(std::string_view label, std::string_view value, bool draw, double x, double y, double width,
                    double pt) {
  font("r", muted(), pt);
  const std::string l = clean(label) + ":";
  // The label takes its natural width up to 60 %, and the value starts 2 mm after it. In a width
  // of 100, a label of 70 is cut to 60 and the value gets 38.
  const double lw = std::min(w(l), 0.6 * width);
  const double h = lh(pt, 1.35);
  if (draw) cell(ellipsis(l, lw), "L", x, y, lw, h);
  const double vh = para(value, "r", ink(), draw, x + lw + 2, y, width - lw - 2, pt, 1.35, "L");
  return std::max(vh, h);
}

// Drawing primitives.

void pdfDoc::line(rgb c, double x1, double y1, double x2, double y2, double width) {
  if (err) return;
  render::Op op = Box("line", x1, y1, 0, 0);
  op.X2 = x2;
  op.Y2 = y2;
  op.Width = width;
  op.Color = c.hex();
  rec.add(std::move(op));
}

void pdfDoc::fillRect(rgb c, double x, double y, double width, double h) {
  if (err) return;
  render::Op op = Box("fill", x, y, width, h);
  op.Color = c.hex();
  rec.add(std::move(op));
}

void pdfDoc::strokeRect(rgb c, double x, double y, double width, double h, double lineWidth) {
  if (err) return;
  render::Op op = Box("rect", x, y, width, h);
  op.Width = lineWidth;
  op.Color = c.hex();
  rec.add(std::move(op));
}

void pdfDoc::stampFrame(rgb c, double x, double y, double width, double h) {
  if (err) return;
  render::Op op = Box("rrect", x, y, width, h);
  op.Width = 0.4;
  op.Radius = 1.5;
  op.Dash = {1.4, 0.9};
  op.Color = c.hex();
  rec.add(std::move(op));
}

void pdfDoc::image(std::string_view name, double x, double y, double width, double h) {
  // An unknown name draws nothing and is no error, so optional pictures need no check by the
  // caller.
  if (err || !hasImage(name)) return;
  render::Op op = Box("image", x, y, width, h);
  op.Image = std::string(name);
  rec.add(std::move(op));
}

bool pdfDoc::hasImage(std::string_view name) const { return pictures.contains(std::string(name)); }

void pdfDoc::registerImage(const std::string& name, std::string png) {
  if (err) return;
  // Width and height from the IHDR chunk, checked before anything is decoded.
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  // 33 bytes are the signature (8) and the whole IHDR chunk: length (4), type (4), data (13) and
  // checksum (4). This also covers the reads at offsets 16 and 20 below.
  if (png.size() < 33 || std::string_view(png).substr(0, 8) != kSignature || png.compare(12, 4, "IHDR") != 0) {
    fail(i18n::Errorf("Bild %s ist kein lesbares PNG-Bild", {name}));
    return;
  }
  const uint64_t pw = BigEndian32(png, 16);
  const uint64_t ph = BigEndian32(png, 20);
  // Two 32-bit factors cannot overflow 64 bits. 5000 × 5000 is just allowed, 5001 × 5000 is
  // refused.
  if (pw * ph > kMaxImagePixels) {
    fail(i18n::Errorf("Bild %s ist mit %d × %d Pixeln zu groß", {name, pw, ph}));
    return;
  }
  pngStream in{png};
  surfacePtr s(cairo_image_surface_create_from_png_stream(ReadPNG, &in));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) {
    fail(i18n::Errorf("Bild %s ist kein lesbares PNG-Bild", {name}));
    return;
  }
  pictures[name] = std::move(s);
  // Moved only now, because the stream above reads from these bytes while cairo decodes them.
  rec.images[name] = std::move(png);
}

namespace {

// c × alpha ÷ 255, rounded as cairo's PNG reader rounds.
inline uint32_t Premultiply(uint32_t alpha, uint32_t c) {
  // For alpha 128 and colour 255, t is 32640 + 128 = 32768 and the result is (32768 + 128) >> 8 =
  // 128.
  const uint32_t t = alpha * c + 0x80;
  return (t + (t >> 8)) >> 8;
}

void FreeData(void* data) { std::free(data); }

// The cairo surface that cairo's PNG reader makes of the picture's PNG as EncodePNG writes it: an
// opaque picture as RGB24, any other as premultiplied ARGB32 with fully transparent pixels 0.
surfacePtr SurfaceOf(const imaging::Image& img) {
  bool opaque = true;
  // Every fourth byte from index 3 is an alpha value; the scan stops at the first one below 255.
  for (std::size_t i = 3; i < img.Pix.size() && opaque; i += 4) opaque = img.Pix[i] == 255;
  const cairo_format_t format = opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
  const int stride = cairo_format_stride_for_width(format, img.W);
  // cairo reports a width it cannot handle with a negative stride; an empty picture ends here as
  // well.
  if (stride <= 0 || img.H <= 0) return nullptr;
  // Every byte is written below, so the buffer is not cleared first.
  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(img.H);
  auto* data = static_cast<unsigned char*>(std::malloc(bytes));
  if (data == nullptr) return nullptr;
  // cairo does not own memory passed this way. The user data below ties the buffer to the surface,
  // so that FreeData releases it along with the last reference.
  surfacePtr s(cairo_image_surface_create_for_data(data, format, img.W, img.H, stride));
  static const cairo_user_data_key_t kOwned{};
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(s.get(), &kOwned, data, FreeData) != CAIRO_STATUS_SUCCESS) {
    // The buffer was not handed over, so it is released by hand here.
    std::free(data);
    return nullptr;
  }
  for (int y = 0; y < img.H; ++y) {
    const uint8_t* in = img.At(0, y);
    unsigned char* row = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    for (int x = 0; x < img.W; ++x, in += 4) {
      const uint32_t a = in[3];
      uint32_t p = 0;
      if (opaque || a == 255) {
        p = 0xFF000000u | uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
      } else if (a != 0) {
        p = a << 24 | Premultiply(a, in[0]) << 16 | Premultiply(a, in[1]) << 8 | Premultiply(a, in[2]);
      }
      // cairo reads a pixel as a 32-bit word in the machine's byte order, so the word is copied
      // whole, not byte by byte.
      std::memcpy(row + static_cast<std::size_t>(x) * 4, &p, 4);
    }
  }
  // The pixels were written past cairo, which must be told before it uses the surface.
  cairo_surface_mark_dirty(s.get());
  return s;
}

}  // namespace

// Takes pixels that are already decoded, so the PNG is not read again. Its bytes are stored only
// when forJob is set, which layout does before run registers anything.
void pdfDoc::registerPicture(const std::string& name, const imaging::Image& pixels, std::string png) {
  if (err) return;
  if (static_cast<uint64_t>(pixels.W) * static_cast<uint64_t>(pixels.H) > kMaxImagePixels) {
    fail(i18n::Errorf("Bild %s ist mit %d × %d Pixeln zu groß", {name, pixels.W, pixels.H}));
    return;
  }
  surfacePtr s = SurfaceOf(pixels);
  if (s == nullptr) {
    fail(i18n::Errorf("Bild %s ist kein lesbares PNG-Bild", {name}));
    return;
  }
  pictures[name] = std::move(s);
  if (forJob) rec.images[name] = std::move(png);
}

void pdfDoc::registerSurface(const std::string& name, cairo_surface_t* s) {
  if (err) return;
  // Compares surfaces, not names: one already held under some name is copied below, so this method
  // never puts the same surface under two names.
  const auto same = [s](const auto& p) { return p.second.get() == s; };
  if (std::none_of(pictures.begin(), pictures.end(), same)) {
    // Adds a reference of its own, so the caller's reference stays the caller's to release.
    pictures[name] = surfacePtr(cairo_surface_reference(s));
    return;
  }
  const cairo_format_t format = cairo_image_surface_get_format(s);
  const int w = cairo_image_surface_get_width(s);
  const int h = cairo_image_surface_get_height(s);
  surfacePtr copy(cairo_image_surface_create(format, w, h));
  if (cairo_surface_status(copy.get()) != CAIRO_STATUS_SUCCESS) {
    fail(i18n::Errorf("Bild %s ist kein lesbares PNG-Bild", {name}));
    return;
  }
  // Pending drawing must reach the pixel memory before it is read directly.
  cairo_surface_flush(s);
  cairo_surface_flush(copy.get());
  const int stride = cairo_image_surface_get_stride(s);
  const int copyStride = cairo_image_surface_get_stride(copy.get());
  const std::size_t row = static_cast<std::size_t>(std::min(stride, copyStride));
  for (int y = 0; y < h; ++y) {
    std::memcpy(cairo_image_surface_get_data(copy.get()) + static_cast<std::size_t>(y) * copyStride,
                cairo_image_surface_get_data(s) + static_cast<std::size_t>(y) * stride, row);
  }
  cairo_surface_mark_dirty(copy.get());
  pictures[name] = std::move(copy);
}

// Internal links.

int pdfDoc::newLink() {
  targets.emplace_back();
  return static_cast<int>(targets.size()) - 1;
}

// Points the link at the running y of the current page, counted from 0: on the second page at y 22
// the target is {1, 22}. Unknown ids are ignored, as is a call before the first page.
void pdfDoc::setLink(int id) {
  if (id < 0 || static_cast<std::size_t>(id) >= targets.size() || rec.pages.empty()) return;
  targets[static_cast<std::size_t>(id)] = {static_cast<int>(rec.pages.size()) - 1, y};
}

void pdfDoc::addLink(double x, double y0, double width, double h, int id) {
  if (err || rec.pages.empty()) return;
  links.push_back({rec.pages.size() - 1, x, y0, width, h, id});
}

// Page frame.

void pdfDoc::newPage() {
  if (!err) {
    // The footer belongs to the page being left, so it must be drawn before the recorder moves on.
    if (page > 0) drawFooter();
    rec.newPage();
    if (!v.Draft.empty()) draftMark();
  }
  page += 1;
  // The body ends 3 mm above the footer rule: with a footH of 1.45 that is 285.55. This is why
  // layoutFooter has to run before the first page.
  bottom = 290 - footH - 3;
  // The first page has no short head; its body starts at the top with the letterhead.
  if (page == 1) {
    y = 10;
    return;
  }
  font("r", muted(), 8.5);
  // The heading takes at most 70 % of the width and the seller's name what is left; each is cut
  // with "…" rather than run past the text area.
  const std::string head = ellipsis(v.ShortHead, 165 * 0.7);
  const double sw = w(head);
  // The head takes up to 115.5 mm, which leaves the name at least 165 − 115.5 − 6 = 43.5 mm.
  cell(ellipsis(v.Seller.Name, 165 - sw - 6), "L", 25, 10, 165 - sw - 4, lh(8.5, 1.35));
  cell(head, "R", 25, 10, 165, lh(8.5, 1.35));
  line(rule(), 25, 15.54838, 190, 15.54838, 0.3);
  y = 22;
}

// A block that ends exactly at bottom still fits. At most one page is started, and a block taller
// than a page is not divided here.
void pdfDoc::ensure(double h) {
  if (bottom < y + h) newPage();
}

void pdfDoc::draftMark() {
  const double s = fitSize(v.Draft, "b", 120, 40, 165);
  // Set again because fitSize leaves the ink colour and perhaps a larger size behind. The light
  // grey does not depend on the colour mode.
  font("b", {228, 228, 228}, s);
  const double h = s * kPt;
  cell(v.Draft, "C", 25, (297 - h) / 2, 165, h);
}

// Works out column widths, wrapped lines and the height footH once for all pages. It measures at 7
// pt, the size drawFooter uses.
void pdfDoc::layoutFooter() {
  font("r", muted(), 7);
  footCols.clear();
  double sum = 0;
  for (const auto& lines : v.Footer) {
    footCol c;
    for (const auto& l : lines) c.w = std::max(c.w, w(clean(l)));
    sum += c.w;
    footCols.push_back(std::move(c));
  }
  std::size_t most = 0;
  if (!footCols.empty()) {
    const double n = static_cast<double>(footCols.size());
    // Neighbouring columns are 5 mm apart, so three columns share 155 mm.
    const double avail = 165 - 5 * (n - 1);
    if (sum <= avail) {
      // Spare room is divided equally: columns of 40 and 60 in 160 mm gain 30 each and become 70
      // and 90.
      for (auto& c : footCols) c.w += (avail - sum) / n;
    } else {
      // Columns within an equal share of the space keep their width, so a short line such as the
      // IBAN is not torn apart by a long neighbour; the wider columns shrink in proportion.
      std::vector<bool> kept(footCols.size(), false);
      double space = avail, wide = sum;
      // Keeping a narrow column raises the share of the others, so the test repeats until nothing
      // changes. With 30, 100 and 200 in 155 mm the share is 51.7, which keeps 30; the next share
      // of 62.5 keeps no more, and the rest shrink by 125 / 300 to 41.7 and 83.3. As the widths
      // exceed the space, at least one column always stays unkept and the divisors are not zero.
      for (bool changed = true; changed;) {
        changed = false;
        const double share = space / static_cast<double>(std::count(kept.begin(), kept.end(), false));
        for (std::size_t i = 0; i < footCols.size(); ++i) {
          if (!kept[i] && footCols[i].w <= share) {
            kept[i] = true;
            space -= footCols[i].w;
            wide -= footCols[i].w;
            changed = true;
          }
        }
      }
      for (std::size_t i = 0; i < footCols.size(); ++i) {
        if (!kept[i]) footCols[i].w = footCols[i].w * space / wide;
      }
    }
    for (std::size_t i = 0; i < footCols.size(); ++i) {
      std::vector<std::string>& lines = footCols[i].lines;
      for (const auto& l : v.Footer[i]) {
        for (auto& part : split(l, footCols[i].w)) lines.push_back(std::move(part));
      }
      // A bounded footer box: a column with more lines (a name of thousands of characters) ends in
      // "…", so the footer never grows over the body or off the page.
      if (lines.size() > kFootMaxLines) {
        lines.resize(kFootMaxLines);
        // The dots are added first so that a last line that fits is marked as cut too; if it is
        // then too long, ellipsis shortens it and sets its own.
        lines.back() = ellipsis(lines.back() + "\u2026", footCols[i].w);
      }
      most = std::max(most, lines.size());
    }
  }
  // The tallest column decides: two lines give 1.45 + 6.174 = 7.624 mm.
  footH = 1.45 + static_cast<double>(most) * 3.087;
}

void pdfDoc::drawFooter() {
  const double top = 290 - footH;
  line(rule(), 25, top, 190, top, 0.25);
  font("r", muted(), 7);
  double x = 25;
  for (std::size_t i = 0; i < footCols.size(); ++i) {
    // With several columns the last one is set flush with the right margin; a single column stays
    // on the left.
    const std::string_view align = footCols.size() >= 2 && i + 1 == footCols.size() ? "R" : "L";
    const footCol& c = footCols[i];
    for (std::size_t j = 0; j < c.lines.size(); ++j) {
      cell(c.lines[j], align, x, top + 1.45 + static_cast<double>(j) * 3.087, c.w, 3.087);
    }
    x += c.w + 5;
  }
  font("r", muted(), 7);
  // The number of pages is not known yet, so "{nb}" stands in its place. The label is aligned by
  // the width of the placeholder, not of the final number.
  cell(L().T("Seite %s von %s", {std::to_string(page), "{nb}"}), "R", 25, 291.28952, 165, lh(7, 1.3));
}

// newPage draws a footer only for the page it leaves, so the last page gets its own here. A second
// call would draw it twice.
void pdfDoc::close() {
  if (!err && page > 0) drawFooter();
}

// The run.

Result<std::unique_ptr<pdfDoc>> start(render::view v, const render::ZonedTime& now) {
  const auto& fonts = Fonts();
  if (!fonts) return Fail(fonts.error());
  auto d = std::make_unique<pdfDoc>();
  d->fonts = *fonts;
  d->cur = &d->fonts->r;
  d->v = std::move(v);
  d->color = d->v.ColorPrint;
  d->info = {d->v.Title, DropControls(d->v.Seller.Name), d->v.Subject, "Belvaro", "Belvaro (cairo)", render::locale(d->L()), now};
  d->rec.title = d->v.Title;
  // Link ids exist before the layout starts, so text can refer to an attachment that comes later.
  for (const auto& a : d->v.Attach) d->attLinks[a.Key] = d->newLink();
  d->layoutFooter();
  return d;
}

// The order of the calls is the order on the page, as each block continues at the y left by the
// one before. newPage comes first because it sets y and bottom.
void run(pdfDoc& d) {
  d.newPage();
  d.letterhead();
  d.addressRow();
  d.subject();
  d.refs();
  d.notes();
  d.lineTable();
  d.allowances();
  closingBlocks(d);
}

Result<std::unique_ptr<pdfDoc>> layout(const model::Document& doc, const render::Options& opt, bool forJob) {
  render::Options o = opt;
  // The time is resolved once, so the view and the document information carry the same moment.
  o.Now = render::OrNow(opt.Now);
  auto d = start(render::newView(doc, o), o.Now);
  if (!d) return d;
  (*d)->forJob = forJob;
  run(**d);
  // The blocks return no errors themselves; the first one recorded during the run surfaces here.
  if ((*d)->err) return Fail(*(*d)->err);
  return d;
}

Result<render::Job> finishJob(pdfDoc& d) {
  d.close();
  // Checked again, as drawing the last footer may fail as well.
  if (d.err) return Fail(*d.err);
  return d.rec.job();
}

// Writes the PDF from the same job that Pages returns, so both follow one layout; d is passed
// along as well.
Result<std::string> finishPDF(pdfDoc& d) {
  auto job = finishJob(d);
  if (!job) return Fail(job.error());
  return writePDF(*job, d);
}

Result<render::Job> Pages(const model::Document& doc, const render::Options& opt) {
  auto d = layout(doc, opt, true);
  if (!d) return Fail(d.error());
  return finishJob(**d);
}

Result<std::string> PDF(const model::Document& doc, const render::Options& opt) {
  auto d = layout(doc, opt);
  if (!d) return Fail(d.error());
  return finishPDF(**d);
}

}  // namespace blv::pdfexport
