// The bottom block: the receipt stamp on the left and the totals on the right.
#include <unicode/uchar.h>

#include <algorithm>

#include "imaging/imaging.h"
#include "pdfexport/blocks.h"
#include "render/view.h"

namespace blv::pdfexport {

namespace {

// Title line of the stamp: 7.8 pt, factor 1.35.
constexpr double kStampTitleH = 3.714984;
// Text line of a stamp field: 8.4 pt, factor 1.3.
constexpr double kFieldLineH = 3.852576;

// Each character's own upper-case mapping ("ß" stays, as it has no single upper-case letter).
std::string Capitals(std::string_view text) {
  std::u32string rs = runes(text);
  for (char32_t& c : rs) c = static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
  return utf8(rs);
}

// Only 2 gives two columns; a stored 0, like any other number, means one.
int StampColumns(const render::Stamp& s) { return s.Columns == 2 ? 2 : 1; }

double FieldWidth(const render::Stamp& s) {
  // The frame leaves 3 at either side and 4 between two columns: (92 - 6 - 4) / 2 = 41 a field, or
  // 70 - 6 = 64 in a single column.
  const int cols = StampColumns(s);
  return (stampWidth(s) - 6 - (cols == 2 ? 4 : 0)) / cols;
}

// Height of the row of fields starting at index i: 9 when one of them is a signature, else 5.6.
double RowHeight(const render::Stamp& s, std::size_t i) {
  // An odd count leaves the last row of two columns half filled, so the end is cut to the number
  // of fields.
  const std::size_t end = std::min(s.Fields.size(), i + static_cast<std::size_t>(StampColumns(s)));
  for (std::size_t k = i; k < end; ++k) {
    if (s.Fields[k].Kind == "sign") return 9;
  }
  return 5.6;
}

}  // namespace

std::pair<double, double> stampLogoSize(const pdfDoc& d) {
  const auto size = imaging::PNGSize(d.v.stampLogo);
  // The zero checks also guard the divisions by w and h below; {0, 0} means no logo to the
  // callers.
  if (!size || size->first == 0 || size->second == 0) return {0, 0};
  const double w = size->first, h = size->second;
  // The logo fits a box of 24 × 8: 400 × 100 pixels give 24 × 6, while 50 × 50 would be 24 high
  // and is set by its height to 8 × 8.
  const double scaled = 24 * h / w;
  if (scaled > 8) return {w * 8 / h, 8};
  return {24, scaled};
}

double stampWidth(const render::Stamp& s) { return StampColumns(s) == 2 ? 92 : 70; }

double stampHeight(const pdfDoc& d, const render::Stamp& s) {
  // Must add up to the offsets in drawStamp, which has 2 above the title and 1.2 below it; the sum
  // of 3.2 is the same. bottomBlock reserves space by this height before anything is drawn.
  double h = 1.2 + std::max(stampLogoSize(d).second, kStampTitleH) + 2;
  for (std::size_t i = 0; i < s.Fields.size(); i += static_cast<std::size_t>(StampColumns(s))) h += RowHeight(s, i);
  return h + 2.5;
}

double drawStamp(pdfDoc& d, const render::Stamp& s, double x, double y) {
  const double sw = stampWidth(s);
  const double sh = stampHeight(d, s);
  const auto [lw, lh] = stampLogoSize(d);
  d.stampFrame(d.accent(), x, y, sw, sh);
  d.font("b", d.accent(), 7.8);
  d.cell(Capitals(s.Title), "L", x + 3, y + 2, sw - 6 - lw - 2, kStampTitleH);
  if (lw > 0) {
    // Registered under a fixed name on first use, so drawing the stamp again reuses the picture.
    if (!d.hasImage("stamplogo")) d.registerImage("stamplogo", d.v.stampLogo);
    d.image("stamplogo", x + sw - 3 - lw, y + 2, lw, lh);
  }
  const std::size_t cols = static_cast<std::size_t>(StampColumns(s));
  const double cw = FieldWidth(s);
  double top = y + 2 + std::max(lh, kStampTitleH) + 1.2;
  for (std::size_t i = 0; i < s.Fields.size(); i += cols) {
    const double base = top + RowHeight(s, i);
    for (std::size_t k = 0; k < cols && i + k < s.Fields.size(); ++k) {
      // The base is 1 above the row's lower edge, so in a row made 9 high by a signature the extra
      // room lies above the writing line.
      drawStampField(d, d.stampText(), x + 3 + static_cast<double>(k) * (cw + 4), base - 1, cw, s.Fields[i + k]);
    }
    top = base;
  }
  return sh;
}

void drawStampField(pdfDoc& d, render::rgb c, double x, double base, double width, const render::StampField& f) {
  const double ty = base - kFieldLineH + 0.2;
  d.font("r", c, 8.4);
  if (f.Kind == "check") {
    d.strokeRect(d.lineInk(), x, base - 3.4, 3.4, 3.4, 0.3);
    // Any non-empty value ticks the box; its text is not drawn.
    if (!f.Value.empty()) {
      d.line(d.lineInk(), x + 0.7, base - 1.8, x + 1.5, base - 0.9, 0.35);
      d.line(d.lineInk(), x + 1.5, base - 0.9, x + 2.9, base - 2.9, 0.35);
    }
    d.cell(d.ellipsis(f.Label, width - 5.4), "L", x + 5.4, ty, width - 5.4, kFieldLineH);
    return;
  }
  if (f.Kind == "fixed") {
    d.font("i", c, 8.4);
    d.cell(d.ellipsis(f.Label, width), "L", x, ty, width, kFieldLineH);
    return;
  }
  // The label gets its own width but at most three quarters of the field, 48 of 64, so that a
  // writing line remains.
  const double lw = std::min(d.w(clean(f.Label)), 0.75 * width);
  d.cell(d.ellipsis(f.Label, lw), "L", x, ty, lw, kFieldLineH);
  d.line(d.lineInk(), x + lw + 2, base + 0.4, x + width, base + 0.4, 0.2);
  if (!f.Value.empty()) {
    const double vw = x + width - (x + lw + 2) - 1;
    d.cell(d.ellipsis(f.Value, vw), "L", x + lw + 3, ty, vw, kFieldLineH);
  }
}

double totalsHeight(const pdfDoc& d) {
  double h = 0;
  // Each strong row counts with the wide gap: 1.2 + 5.00094 + 0.5. A strong row after another
  // takes 0.7 less in drawTotals, so the sum is an upper bound there.
  for (const auto& r : d.v.Totals) h += r.Strong ? 6.70094 : 5.52466;
  return h;
}

void drawTotals(pdfDoc& d, double y) {
  double ml = 0, mv = 0;
  for (const auto& r : d.v.Totals) {
    // Widths depend on the current font, so it is set for the row's weight before measuring.
    if (r.Strong) {
      d.font("b", d.ink(), 10.5);
    } else {
      d.font("r", d.ink(), 9.5);
    }
    ml = std::max(ml, d.w(clean(r.Label)));
    mv = std::max(mv, d.w(clean(r.Value)));
  }
  // Label and value share one box of width bw, set left and right; the 4 keeps the longest of both
  // apart.
  const double bw = std::max(72.0, 4 + ml + mv);
  const double left = 190 - bw;
  bool prevStrong = false;
  for (const auto& r : d.v.Totals) {
    if (r.Strong) {
      double gap = 0.5;
      if (!prevStrong) {
        gap = 1.2;
        d.line(d.ink(), left, y, 190, y, 0.3);
      }
      d.font("b", d.ink(), 10.5);
      d.cell(r.Label, "L", left, y + gap, bw, lh(10.5, 1.35));
      d.cell(r.Value, "R", left, y + gap, bw, lh(10.5, 1.35));
      y += gap + lh(10.5, 1.35) + 0.5;
    } else {
      d.font("r", d.ink(), 9.5);
      d.cell(r.Label, "L", left, y + 0.5, bw, lh(9.5, 1.35));
      d.cell(r.Value, "R", left, y + 0.5, bw, lh(9.5, 1.35));
      y += 0.5 + lh(9.5, 1.35) + 0.5;
    }
    prevStrong = r.Strong;
  }
}

void bottomBlock(pdfDoc& d) {
  const bool stamp = d.v.ShowStamp;
  if (!stamp && d.v.Totals.empty()) return;
  double h = totalsHeight(d);
  if (stamp) h = std::max(h, stampHeight(d, d.v.Stamp));
  // The larger height is reserved for both parts, as they stand side by side. If it does not fit,
  // newPage sets d.y anew and the gap of 2 is dropped.
  const double y0 = d.y;
  d.y = y0 + 2;
  if (d.bottom < y0 + 2 + h) d.newPage();
  if (stamp) drawStamp(d, d.v.Stamp, 25, d.y);
  if (!d.v.Totals.empty()) drawTotals(d, d.y);
  d.y += h + 4;
}

}  // namespace blv::pdfexport
